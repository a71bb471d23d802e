#include <iostream>

#include "cmd/commands.h"
#include "cmd/root.h"

namespace orvex::cmd {
namespace {

int runList(cli::Command& cmd, const std::vector<std::string>&) {
  cmd.Out() << "❌ list is not implemented yet\n";
  return 1;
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
