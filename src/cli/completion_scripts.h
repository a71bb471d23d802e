// Completion scripts for the shells the `completion` command supports.
#pragma once

#include <string>

namespace orvex::cli {

enum class Shell { kBash, kZsh, kFish, kPowerShell };

// The two names of the hidden command that scripts run for candidates.
inline constexpr const char* kCompleteCommand = "__complete";
inline constexpr const char* kCompleteNoDescCommand = "__completeNoDesc";

std::string ShellName(Shell shell);

// The script that completes `program` in `shell`; with `descriptions` off it
// asks for candidates without descriptions.
std::string CompletionScript(Shell shell, const std::string& program, bool descriptions);

}  // namespace orvex::cli
