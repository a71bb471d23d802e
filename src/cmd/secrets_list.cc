#include <ostream>

#include "base/tabwriter.h"
#include "client/secrets.h"
#include "cmd/commands.h"
#include "cmd/root.h"
#include "config/config.h"

namespace orvex::cmd {
namespace {

int runSecretsList(cli::Command& cmd, const std::vector<std::string>&) {
  std::ostream& out = cmd.Out();
  auto config = config::Load(apiKeyFlag, apiUrlFlag);
  if (!config) {
    out << "❌ Configuration load failed: " << config.error().message() << "\n";
    return 1;
  }

  client::SecretsClient secretsClient = client::NewSecretsClient(config->APIKey, config->APIUrl);
  client::ListSecretsResult result = secretsClient.ListSecrets();
  if (result.error) {
    out << "❌ Failed to list secrets: " << result.error->message() << "\n";
    return 1;
  }
  if (result.status != 200) {
    out << "❌ Failed to list secrets (status " << result.status << ")\n";
    return 1;
  }
  if (result.secrets.empty()) {
    out << "No secrets found\n";
    return 0;
  }

  out << "Found " << result.secrets.size() << " secret(s):\n\n";
  base::TabWriter table(out, 0, 3, ' ');
  table.Write("NAME\tVALUE (SHA256)\tUPDATED AT\n");
  table.Write("----\t--------------\t----------\n");
  for (const client::SecretResponse& secret : result.secrets) {
    table.Write(secret.Name + "\t" + secret.Value + "\t" + secret.UpdatedAt + "\n");
  }
  table.Flush();
  return 0;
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
