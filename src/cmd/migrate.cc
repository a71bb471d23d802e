/*
 * Implements migrate by plugging a cloud-side source into the shared transfer flow, RunTransfer.
 * MigrateSource supplies callbacks that list a project's functions, turn the list body into slugs,
 * add a hint to a failed list and fetch one function's bundle. MigrateTexts supplies the wording.
 * runMigrate packs the flags into TransferOptions and adds a DenoExtractor for unpacking bundles.
 * The command marks four flags as required and ties --slug and --all so that exactly one is given.
 * runMigrate uses client::kManagementAPIURL as the management URL, while tests pass their own.
 */
#include "cmd/migrate.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "client/download.h"
#include "client/extraction.h"
#include "client/http.h"
#include "client/management.h"
#include "cmd/commands.h"
#include "model/json.h"

namespace orvex::cmd {
namespace {

std::string migrateSlug;
bool migrateAll = false;
std::string migrateSourceRef;
std::string migrateSourceToken;
std::string migrateTargetKey;
std::string migrateTargetURL;
std::string migrateName;

// A function as the cloud lists it: only the slug is read, so the service's
// other keys may hold anything.
struct CloudFunction {
  std::string Slug;
};

// Only the JSON key "slug" is mapped, so the other keys of each object are never read, whatever
// their types.
const model::JsonField<CloudFunction> kCloudFunctionFields[] = {{"slug", &CloudFunction::Slug}};

// Keeps the slugs in list order. A slug that is not a string fails the whole decode, as the test
// with 42 shows, and the error is passed on unchanged.
base::Result<std::vector<std::string>> cloudSlugs(const std::string& body) {
  auto functions = model::DecodeList<CloudFunction>(body, "function", kCloudFunctionFields);
  if (!functions) return base::Fail(functions.error());
  std::vector<std::string> slugs;
  slugs.reserve(functions->size());
  for (auto& f : *functions) slugs.push_back(std::move(f.Slug));
  return slugs;
}

int runMigrate(cli::Command& cmd, const std::vector<std::string>&) {
  // The positional order is: all, slug, display name, target URL, target key.
  const TransferOptions options{migrateAll, migrateSlug, migrateName, migrateTargetURL,
                                migrateTargetKey};
  // Built from client::ExtractionSlots() and handed to the transfer, which unpacks each downloaded
  // bundle with it.
  client::DenoExtractor extractor(client::ExtractionSlots());
  return RunTransfer(
      cmd.Out(), MigrateTexts(migrateSourceRef),
      MigrateSource(std::string(client::kManagementAPIURL), migrateSourceRef, migrateSourceToken),
      options, extractor);
}

}  // namespace

TransferTexts MigrateTexts(const std::string& ref) {
  return TransferTexts{
      .header = "🚀 Starting Edge Functions migration\n",
      .header_source = "   Source project: " + ref + " (Zarbel Cloud)\n",
      .step1_all = "📋 Step 1/3: Getting all functions list...\n",
      .step1_single = "📋 Step 1/3: Preparing to migrate single function...\n",
      .step2 = "\n📥 Step 2/3: Downloading functions...\n",
      .completed = "🎉 Migration completed!\n",
      .partial = "\u26a0\ufe0f  Migration partially completed\n",
      .details = "\n📋 Migration Details:\n",
      .summary_source = "\n   Source: " + ref + " (Zarbel Cloud)\n",
  };
}

TransferSource MigrateSource(std::string mgmt_url, std::string ref, std::string token) {
  // The reference is escaped once here and reused by every request; ref "my ref" gives
  // ".../v1/projects/my%20ref".
  const std::string project = mgmt_url + "/v1/projects/" + client::EscapeComponent(ref);
  TransferSource source;
  // Captures project and token by value, so the callback still works after MigrateSource returns.
  source.list = [project, token] {
    return client::NewManagementClient(token, project + "/functions").Get();
  };
  source.slugs = cloudSlugs;
  // Only a 401 gets the token tip; every other status gets an empty string.
  source.list_hint = [](long status) -> std::string {
    if (status != 401) return {};
    return "\nTip: Please ensure you are using a valid Personal Access Token\n"
           "Create at: Zarbel Dashboard > Account > Access Tokens\n";
  };
  // Hands while_waiting and sink to Get. It returns false after printing a warning on a transport
  // error or on any status other than 200, and a 401 here gets no token tip.
  source.fetch = [project, token](const std::string& slug, std::ostream& out,
                                  const client::BodySink& sink,
                                  std::function<void()> while_waiting) {
    const std::string url = project + "/functions/" + client::EscapeComponent(slug) + "/body";
    client::ApiResult result =
        client::NewManagementClient(token, url).Get(std::move(while_waiting), sink);
    if (result.error) {
      out << "\u26a0\ufe0f  Download failed: " << result.error->message() << "\n";
      return false;
    }
    if (result.status != 200) {
      // On a failure the body holds the error reply; for a missing function it is
      // {"message":"Function not found"}.
      out << "\u26a0\ufe0f  Download failed (status code: " << result.status << "): " << result.body
          << "\n";
      return false;
    }
    return true;
  };
  // Called when a bundle cannot be unpacked; the Deno tip matches the prerequisite named in the
  // command's help.
  source.extraction_failed = [](std::ostream& out, const base::Error& error) {
    out << "\u26a0\ufe0f  Failed to parse ESZIP: " << error.message() << "\n"
        << "Tip: Please ensure Deno is installed locally (https://deno.com)\n";
  };
  return source;
}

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
  // Together with the next line, exactly one of --slug and --all must be given.
  cmd->MarkFlagsMutuallyExclusive({"slug", "all"});
  cmd->MarkFlagsOneRequired({"slug", "all"});
  return cmd;
}

}  // namespace orvex::cmd
