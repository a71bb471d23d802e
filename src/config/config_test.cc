/*
 * Tests the .env parser, the precedence in getEnvVar and the messages from Load. The fixture moves
 * each test into its own temporary working directory, because Load reads .env from there, and
 * clears both settings from the environment so values set outside cannot leak in; TearDown
 * restores both. The expected messages are written out again here, so any change to the texts in
 * config.cc fails these tests.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "support/run.h"

namespace orvex::config {
namespace {

using Map = std::map<std::string, std::string>;

constexpr const char* kKeyMessage =
    "必须设置 API Key\n可以通过以下方式设置:\n1. 环境变量: export ZARBEL_API_KEY=xxx\n"
    "2. .env 文件: ZARBEL_API_KEY=xxx\n3. 命令行参数: -key xxx";
constexpr const char* kUrlMessage =
    "必须设置 API URL\n可以通过以下方式设置:\n1. 环境变量: export ZARBEL_API_URL=xxx\n"
    "2. .env 文件: ZARBEL_API_URL=xxx\n3. 命令行参数: -u xxx";

// Runs each test in a fresh working directory with the two settings removed
// from the environment, and puts both back afterwards.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    for (const char* name : {"ZARBEL_API_KEY", "ZARBEL_API_URL"}) {
      const char* v = std::getenv(name);
      // Unset and set-but-empty are kept apart, so TearDown restores exactly what was there.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  testing::TempDir dir_;
  std::filesystem::path old_cwd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Shows that the format is plain: quotes are not removed, export is not recognised, trailing
// comments stay in the value, and each line is split at its first '='.
TEST_F(ConfigTest, EnvFileSyntax) {
  struct Case {
    const char* name;
    std::string content;
    Map want;
  } cases[] = {
      {"blanks around = and value",
       "ZARBEL_API_URL = http://h:1/  \n",
       {{"ZARBEL_API_URL", "http://h:1/"}}},
      {"quotes kept, export kept in key",
       "A=\"q v\"\nexport B=1\n",
       {{"A", "\"q v\""}, {"export B", "1"}}},
      {"windows line ends", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"comments and words without =",
       "# c\n   # indented=1\nword\n\n\tC=3 # tail\n",
       {{"C", "3 # tail"}}},
      {"later line wins, empty value kept", "A=1\nA=2\nB=\n", {{"A", "2"}, {"B", ""}}},
      {"split at the first =", "A==b=c\n=v\n", {{"A", "=b=c"}, {"", "v"}}},
      {"unicode blanks trimmed",
       "\xC2\xA0"
       "A\xE3\x80\x80=\xE2\x80\x83x\xC2\x85",
       {{"A", "x"}}},
      {"no final line feed", "A=1", {{"A", "1"}}},
      {"binary bytes",
       std::string("\x00\xff\xfe=\x80\n\xe2\x80\n", 9) + "A=1\n",
       {{std::string("\x00\xff\xfe", 3), "\x80"}, {"A", "1"}}},
  };
  // Every case rewrites the same file, so each reads only its own content.
  for (const auto& c : cases) {
    dir_.Write("f.env", c.content);
    EXPECT_EQ(loadEnvFile("f.env"), c.want) << c.name;
  }
}

TEST_F(ConfigTest, UnusableEnvFilesGiveNothing) {
  std::filesystem::create_directory("a-dir");
  // A FIFO without a writer would hang a blocking open; the test finishing shows that the read
  // does not block.
  ASSERT_EQ(mkfifo("a-fifo", 0600), 0);  // must not block
  std::filesystem::create_symlink("missing", "dangling");
  {
    std::ofstream huge("huge", std::ios::binary);
    std::string line = "ZARBEL_API_KEY=k\n";
    // About 2 MiB of 17-byte lines, twice the size limit, so the file is refused even though every
    // line is valid.
    for (int i = 0; i < (2 << 20) / static_cast<int>(line.size()); ++i) huge << line;
  }
  for (const char* path : {"missing", "a-dir", "a-fifo", "dangling", "huge"}) {
    EXPECT_EQ(loadEnvFile(path), Map{}) << path;
  }
}

// An empty environment value behaves like an unset one; an empty file value comes back as empty.
TEST_F(ConfigTest, Precedence) {
  struct Case {
    const char* env;  // nullptr: unset
    std::string flag;
    Map file;
    std::string want;
  } cases[] = {
      {"E", "F", {{"ZARBEL_API_KEY", "V"}}, "E"},  {"", "F", {{"ZARBEL_API_KEY", "V"}}, "F"},
      {"", "", {{"ZARBEL_API_KEY", "V"}}, "V"},    {nullptr, "", {{"OTHER", "V"}}, ""},
      {nullptr, "", {{"ZARBEL_API_KEY", ""}}, ""},
  };
  for (const auto& c : cases) {
    if (c.env)
      setenv("ZARBEL_API_KEY", c.env, 1);
    else
      unsetenv("ZARBEL_API_KEY");
    EXPECT_EQ(getEnvVar("ZARBEL_API_KEY", c.flag, c.file), c.want)
        << (c.env ? c.env : "(unset)") << " " << c.flag;
  }
}

// Each setting resolves on its own: the key comes from the environment ahead of the flag, while
// the URL, with no flag given, comes from the file.
TEST_F(ConfigTest, LoadResolvesEachSettingOnItsOwn) {
  dir_.Write(".env", "ZARBEL_API_KEY=file-key\nZARBEL_API_URL=http://file/\n");
  setenv("ZARBEL_API_KEY", "env-key", 1);
  auto config = Load("flag-key", "");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->APIKey, "env-key");
  EXPECT_EQ(config->APIUrl, "http://file/");

  // With the same file and environment, the URL flag now wins over the file value.
  config = Load("", "http://flag");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->APIUrl, "http://flag");
}

// An empty file value and an export-prefixed line both leave the key missing, since the parser
// stores export ZARBEL_API_KEY as a key of its own.
TEST_F(ConfigTest, LoadReportsTheMissingSetting) {
  struct Case {
    std::string env_file, key, url;
    const char* want;
  } cases[] = {
      {"", "", "", kKeyMessage},  // both missing: only the key is reported
      {"", "", "http://u", kKeyMessage},
      {"", "k", "", kUrlMessage},
      {"ZARBEL_API_KEY=\nZARBEL_API_URL=http://u\n", "", "", kKeyMessage},
      {"export ZARBEL_API_KEY=k\n", "", "http://u", kKeyMessage},
  };
  for (const auto& c : cases) {
    // An empty env_file still writes an empty .env and replaces the previous case's file.
    dir_.Write(".env", c.env_file);
    auto config = Load(c.key, c.url);
    ASSERT_FALSE(config.has_value()) << c.env_file;
    EXPECT_EQ(config.error().message(), c.want);
  }
}

}  // namespace
}  // namespace orvex::config
