/*
 * Implements list. It fetches the function list as JSON through client::ListClient, decodes it
 * with model::DecodeFunctions and prints one numbered block per function. A non-200 status prints
 * the raw status code and body directly, where delete and deploy use utils::PrintResponse. A
 * decoding failure also prints the raw body so that the response can be inspected.
 */
#include <ostream>

#include "client/list.h"
#include "cmd/commands.h"
#include "cmd/root.h"
#include "config/config.h"
#include "model/records.h"

namespace orvex::cmd {
namespace {

// The rule is 40 copies of "━", a three-byte character in UTF-8, so the string is 120 bytes long
// but 40 columns wide.
void printFunction(std::ostream& out, std::size_t number, const model::Function& function) {
  std::string separator;
  for (int i = 0; i < 40; ++i) separator += "━";
  out << separator << "\n"
      << "Function #" << number << "\n"
      << separator << "\n"
      << "  ID:             " << function.ID << "\n"
      << "  Slug:           " << function.Slug << "\n"
      << "  Name:           " << function.Name << "\n"
      << "  Status:         " << function.Status << "\n"
      << "  Version:        " << function.Version << "\n"
      << "  Entrypoint:     " << function.EntrypointPath << "\n"
      << "  Verify JWT:     " << (function.VerifyJWT ? "true" : "false") << "\n"
      << "  Import Map:     " << (function.ImportMap ? "true" : "false") << "\n";
  // The import map path line is printed only when the path is non-empty, so an unset path adds no
  // empty field.
  if (!function.ImportMapPath.empty())
    out << "  Import Map Path: " << function.ImportMapPath << "\n";
  out << "\n";
}

int runList(cli::Command& cmd, const std::vector<std::string>&) {
  std::ostream& out = cmd.Out();
  auto cfg = config::Load(apiKeyFlag, apiUrlFlag);
  if (!cfg) {
    out << "❌ Configuration load failed: " << cfg.error().message() << "\n";
    return 1;
  }
  std::string url = cfg->APIUrl + "/api/edge-api/v1/projects/default/functions";
  out << "📋 Fetching functions list...\n\n" << std::flush;

  client::ListClient listClient = client::NewListClient(cfg->APIKey, url);
  client::ApiResult result = listClient.List();
  if (result.error) {
    out << "❌ Failed to fetch list: " << result.error->message() << "\n";
    return 1;
  }
  // Only 200 counts as success here; any other status, 204 included, is a failure.
  if (result.status != 200) {
    out << "❌ Failed to fetch list\n"
        << "Response status code: " << result.status << "\n"
        << "Response content: " << result.body << "\n";
    return 1;
  }
  auto functions = model::DecodeFunctions(result.body);
  if (!functions) {
    out << "❌ Failed to parse response: " << functions.error().message() << "\n"
        << "Response content: " << result.body << "\n";
    return 1;
  }
  // An empty list exits with 0 and its own message, not with "Found 0".
  if (functions->empty()) {
    out << "📭 No functions found\n";
    return 0;
  }
  out << "✅ Found " << functions->size() << " function(s):\n\n";
  // Numbering starts at 1, so the third function prints as "Function #3".
  for (std::size_t i = 0; i < functions->size(); ++i) printFunction(out, i + 1, (*functions)[i]);
  return 0;
}

}  // namespace

std::unique_ptr<cli::Command> NewListCommand() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "list";
  cmd->short_desc = "List all Edge Functions";
  cmd->long_desc =
      "Retrieve the list of all deployed Edge Functions from Zarbel.\n\n"
      "Displays detailed information for each function, including ID, slug, name, status, etc.";
  cmd->example =
      "  # List all functions\n"
      "  orvex list\n"
      "\n"
      "  # List with the full configuration\n"
      "  orvex list -k YOUR_API_KEY -u https://your-zarbel-instance.com";
  cmd->run = runList;
  return cmd;
}

}  // namespace orvex::cmd
