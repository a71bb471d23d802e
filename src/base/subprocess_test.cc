#include "base/subprocess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "support/run.h"

namespace orvex::base {
namespace {

// Sets PATH for one test and puts the old value back afterwards.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

void WriteExecutable(const testing::TempDir& dir, const std::string& name,
                     const std::string& text) {
  dir.Write(name, text);
  ::chmod((dir.path() + "/" + name).c_str(), 0755);
}

// `size` bytes of "x" with a letter every `step` bytes, so that a piece out
// of place shows.
std::string Marked(size_t size, size_t step) {
  std::string text(size, 'x');
  for (size_t i = 0; i < text.size(); i += step) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

ProcessResult RunWithInput(const std::vector<std::string>& argv, std::string_view input = {}) {
  InterruptGuard guard;
  return RunProcess(argv, input, guard);
}

TEST(LookPathTest, SearchesPathLikeGo) {
  testing::TempDir dir;
  WriteExecutable(dir, "tool", "#!/bin/sh\n");
  dir.Write("plain", "not executable");
  struct Case {
    std::string path;
    std::string name;
    std::string want;  // the path found, or the error text
  };
  const std::string quoted = "exec: \"tool\": ";
  const Case cases[] = {
      {"/nonexistent:" + dir.path(), "tool", dir.path() + "/tool"},
      {"", "tool", quoted + "executable file not found in $PATH"},
      {dir.path(), "plain", "exec: \"plain\": executable file not found in $PATH"},
      {"/nonexistent", "tool", quoted + "executable file not found in $PATH"},
  };
  for (const Case& c : cases) {
    ScopedPath path(c.path);
    auto found = LookPath(c.name);
    EXPECT_EQ(found ? *found : found.error().message(), c.want) << "PATH=" << c.path;
  }
}

TEST(LookPathTest, RefusesAnExecutableFoundThroughARelativeEntry) {
  ScopedPath path("/nonexistent:");  // an empty entry stands for the working directory
  testing::TempDir dir;
  WriteExecutable(dir, "tool", "#!/bin/sh\n");
  std::string old_cwd = std::getenv("PWD") != nullptr ? std::getenv("PWD") : "/";
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  auto found = LookPath("tool");
  ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(),
            "exec: \"tool\": cannot run executable found relative to current directory");
}

// A child that floods its standard error before it reads any input, while
// the input is larger than a pipe holds: feeding and draining one after the
// other would block both sides for good.
TEST(RunProcessTest, FeedsAndDrainsAtTheSameTime) {
  const std::string input = Marked(4 << 20, 4099);
  auto result = RunWithInput({"sh", "-c", "head -c 3000000 /dev/zero >&2; cat"}, input);
  EXPECT_FALSE(result.error.has_value()) << result.error->message();
  EXPECT_EQ(result.out, input);
  EXPECT_EQ(result.err, std::string(3000000, '\0'));
}

// A child that takes in most of its input, answers with more than it has
// read and only then reads the rest: the memory that takes its answer must
// not be what the rest is still read from.
TEST(RunProcessTest, AChildThatAnswersBeforeReadingTheRestGetsItsWholeInput) {
  testing::TempDir dir;
  const std::string input = Marked(8 << 20, 4093);
  const std::string held = dir.path() + "/held";
  auto result = RunWithInput(
      {"sh", "-c",
       "head -c 7600000 >'" + held + "'; head -c 2000000 /dev/zero; cat '" + held + "' -"},
      input);
  EXPECT_FALSE(result.error.has_value()) << result.error->message();
  EXPECT_TRUE(result.out.view() == std::string(2000000, '\0') + input)
      << "the input changed under the child";
}

// An input that arrives in pieces while the child runs, as a bundle does
// while it is fetched; a child that reads all of it before it answers gets
// its answer written into the input's memory, which must then hold the
// answer whole.
TEST(ProcessTest, AnInputThatArrivesInPiecesThenTakesTheAnswer) {
  testing::TempDir dir;
  const std::string input = Marked(6 << 20, 4091);
  InterruptGuard guard;
  const std::string held = dir.path() + "/held";
  auto process = Process::Start({"sh", "-c", "cat >'" + held + "'; tr a-z A-Z <'" + held + "'"},
                                guard.original_mask());
  ASSERT_TRUE(process.has_value()) << process.error().message();
  Process* const one[] = {process->get()};
  for (size_t at = 0; at < input.size(); at += 100000) {
    ASSERT_TRUE((*process)->input().Append(std::string_view(input).substr(at, 100000)));
    ASSERT_TRUE(ServePipes(one, guard, false));
    EXPECT_FALSE((*process)->drained());
  }
  (*process)->CloseInput();
  ASSERT_TRUE(ServePipes(one, guard, true));
  ProcessResult result = (*process)->Finish();
  EXPECT_FALSE(result.error.has_value()) << result.error->message();
  std::string upper = input;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(result.out.view() == upper) << "the answer is not the child's";
}

TEST(RunProcessTest, AChildThatStopsReadingEarlyDoesNotEndTheCaller) {
  auto result =
      RunWithInput({"sh", "-c", "head -c 10 >/dev/null; echo done"}, std::string(8 << 20, 'x'));
  EXPECT_FALSE(result.error.has_value()) << result.error->message();
  EXPECT_EQ(result.out, "done\n");
}

TEST(RunProcessTest, ReportsHowTheChildEnded) {
  struct Case {
    std::string script;
    std::string want_error;  // empty: success
    std::string want_err;
  };
  const Case cases[] = {
      {"printf out; printf err >&2", "", "err"},
      {"printf oops >&2; exit 3", "exit status 3", "oops"},
      {"kill -KILL $$", "signal: killed", ""},
      {"kill -TERM $$", "signal: terminated", ""},
  };
  for (const Case& c : cases) {
    auto result = RunWithInput({"sh", "-c", c.script});
    EXPECT_EQ(result.error ? result.error->message() : "", c.want_error) << c.script;
    EXPECT_EQ(result.err, c.want_err) << c.script;
    EXPECT_FALSE(result.interrupted);
  }
}

TEST(RunProcessTest, ReportsAProgramThatCannotStart) {
  testing::TempDir dir;
  dir.Write("broken", "");  // executable bits but no interpreter line and not ELF: ENOEXEC
  ::chmod((dir.path() + "/broken").c_str(), 0755);
  ScopedPath path(dir.path());
  auto missing = RunWithInput({"missing-tool"});
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_EQ(missing.error->message(), "exec: \"missing-tool\": executable file not found in $PATH");
  auto broken = RunWithInput({"broken"});
  ASSERT_TRUE(broken.error.has_value());
  EXPECT_EQ(broken.error->message(), "fork/exec " + dir.path() + "/broken: exec format error");
}

}  // namespace
}  // namespace orvex::base
