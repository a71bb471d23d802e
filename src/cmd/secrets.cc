#include "cmd/commands.h"

namespace orvex::cmd {

std::unique_ptr<cli::Command> NewSecretsCommand() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "secrets";
  cmd->short_desc = "Manage Edge Function secrets";
  cmd->long_desc =
      "Manage secrets for your Zarbel Edge Functions.\n\t\n"
      "Secrets are encrypted environment variables that are available to your functions at "
      "runtime.";
  cmd->AddCommand(NewSecretsListCommand());
  cmd->AddCommand(NewSecretsSetCommand());
  cmd->AddCommand(NewSecretsUnsetCommand());
  return cmd;
}

}  // namespace orvex::cmd
