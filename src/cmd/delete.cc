/*
 * Defines the delete subcommand. It reads the API key and URL from the root flags through
 * config::Load and builds the function's URL from the escaped slug. It then sends one delete
 * request through client::DeleteClient and prints the outcome. The slug lives in a file-level
 * string that the flag parser fills before runDelete is called. The exit status is 0 on success
 * and 1 on any configuration, transport or status failure.
 */
#include <ostream>

#include "client/delete.h"
#include "cmd/commands.h"
#include "cmd/root.h"
#include "config/config.h"
#include "utils/response.h"

namespace orvex::cmd {
namespace {

// Set by the --slug/-s flag, which NewDeleteCommand marks as required.
std::string deleteSlug;

int runDelete(cli::Command& cmd, const std::vector<std::string>&) {
  std::ostream& out = cmd.Out();
  auto cfg = config::Load(apiKeyFlag, apiUrlFlag);
  if (!cfg) {
    out << "❌ Configuration load failed: " << cfg.error().message() << "\n";
    return 1;
  }
  // The slug is escaped so that characters such as a space or slash cannot change the path; a slug
  // "my ref" becomes "my%20ref".
  std::string url = cfg->APIUrl + "/api/edge-api/v1/projects/default/functions/" +
                    client::EscapeComponent(deleteSlug);
  // Flushed so that this line shows before the request blocks.
  out << "🗑️  Deleting function: " << deleteSlug << "\n" << std::flush;

  client::DeleteClient deleteClient = client::NewDeleteClient(cfg->APIKey, url);
  client::ApiResult result = deleteClient.Delete();
  if (result.error) {
    out << "❌ Delete failed: " << result.error->message() << "\n";
    return 1;
  }
  // Both 200 and 204 count as success; any other status prints the response and gives exit status
  // 1.
  if (result.status != 200 && result.status != 204) {
    out << "❌ Delete failed\n";
    utils::PrintResponse(out, result.status, result.body);
    return 1;
  }
  out << "✅ Delete successful!\n";
  // The response is printed on success only when there is a body, so an empty reply adds no blank
  // section.
  if (!result.body.empty()) {
    out << "\n";
    utils::PrintResponse(out, result.status, result.body);
  }
  return 0;
}

}  // namespace

std::unique_ptr<cli::Command> NewDeleteCommand() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "delete";
  cmd->short_desc = "Delete an Edge Function";
  cmd->long_desc =
      "Delete a deployed Edge Function from Zarbel.\n\n"
      "Only requires specifying the function's slug identifier.";
  cmd->example =
      "  # Delete the function my-function\n"
      "  orvex delete -s my-function\n"
      "\n"
      "  # Delete with the full configuration\n"
      "  orvex delete -s my-function -k YOUR_API_KEY -u https://your-zarbel-instance.com";
  cmd->run = runDelete;
  cmd->Flags().StringVarP(&deleteSlug, "slug", "s", "", "Function slug (required)");
  cmd->MarkFlagRequired("slug");
  return cmd;
}

}  // namespace orvex::cmd
