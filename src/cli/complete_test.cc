#include <gtest/gtest.h>

#include <sstream>

#include "cli/command.h"

namespace orvex::cli {
namespace {

// Runs a completion request on a toy tree whose root has a required
// persistent --token/-t and a boolean --verbose/-v; "get" has --name/-n and a
// hidden required flag, which is never offered and crowds out nothing.
std::string Request(const std::vector<std::string>& args) {
  std::string name, secret, token;
  bool verbose = false;
  Command root;
  root.use = "app";
  root.PersistentFlags().StringVarP(&token, "token", "t", "", "Access token");
  root.PersistentFlags().BoolVarP(&verbose, "verbose", "v", false, "Talk more");
  root.MarkFlagRequired("token");
  auto get = std::make_unique<Command>();
  get->use = "get";
  get->short_desc = "Get a thing";
  get->run = [](Command&, const std::vector<std::string>&) { return 0; };
  get->Flags().StringVarP(&name, "name", "n", "", "Name to use");
  get->Flags().StringVar(&secret, "secret", "", "Not for users");
  get->MarkFlagRequired("secret");
  get->Flags().Lookup("secret")->hidden = true;
  root.AddCommand(std::move(get));
  auto grp = std::make_unique<Command>();
  grp->use = "grp";
  grp->short_desc = "A group";
  auto leaf = std::make_unique<Command>();
  leaf->use = "leaf";
  leaf->run = [](Command&, const std::vector<std::string>&) { return 0; };
  grp->AddCommand(std::move(leaf));
  root.AddCommand(std::move(grp));
  std::ostringstream out, err;
  root.SetOut(&out);
  root.SetErr(&err);
  Command::Outcome outcome = root.Execute(args);
  EXPECT_EQ(outcome.status, 0) << ::testing::PrintToString(args);
  EXPECT_EQ(err.str(), "") << ::testing::PrintToString(args);
  return out.str();
}

// Command names and required flags meet at the root.
TEST(CompleteRequest, CommandNamesAndRequiredFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"__complete", ""},
       "completion\tGenerate the autocompletion script for the specified shell\n"
       "get\tGet a thing\ngrp\tA group\nhelp\tHelp about any command\n"
       "--token\tAccess token\n-t\tAccess token\n:4\n"},
      {{"__completeNoDesc", "grp", ""}, "leaf\n--token\n-t\n:4\n"},
      {{"__completeNoDesc", "grp", "l"}, "leaf\n:4\n"},
      {{"__completeNoDesc", "get", "-"}, "--token\n-t\n:4\n"},
      {{"__completeNoDesc", "get", "-t", "x", "-"}, "--verbose\n-v\n--help\n-h\n--name\n-n\n:4\n"},
      {{"__completeNoDesc", "get", "-t", "x", ""}, ":0\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Request(c.args), c.out) << c.args.back();
}

// Once the help flag is given, nothing is offered (":4") as long as the
// words parse. A word that begins with "-" is no value for the flag before
// it, and a value for a flag the command lacks is wrong: either way there is
// nothing to go on (":0"), help or not.
TEST(CompleteRequest, HelpGivenAndFlagsWithoutValues) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"__complete", "get", "-h", "-t", ""}, ":4\n"},  // the value of -t is being typed
      {{"__complete", "get", "-h", "-t", "x"}, ":4\n"},
      {{"__complete", "get", "-h", "-t", "-"}, ":0\n"},
      {{"__complete", "get", "-h", "--token", "--name="}, ":0\n"},
      {{"__completeNoDesc", "get", "-h", "-vt", "-v"}, ":0\n"},
      {{"__complete", "get", "-h", "--name="}, ":4\n"},
      {{"__complete", "get", "-h", "-n="}, ":4\n"},
      {{"__complete", "get", "-h", "-vn=x"}, ":4\n"},  // the value goes to -n
      {{"__complete", "get", "-h", "--verbose="}, ":4\n"},
      {{"__complete", "get", "-h", "--bogus="}, ":0\n"},
      {{"__complete", "get", "-h", "-z="}, ":0\n"},
      {{"__completeNoDesc", "get", "-h", "-vz=x"}, ":0\n"},
      {{"__complete", "get", "-h", "--", "--bogus="}, ":4\n"},        // an argument
      {{"__complete", "get", "-t", "--", "-h", "--bogus="}, ":0\n"},  // -t takes "--"
      {{"__complete", "get", "-t", "x", "--bogus="}, ":0\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Request(c.args), c.out) << ::testing::PrintToString(c.args);
}

}  // namespace
}  // namespace orvex::cli
