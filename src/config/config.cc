/*
 * Resolves the API key and URL: Load reads the .env file of the working directory once through
 * loadEnvFile, then getEnvVar picks each setting from the environment, the flag or that file.
 * ReadSmallFile guards the read, so a missing path, directory, FIFO or oversized file yields an
 * empty map instead of an error. The key is checked before the URL, so only the first missing
 * setting is reported.
 */
#include "config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "base/utf8.h"

namespace orvex::config {
namespace {

constexpr const char* kKeyName = "ZARBEL_API_KEY";
constexpr const char* kUrlName = "ZARBEL_API_URL";

constexpr const char* kKeyMissing =
    "必须设置 API Key\n"
    "可以通过以下方式设置:\n"
    "1. 环境变量: export ZARBEL_API_KEY=xxx\n"
    "2. .env 文件: ZARBEL_API_KEY=xxx\n"
    "3. 命令行参数: -key xxx";
constexpr const char* kUrlMissing =
    "必须设置 API URL\n"
    "可以通过以下方式设置:\n"
    "1. 环境变量: export ZARBEL_API_URL=xxx\n"
    "2. .env 文件: ZARBEL_API_URL=xxx\n"
    "3. 命令行参数: -u xxx";

// A settings file larger than this is not a settings file; it is ignored like
// an unreadable one instead of being pulled into memory.
constexpr off_t kMaxEnvFileSize = 1 << 20;

// Reads a regular file of bounded size; anything else gives nothing.
bool ReadSmallFile(const std::string& path, std::string* content) {
  // O_NONBLOCK keeps a FIFO called .env from hanging the command.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The checks run on the already open descriptor, so the file tested is the one read; a file of
  // exactly the limit is still accepted.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxEnvFileSize;
  if (ok) {
    char buf[8192];
    for (;;) {
      // A failed read discards the whole file rather than parsing part of it.
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        ok = false;
        break;
      }
      content->append(buf, static_cast<size_t>(n));
      if (content->size() > static_cast<size_t>(kMaxEnvFileSize)) {  // grew while read
        ok = false;
        break;
      }
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::map<std::string, std::string> loadEnvFile(const std::string& path) {
  std::map<std::string, std::string> values;
  std::string content;
  // Any read failure gives an empty map, so an unusable .env contributes no values.
  if (!ReadSmallFile(path, &content)) return values;
  std::string_view rest(content);
  while (true) {
    size_t nl = rest.find('\n');
    // Without a final line feed nl is npos, and substr keeps the rest; the trim also drops the
    // carriage return of a CRLF line end.
    std::string_view line = base::TrimSpace(rest.substr(0, nl));
    if (!line.empty() && line[0] != '#') {
      size_t eq = line.find('=');
      if (eq != std::string_view::npos) {
        // Splits only at the first '=', so A==b=c gives key A and value =b=c; a repeated key keeps
        // its last value.
        values[std::string(base::TrimSpace(line.substr(0, eq)))] =
            std::string(base::TrimSpace(line.substr(eq + 1)));
      }
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return values;
}

std::string getEnvVar(const std::string& name, const std::string& flagValue,
                      const std::map<std::string, std::string>& fileValues) {
  // A variable set to an empty string counts as unset and falls through to the flag.
  if (const char* env = std::getenv(name.c_str()); env != nullptr && *env != '\0') return env;
  if (!flagValue.empty()) return flagValue;
  // A file value is returned even when it is empty, and Load then treats it as missing.
  if (auto it = fileValues.find(name); it != fileValues.end()) return it->second;
  return "";
}

base::Result<model::Config> Load(const std::string& keyFlag, const std::string& urlFlag) {
  // Read once and shared by both settings.
  const auto fileValues = loadEnvFile(".env");
  model::Config config;
  config.APIKey = getEnvVar(kKeyName, keyFlag, fileValues);
  config.APIUrl = getEnvVar(kUrlName, urlFlag, fileValues);
  // The key is checked first, so when both settings are missing only the key's message is
  // returned.
  if (config.APIKey.empty()) return base::Fail(kKeyMissing);
  if (config.APIUrl.empty()) return base::Fail(kUrlMissing);
  return config;
}

}  // namespace orvex::config
