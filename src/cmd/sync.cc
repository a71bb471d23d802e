#include <iostream>

#include "cmd/commands.h"
#include "cmd/root.h"

namespace orvex::cmd {
namespace {

std::string syncSlug;
bool syncAll = false;
std::string syncSourceKey;
std::string syncSourceURL;
std::string syncTargetKey;
std::string syncTargetURL;
std::string syncName;

int runSync(cli::Command& cmd, const std::vector<std::string>&) {
  cmd.Out() << "❌ sync is not implemented yet\n";
  return 1;
}

}  // namespace

std::unique_ptr<cli::Command> NewSyncCommand() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "sync";
  cmd->short_desc = "Sync functions between self-hosted instances";
  cmd->long_desc =
      "Sync Edge Functions from one self-hosted Zarbel instance to another.\n\n"
      "This command will:\n"
      "1. List and download functions from source self-hosted instance\n"
      "2. Automatically detect index.ts as entrypoint\n"
      "3. Deploy to target self-hosted instance\n\n"
      "Supports syncing a single function or all functions.\n\n"
      "Prerequisites:\n"
      "- Source instance's service_role API key and URL\n"
      "- Target instance's service_role API key and URL\n"
      "- Deno installed locally (for parsing ESZIP format)";
  cmd->example =
      "  # Sync all functions\n"
      "  orvex sync --all \\\n"
      "    --source-key SOURCE_API_KEY \\\n"
      "    --source-url https://source.example.com \\\n"
      "    --target-key TARGET_API_KEY \\\n"
      "    --target-url https://target.example.com\n"
      "\n"
      "  # Sync a single function\n"
      "  orvex sync -s my-function \\\n"
      "    --source-key SOURCE_API_KEY \\\n"
      "    --source-url https://source.example.com \\\n"
      "    --target-key TARGET_API_KEY \\\n"
      "    --target-url https://target.example.com\n"
      "\n"
      "  # Sync a single function under a new display name\n"
      "  orvex sync -s my-function --name \"My Function\" \\\n"
      "    --source-key SOURCE_API_KEY \\\n"
      "    --source-url https://source.example.com \\\n"
      "    --target-key TARGET_API_KEY \\\n"
      "    --target-url https://target.example.com";
  cmd->run = runSync;
  auto& f = cmd->Flags();
  f.StringVarP(&syncSlug, "slug", "s", "", "Function slug (mutually exclusive with --all)");
  f.BoolVar(&syncAll, "all", false, "Sync all functions (mutually exclusive with -s)");
  f.StringVar(&syncSourceKey, "source-key", "",
              "Source instance's service_role API Key (required)");
  f.StringVar(&syncSourceURL, "source-url", "", "Source instance's URL (required)");
  f.StringVar(&syncTargetKey, "target-key", "", "Target instance's API Key (required)");
  f.StringVar(&syncTargetURL, "target-url", "", "Target instance's URL (required)");
  f.StringVarP(&syncName, "name", "n", "", "Function display name (only for single function)");
  cmd->MarkFlagRequired("source-key");
  cmd->MarkFlagRequired("source-url");
  cmd->MarkFlagRequired("target-key");
  cmd->MarkFlagRequired("target-url");
  cmd->MarkFlagsMutuallyExclusive({"slug", "all"});
  cmd->MarkFlagsOneRequired({"slug", "all"});
  return cmd;
}

}  // namespace orvex::cmd
