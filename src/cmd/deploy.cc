#include <iostream>

#include "cmd/commands.h"
#include "cmd/root.h"

namespace orvex::cmd {
namespace {

std::string deployDir;
std::string deployName;

int runDeploy(cli::Command& cmd, const std::vector<std::string>&) {
  cmd.Out() << "❌ deploy is not implemented yet\n";
  return 1;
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
