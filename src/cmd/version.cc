/*
 * Registers the version command, which prints the tool's version line and a fixed description to
 * the command's output and always returns 0.
 */
#include <ostream>

#include "cmd/commands.h"

namespace orvex::cmd {
namespace {

// ORVEX_VERSION must be defined as a string when compiling; without it the build fails.
constexpr const char* kVersion = ORVEX_VERSION;

int runVersion(cli::Command& cmd, const std::vector<std::string>&) {
  cmd.Out() << "orvex version " << kVersion << "\n"
            << "Tovik Zarbel Edge Functions Management Tool\n";
  return 0;
}

}  // namespace

std::unique_ptr<cli::Command> NewVersionCommand() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "version";
  cmd->short_desc = "Show version information";
  cmd->long_desc = "Display the current version of orvex.";
  cmd->run = runVersion;
  return cmd;
}

}  // namespace orvex::cmd
