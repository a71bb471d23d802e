#include <gtest/gtest.h>

#include <sstream>

#include "cli/command.h"

namespace orvex::cli {
namespace {

// Completion requests on a toy tree whose root has a required persistent
// --token/-t, so that command names and required flags meet; "get" has a
// hidden required flag, which is never offered and crowds out nothing.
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
  for (const auto& c : cases) {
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
    Command::Outcome outcome = root.Execute(c.args);
    EXPECT_EQ(outcome.status, 0) << c.args.back();
    EXPECT_EQ(out.str(), c.out) << c.args.back();
    EXPECT_EQ(err.str(), "") << c.args.back();
  }
}

}  // namespace
}  // namespace orvex::cli
