#include <iostream>

#include "cmd/commands.h"
#include "cmd/root.h"

namespace orvex::cmd {
namespace {

int runSecretsList(cli::Command& cmd, const std::vector<std::string>&) {
  cmd.Out() << "❌ secrets list is not implemented yet\n";
  return 1;
}

}  // namespace

std::unique_ptr<cli::Command> NewSecretsListCommand() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "list";
  cmd->short_desc = "List all secrets";
  cmd->long_desc =
      "List all secrets for your Edge Functions.\n\n"
      "Note: Secret values are displayed as SHA256 hashes for security purposes.";
  cmd->example =
      "  # List all secrets\n"
      "  orvex secrets list";
  cmd->run = runSecretsList;
  return cmd;
}

}  // namespace orvex::cmd
