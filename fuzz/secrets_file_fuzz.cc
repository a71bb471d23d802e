// The secrets file reader on arbitrary file content: entries come out
// trimmed and single-line, reserved names are refused, and a bad line is
// reported by a number that exists in the file.
#include <algorithm>
#include <string>

#include "base/utf8.h"
#include "cmd/secrets.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  static orvex::fuzz::MemoryFile file;
  const std::string_view content = orvex::fuzz::AsText(data, size);
  auto secrets = orvex::cmd::loadSecretsFromFile(file.Set(content));
  if (!secrets) {
    const std::string& message = secrets.error().message();
    constexpr std::string_view kLine = "invalid format on line ";
    if (message.starts_with(kLine)) {
      const size_t number = std::stoul(message.substr(kLine.size()));
      const size_t lines = std::count(content.begin(), content.end(), '\n') + 1;
      FUZZ_CHECK(number >= 1 && number <= lines);
    }
    return 0;
  }
  for (const auto& secret : *secrets) {
    FUZZ_CHECK(orvex::base::TrimSpace(secret.Name) == secret.Name);
    FUZZ_CHECK(!secret.Name.starts_with("ZARBEL_"));
    FUZZ_CHECK(secret.Name.find('=') == std::string::npos);
    FUZZ_CHECK(secret.Name.find('\n') == std::string::npos);
    FUZZ_CHECK(secret.Value.find('\n') == std::string::npos);
  }
  return 0;
}
