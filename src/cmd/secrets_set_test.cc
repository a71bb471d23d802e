#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cmd/secrets.h"
#include "support/run.h"

namespace orvex::cmd {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entries(const std::vector<client::SecretRequest>& secrets) {
  Entries out;
  for (const auto& s : secrets) out.emplace_back(s.Name, s.Value);
  return out;
}

TEST(LoadSecretsFromFileTest, ParsesLines) {
  struct Case {
    const char* name;
    std::string content;
    Entries want;
  };
  const Case cases[] = {
      {"empty file", "", {}},
      {"only comments and blank lines", "# a\n\n   # indented\n\t\n", {}},
      {"order and duplicates kept", "B=1\nA=2\nB=3", {{"B", "1"}, {"A", "2"}, {"B", "3"}}},
      {"blanks around name and value", "  A  =  two words \t\n", {{"A", "two words"}}},
      {"Unicode blanks trimmed",
       "\xc2\xa0"
       "A=1\xe3\x80\x80\n",
       {{"A", "1"}}},
      {"Windows line endings", "# c\r\nA=1\r\nB=\"x\"\r\n", {{"A", "1"}, {"B", "x"}}},
      {"split at the first equals sign", "A=b=c\n", {{"A", "b=c"}}},
      {"empty name and empty value", "=x\nA=\n", {{"", "x"}, {"A", ""}}},
      {"export is part of the name", "export A=1\n", {{"export A", "1"}}},
      {"number sign inside a value", "A=v # note\nB=#x\n", {{"A", "v # note"}, {"B", "#x"}}},
      {"quotes",
       "D=\"double\"\nS='single'\nE=\"\"\nQ=\"\nU=\"open\nM=\"mixed'\nI=\" in \"\nN=a\"b\"\n",
       {{"D", "double"},
        {"S", "single"},
        {"E", ""},
        {"Q", "\""},
        {"U", "\"open"},
        {"M", "\"mixed'"},
        {"I", " in "},
        {"N", "a\"b\""}}},
      {"prefix compared case-sensitively",
       "zarbel_x=1\nZARBELX=2\n",
       {{"zarbel_x", "1"}, {"ZARBELX", "2"}}},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    dir.Write("secrets.env", c.content);
    auto got = loadSecretsFromFile(dir.path() + "/secrets.env");
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(entries(*got), c.want) << c.name;
  }
}

TEST(LoadSecretsFromFileTest, ReportsBadLinesByNumberOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"# comment\n\n-----BEGIN PRIVATE KEY-----\nA=1\n",
       "invalid format on line 3 (expected NAME=VALUE)"},
      {"# comment\r\n\r\nsk_live_123\r\n", "invalid format on line 3 (expected NAME=VALUE)"},
      {"A=1\nB=2\n  ZARBEL_URL = x\nnot read\n",
       "cannot set secret 'ZARBEL_URL': secrets starting with 'ZARBEL_' are reserved"},
      {"ZARBEL_=x\n", "cannot set secret 'ZARBEL_': secrets starting with 'ZARBEL_' are reserved"},
  };
  testing::TempDir dir;
  for (const auto& [content, want] : cases) {
    dir.Write("secrets.env", content);
    auto got = loadSecretsFromFile(dir.path() + "/secrets.env");
    ASSERT_FALSE(got) << content;
    EXPECT_EQ(got.error().message(), want);
  }
}

TEST(LoadSecretsFromFileTest, RefusesFilesItCannotReadAsText) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/f";
  const std::pair<std::string, std::string> cases[] = {
      {"A=\xff\xfe\n", "failed to read file: " + path + ": not a UTF-8 text file"},
      {std::string("A=1\n\0\0\0", 7), "failed to read file: " + path + ": not a UTF-8 text file"},
      {"A=1\n" + std::string(kMaxSecretsFileSize - 3, '#'),
       "failed to read file: " + path + ": file is larger than 16 MiB"},
  };
  for (const auto& [content, want] : cases) {
    dir.Write("f", content);
    auto got = loadSecretsFromFile(path);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), want);
  }

  // Exactly at the limit is still read.
  dir.Write("f", "A=1\n" + std::string(kMaxSecretsFileSize - 4, '#'));
  auto full = loadSecretsFromFile(path);
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(entries(*full), (Entries{{"A", "1"}}));

  const std::pair<std::string, std::string> paths[] = {
      {dir.path() + "/missing",
       "failed to read file: open " + dir.path() + "/missing: No such file or directory"},
      {dir.path(), "failed to read file: read " + dir.path() + ": Is a directory"},
      {"/dev/zero", "failed to read file: /dev/zero: file is larger than 16 MiB"},
      // Opens, but reading from its start fails.
      {"/proc/self/mem", "failed to read file: read /proc/self/mem: Input/output error"},
  };
  for (const auto& [file, want] : paths) {
    auto got = loadSecretsFromFile(file);
    ASSERT_FALSE(got) << file;
    EXPECT_EQ(got.error().message(), want);
  }
}

TEST(LoadSecretsFromFileTest, ReportsAnUnreadableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  testing::TempDir dir;
  dir.Write("f", "A=1\n");
  const std::string path = dir.path() + "/f";
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  auto got = loadSecretsFromFile(path);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "failed to read file: open " + path + ": Permission denied");
}

}  // namespace
}  // namespace orvex::cmd
