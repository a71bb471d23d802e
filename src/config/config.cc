#include "config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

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

// White space as Unicode defines it: the ASCII blanks, NEL, NBSP and the
// Zs/Zl/Zp spaces. Trimming with it also removes the CR of Windows line ends.
bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Length of the white-space code point at the front of `s`, or 0.
size_t LeadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return IsSpaceRune(b) ? 1 : 0;
  size_t len = b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;  // no 4-byte space exists
  if (len == 0 || (b >= 0xF0) || s.size() < len) return 0;
  char32_t r = b & (len == 2 ? 0x1F : 0x0F);
  for (size_t i = 1; i < len; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) return 0;
    r = (r << 6) | (c & 0x3F);
  }
  return IsSpaceRune(r) ? len : 0;
}

// Length of the white-space code point at the end of `s`, or 0.
size_t TrailingSpace(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    auto b = static_cast<unsigned char>(s[s.size() - len]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
    return LeadingSpace(s.substr(s.size() - len)) == len ? len : 0;
  }
  return 0;
}

std::string_view Trim(std::string_view s) {
  while (size_t n = LeadingSpace(s)) s.remove_prefix(n);
  while (size_t n = TrailingSpace(s)) s.remove_suffix(n);
  return s;
}

// Reads a regular file of bounded size; anything else gives nothing.
bool ReadSmallFile(const std::string& path, std::string* content) {
  // O_NONBLOCK keeps a FIFO called .env from hanging the command.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxEnvFileSize;
  if (ok) {
    char buf[8192];
    for (;;) {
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
  if (!ReadSmallFile(path, &content)) return values;
  std::string_view rest(content);
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, nl));
    if (!line.empty() && line[0] != '#') {
      size_t eq = line.find('=');
      if (eq != std::string_view::npos) {
        values[std::string(Trim(line.substr(0, eq)))] = std::string(Trim(line.substr(eq + 1)));
      }
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return values;
}

std::string getEnvVar(const std::string& name, const std::string& flagValue,
                      const std::map<std::string, std::string>& fileValues) {
  if (const char* env = std::getenv(name.c_str()); env != nullptr && *env != '\0') return env;
  if (!flagValue.empty()) return flagValue;
  if (auto it = fileValues.find(name); it != fileValues.end()) return it->second;
  return "";
}

utils::Result<model::Config> Load(const std::string& keyFlag, const std::string& urlFlag) {
  const auto fileValues = loadEnvFile(".env");
  model::Config config;
  config.APIKey = getEnvVar(kKeyName, keyFlag, fileValues);
  config.APIUrl = getEnvVar(kUrlName, urlFlag, fileValues);
  if (config.APIKey.empty()) return utils::Fail(kKeyMissing);
  if (config.APIUrl.empty()) return utils::Fail(kUrlMissing);
  return config;
}

}  // namespace orvex::config
