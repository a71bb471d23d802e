#include <iostream>

#include "cmd/commands.h"
#include "cmd/root.h"

namespace orvex::cmd {
namespace {

int runSecretsUnset(cli::Command& cmd, const std::vector<std::string>&) {
  cmd.Out() << "❌ secrets unset is not implemented yet\n";
  return 1;
}

}  // namespace

std::unique_ptr<cli::Command> NewSecretsUnsetCommand() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "unset [NAME...]";
  cmd->short_desc = "Delete one or more secrets";
  cmd->long_desc =
      "Delete one or more secrets from your Edge Functions.\n\n"
      "Specify one or more secret names to delete.";
  cmd->example =
      "  # Delete a single secret\n"
      "  orvex secrets unset API_KEY\n"
      "\n"
      "  # Delete multiple secrets\n"
      "  orvex secrets unset API_KEY DATABASE_URL DEBUG";
  cmd->args = cli::MinimumNArgs(1);
  cmd->run = runSecretsUnset;
  return cmd;
}

}  // namespace orvex::cmd
