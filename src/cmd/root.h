// The command tree of orvex and its entry point.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"

namespace orvex::cmd {

// The persistent root flags --key/-k and --url/-u.
extern std::string apiKeyFlag;
extern std::string apiUrlFlag;

// Builds the whole tree: every command, flag, default, required mark, flag
// group and argument rule. Reads no file and no environment variable.
std::unique_ptr<cli::Command> NewRootCommand();

// Runs the tree on `args` (without the program name) and returns the
// process exit status; a command-line error is printed once more on `err`.
int Execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int Execute(int argc, char** argv);

}  // namespace orvex::cmd
