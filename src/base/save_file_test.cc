/*
 * Tests the path helpers and WriteFileInside in a real temporary directory. Tree lists every entry
 * left on disk, so each test asserts both what was written and that nothing else remains, leftover
 * temporary files included. The umask is set to 022 around calls whose resulting modes are
 * checked.
 */
#include "base/save_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/run.h"

namespace orvex::base {
namespace {

namespace fs = std::filesystem;

// Every path below `root`, relative to it, with a "/" after directories
// and "@" after symbolic links.
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = entry.path().lexically_relative(root).string();
    if (entry.is_symlink())
      name += "@";
    else if (entry.is_directory())
      name += "/";
    entries.insert(name);
  }
  return entries;
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // Only permission bits are compared; a failed lstat leaves the zeroed struct, so the mode then
  // reads 0.
  return st.st_mode & 07777;
}

TEST(JoinPathTest, JoinsAndCleansLexically) {
  struct Case {
    std::initializer_list<std::string_view> parts;
    std::string want;
  };
  // A part starting with "/" is appended rather than taken as a new root, and ".." may climb above
  // the first part: {"hello", "../../x"} gives "../x".
  const Case cases[] = {
      {{".", "hello"}, "hello"},
      {{"./out", "hello"}, "out/hello"},
      {{"hello", "/src/index.ts"}, "hello/src/index.ts"},
      {{"hello", "index.ts"}, "hello/index.ts"},
      {{"out//", "a/./b/"}, "out/a/b"},
      {{"hello", ".."}, "."},
      {{"hello", "../../x"}, "../x"},
      {{"/", "../x"}, "/x"},
      {{"/out", "/../../x"}, "/x"},
      {{"", "a"}, "a"},
      {{"", ""}, ""},
      {{"a", "", "b"}, "a/b"},
      {{"../..", "a/../../b"}, "../../../b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinPath(c.parts), c.want) << ::testing::PrintToString(std::vector(c.parts));
  }
}

TEST(MakeDirAllTest, CreatesParentsAndAcceptsWhatExists) {
  testing::TempDir tmp;
  // With umask 022 the 0755 passed in is what lands on disk, so the mode check below tests
  // MakeDirAll and not the environment.
  const mode_t old_umask = ::umask(022);
  EXPECT_TRUE(MakeDirAll(tmp.path() + "/a/b/c", 0755));
  EXPECT_TRUE(MakeDirAll(tmp.path() + "/a/b/c", 0755));
  EXPECT_EQ(Mode(tmp.path() + "/a/b"), 0755u);
  tmp.Write("file", "x");
  auto blocked = MakeDirAll(tmp.path() + "/file", 0755);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "mkdir " + tmp.path() + "/file: not a directory");
  // Below a regular file the failure names the file itself, reported from the recursive step that
  // handles the parent.
  auto below = MakeDirAll(tmp.path() + "/file/sub", 0755);
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().message(), "mkdir " + tmp.path() + "/file: not a directory");
  ::umask(old_umask);
}

TEST(WriteFileInsideTest, WritesNestedFilesAndReplacesOldOnes) {
  testing::TempDir tmp;
  const std::string dir = tmp.path() + "/fn";
  ASSERT_TRUE(MakeDirAll(dir, 0755));
  const mode_t old_umask = ::umask(022);
  // A leading "/" is read as relative to dir, and src and src/lib are created on the way.
  EXPECT_TRUE(WriteFileInside(dir, "/src/lib/util.ts", "first"));
  EXPECT_TRUE(WriteFileInside(dir, "index.ts", "x"));
  EXPECT_TRUE(WriteFileInside(dir, "a/../b.ts", "b"));
  EXPECT_TRUE(WriteFileInside(dir, "/src/lib/util.ts", "second"));
  ::umask(old_umask);

  // "a/../b.ts" is b.ts once cleaned; no directory a is made for it.
  EXPECT_EQ(Tree(dir),
            (std::set<std::string>{"src/", "src/lib/", "src/lib/util.ts", "index.ts", "b.ts"}));
  EXPECT_EQ(tmp.Read("fn/src/lib/util.ts"), "second");
  EXPECT_EQ(Mode(dir + "/src/lib"), 0755u);
  // 0644 is the mode the temporary file is created with, and umask 022 leaves it as it is.
  EXPECT_EQ(Mode(dir + "/src/lib/util.ts"), 0644u);
}

TEST(WriteFileInsideTest, RefusesNamesThatLeaveTheDirectory) {
  testing::TempDir tmp;
  const std::string dir = tmp.path() + "/out/fn";
  ASSERT_TRUE(MakeDirAll(dir, 0755));
  // Each name climbs out, reduces to the directory itself, is empty, or holds a NUL byte;
  // "../fn/x.ts" is refused even though it would lead back in.
  const std::string names[] = {"..", "../x.ts", "/../x.ts", "a/../../x.ts", ".",
                               "",   "/",       "a/..",     "../fn/x.ts",   std::string("a\0b", 3)};
  for (const std::string& name : names) {
    auto saved = WriteFileInside(dir, name, "evil");
    ASSERT_FALSE(saved) << ::testing::PrintToString(name);
    EXPECT_EQ(saved.error().message(), "name does not lie inside the function directory");
  }
  // Only the directories made before the loop remain, so no refused call created anything.
  EXPECT_EQ(Tree(tmp.path()), (std::set<std::string>{"out/", "out/fn/"}));
}

TEST(WriteFileInsideTest, FollowsNoLinkPlantedInTheDirectory) {
  testing::TempDir tmp;
  const std::string dir = tmp.path() + "/fn";
  ASSERT_TRUE(MakeDirAll(dir, 0755));
  ASSERT_TRUE(MakeDirAll(tmp.path() + "/outside", 0755));
  tmp.Write("outside/target.ts", "keep");
  fs::create_directory_symlink(tmp.path() + "/outside", dir + "/linkdir");
  fs::create_symlink(tmp.path() + "/outside/target.ts", dir + "/link.ts");

  auto through_dir = WriteFileInside(dir, "linkdir/new.ts", "evil");
  ASSERT_FALSE(through_dir);
  // O_NOFOLLOW with O_DIRECTORY makes opening the linked directory fail with ENOTDIR, so nothing
  // is written through it.
  EXPECT_EQ(through_dir.error().message(), "open " + dir + "/linkdir: not a directory");
  // The link itself is replaced by the new file; its target stays as it was.
  EXPECT_TRUE(WriteFileInside(dir, "link.ts", "new"));

  EXPECT_EQ(tmp.Read("outside/target.ts"), "keep");
  EXPECT_EQ(tmp.Read("fn/link.ts"), "new");
  EXPECT_EQ(Tree(tmp.path()), (std::set<std::string>{"fn/", "fn/linkdir@", "fn/link.ts", "outside/",
                                                     "outside/target.ts"}));
}

TEST(WriteFileInsideTest, ReportsAFailedWriteAndLeavesNoTemporaryFile) {
  testing::TempDir tmp;
  const std::string dir = tmp.path() + "/fn";
  // index.ts is made a directory, so the final rename onto it fails.
  ASSERT_TRUE(MakeDirAll(dir + "/index.ts", 0755));  // a directory where the file should go
  auto saved = WriteFileInside(dir, "index.ts", "x");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "rename " + dir + "/index.ts: is a directory");
  // Only the blocking directory remains: the temporary file was removed when TempSibling went out
  // of scope.
  EXPECT_EQ(Tree(dir), (std::set<std::string>{"index.ts/"}));
}

}  // namespace
}  // namespace orvex::base
