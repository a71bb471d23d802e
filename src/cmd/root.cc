/*
 * Builds the orvex command tree and runs it. NewRootCommand registers the persistent --key/-k and
 * --url/-u flags, which subcommands read through apiKeyFlag and apiUrlFlag, and attaches eight
 * subcommands. Execute sets the output and error streams before running, so commands write to the
 * streams passed in rather than straight to the process streams.
 */
#include "cmd/root.h"

#include <iostream>

#include "cmd/commands.h"

namespace orvex::cmd {

// Namespace-level so that the subcommands' run functions can read them after parsing; both stay
// empty when the flags are not given.
std::string apiKeyFlag;
std::string apiUrlFlag;

std::unique_ptr<cli::Command> NewRootCommand() {
  auto root = std::make_unique<cli::Command>();
  root->use = "orvex";
  root->short_desc = "Zarbel Edge Functions deployment tool";
  root->long_desc =
      "A command-line tool for managing Zarbel Edge Functions.\n\n"
      "Supports deploying and deleting Edge Functions with flexible configuration options.";
  root->PersistentFlags().StringVarP(&apiKeyFlag, "key", "k", "", "Zarbel API Key");
  root->PersistentFlags().StringVarP(&apiUrlFlag, "url", "u", "", "Zarbel API URL");
  root->AddCommand(NewDeleteCommand());
  root->AddCommand(NewDeployCommand());
  root->AddCommand(NewDownloadCommand());
  root->AddCommand(NewListCommand());
  root->AddCommand(NewMigrateCommand());
  root->AddCommand(NewSecretsCommand());
  root->AddCommand(NewSyncCommand());
  root->AddCommand(NewVersionCommand());
  return root;
}

int Execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // A new tree is built on each call. The streams are set before Execute so that help and
  // completion output go to out and err.
  auto root = NewRootCommand();
  root->SetOut(&out);
  root->SetErr(&err);
  cli::Command::Outcome outcome = root->Execute(args);
  // A command-line or run error is printed on err and gives status 1; otherwise the command's own
  // status, such as 1 from a failed delete, is returned.
  if (outcome.error) {
    err << *outcome.error << "\n";
    return 1;
  }
  return outcome.status;
}

int Execute(int argc, char** argv) {
  // Skips argv[0], the program name.
  std::vector<std::string> args(argv + 1, argv + argc);
  return Execute(args, std::cout, std::cerr);
}

}  // namespace orvex::cmd
