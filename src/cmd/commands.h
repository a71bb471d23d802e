// One builder per command; each lives in the command's own file together
// with its flag variables and its run handler.
#pragma once

#include <memory>

#include "cli/command.h"

namespace orvex::cmd {

std::unique_ptr<cli::Command> NewDeployCommand();
std::unique_ptr<cli::Command> NewListCommand();
std::unique_ptr<cli::Command> NewDeleteCommand();
std::unique_ptr<cli::Command> NewDownloadCommand();
std::unique_ptr<cli::Command> NewSecretsCommand();  // with its three subcommands
std::unique_ptr<cli::Command> NewSecretsListCommand();
std::unique_ptr<cli::Command> NewSecretsSetCommand();
std::unique_ptr<cli::Command> NewSecretsUnsetCommand();
std::unique_ptr<cli::Command> NewMigrateCommand();
std::unique_ptr<cli::Command> NewSyncCommand();
std::unique_ptr<cli::Command> NewVersionCommand();

}  // namespace orvex::cmd
