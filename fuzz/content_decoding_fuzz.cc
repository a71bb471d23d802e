// The decoders of a downloaded bundle's content coding on peer bytes: the
// first input byte picks gzip or Brotli, the rest is the body. A small limit
// keeps runs fast; the decoded size never exceeds it.
#include <string>

#include "client/content_decoding.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (size == 0) return 0;
  constexpr size_t kLimit = 1 << 20;
  const std::string_view body = orvex::fuzz::AsText(data + 1, size - 1);
  auto decoded = (data[0] & 1) != 0 ? orvex::client::DecodeBrotli(body, kLimit)
                                    : orvex::client::DecodeGzip(body, kLimit);
  if (decoded) FUZZ_CHECK(decoded->size() <= kLimit);
  return 0;
}
