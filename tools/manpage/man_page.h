// Renders the orvex(1) man page from the command tree, so that the page
// shows the same texts as --help.
#pragma once

#include <string>

#include "cli/command.h"

namespace orvex::tools {

// Makes `text` safe as roff input: backslashes, dashes (kept as ASCII
// minus signs so options copy correctly) and lines that would otherwise
// read as requests.
std::string RoffEscape(const std::string& text);

// The whole man page, in the man(7) macros, for the tree under `root` as
// help presents it; adds the framework's built-in commands to `root` first.
std::string RenderManPage(cli::Command& root, const std::string& version);

}  // namespace orvex::tools
