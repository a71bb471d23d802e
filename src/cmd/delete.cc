#include <iostream>

#include "cmd/commands.h"
#include "cmd/root.h"

namespace orvex::cmd {
namespace {

std::string deleteSlug;

int runDelete(cli::Command& cmd, const std::vector<std::string>&) {
  cmd.Out() << "❌ delete is not implemented yet\n";
  return 1;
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
