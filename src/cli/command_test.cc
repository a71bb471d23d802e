/*
 * Tests the command framework end to end through a fresh toy Tree per case. Each case calls
 * Execute on the root, or Find, then checks what the flag bindings and the run handler wrote into
 * Tree's fields, plus the text captured from the out and err streams. A new Tree per case matters
 * because parsing leaves values and changed marks behind in the flags.
 */
#include "cli/command.h"

#include <gtest/gtest.h>

#include <sstream>

namespace orvex::cli {
namespace {

// A toy tree: "app" with a persistent --verbose/-v, a runnable "get" with
// string, bool and defaulted flags, and a group "grp" with one child.
struct Tree {
  // get is a non-owning pointer into the tree and stays valid while root owns it.
  std::unique_ptr<Command> root = std::make_unique<Command>();
  Command* get = nullptr;
  // These are the variables the flags write into. Their defaults are "", ".", false and false, so
  // each case compares against these unless a flag was given.
  std::string name, out_dir;
  bool all = false, verbose = false;
  std::vector<std::string> got_args;
  bool ran = false;
  // Only the root is pointed at these streams; every child reaches them because Out and Err fall
  // back to ancestors.
  std::ostringstream out, err;

  // The run handler captures this and the flags point at members. A Tree must therefore stay where
  // it was built; moving it would leave them aimed at the old object.
  Tree() {
    root->use = "app";
    root->short_desc = "An app";
    root->PersistentFlags().BoolVarP(&verbose, "verbose", "v", false, "Talk more");
    auto g = std::make_unique<Command>();
    g->use = "get <thing>";
    g->short_desc = "Get a thing";
    g->run = [this](Command&, const std::vector<std::string>& args) {
      ran = true;
      got_args = args;
      return 0;
    };
    // name has an empty default, so no "(default ...)" appears in help. out's default "." does
    // appear.
    g->Flags().StringVarP(&name, "name", "n", "", "Name to use");
    g->Flags().BoolVarP(&all, "all", "a", false, "Everything");
    g->Flags().StringVarP(&out_dir, "out", "o", ".", "Where to put it");
    get = root->AddCommand(std::move(g));
    auto grp = std::make_unique<Command>();
    grp->use = "grp";
    grp->short_desc = "A group";
    auto leaf = std::make_unique<Command>();
    leaf->use = "leaf";
    leaf->short_desc = "A leaf";
    // Giving leaf a handler makes grp count as available, so grp is listed in help.
    leaf->run = [](Command&, const std::vector<std::string>&) { return 0; };
    grp->AddCommand(std::move(leaf));
    root->AddCommand(std::move(grp));
    root->SetOut(&out);
    root->SetErr(&err);
  }
};

// Examples of the expected behaviour: "-an f x" groups shorthands, with bool -a and then -n taking
// "f", leaving "x" positional. "--all false" does not consume "false". "-van=f" sets v, a and n=f.
// "--" ends the flags but is not itself positional. A flag given before the command name still
// applies.
TEST(CommandParse, FlagSyntax) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
    bool all;
    std::string out_dir;
    std::vector<std::string> positional;
  } cases[] = {
      {{"get", "--name", "f"}, "f", false, ".", {}},
      {{"get", "--name=f"}, "f", false, ".", {}},
      {{"get", "-n", "f"}, "f", false, ".", {}},
      {{"get", "-n=f"}, "f", false, ".", {}},
      {{"get", "-nf"}, "f", false, ".", {}},
      {{"get", "-n="}, "=", false, ".", {}},  // "=" alone is the value
      {{"get", "--name="}, "", false, ".", {}},
      {{"get", "-an", "f", "x"}, "f", true, ".", {"x"}},
      {{"get", "-van=f"}, "f", true, ".", {}},
      {{"get", "--all", "false"}, "", true, ".", {"false"}},
      {{"get", "--all=F", "-a=0"}, "", false, ".", {}},
      {{"get", "-n", "a", "--name", "b"}, "b", false, ".", {}},  // the last one wins
      {{"get", "-", "x", "--", "-n", "y"}, "", false, ".", {"-", "x", "-n", "y"}},
      {{"-n", "f", "get", "p"}, "f", false, ".", {"p"}},  // flags before the name
      {{"get", "-o", "-n"}, "", false, "-n", {}},         // a value may look like a flag
      {{"get", "", "get"}, "", false, ".", {"", "get"}},
  };
  // A fresh Tree for each case keeps values and changed marks from leaking between cases.
  for (const auto& c : cases) {
    Tree t;
    Command::Outcome outcome = t.root->Execute(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += " " + a;
    // ASSERT returns from the whole test, so the remaining cases are skipped after the first
    // error.
    ASSERT_FALSE(outcome.error) << shown << ": " << *outcome.error;
    EXPECT_TRUE(t.ran) << shown;
    EXPECT_EQ(t.name, c.name) << shown;
    EXPECT_EQ(t.all, c.all) << shown;
    EXPECT_EQ(t.out_dir, c.out_dir) << shown;
    EXPECT_EQ(t.got_args, c.positional) << shown;
  }
}

// The expected results show that a known bool like -v is skipped but kept in the leftovers. An
// unknown flag is assumed to take the next word, "--" stops the search, and a lone "-" is stepped
// over.
TEST(CommandFind, ChoosesByLeadingWordsSkippingFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, "app", {}},
      {{"grp", "leaf", "x"}, "app grp leaf", {"x"}},
      {{"-v", "grp", "leaf"}, "app grp leaf", {"-v"}},
      // An unknown flag is taken to have a value: "grp" is its value here.
      {{"--zzz", "grp", "leaf"}, "app", {"--zzz", "grp", "leaf"}},
      {{"--zzz", "x", "grp", "leaf"}, "app grp leaf", {"--zzz", "x"}},
      // A flag that would take the last word ends the search.
      {{"-x", "grp"}, "app", {"-x", "grp"}},
      {{"--", "grp"}, "app", {"--", "grp"}},
      {{"grp", "nothing", "leaf"}, "app grp", {"nothing", "leaf"}},
      {{"grp", "-", "leaf"}, "app grp leaf", {"-"}},
  };
  for (const auto& c : cases) {
    Tree t;
    Command::Found found = t.root->Find(c.args);
    // found.cmd is used without a null check, since every case expects some command.
    EXPECT_EQ(found.cmd->CommandPath(), c.path);
    EXPECT_EQ(found.args, c.rest);
  }
}

// The 16-letter name widens the command column past the minimum of 11, so every row pads to 16
// plus a space. The hidden "secret" is left out. A multi-line usage continues under the
// description column, with the default after its last line. The hidden flag is absent, and the
// inherited --verbose goes under Global Flags.
TEST(CommandHelp, LayoutOfListsAndFlagTables) {
  Tree t;
  auto long_named = std::make_unique<Command>();
  long_named->use = "a-very-long-name";
  long_named->short_desc = "Long";
  long_named->run = [](Command&, const std::vector<std::string>&) { return 0; };
  t.root->AddCommand(std::move(long_named));
  auto hidden = std::make_unique<Command>();
  hidden->use = "secret";
  hidden->hidden = true;
  hidden->run = [](Command&, const std::vector<std::string>&) { return 0; };
  t.root->AddCommand(std::move(hidden));
  // The variable starts at true, matching its default, so "(default true)" is shown.
  bool b = true;
  std::string h;
  t.get->Flags().BoolVar(&b, "bee", true, "Two\nlines");
  t.get->Flags().StringVar(&h, "hidden-one", "", "Not shown");
  t.get->Flags().Lookup("hidden-one")->hidden = true;

  ASSERT_EQ(t.root->Execute({"get", "--help"}).status, 0);
  EXPECT_EQ(t.out.str(),
            "Get a thing\n\n"
            "Usage:\n  app get <thing> [flags]\n\n"
            "Flags:\n"
            "  -a, --all           Everything\n"
            "      --bee           Two\n"
            "                      lines (default true)\n"
            "  -h, --help          help for get\n"
            "  -n, --name string   Name to use\n"
            "  -o, --out string    Where to put it (default \".\")\n\n"
            "Global Flags:\n"
            "  -v, --verbose   Talk more\n");
  // The same tree runs twice. The output is cleared between runs, and the built-in commands are
  // added only once.
  t.out.str("");
  // With no words, the root, which has no handler, prints its help with status 0. The list
  // includes help and completion, which Execute added.
  ASSERT_EQ(t.root->Execute({}).status, 0);
  EXPECT_EQ(t.out.str(),
            "An app\n\n"
            "Usage:\n  app [command]\n\n"
            "Available Commands:\n"
            "  a-very-long-name Long\n"
            "  completion       Generate the autocompletion script for the specified shell\n"
            "  get              Get a thing\n"
            "  grp              A group\n"
            "  help             Help about any command\n\n"
            "Flags:\n"
            "  -h, --help      help for app\n"
            "  -v, --verbose   Talk more\n\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

// The checks run in this order: argument count, required flags, one-required groups, then
// exclusive groups. "-n=" and "-o=" mark both flags as changed. "-h" prints help before any check,
// so it succeeds with no argument.
TEST(CommandChecks, OrderOfChecksAndGroups) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: the handler runs
  } cases[] = {
      {{"get"}, "accepts 1 arg(s), received 0"},
      {{"get", "x"}, "required flag(s) \"name\", \"out\" not set"},
      {{"get", "x", "-n", "n", "-o", "o"},
       "at least one of the flags in the group [all verbose] is required"},
      {{"get", "x", "-n=", "-o=", "-va"},
       "if any flags in the group [verbose all] are set none of the others can be; [all verbose] "
       "were all set"},
      {{"get", "x", "-n=", "-o=", "-v"}, ""},
      {{"get", "-h"}, ""},  // help wins over every check
  };
  for (const auto& c : cases) {
    Tree t;
    // The groups name "verbose", which is inherited from the root's persistent flags.
    t.get->args = ExactArgs(1);
    t.get->MarkFlagRequired("out");
    t.get->MarkFlagRequired("name");
    t.get->MarkFlagsOneRequired({"all", "verbose"});
    t.get->MarkFlagsMutuallyExclusive({"verbose", "all"});
    Command::Outcome outcome = t.root->Execute(c.args);
    EXPECT_EQ(outcome.error.value_or(""), c.error);
    EXPECT_EQ(outcome.status, c.error.empty() ? 0 : 1);
    if (!c.error.empty()) {
      // A failing check prints the error and then get's usage, which comes from Report, not the
      // "--help" hint Execute prints for an unknown command.
      EXPECT_EQ(t.err.str(), "Error: " + c.error + "\n" + t.get->UsageText() + "\n");
      EXPECT_FALSE(t.ran);
    }
  }
}

}  // namespace
}  // namespace orvex::cli
