// Escaping of a slug or reference for a URL: the result holds only
// unreserved characters and %XX escapes, and decodes back to the input.
#include <string>

#include "client/http.h"
#include "fuzz_support.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case digits are not what the escaper writes
}

bool Unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string_view input = orvex::fuzz::AsText(data, size);
  const std::string escaped = orvex::client::EscapeComponent(input);
  std::string decoded;
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      FUZZ_CHECK(Unreserved(escaped[i]));
      decoded.push_back(escaped[i]);
      continue;
    }
    FUZZ_CHECK(i + 2 < escaped.size());
    const int high = HexDigit(escaped[i + 1]), low = HexDigit(escaped[i + 2]);
    FUZZ_CHECK(high >= 0 && low >= 0);
    const char byte = static_cast<char>(high * 16 + low);
    FUZZ_CHECK(!Unreserved(byte));  // nothing is escaped that need not be
    decoded.push_back(byte);
    i += 2;
  }
  FUZZ_CHECK(decoded == input);
  return 0;
}
