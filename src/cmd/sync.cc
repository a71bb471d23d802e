#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "client/download.h"
#include "client/extraction.h"
#include "client/http.h"
#include "client/list.h"
#include "cmd/commands.h"
#include "cmd/transfer.h"
#include "model/records.h"

namespace orvex::cmd {
namespace {

std::string syncSlug;
bool syncAll = false;
std::string syncSourceKey;
std::string syncSourceURL;
std::string syncTargetKey;
std::string syncTargetURL;
std::string syncName;

constexpr std::string_view kFunctionsPath = "/api/edge-api/v1/projects/default/functions";

TransferTexts syncTexts(const std::string& source_url) {
  return TransferTexts{
      .header = "🔄 Starting Edge Functions sync\n",
      .header_source = "   Source: " + source_url + "\n",
      .step1_all = "📋 Step 1/3: Getting all functions list from source...\n",
      .step1_single = "📋 Step 1/3: Preparing to sync single function...\n",
      .step2 = "\n📥 Step 2/3: Downloading functions from source...\n",
      .completed = "🎉 Sync completed!\n",
      .partial = "\u26a0\ufe0f  Sync partially completed\n",
      .details = "\n📋 Sync Details:\n",
      .summary_source = "\n   Source: " + source_url + "\n",
  };
}

// The source is another self-hosted instance, read with its own key.
TransferSource syncSource(const std::string& source_url, const std::string& source_key) {
  TransferSource source;
  source.list = [source_url, source_key] {
    auto lister = client::NewListClient(source_key, source_url + std::string(kFunctionsPath));
    return lister.List();
  };
  // Every field is decoded, so one ill-typed field anywhere refuses the list.
  source.slugs = [](const std::string& body) -> base::Result<std::vector<std::string>> {
    auto functions = model::DecodeFunctions(body);
    if (!functions) return base::Fail(functions.error());
    std::vector<std::string> slugs;
    slugs.reserve(functions->size());
    for (auto& f : *functions) slugs.push_back(std::move(f.Slug));
    return slugs;
  };
  source.fetch = [source_url, source_key](const std::string& slug, std::ostream& out,
                                          const client::BodySink& sink,
                                          std::function<void()> while_waiting) {
    std::string url = source_url;
    url.append(kFunctionsPath).append("/").append(client::EscapeComponent(slug)).append("/body");
    auto downloader = client::NewDownloadClient(source_key, url);
    auto fetched = downloader.FetchBundle(sink, std::move(while_waiting));
    if (!fetched) {
      out << "\u26a0\ufe0f  Download failed: " << fetched.error().message() << "\n";
      return false;
    }
    return true;
  };
  // As the single download reports it: the extraction is the end of the download.
  source.extraction_failed = [](std::ostream& out, const base::Error& error) {
    out << "\u26a0\ufe0f  Download failed: failed to parse eszip: " << error.message() << "\n";
  };
  return source;
}

int runSync(cli::Command& cmd, const std::vector<std::string>&) {
  const TransferOptions options{syncAll, syncSlug, syncName, syncTargetURL, syncTargetKey};
  client::DenoExtractor extractor(client::ExtractionSlots());
  return RunTransfer(cmd.Out(), syncTexts(syncSourceURL), syncSource(syncSourceURL, syncSourceKey),
                     options, extractor);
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
