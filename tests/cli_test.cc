// The command line as users see it: the help of every command byte for byte,
// and every command-line error with its streams and exit status. No handler
// runs in these cases, so nothing here depends on an instance.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/run.h"

namespace orvex {
namespace {

using testing::RunOrvex;
using testing::RunResult;

// Reads a help golden in binary mode so the comparison is byte for byte. A missing file fails only
// through EXPECT_TRUE and yields an empty string, so the later comparison fails as well.
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(ORVEX_SOURCE_DIR) + "/tests/testdata/help/" + name + ".txt",
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The usage part of a help text: everything from "Usage:" on.
std::string Usage(const std::string& golden) {
  return Golden(golden).substr(Golden(golden).find("Usage:\n"));
}

// Runs the binary once and checks stdout, stderr and the exit status separately; the arguments are
// joined after "orvex" so that a failure names the exact command line.
void ExpectOutput(const std::vector<std::string>& args, const std::string& out,
                  const std::string& err, int status) {
  RunResult r = RunOrvex(args);
  std::string shown;
  for (const auto& a : args) shown += " " + a;
  EXPECT_EQ(r.out, out) << "orvex" << shown;
  EXPECT_EQ(r.err, err) << "orvex" << shown;
  EXPECT_EQ(r.status, status) << "orvex" << shown;
}

TEST(CliHelp, EveryCommandByteForByte) {
  struct Case {
    std::vector<std::string> path;
    const char* golden;
  } cases[] = {
      {{}, "root"},
      {{"deploy"}, "deploy"},
      {{"list"}, "list"},
      {{"delete"}, "delete"},
      {{"download"}, "download"},
      {{"secrets"}, "secrets"},
      {{"secrets", "list"}, "secrets_list"},
      {{"secrets", "set"}, "secrets_set"},
      {{"secrets", "unset"}, "secrets_unset"},
      {{"migrate"}, "migrate"},
      {{"sync"}, "sync"},
      {{"version"}, "version"},
      {{"help"}, "help"},
      {{"completion"}, "completion"},
      {{"completion", "bash"}, "completion_bash"},
      {{"completion", "zsh"}, "completion_zsh"},
      {{"completion", "fish"}, "completion_fish"},
      {{"completion", "powershell"}, "completion_powershell"},
  };
  // Each golden must be reached both by appending --help to the command words and by putting those
  // words after "help". Either way the text goes to stdout with status 0.
  for (const auto& c : cases) {
    const std::string want = Golden(c.golden);
    std::vector<std::string> long_flag = c.path, short_flag = {"-h"}, help = {"help"};
    long_flag.push_back("--help");
    short_flag.insert(short_flag.end(), c.path.begin(), c.path.end());  // -h before the names
    if (c.path.empty()) short_flag = {"-h"};
    help.insert(help.end(), c.path.begin(), c.path.end());
    ExpectOutput(long_flag, want, "", 0);
    ExpectOutput(help, want, "", 0);
    // With -h present, two surplus words that would otherwise break the argument count are
    // ignored, and help is still printed.
    if (c.path.size() == 1) ExpectOutput({c.path[0], "-h", "x", "y"}, want, "", 0);
  }
}

// A command that only groups others prints its help to stdout with status 0. This holds even when
// words that name nothing follow it, as in "secrets foo bar".
TEST(CliHelp, CommandsWithoutHandlerShowTheirHelp) {
  ExpectOutput({}, Golden("root"), "", 0);
  ExpectOutput({"secrets"}, Golden("secrets"), "", 0);
  ExpectOutput({"secrets", "foo", "bar"}, Golden("secrets"), "", 0);
  ExpectOutput({"completion", "foo"}, Golden("completion"), "", 0);
  ExpectOutput({""}, Golden("root"), "", 0);  // an empty word names nothing
  // "-h" given with flags that fail to parse is a parse error, not help.
  ExpectOutput({"delete", "-h", "--slug"}, "",
               "Error: flag needs an argument: --slug\n" + Usage("delete") +
                   "\nflag needs an argument: --slug\n",
               1);
}

// An unknown topic is reported on stderr, yet the status stays 0. The usage after it is the root
// usage without its -h, --help line, so that line is asserted present and then cut out of the
// golden.
TEST(CliHelp, UnknownTopicShowsRootUsageWithoutHelpFlag) {
  std::string usage = Usage("root");
  const std::string help_line = "  -h, --help         help for orvex\n";
  ASSERT_NE(usage.find(help_line), std::string::npos);
  usage.erase(usage.find(help_line), help_line.size());
  ExpectOutput({"help", "foo"}, "", "Unknown help topic [`foo`]\n" + usage, 0);
  // Several unknown words share one bracket: plain words appear in backquotes, and a word holding
  // a backquote appears in double quotes.
  ExpectOutput({"help", "foo", "a`b", "secrets"}, "",
               "Unknown help topic [`foo` \"a`b\" `secrets`]\n" + usage, 0);
  // A deeper word that names nothing still shows the command reached.
  ExpectOutput({"help", "secrets", "foo"}, Golden("secrets"), "", 0);
}

// Leading global flags (-k K) and trailing words do not change the report. Stdout stays empty;
// stderr carries the error, the hint to run --help, and the error again; the status is 1.
TEST(CliErrors, UnknownCommands) {
  struct Case {
    std::string word, quoted, suggestions;
  } cases[] = {
      {"foo", "\"foo\"", ""},
      {"secret", "\"secret\"", "\n\nDid you mean this?\n\tsecrets\n"},
      {"de", "\"de\"", "\n\nDid you mean this?\n\tdelete\n\tdeploy\n"},
      {"ls", "\"ls\"", "\n\nDid you mean this?\n\tlist\n"},
      {"DEPLOY", "\"DEPLOY\"", "\n\nDid you mean this?\n\tdeploy\n"},
      {"comp", "\"comp\"", "\n\nDid you mean this?\n\tcompletion\n"},
      {"__complet", "\"__complet\"", ""},  // the request command is never suggested
      {"hlep", "\"hlep\"", ""},            // help is never suggested
      {"\xff\xfe", "\"\\xff\\xfe\"", ""},
      {"tab\there", "\"tab\\there\"", ""},
  };
  // Suggestions follow a blank line under "Did you mean this?", one per tab-indented line.
  // "DEPLOY" still suggests deploy, and non-printing bytes and tabs are escaped inside the quoted
  // word.
  for (const auto& c : cases) {
    std::string error = "unknown command " + c.quoted + " for \"orvex\"" + c.suggestions;
    ExpectOutput({"-k", "K", c.word, "x"}, "",
                 "Error: " + error + "\nRun 'orvex --help' for usage.\n" + error + "\n", 1);
  }
  // A 100000-byte word is echoed whole in both copies of the error, without truncation.
  std::string long_word(100000, 'x');
  std::string error = "unknown command \"" + long_word + "\" for \"orvex\"";
  ExpectOutput({long_word}, "",
               "Error: " + error + "\nRun 'orvex --help' for usage.\n" + error + "\n", 1);
}

// Unlike an unknown command, these errors print the usage of the command reached instead of the
// --help hint. "--", "-" and empty words each count as arguments, and after a letter that fails, a
// shorthand cluster is quoted from that letter on (-hxy gives -xy).
TEST(CliErrors, RunStageErrorsShowUsage) {
  const std::vector<std::string> migrate_required = {"--source-ref", "r", "--source-token", "t",
                                                     "--target-key", "k", "--target-url",   "u"};
  const std::vector<std::string> sync_required = {"--source-key", "a", "--source-url", "b",
                                                  "--target-key", "c", "--target-url", "d"};
  // Copies head and appends tail, so the shared required-flag lists stay unchanged.
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // --all counts as set even when given as false, so combining it with -s triggers this message;
  // in sync's "-sf", the -s takes f as its value.
  const std::string exclusive =
      "if any flags in the group [slug all] are set none of the others can be; [all slug] were "
      "all set";
  const std::string one_required = "at least one of the flags in the group [slug all] is required";
  struct Case {
    std::vector<std::string> args;
    const char* usage_of;
    std::string error;
  } cases[] = {
      {{"deploy"}, "deploy", "accepts 1 arg(s), received 0"},
      {{"deploy", "a", "b"}, "deploy", "accepts 1 arg(s), received 2"},
      {{"deploy", "--", "-x", "y"}, "deploy", "accepts 1 arg(s), received 2"},
      {{"deploy", "-", "y"}, "deploy", "accepts 1 arg(s), received 2"},
      {{"deploy", "", ""}, "deploy", "accepts 1 arg(s), received 2"},
      {{"secrets", "unset"}, "secrets_unset", "requires at least 1 arg(s), only received 0"},
      {{"secrets", "unset", "--"}, "secrets_unset", "requires at least 1 arg(s), only received 0"},
      {{"delete"}, "delete", "required flag(s) \"slug\" not set"},
      {{"delete", "-k", "K", "-u", "U"}, "delete", "required flag(s) \"slug\" not set"},
      {{"download", "-o", "out"}, "download", "required flag(s) \"slug\" not set"},
      {{"migrate", "--all"},
       "migrate",
       "required flag(s) \"source-ref\", \"source-token\", \"target-key\", \"target-url\" not set"},
      {{"migrate", "--all", "-s", "f", "--target-key", "k"},
       "migrate",
       "required flag(s) \"source-ref\", \"source-token\", \"target-url\" not set"},
      {with({"migrate", "--all", "-s", "f"}, migrate_required), "migrate", exclusive},
      {with({"migrate", "--all=false", "-s", "f"}, migrate_required), "migrate", exclusive},
      {with({"migrate"}, migrate_required), "migrate", one_required},
      {with({"sync", "-sf", "--all"}, sync_required), "sync", exclusive},
      {with({"sync"}, sync_required), "sync", one_required},
      {{"delete", "--slug"}, "delete", "flag needs an argument: --slug"},
      {{"delete", "-s"}, "delete", "flag needs an argument: 's' in -s"},
      {{"delete", "-hs"}, "delete", "flag needs an argument: 's' in -s"},
      {{"delete", "-x"}, "delete", "unknown shorthand flag: 'x' in -x"},
      {{"delete", "-hxy"}, "delete", "unknown shorthand flag: 'x' in -xy"},
      {{"delete", "-\xc3\xa9"}, "delete", "unknown shorthand flag: '\xc3\x83' in -\xc3\xa9"},
      {{"deploy", "--nope=1", "a"}, "deploy", "unknown flag: --nope"},
      {{"--nope"}, "root", "unknown flag: --nope"},
      {{"deploy", "---x"}, "deploy", "bad flag syntax: ---x"},
      {{"deploy", "--=x"}, "deploy", "bad flag syntax: --=x"},
      {{"migrate", "--all=maybe"},
       "migrate",
       "invalid argument \"maybe\" for \"--all\" flag: strconv.ParseBool: parsing \"maybe\": "
       "invalid syntax"},
      {{"list", "--help=\xff"},
       "list",
       "invalid argument \"\\xff\" for \"-h, --help\" flag: strconv.ParseBool: parsing \"\\xff\": "
       "invalid syntax"},
      {{"completion", "bash", "foo"},
       "completion_bash",
       "unknown command \"foo\" for \"orvex completion bash\""},
  };
  // Stderr holds "Error: " with the message, then the usage, a blank line and the message alone;
  // stdout is empty and the status is 1.
  for (const auto& c : cases) {
    ExpectOutput(c.args, "", "Error: " + c.error + "\n" + Usage(c.usage_of) + "\n" + c.error + "\n",
                 1);
  }
}

// version prints the same text whatever words or global flags follow it, and global flags may also
// come before it.
TEST(CliVersion, IgnoresArgumentsAndFlags) {
  const std::string want = "orvex version 0.0.2\nTovik Zarbel Edge Functions Management Tool\n";
  ExpectOutput({"version"}, want, "", 0);
  ExpectOutput({"version", "extra", "words", "-k", "K", "--url=U"}, want, "", 0);
  ExpectOutput({"-u", "U", "version"}, want, "", 0);
}

}  // namespace
}  // namespace orvex
