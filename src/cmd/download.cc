/*
 * Implements download. It fetches a deployed function's body from its "/body" endpoint;
 * client::DownloadClient returns it as a list of named files. The files are written under the
 * output directory joined with the slug. Two file-level strings are filled by the flags before
 * runDownload runs. The folder is created only after a non-empty download. Each file is then
 * written on its own, so one failed write does not stop the rest but does set exit status 1.
 */
#include "client/download.h"

#include <ostream>

#include "base/save_file.h"
#include "client/http.h"
#include "cmd/commands.h"
#include "cmd/root.h"
#include "config/config.h"

namespace orvex::cmd {
namespace {

std::string downloadSlug;
std::string downloadOutput;

int runDownload(cli::Command& cmd, const std::vector<std::string>&) {
  std::ostream& out = cmd.Out();
  auto config = config::Load(apiKeyFlag, apiUrlFlag);
  if (!config) {
    out << "❌ Configuration load failed: " << config.error().message() << "\n";
    return 1;
  }
  // The slug is escaped before "/body" is appended, so it stays a single path segment.
  std::string url = config->APIUrl + "/api/edge-api/v1/projects/default/functions/" +
                    client::EscapeComponent(downloadSlug) + "/body";
  out << "📥 Downloading function: " << downloadSlug << "\n" << std::flush;

  auto files = client::NewDownloadClient(config->APIKey, url).Download();
  if (!files) {
    out << "❌ Download failed: " << files.error().message() << "\n";
    return 1;
  }
  // An empty list is not an error: the command exits with 0 and creates no directory.
  if (files->empty()) {
    out << "⚠️  No files found\n";
    return 0;
  }

  // The folder is the output directory joined with the slug; with -o ./functions and slug hello,
  // it ends in functions/hello.
  std::string dir = base::JoinPath({downloadOutput, downloadSlug});
  // Mode 0755 lets the owner write and everyone read and enter, before the process umask is
  // applied.
  if (auto made = base::MakeDirAll(dir, 0755); !made) {
    out << "❌ Failed to create output directory: " << made.error().message() << "\n";
    return 1;
  }
  out << "\n✅ Successfully downloaded " << files->size() << " file(s):\n\n";
  // A file that could not be saved does not stop the others, but the copy
  // is incomplete: the status says so, for scripts that go on after us.
  int status = 0;
  for (const client::DownloadedFile& file : *files) {
    // The name from the server is passed apart from dir, not joined here, and the content is
    // passed as a view.
    if (auto saved = base::WriteFileInside(dir, file.Name, file.Content.view()); !saved) {
      out << "❌ Failed to save file " << file.Name << ": " << saved.error().message() << "\n";
      status = 1;
      continue;
    }
    out << "   ✓ " << file.Name << " (" << file.Content.size() << " bytes)\n";
  }
  // This line is printed even when some files failed, since the others were saved.
  out << "\n📁 Files saved to: " << dir << "\n";
  return status;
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
