#include <ostream>

#include "client/secrets.h"
#include "cmd/commands.h"
#include "cmd/root.h"
#include "config/config.h"

namespace orvex::cmd {
namespace {

// The names go out exactly as typed: no trimming and no reserved-name check,
// so that any secret the instance holds can be removed.
int runSecretsUnset(cli::Command& cmd, const std::vector<std::string>& args) {
  std::ostream& out = cmd.Out();
  auto config = config::Load(apiKeyFlag, apiUrlFlag);
  if (!config) {
    out << "❌ Configuration load failed: " << config.error().message() << "\n";
    return 1;
  }

  out << "🗑️  Deleting " << args.size() << " secret(s):\n";
  for (const std::string& name : args) out << "   - " << name << "\n";

  client::SecretsClient secretsClient = client::NewSecretsClient(config->APIKey, config->APIUrl);
  client::ApiResult result = secretsClient.DeleteSecrets(args);
  if (result.error) {
    out << "❌ Failed to delete secrets: " << result.error->message() << "\n";
    return 1;
  }
  if (result.status != 200 && result.status != 201) {
    out << "❌ Failed to delete secrets (status " << result.status << ")\n" << result.body << "\n";
    return 1;
  }
  out << "✅ Secrets deleted successfully!\n";
  return 0;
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
