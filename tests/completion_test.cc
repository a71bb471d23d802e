// Shell completion end to end: each script is loaded into the real shell,
// which is asked for the candidates of a partly typed command line; the
// script in turn runs the real orvex binary for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "support/run.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

using testing::RunOptions;
using testing::RunOrvex;
using testing::RunResult;
using testing::TempDir;

using Candidates = std::vector<std::pair<std::string, std::string>>;  // value, description

// A directory of files named like flag words, which only the shell's own
// file-name fallback offers for such a word.
constexpr const char* kFlagLike = "flaglike";

// Drives zsh's completion system on a pseudo-terminal: a compadd wrapper
// prints every match with its display text, and the shell leaves after the
// first completion.
constexpr const char* kZshSetup = R"zsh(PROMPT='' RPROMPT=''
fpath=("$ORVEX_TEST_FPATH" $fpath)
autoload -U compinit && compinit -u -D
zstyle ':completion:*' list-grouped false
compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits displays
  local name
  if (( ${@[(I)-d]} )); then name=${@[${@[(i)-d]}+1]}; displays=("${(@P)name}"); fi
  builtin compadd -A hits -D displays "$@"
  local i
  for (( i = 1; i <= $#hits; i++ )); do print -r -- "<<<C>>>$hits[i]<<<D>>>${displays[i]}<<<E>>>"; done
  builtin compadd "$@"
}
__orvex_test_done() { print -r -- '<<<END>>>'; exit }
comppostfuncs=(__orvex_test_done)
)zsh";

constexpr const char* kZshDriver = R"zsh(zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "source ${(q)ORVEX_TEST_SETUP}"
zpty -w z "$1"$'\t'
out=
while zpty -r z line; do out+=$line; [[ $line == *'<<<END>>>'* ]] && break; done
zpty -d z
print -r -- "$out"
)zsh";

// Fills COMP_* as bash does for `line` (words split at blanks) and calls the
// completion function.
constexpr const char* kBashDriver = R"bash(source "$1"
line=$2
read -ra COMP_WORDS <<< "$line"
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
COMP_LINE=$line
COMP_POINT=${#line}
COMP_TYPE=63
__orvex_complete
printf '%s\n' "${COMPREPLY[@]}"
)bash";

class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() + "/bin");
    fs::create_symlink(fs::absolute(testing::OrvexBinary()), dir_.path() + "/bin/orvex");
    dir_.Write("work/alpha.txt", "");
    fs::create_directories(dir_.path() + "/work/beta");
    dir_.Write(kFlagLike + std::string("/--url=notes.txt"), "");
    dir_.Write(kFlagLike + std::string("/--dir=notes.txt"), "");
    dir_.Write("zsh-setup.zsh", kZshSetup);
    dir_.Write("zsh-driver.zsh", kZshDriver);
    dir_.Write("bash-driver.bash", kBashDriver);
    for (bool descriptions : {true, false}) {
      std::string sub = descriptions ? "desc/" : "plain/";
      for (const char* shell : {"bash", "zsh", "fish"}) {
        std::vector<std::string> args = {"completion", shell};
        if (!descriptions) args.push_back("--no-descriptions");
        RunResult r = RunOrvex(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string file =
            std::string(shell) == "zsh" ? "zsh/_orvex" : std::string("orvex.") + shell;
        dir_.Write(sub + file, r.out);
      }
    }
    options_.clean_env = true;
    options_.env = {{"PATH", dir_.path() + "/bin:" + std::string(std::getenv("PATH"))},
                    {"HOME", dir_.path()},
                    {"XDG_CONFIG_HOME", dir_.path() + "/config"},
                    {"XDG_DATA_HOME", dir_.path() + "/data"},
                    {"TERM", "dumb"},
                    {"ORVEX_TEST_SETUP", dir_.path() + "/zsh-setup.zsh"}};
  }

  // The shells run in the directory `cwd` below the test's own.
  void In(const std::string& cwd) { options_.cwd = dir_.path() + "/" + cwd; }

  Candidates Bash(const std::string& line, bool descriptions) {
    RunResult r = testing::Run("bash",
                               {"--norc", "--noprofile", dir_.path() + "/bash-driver.bash",
                                Script(descriptions, "orvex.bash"), line},
                               options_);
    EXPECT_EQ(r.status, 0) << r.err;
    Candidates got;
    static const std::regex described(R"(^(\S+) +\((.*)\)$)");
    for (const std::string& l : Lines(r.out)) {
      std::smatch m;
      if (std::regex_match(l, m, described))
        got.emplace_back(m[1], m[2]);
      else
        got.emplace_back(l, "");
    }
    return Sorted(got);
  }

  Candidates Zsh(const std::string& line, bool descriptions) {
    RunOptions options = options_;
    options.env["ORVEX_TEST_FPATH"] = Script(descriptions, "zsh");
    RunResult r = testing::Run("zsh", {"-f", dir_.path() + "/zsh-driver.zsh", line}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    Candidates got;
    static const std::regex match(R"(<<<C>>>(.*?)<<<D>>>(.*?)<<<E>>>)");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), match);
         it != std::sregex_iterator(); ++it) {
      std::string display = (*it)[2];
      size_t dashes = display.find(" -- ");
      got.emplace_back((*it)[1], dashes == std::string::npos ? "" : display.substr(dashes + 4));
    }
    EXPECT_NE(r.out.find("<<<END>>>"), std::string::npos) << r.out;
    return Sorted(got);
  }

  Candidates Fish(const std::string& line, bool descriptions) {
    RunResult r = testing::Run(
        "fish",
        {"--no-config", "-c",
         "source " + Script(descriptions, "orvex.fish") + "; complete -C " + FishQuote(line)},
        options_);
    EXPECT_EQ(r.status, 0) << r.err;
    Candidates got;
    for (std::string l : Lines(r.out)) {
      size_t tab = l.find('\t');
      std::string value = l.substr(0, tab);
      if (value.size() > 1 && value.back() == '/') value.pop_back();  // directories
      got.emplace_back(value, tab == std::string::npos ? "" : l.substr(tab + 1));
    }
    return Sorted(got);
  }

  std::string Script(bool descriptions, const std::string& name) {
    return dir_.path() + (descriptions ? "/desc/" : "/plain/") + name;
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
      if (!l.empty()) lines.push_back(l);
    }
    return lines;
  }
  static Candidates Sorted(Candidates c) {
    std::sort(c.begin(), c.end());
    return c;
  }
  static std::string FishQuote(const std::string& s) { return "'" + s + "'"; }

  TempDir dir_;
  RunOptions options_;
};

struct Case {
  std::string line;
  Candidates want;
  std::string cwd = "work";
};

std::vector<Case> Cases() {
  return {
      {"orvex ",
       {{"completion", "Generate the autocompletion script for the specified shell"},
        {"delete", "Delete an Edge Function"},
        {"deploy", "Deploy an Edge Function"},
        {"download", "Download Edge Function source code"},
        {"help", "Help about any command"},
        {"list", "List all Edge Functions"},
        {"migrate", "Migrate functions from Zarbel cloud to self-hosted instance"},
        {"secrets", "Manage Edge Function secrets"},
        {"sync", "Sync functions between self-hosted instances"},
        {"version", "Show version information"}}},
      {"orvex de", {{"delete", "Delete an Edge Function"}, {"deploy", "Deploy an Edge Function"}}},
      {"orvex secrets ",
       {{"list", "List all secrets"},
        {"set", "Set one or more secrets"},
        {"unset", "Delete one or more secrets"}}},
      {"orvex help se", {{"secrets", "Manage Edge Function secrets"}}},
      {"orvex delete ",
       {{"--slug", "Function slug (required)"}, {"-s", "Function slug (required)"}}},
      {"orvex -k KEY download -o ", {{"alpha.txt", ""}, {"beta", ""}}},
      {"orvex migrate --",
       {{"--all", "Migrate all functions (mutually exclusive with -s)"},
        {"--slug", "Function slug (mutually exclusive with --all)"},
        {"--source-ref", "Source project's Project Reference ID (required)"},
        {"--source-token", "Personal Access Token (required)"},
        {"--target-key", "Target instance's API Key (required)"},
        {"--target-url", "Target instance's URL (required)"}}},
      {"orvex delete -s x --",
       {{"--help", "help for delete"}, {"--key", "Zarbel API Key"}, {"--url", "Zarbel API URL"}}},
      {"orvex deploy ", {{"alpha.txt", ""}, {"beta", ""}}},
      {"orvex deploy al", {{"alpha.txt", ""}}},
      {"orvex deploy -h ", {}},                                      // help given: not even files
      {"orvex deploy --bogus ", {{"alpha.txt", ""}, {"beta", ""}}},  // does not parse: files
      // A flag word is no value for --output, which then has none: files.
      {"orvex download --help --output --url=", {{"--url=notes.txt", ""}}, kFlagLike},
      // deploy has --dir, completion has not.
      {"orvex deploy --help --dir=", {}, kFlagLike},
      {"orvex completion -h --dir=", {{"--dir=notes.txt", ""}}, kFlagLike},
  };
}

Candidates Expected(const Case& c, bool descriptions, bool shown_alone) {
  Candidates want = c.want;
  // Without descriptions, and for bash also when one candidate goes straight
  // into the line, only the values arrive.
  if (!descriptions || (shown_alone && want.size() == 1)) {
    for (auto& [value, description] : want) description.clear();
  }
  return want;
}

TEST_F(CompletionTest, Bash) {
  for (bool descriptions : {true, false}) {
    for (const Case& c : Cases()) {
      In(c.cwd);
      EXPECT_EQ(Bash(c.line, descriptions), Expected(c, descriptions, true))
          << c.line << (descriptions ? "" : " (no descriptions)");
    }
  }
}

TEST_F(CompletionTest, Zsh) {
  for (bool descriptions : {true, false}) {
    for (const Case& c : Cases()) {
      In(c.cwd);
      EXPECT_EQ(Zsh(c.line, descriptions), Expected(c, descriptions, false))
          << c.line << (descriptions ? "" : " (no descriptions)");
    }
  }
}

TEST_F(CompletionTest, Fish) {
  for (bool descriptions : {true, false}) {
    for (const Case& c : Cases()) {
      In(c.cwd);
      // fish's own file-name fallback hands the names to `ls`, which takes
      // those that begin with "-" for options: none come back.
      Candidates want = c.cwd == kFlagLike ? Candidates() : Expected(c, descriptions, false);
      EXPECT_EQ(Fish(c.line, descriptions), want)
          << c.line << (descriptions ? "" : " (no descriptions)");
    }
  }
}

// PowerShell is not at hand: its script speaks the same request protocol,
// checked here directly, word for word as the script sends it.
TEST(CompletionRequest, Protocol) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"__complete", "de"},
       "delete\tDelete an Edge Function\ndeploy\tDeploy an Edge Function\n:4\n"},
      {{"__completeNoDesc", "de"}, "delete\ndeploy\n:4\n"},
      {{"__complete", "completion", ""},
       "bash\tGenerate the autocompletion script for bash\n"
       "fish\tGenerate the autocompletion script for fish\n"
       "powershell\tGenerate the autocompletion script for powershell\n"
       "zsh\tGenerate the autocompletion script for zsh\n:4\n"},
      {{"__complete", "completion", "bash", ""}, ":4\n"},
      {{"__complete", "help", "secrets", "u"}, "unset\tDelete one or more secrets\n:4\n"},
      {{"__completeNoDesc", "delete", "-"}, "--slug\n-s\n:4\n"},
      {{"__complete", "delete", "-s", "x", "--"},
       "--key\tZarbel API Key\n--url\tZarbel API URL\n"
       "--help\thelp for delete\n:4\n"},
      {{"__complete", "delete", "--slug=x", ""}, ":0\n"},  // nothing required is left
      {{"__complete", "delete", "--slug", ""}, ":0\n"},    // a flag's value: file names
      {{"__complete", "deploy", "--", "-"}, ":0\n"},       // after "--" only arguments
      {{"__complete", "secrets", "set", "--env-file="}, ":0\n"},
      {{"__complete", "nothing", ""}, ":0\n"},
      {{"__complete", "\xff", "-\xff"}, ":0\n"},
      {{"__complete"}, RunOrvex({"__complete", ""}).out},
      {{"__complete", "__c"}, ":4\n"},  // the request command offers itself nowhere
  };
  for (const auto& c : cases) {
    RunResult r = RunOrvex(c.args);
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  RunResult script = RunOrvex({"completion", "powershell"});
  EXPECT_NE(script.out.find("Register-ArgumentCompleter"), std::string::npos);
  EXPECT_NE(script.out.find("__complete @before"), std::string::npos);
  script = RunOrvex({"completion", "powershell", "--no-descriptions"});
  EXPECT_NE(script.out.find("__completeNoDesc @before"), std::string::npos);
}

// A word that begins with "-" is no value for a flag before it, and a value
// for a flag the command lacks is wrong: either leaves nothing to go on, even
// where the help flag is given. Both request names answer alike.
TEST(CompletionRequest, FlagsWithoutValues) {
  struct Case {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {{"download", "--help", "--output", "--url="}, ":0\n"},
      {{"version", "-h", "-u", "-h"}, ":0\n"},
      {{"download", "--help", "--output", "--slug="}, ":0\n"},
      {{"download", "--help", "--output", ""}, ":4\n"},  // the value of --output
      {{"completion", "-h", "--dir="}, ":0\n"},
      {{"list", "bash", "--help", "--key", "KEY", "-u=deploy", "--all="}, ":0\n"},
      {{"secrets", "-k", "--", "--help", "--dir="}, ":0\n"},  // -k takes "--"
      {{"deploy", "--help", "--dir="}, ":4\n"},
  };
  for (const char* request : {"__complete", "__completeNoDesc"}) {
    for (const auto& c : cases) {
      std::vector<std::string> args = {request};
      args.insert(args.end(), c.words.begin(), c.words.end());
      RunResult r = RunOrvex(args);
      EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(args);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
}

}  // namespace
}  // namespace orvex
