#include "cmd/root.h"

#include <gtest/gtest.h>

#include <sstream>

namespace orvex::cmd {
namespace {

// The answers of the hidden completion request command on the whole tree:
// the candidates in order, one "value<TAB>description" line each, then the
// directive (0: the shell's default, 4: no file names).
TEST(CompletionRequestTest, AnswersForTheTree) {
  const std::string key = "--key\tZarbel API Key", k = "-k\tZarbel API Key";
  const std::string url = "--url\tZarbel API URL", u = "-u\tZarbel API URL";
  const std::string migrate_all = "--all\tMigrate all functions (mutually exclusive with -s)";
  const std::string sync_all = "--all\tSync all functions (mutually exclusive with -s)";
  const std::string group_slug = "--slug\tFunction slug (mutually exclusive with --all)";
  const std::string group_s = "-s\tFunction slug (mutually exclusive with --all)";
  const std::string slug = "--slug\tFunction slug (required)", s = "-s\tFunction slug (required)";
  const std::string source_ref = "--source-ref\tSource project's Project Reference ID (required)";
  const std::string source_token = "--source-token\tPersonal Access Token (required)";
  const std::string source_key = "--source-key\tSource instance's service_role API Key (required)";
  const std::string source_url = "--source-url\tSource instance's URL (required)";
  const std::string target_key = "--target-key\tTarget instance's API Key (required)";
  const std::string target_url = "--target-url\tTarget instance's URL (required)";
  const std::string name = "--name\tFunction display name (only for single function)";
  const std::string n = "-n\tFunction display name (only for single function)";
  // `migrate` with every required flag and --all given.
  const std::vector<std::string> migrate_set = {"migrate",        "--all", "--source-ref", "r",
                                                "--source-token", "t",     "--target-key", "k",
                                                "--target-url",   "u"};
  auto with = [](std::vector<std::string> words, std::vector<std::string> more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };

  struct Case {
    std::vector<std::string> words;  // after the request command; the last is being completed
    std::vector<std::string> candidates;
    int directive;
  };
  const Case cases[] = {
      // The help flag given: nothing, whatever the word, but no file names.
      {{"-h", ""}, {}, 4},
      {{"-h", "lis", "z"}, {}, 4},
      {{"deploy", "--help", "-"}, {}, 4},
      {{"deploy", "--help=false", ""}, {}, 4},
      {{"secrets", "-hk", "KEY", "u"}, {}, 4},
      {{"delete", "-h", "--slug", ""}, {}, 4},
      {{"help", "-h", "se"}, {}, 4},
      {{"deploy", "--", "-h", ""}, {}, 0},  // after "--" it is an argument
      // Words that do not parse: nothing, and the shell's default.
      {{"--bogus", ""}, {}, 0},
      {{"deploy", "--bogus", ""}, {}, 0},
      {{"delete", "-x", "-"}, {}, 0},
      {{"delete", "---slug", "x", ""}, {}, 0},
      {{"migrate", "--all=maybe", "-"}, {}, 0},
      {{"delete", "-h", "--bogus", ""}, {}, 0},
      {{"delete", "-s", ""}, {}, 0},  // a flag's value
      // Inherited flags first, then the command's own; each by name, long form first.
      {{"-"}, {"--help\thelp for orvex", "-h\thelp for orvex", key, k, url, u}, 4},
      {{"delete", "-s", "x", "-"},
       {key, k, url, u, "--help\thelp for delete", "-h\thelp for delete"},
       4},
      {{"delete", "-s", "x", "--"}, {key, url, "--help\thelp for delete"}, 4},
      {{"secrets", "set", "--"},
       {key, url, "--env-file\tPath to file containing environment variables (NAME=VALUE format)",
        "--help\thelp for set"},
       4},
      {{"download", "--slug=x", "-"},
       {key, k, url, u, "--help\thelp for download", "-h\thelp for download",
        "--output\tOutput directory", "-o\tOutput directory"},
       4},
      // After a hyphen: only the required flags still missing, if any of them
      // fits the word; otherwise every flag that does.
      {{"delete", "-"}, {slug, s}, 4},
      {{"delete", "-s"}, {s}, 4},
      {{"delete", "--u"}, {url}, 4},
      {{"migrate", "--"},
       {migrate_all, group_slug, source_ref, source_token, target_key, target_url},
       4},
      {{"sync", "--source-key", "a", "--s"}, {group_slug, source_url}, 4},
      {{"deploy", "--d"},
       {"--dir\tDirectory containing function files (default: "
        "zarbel/functions/<function-name>)"},
       4},
      // Before a hyphen: the required flags still missing, after any command names.
      {{"delete", ""}, {slug, s}, 0},
      {{"delete", "x", ""}, {slug, s}, 0},
      {{"download", "-o", "d", ""}, {slug, s}, 0},
      {{"delete", "sl"}, {}, 0},
      {{"secrets", "l"}, {"list\tList all secrets"}, 4},
      {{"help", "-k", "KEY", "se"}, {"secrets\tManage Edge Function secrets"}, 4},
      // Groups: an unsatisfied one-required group counts as required; once a
      // flag of an exclusive group is given, the others are never offered.
      {{"sync", ""},
       {sync_all, group_slug, group_s, source_key, source_url, target_key, target_url},
       0},
      {{"migrate", "-"},
       {migrate_all, group_slug, group_s, source_ref, source_token, target_key, target_url},
       4},
      {{"migrate", "--all", "-"}, {source_ref, source_token, target_key, target_url}, 4},
      {{"sync", "-s", "f", ""}, {source_key, source_url, target_key, target_url}, 0},
      {{"sync", "--all=false", "-"}, {source_key, source_url, target_key, target_url}, 4},
      {with(migrate_set, {"-"}),
       {key, k, url, u, "--help\thelp for migrate", "-h\thelp for migrate", name, n},
       4},
      {with(migrate_set, {""}), {}, 0},
  };
  for (const Case& c : cases) {
    for (bool descriptions : {true, false}) {
      std::vector<std::string> args = {descriptions ? "__complete" : "__completeNoDesc"};
      args.insert(args.end(), c.words.begin(), c.words.end());
      std::string want;
      for (const std::string& line : c.candidates) {
        want += (descriptions ? line : line.substr(0, line.find('\t'))) + "\n";
      }
      want += ":" + std::to_string(c.directive) + "\n";
      std::ostringstream out, err;
      std::string shown;
      for (const std::string& a : args) shown += " '" + a + "'";
      EXPECT_EQ(Execute(args, out, err), 0) << shown;
      EXPECT_EQ(out.str(), want) << shown;
      EXPECT_EQ(err.str(), "") << shown;
    }
  }
}

}  // namespace
}  // namespace orvex::cmd
