/*
 * Tests ParseESZIP, which hands a bundle to a Deno process running the project's extraction script
 * and turns the JSON it prints into named files. Some cases run the real Deno on bundles built by
 * the eszip writer. Others put a shell script named deno first on PATH, to control the arguments,
 * exit status, output and signals the parser sees. The fixture points TMPDIR at a fresh directory,
 * so each test can check that the script file ParseESZIP writes there is removed, and it sets back
 * whichever of PATH and TMPDIR were set before. Results are compared as name/content pairs or as
 * one error string.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "client/download.h"
#include "eszip/eszip_writer.h"
#include "support/run.h"

namespace orvex::client {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::pair<std::string, std::string>>;

// Flattens results into name/content pairs, so that whole lists compare with one EXPECT_EQ and
// print readably when they differ.
Names Pairs(const std::vector<DownloadedFile>& files) {
  Names pairs;
  for (const auto& file : files) pairs.emplace_back(file.Name, std::string(file.Content.view()));
  return pairs;
}

// Folds success and failure into one string, "no error" or the error's message, so that a case
// table can hold either outcome as plain text.
std::string ErrorText(const base::Result<std::vector<DownloadedFile>>& result) {
  return result ? "no error" : result.error().message();
}

// Each test gets a private temporary directory, checked to be empty at the
// end, and may put a stand-in `deno` first on PATH.
class ParseEszipTest : public ::testing::Test {
 protected:
  // Only variables that are set are saved; TearDown writes these values back.
  void SetUp() override {
    for (const char* name : {"PATH", "TMPDIR"})
      if (const char* value = std::getenv(name)) saved_[name] = value;
    // TMPDIR points below root_, so the script files ParseESZIP writes land where TearDown checks
    // that none remain, and root_ stays their parent directory, where a configuration can be
    // planted.
    tmpdir_ = root_.path() + "/tmp";
    fs::create_directory(tmpdir_);
    ::setenv("TMPDIR", tmpdir_.c_str(), 1);
  }
  // Runs before the environment is restored, while tmpdir_ still names the directory ParseESZIP
  // used.
  void TearDown() override {
    EXPECT_TRUE(fs::is_empty(tmpdir_)) << "temporary files left behind";
    ::unsetenv("TMPDIR");
    // TMPDIR was unset just above, so it ends up either with its saved value or unset.
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // PATH holds only a directory with `script` as deno, plus the basic tools.
  void StandIn(const std::string& script) {
    // The shebang runs the body through /bin/sh; mode 0755 lets the PATH lookup execute it.
    root_.Write("bin/deno", "#!/bin/sh\n" + script);
    ::chmod((root_.path() + "/bin/deno").c_str(), 0755);
    ::setenv("PATH", (root_.path() + "/bin:/usr/bin:/bin").c_str(), 1);
  }

  testing::TempDir root_;
  std::string tmpdir_;
  // Environment values found at SetUp, by variable name.
  std::map<std::string, std::string> saved_;
};

TEST_F(ParseEszipTest, NamesFilesByTheBundleLayout) {
  // Specifiers with a leading slash; the second module holds a non-ASCII character, so the content
  // is checked byte for byte.
  const std::vector<tools::EszipModule> modules = {{"/src/index.ts", "import './lib/util.ts';\n"},
                                                   {"/src/lib/util.ts", "export const \u00e9 = 1;\n"}};
  const Names newer = {{"/src/index.ts", "import './lib/util.ts';\n"},
                       {"/src/lib/util.ts", "export const \u00e9 = 1;\n"}};
  // Under the older layout only each module's last path component names the file.
  const Names older = {{"index.ts", "import './lib/util.ts';\n"}, {"util.ts", "export const \u00e9 = 1;\n"}};
  struct Case {
    const char* what;
    std::string bundle;
    Names want;
  };
  // Markers "2" and " +3 next" give the full specifiers; "1", "two" and no marker at all give the
  // short names.
  const Case cases[] = {
      {"marker 2", tools::BuildEszipWithVersion("2", modules).value(), newer},
      {"marker with blanks and sign", tools::BuildEszipWithVersion(" +3 next", modules).value(), newer},
      {"marker 1", tools::BuildEszipWithVersion("1", modules).value(), older},
      {"marker not a number", tools::BuildEszipWithVersion("two", modules).value(), older},
      {"no marker", tools::BuildEszip(modules).value(), older},
  };
  for (const Case& c : cases) {
    auto files = ParseESZIP(c.bundle);
    ASSERT_TRUE(files) << c.what << ": " << files.error().message();
    EXPECT_EQ(Pairs(*files), c.want) << c.what;
  }
}

TEST_F(ParseEszipTest, LeavesOutModulesThatAreNoSourceFiles) {
  // Of these eight modules only the http: and file: ones are expected back, each named by its URL
  // path with scheme and host removed and percent escapes kept.
  auto bundle = tools::BuildEszip({{"npm:left-pad@1.3.0", "npm"},
                                   {"jsr:@std/path@1", "jsr"},
                                   {"https://deno.land/std/path/mod.ts", "remote"},
                                   {"static:assets/logo.svg", "static"},
                                   {"vfs:node_modules/x.js", "vfs"},
                                   {"---OTHER-MARKER---", "marker"},
                                   {"http://example.com/lib/a%20b.ts", "plain http"},
                                   {"file:///src/main.ts", "main"}});
  auto files = ParseESZIP(bundle.value());
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(Pairs(*files), (Names{{"/lib/a%20b.ts", "plain http"}, {"/src/main.ts", "main"}}));

  // A bundle whose only module is left out yields an empty list, not an error.
  auto nothing = ParseESZIP(tools::BuildEszipWithVersion("2", {{"npm:x", "y"}}).value());
  ASSERT_TRUE(nothing) << nothing.error().message();
  EXPECT_TRUE(nothing->empty());
}

// The script encodes its output into buffers of a megabyte. Here the text
// before the content is 28 bytes long, so every buffer's end falls inside
// one of the four-byte characters: each must come back whole.
TEST_F(ParseEszipTest, CharactersAcrossTheScriptsOutputBuffersComeBackWhole) {
  // 1048546 bytes plus the 28-byte prefix make 1048574, two short of 1048576, so the first buffer
  // ends two bytes into the first four-byte character; each later end is 1048576 bytes on, a
  // multiple of four, so it too falls two bytes in. The content totals 1048546 + 1200000 = 2248546
  // bytes, so two buffer ends fall inside it.
  std::string content(1048546, 'x');
  for (int i = 0; i < 300000; ++i) content += "\U0001F600";
  auto files = ParseESZIP(tools::BuildEszip({{"file:///a.ts", content}}).value());
  ASSERT_TRUE(files) << files.error().message();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].Name, "/a.ts");
  // Compared with == so that a failure does not print two strings of several megabytes.
  EXPECT_TRUE((*files)[0].Content.view() == content);
}

TEST_F(ParseEszipTest, ReportsABundleTheParserRejects) {
  // Not a bundle the real parser accepts; Deno is expected to end with exit status 1.
  auto files = ParseESZIP("ESZIP2.3 but nothing after it");
  const std::string text = ErrorText(files);
  // The text after the prefix comes from Deno, so only its start and one fixed phrase are checked.
  EXPECT_TRUE(text.starts_with("failed to execute eszip parsing: exit status 1\nStderr: ")) << text;
  EXPECT_NE(text.find("Fatal error:"), std::string::npos) << text;
}

TEST_F(ParseEszipTest, RunsDenoWithThePrivateScriptAndTheBundleOnInput) {
  // The script ParseESZIP is expected to write out, taken from the source tree.
  const std::string source = std::string(ORVEX_SOURCE_DIR) + "/src/client/extract_eszip.ts";
  // The script prints each argument followed by "|" and the octal mode of its fifth argument on
  // stderr, adds " differs" if that file is not the source, then wraps its standard input as the
  // content of one JSON file.
  StandIn("printf '%s|' \"$@\" >&2\nstat -c %a \"$5\" >&2\ncmp -s \"$5\" '" + source +
          "' || echo ' differs' >&2\nprintf '[{\"name\":\"input\",\"content\":\"'\ncat\nprintf '\"}]'\n");
  // The bundle holds no quotes or backslashes, so cat can splice it into the JSON string as is;
  // getting it back shows the bundle arrives on standard input.
  auto files = ParseESZIP("bundle bytes");
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(Pairs(*files), (Names{{"input", "bundle bytes"}}));

  // The same checks, but exiting 1 so that the stderr text appears in the error.
  StandIn("printf '%s|' \"$@\" >&2\nstat -c %a \"$5\" >&2\ncmp -s \"$5\" '" + source +
          "' || echo ' differs' >&2\nexit 1\n");
  const std::string text = ErrorText(ParseESZIP("x"));
  // Deno runs as "run --no-config --allow-env --allow-read <script>", the script sits in TMPDIR as
  // parse-eszip-<digits>.ts with mode 600, and the absence of " differs" shows its content matches
  // the source.
  const std::regex want("failed to execute eszip parsing: exit status 1\nStderr: run\\|--no-config\\|--allow-env\\|--allow-read\\|" +
                        tmpdir_ + "/parse-eszip-[0-9]+\\.ts\\|600\n");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
}

TEST_F(ParseEszipTest, JudgesWhatTheScriptPrints) {
  struct Case {
    std::string script;
    std::string want;  // the error, or "no error"
    Names files;
  };
  // Each row holds the script body, the expected error text and, on success, the expected files:
  // an empty array and JSON null both mean no files; keys match in any case, unknown keys are
  // ignored and a null name becomes empty; a nonzero exit or a kill becomes an execution error
  // with stderr; an object instead of a list, or a number as name, becomes a JSON error quoting
  // the output.
  const Case cases[] = {
      {"printf '[]\\n'", "no error", {}},
      {"echo null", "no error", {}},
      {"echo '[{\"NAME\":\"a.ts\",\"Content\":\"x\",\"size\":1},{\"name\":null}]'", "no error",
       {{"a.ts", "x"}, {"", ""}}},
      {"printf 'boom' >&2; exit 2", "failed to execute eszip parsing: exit status 2\nStderr: boom", {}},
      {"kill -KILL $$", "failed to execute eszip parsing: signal: killed\nStderr: ", {}},
      {"echo '{\"name\":\"a.ts\"}'",
       "failed to parse JSON output: json: cannot unmarshal object into a list of DownloadedFile\n"
       "Output: {\"name\":\"a.ts\"}\n", {}},
      {"echo '[{\"name\":1}]'",
       "failed to parse JSON output: json: cannot unmarshal number into field DownloadedFile.name of type "
       "string\nOutput: [{\"name\":1}]\n", {}},
  };
  for (const Case& c : cases) {
    StandIn(c.script);
    auto files = ParseESZIP("x");
    EXPECT_EQ(ErrorText(files), c.want) << c.script;
    // Files are compared only when parsing succeeded.
    if (files) {
      EXPECT_EQ(Pairs(*files), c.files) << c.script;
    }
  }
  StandIn("exit 0");  // prints nothing at all
  const std::string empty = ErrorText(ParseESZIP("x"));
  // Only the prefix and the empty Output line are pinned; the decoder's wording for empty input is
  // not.
  EXPECT_TRUE(empty.starts_with("failed to parse JSON output: ")) << empty;
  EXPECT_TRUE(empty.ends_with("\nOutput: ")) << empty;
}

// Deno looks for a configuration above the script; one planted in the
// temporary directory's parent must not be able to swap the parser.
TEST_F(ParseEszipTest, IgnoresAConfigurationPlantedAboveTheScript) {
  std::ifstream script(std::string(ORVEX_SOURCE_DIR) + "/src/client/extract_eszip.ts");
  const std::string source{std::istreambuf_iterator<char>(script), {}};
  std::smatch import;
  // The specifier, version included, is read from the script itself, so the planted mapping
  // matches the import exactly.
  ASSERT_TRUE(std::regex_search(source, import, std::regex("npm:@deno/eszip@[0-9.]+")));
  // root_ is the parent of TMPDIR, where the script is written; its deno.json maps the parser's
  // import to a module whose Parser throws.
  root_.Write("deno.json", "{\"imports\":{\"" + import.str() + "\":\"./planted.ts\"}}");
  root_.Write("planted.ts", "export class Parser { static createInstance() { throw new Error('planted'); } }\n");
  // A real parse returning the expected file shows the planted mapping was not used.
  auto files = ParseESZIP(tools::BuildEszipWithVersion("2", {{"/src/index.ts", "x"}}).value());
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(Pairs(*files), (Names{{"/src/index.ts", "x"}}));
}

TEST_F(ParseEszipTest, ReportsAMissingDeno) {
  ::setenv("PATH", (root_.path() + "/bin").c_str(), 1);
  // bin holds no deno in this test, so the lookup fails before any process starts, and stderr is
  // empty.
  EXPECT_EQ(ErrorText(ParseESZIP("x")),
            "failed to execute eszip parsing: exec: \"deno\": executable file not found in $PATH\nStderr: ");
}

TEST_F(ParseEszipTest, ReportsAnUnusableTemporaryDirectory) {
  ::setenv("TMPDIR", (root_.path() + "/missing").c_str(), 1);
  const std::string text = ErrorText(ParseESZIP("x"));
  // The script file's name is parse-eszip- plus digits; the regex takes any digits.
  const std::regex want("failed to create temporary script file: open " + root_.path() +
                        "/missing/parse-eszip-[0-9]+\\.ts: no such file or directory");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
}

// An interrupt while Deno runs ends the child and removes the script file
// before the signal takes its usual effect.
TEST_F(ParseEszipTest, AnInterruptCleansUpAndThenTakesEffect) {
  // Forked without re-running the test, so that the child sees the same paths.
  GTEST_FLAG_SET(death_test_style, "fast");
  // Both signals are tried in turn, each in its own forked child.
  for (int sig : {SIGINT, SIGTERM}) {
    const std::string pid_file = root_.path() + "/child.pid";
    // The script records its pid, signals its parent, which is the process inside ParseESZIP, then
    // becomes sleep under the same pid, so ParseESZIP is still waiting when the signal arrives.
    StandIn("echo $$ > '" + pid_file + "'\nkill -" + std::to_string(sig) + " $PPID\nexec sleep 30\n");
    // The child must die by that very signal, after its cleanup, rather than return or exit.
    EXPECT_EXIT(ParseESZIP("x"), ::testing::KilledBySignal(sig), "");
    // The pid file was written inside the forked child; reading it here lets the parent look for
    // that process.
    pid_t child = std::stoi(root_.Read("child.pid"));
    // kill with signal 0 only probes for the process; a nonzero result means none with that pid
    // remains.
    EXPECT_NE(::kill(child, 0), 0) << "the stand-in still runs";
    // The script file written in the forked child is gone as well.
    EXPECT_TRUE(fs::is_empty(tmpdir_));
  }
}

}  // namespace
}  // namespace orvex::client
