#include <iostream>

#include "cmd/commands.h"
#include "cmd/root.h"

namespace orvex::cmd {
namespace {

std::string secretsEnvFile;

int runSecretsSet(cli::Command& cmd, const std::vector<std::string>&) {
  cmd.Out() << "❌ secrets set is not implemented yet\n";
  return 1;
}

}  // namespace

std::unique_ptr<cli::Command> NewSecretsSetCommand() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "set [NAME=VALUE...]";
  cmd->short_desc = "Set one or more secrets";
  cmd->long_desc =
      "Set one or more secrets for your Edge Functions.\n\n"
      "You can specify secrets directly as NAME=VALUE pairs or load them from a file using "
      "--env-file.";
  cmd->example =
      "  # Set a single secret\n"
      "  orvex secrets set DATABASE_URL=postgres://user:pass@localhost:5432/db\n"
      "\n"
      "  # Set multiple secrets\n"
      "  orvex secrets set API_KEY=abc123 DEBUG=true\n"
      "\n"
      "  # Load secrets from a file\n"
      "  orvex secrets set --env-file .env.production\n"
      "\n"
      "  # Combine a NAME=VALUE pair with a file\n"
      "  orvex secrets set API_KEY=abc123 --env-file .env.production";
  cmd->run = runSecretsSet;
  cmd->Flags().StringVar(&secretsEnvFile, "env-file", "",
                         "Path to file containing environment variables (NAME=VALUE format)");
  return cmd;
}

}  // namespace orvex::cmd
