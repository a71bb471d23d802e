#include <iostream>

#include "cmd/commands.h"
#include "cmd/root.h"

namespace orvex::cmd {
namespace {

std::string migrateSlug;
bool migrateAll = false;
std::string migrateSourceRef;
std::string migrateSourceToken;
std::string migrateTargetKey;
std::string migrateTargetURL;
std::string migrateName;

int runMigrate(cli::Command& cmd, const std::vector<std::string>&) {
  cmd.Out() << "❌ migrate is not implemented yet\n";
  return 1;
}

}  // namespace

std::unique_ptr<cli::Command> NewMigrateCommand() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "migrate";
  cmd->short_desc = "Migrate functions from Zarbel cloud to self-hosted instance";
  cmd->long_desc =
      "Download Edge Functions from Zarbel official cloud service,\n"
      "then deploy to self-hosted Zarbel instance.\n\n"
      "This command will:\n"
      "1. Use Management API to list and download functions (requires Personal Access Token)\n"
      "2. Automatically detect index.ts as entrypoint\n"
      "3. Deploy to target self-hosted instance\n\n"
      "Supports migrating a single function or all functions.\n\n"
      "Prerequisites:\n"
      "- Source project's Project Ref + Personal Access Token\n"
      "- Target instance's service_role API key\n"
      "- Deno installed locally (for parsing ESZIP format)";
  cmd->example =
      "  # Migrate all functions\n"
      "  orvex migrate --all \\\n"
      "    --source-ref abcdefghijklmnop \\\n"
      "    --source-token YOUR_ACCESS_TOKEN \\\n"
      "    --target-key YOUR_TARGET_API_KEY \\\n"
      "    --target-url https://your-zarbel-instance.com\n"
      "\n"
      "  # Migrate a single function\n"
      "  orvex migrate -s my-function \\\n"
      "    --source-ref abcdefghijklmnop \\\n"
      "    --source-token YOUR_ACCESS_TOKEN \\\n"
      "    --target-key YOUR_TARGET_API_KEY \\\n"
      "    --target-url https://your-zarbel-instance.com";
  cmd->run = runMigrate;
  auto& f = cmd->Flags();
  f.StringVarP(&migrateSlug, "slug", "s", "", "Function slug (mutually exclusive with --all)");
  f.BoolVar(&migrateAll, "all", false, "Migrate all functions (mutually exclusive with -s)");
  f.StringVar(&migrateSourceRef, "source-ref", "",
              "Source project's Project Reference ID (required)");
  f.StringVar(&migrateSourceToken, "source-token", "", "Personal Access Token (required)");
  f.StringVar(&migrateTargetKey, "target-key", "", "Target instance's API Key (required)");
  f.StringVar(&migrateTargetURL, "target-url", "", "Target instance's URL (required)");
  f.StringVarP(&migrateName, "name", "n", "", "Function display name (only for single function)");
  cmd->MarkFlagRequired("source-ref");
  cmd->MarkFlagRequired("source-token");
  cmd->MarkFlagRequired("target-key");
  cmd->MarkFlagRequired("target-url");
  cmd->MarkFlagsMutuallyExclusive({"slug", "all"});
  cmd->MarkFlagsOneRequired({"slug", "all"});
  return cmd;
}

}  // namespace orvex::cmd
