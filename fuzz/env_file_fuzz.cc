// The .env reader on arbitrary file content: it never fails, and every
// assignment it keeps is trimmed, single-line and named without "=".
#include "base/utf8.h"
#include "config/config.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  static orvex::fuzz::MemoryFile file;
  const auto values = orvex::config::loadEnvFile(file.Set(orvex::fuzz::AsText(data, size)));
  for (const auto& [key, value] : values) {
    FUZZ_CHECK(orvex::base::TrimSpace(key) == key);
    FUZZ_CHECK(orvex::base::TrimSpace(value) == value);
    FUZZ_CHECK(key.find('=') == std::string::npos);
    FUZZ_CHECK(key.find('\n') == std::string::npos && value.find('\n') == std::string::npos);
    FUZZ_CHECK(!key.starts_with('#'));
  }
  return 0;
}
