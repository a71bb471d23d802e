/*
 * Checks LoadFiles against files written into a fresh temporary directory: which names it keeps
 * and in what order, how symbolic links and unreadable files are handled, and the message of each
 * failure. Results are compared as ordered lists of names.
 */
#include "utils/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "support/run.h"

namespace orvex::utils {
namespace {

using testing::TempDir;

// Keeps the order LoadFiles returned, so the expected lists check the walk order as well as the
// selection.
std::vector<std::string> Names(const std::vector<model::FileItem>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.Name);
  return names;
}

TEST(LoadFilesTest, WalksInByteOrderAndKeepsOnlySourceFiles) {
  TempDir dir;
  for (const char* name :
       {"index.ts", "a.ts", "b.ts", "b/c.ts", "B.ts", "types.d.ts", ".ts", "deno.json",
        "import_map.json", "Index.TS", "main.tsx", "x.mjs", "y.jsx", "README.md", "deno.lock",
        "Makefile", ".hidden/h.js", "node_modules/m/index.js", "lib/deep/er/z.js"}) {
    dir.Write(name, std::string("// ") + name);
  }
  dir.Write("empty/zero.ts", "");
  // A link to a directory is not descended into, so no "link/c.ts" appears; a link to a file is
  // loaded with its target's bytes, as index 11 shows.
  ASSERT_EQ(::symlink((dir.path() + "/b").c_str(), (dir.path() + "/link").c_str()), 0);
  ASSERT_EQ(::symlink((dir.path() + "/a.ts").c_str(), (dir.path() + "/linked.ts").c_str()), 0);

  std::ostringstream log;
  auto files = LoadFiles(dir.path(), log);
  ASSERT_TRUE(files.has_value()) << files.error().message();
  // Byte order puts "B.ts" before "a.ts". At the top level the directory "b" sorts before "b.ts"
  // and is walked first, so "b/c.ts" comes ahead of it. Index.TS, main.tsx, x.mjs and y.jsx are
  // left out; types.d.ts, .ts and files under .hidden and node_modules are kept.
  EXPECT_EQ(Names(*files), (std::vector<std::string>{
                               ".hidden/h.js", ".ts", "B.ts", "a.ts", "b/c.ts", "b.ts", "deno.json",
                               "empty/zero.ts", "import_map.json", "index.ts", "lib/deep/er/z.js",
                               "linked.ts", "node_modules/m/index.js", "types.d.ts"}));
  EXPECT_EQ((*files)[4].Content, "// b/c.ts");
  EXPECT_EQ((*files)[7].Content, "");
  EXPECT_EQ((*files)[11].Content, "// a.ts");
  EXPECT_EQ(log.str(), "");

  // Names are relative to the directory, so trailing, doubled or "./" separators leave them
  // unchanged.
  for (std::string spelling : {dir.path() + "/", dir.path() + "//", dir.path() + "/./"}) {
    auto again = LoadFiles(spelling, log);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(Names(*again), Names(*files)) << spelling;
  }
}

TEST(LoadFilesTest, UnreadableFileIsLeftOutWithADatedWarning) {
  TempDir dir;
  dir.Write("index.ts", "x");
  // A dangling link is found by the walk but cannot be opened, so it is dropped with a warning
  // rather than failing the load; the logged path has a single slash although the directory was
  // given with a trailing one.
  ASSERT_EQ(::symlink((dir.path() + "/missing").c_str(), (dir.path() + "/broken.ts").c_str()), 0);
  std::ostringstream log;
  auto files = LoadFiles(dir.path() + "/", log);
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(Names(*files), std::vector<std::string>{"index.ts"});
  std::string broken = dir.path() + "/broken.ts";
  EXPECT_TRUE(std::regex_match(
      log.str(), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Warning: failed to read file )" +
                            broken + ": open " + broken + ": no such file or directory\n")))
      << log.str();
}

TEST(LoadFilesTest, FailuresNameTheDirectory) {
  TempDir dir;
  dir.Write("notes/README.md", "x");
  dir.Write("notes/deno.lock", "x");
  dir.Write("file.ts", "x");
  std::ostringstream log;
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {dir.path() + "/missing", "directory does not exist or is not accessible: stat " +
                                    dir.path() + "/missing: no such file or directory"},
      {dir.path() + "/file.ts", dir.path() + "/file.ts is not a directory"},
      {dir.path() + "/notes",
       "no deployable files (.ts, .js, .json) found in directory " + dir.path() + "/notes"},
  };
  for (const Case& c : cases) {
    auto files = LoadFiles(c.path, log);
    ASSERT_FALSE(files.has_value()) << c.path;
    EXPECT_EQ(files.error().message(), c.message);
  }
}

}  // namespace
}  // namespace orvex::utils
