/*
 * Implements deploy. It gathers the files of one function directory and, when the default
 * directory is used, the files of the shared folder. It then picks an index.ts entrypoint and
 * uploads everything with metadata through client::DeployClient. The two flag strings are set by
 * the flag parser, and the single positional argument is the slug. Steps run in a fixed order:
 * config, file load, shared merge, listing, entrypoint search, upload. Every failure prints a
 * message and returns 1, except a failed shared load, which only warns.
 */
#include "client/deploy.h"

#include <ostream>

#include "base/path.h"
#include "cmd/commands.h"
#include "cmd/root.h"
#include "config/config.h"
#include "utils/file.h"
#include "utils/response.h"

namespace orvex::cmd {
namespace {

std::string deployDir;
std::string deployName;

// A path relative to the working directory; it is read only when -d was not given.
constexpr char kSharedDir[] = "zarbel/functions/_shared";

// Prints what will be sent; "(fixed)" is shown because runDeploy always builds the metadata with
// VerifyJWT set to true.
void displayConfig(std::ostream& out, const std::string& functionName,
                   const model::DeployMetadata& metadata) {
  out << "\n📋 Deploy Configuration:\n"
      << "   Slug: " << functionName << "\n"
      << "   Name: " << metadata.Name << "\n"
      << "   Entrypoint: " << metadata.EntrypointPath << "\n"
      << "   Verify JWT: " << (metadata.VerifyJWT ? "true" : "false") << " (fixed)\n";
}

int runDeploy(cli::Command& cmd, const std::vector<std::string>& args) {
  std::ostream& out = cmd.Out();
  // ExactArgs(1), set in NewDeployCommand, is the rule that exactly one positional argument is
  // given.
  const std::string& functionName = args.at(0);
  // Without -d, slug "hello" maps to the cleaned path zarbel/functions/hello; a -d value is used
  // exactly as given.
  std::string functionDir =
      deployDir.empty() ? base::CleanPath("zarbel/functions/" + functionName) : deployDir;

  auto cfg = config::Load(apiKeyFlag, apiUrlFlag);
  if (!cfg) {
    out << "❌ Configuration load failed: " << cfg.error().message() << "\n";
    return 1;
  }
  std::string url = cfg->APIUrl + "/api/edge-api/v1/projects/default/functions/deploy?slug=" +
                    client::EscapeComponent(functionName);

  out << "📁 Loading directory: " << functionDir << "\n";
  // The loader gets the command's error stream as its second argument, apart from the progress
  // output on out.
  auto files = utils::LoadFiles(functionDir, cmd.Err());
  if (!files) {
    out << "❌ Failed to load files: " << files.error().message() << "\n";
    return 1;
  }

  // Only the default layout gets the shared folder; with -d, the given directory is taken as the
  // whole function.
  if (deployDir.empty() && base::IsDirectory(kSharedDir)) {
    out << "📁 Loading shared directory: " << kSharedDir << "\n";
    auto shared = utils::LoadFiles(kSharedDir, cmd.Err());
    if (!shared) {
      // A failed shared load is only a warning: the deploy goes on with the function's own files.
      out << "⚠️  Warning: Failed to load shared files: " << shared.error().message() << "\n";
    } else {
      for (model::FileItem& file : *shared) {
        // Each shared name is rewritten relative to the function folder, so "cors.ts" becomes
        // "../_shared/cors.ts".
        file.Name = "../_shared/" + file.Name;
        // Only shared->size() is read after the move, so the moved-from items left in shared do no
        // harm.
        files->push_back(std::move(file));
      }
      out << "✅ Loaded " << shared->size() << " shared file(s)\n";
    }
  }

  out << "✅ Loaded " << files->size() << " file(s)\n";
  for (const model::FileItem& file : *files) {
    out << "   - " << file.Name << " (" << file.Content.size() << " bytes)\n";
  }

  // The first match wins. A match is named index.ts at the top level or in any subfolder. Shared
  // files were appended last, so a matching file of the function itself is found before any
  // "../_shared/.../index.ts".
  const model::FileItem* entry = nullptr;
  for (const model::FileItem& file : *files) {
    if (file.Name == "index.ts" || file.Name.ends_with("/index.ts")) {
      // The pointer stays valid because files is not changed again after this loop.
      entry = &file;
      break;
    }
  }
  if (entry == nullptr) {
    out << "❌ index.ts file not found\n";
    return 1;
  }

  // The display name is the -n value, or the slug when -n is empty; verify JWT is always true.
  model::DeployMetadata metadata{entry->Name, deployName.empty() ? functionName : deployName, true};
  displayConfig(out, functionName, metadata);

  client::DeployClient deployClient = client::NewDeployClient(cfg->APIKey, url);
  out << "\n⏳ Deploying...\n" << std::flush;
  client::ApiResult result = deployClient.Deploy(functionName, metadata, *files);
  if (result.error) {
    out << "❌ Deploy failed: " << result.error->message() << "\n";
    return 1;
  }
  // Both 200 and 201 count as success; any other status prints the response and exits with 1.
  if (result.status != 200 && result.status != 201) {
    out << "❌ Deploy failed\n";
    utils::PrintResponse(out, result.status, result.body);
    return 1;
  }
  out << "✅ Deploy successful!\n\n";
  utils::PrintResponse(out, result.status, result.body);
  return 0;
}

}  // namespace

std::unique_ptr<cli::Command> NewDeployCommand() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "deploy <function-name>";
  cmd->short_desc = "Deploy an Edge Function";
  cmd->long_desc =
      "Deploy an Edge Function to Zarbel.\n\n"
      "By default, looks for functions in zarbel/functions/<function-name> directory.\n"
      "You can override the directory using the -d flag.";
  cmd->example =
      "  # Deploy the hello-world function from zarbel/functions/hello-world\n"
      "  orvex deploy hello-world\n"
      "\n"
      "  # Deploy with a custom display name\n"
      "  orvex deploy hello-world -n \"My Hello Function\"\n"
      "\n"
      "  # Deploy from a custom directory\n"
      "  orvex deploy my-function -d ./path/to/my-function\n"
      "\n"
      "  # Deploy with the full configuration\n"
      "  orvex deploy hello-world -k YOUR_API_KEY -u https://your-zarbel-instance.com";
  cmd->args = cli::ExactArgs(1);
  cmd->run = runDeploy;
  cmd->Flags().StringVarP(&deployDir, "dir", "d", "",
                          "Directory containing function files (default: "
                          "zarbel/functions/<function-name>)");
  cmd->Flags().StringVarP(&deployName, "name", "n", "", "Function display name");
  return cmd;
}

}  // namespace orvex::cmd
