#include <iostream>

#include "cmd/commands.h"
#include "cmd/root.h"

namespace orvex::cmd {
namespace {

std::string downloadSlug;
std::string downloadOutput;

int runDownload(cli::Command& cmd, const std::vector<std::string>&) {
  cmd.Out() << "❌ download is not implemented yet\n";
  return 1;
}

}  // namespace

std::unique_ptr<cli::Command> NewDownloadCommand() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "download";
  cmd->short_desc = "Download Edge Function source code";
  cmd->long_desc =
      "Download the source code files of a deployed Edge Function from Zarbel.\n\n"
      "Downloaded files will be automatically decompressed (brotli) and parsed from eszip "
      "format,\n"
      "then saved to the specified directory.\n\n"
      "Note: This feature requires Deno runtime to be installed.";
  cmd->example =
      "  # Download the function my-function into the current directory\n"
      "  orvex download -s my-function\n"
      "\n"
      "  # Download into a given directory\n"
      "  orvex download -s my-function -o ./functions\n"
      "\n"
      "  # Download with the full configuration\n"
      "  orvex download -s my-function -o ./functions -k YOUR_API_KEY \\\n"
      "    -u https://your-zarbel-instance.com";
  cmd->run = runDownload;
  cmd->Flags().StringVarP(&downloadSlug, "slug", "s", "", "Function slug (required)");
  cmd->Flags().StringVarP(&downloadOutput, "output", "o", ".", "Output directory");
  cmd->MarkFlagRequired("slug");
  return cmd;
}

}  // namespace orvex::cmd
