// The help and usage texts of a command.
#include <algorithm>
#include <string_view>

#include "cli/command.h"
#include "cli/quote.h"

namespace orvex::cli {
namespace {

// Only the six ASCII whitespace bytes match. Since TrimRight works on bytes, it never cuts into a
// multi-byte character at the end.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string TrimRight(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Width is counted in code points through RuneCount, so non-ASCII names still line up. Text
// already at or past the width is returned unchanged.
std::string PadRight(const std::string& s, size_t width) {
  size_t n = RuneCount(s);
  return n >= width ? s : s + std::string(width - n, ' ');
}

// An empty list, or one holding only hidden flags, gives false, so its section is left out.
bool AnyVisible(const std::vector<Flag*>& flags) {
  for (const Flag* f : flags) {
    if (!f->hidden) return true;
  }
  return false;
}

// A command without a handler whose subcommands are all such topics too.
bool IsHelpTopic(const Command& c) {
  // The check recurses: a hidden or Runnable command anywhere below disqualifies the whole
  // subtree, while a leaf that is neither counts as a topic.
  if (c.Runnable() || c.hidden) return false;
  for (const auto& sub : c.Commands()) {
    if (!IsHelpTopic(*sub)) return false;
  }
  return true;
}

}  // namespace

std::string Command::HelpText() {
  std::string text;
  const std::string& desc = long_desc.empty() ? short_desc : long_desc;
  if (!desc.empty()) text = TrimRight(desc) + "\n\n";
  // A command that is neither Runnable nor has subcommands shows only its description.
  if (Runnable() || HasSubCommands()) text += UsageText();
  return text;
}

std::string Command::UsageText() {
  std::string text = "Usage:";
  if (Runnable()) text += "\n  " + UseLine();
  bool listed = HasAvailableSubCommands();
  if (listed) text += "\n  " + CommandPath() + " [command]";
  if (!example.empty()) text += "\n\nExamples:\n" + example;
  if (listed) {
    text += "\n\nAvailable Commands:";
    for (Command* c : SortedCommands()) {
      // The help command is listed even when IsAvailableCommand rejects it.
      if (!c->IsAvailableCommand() && c->Name() != "help") continue;
      text += "\n  " + PadRight(c->Name(), c->NamePadding()) + " " + c->short_desc;
    }
  }
  if (std::vector<Flag*> local = LocalFlags(); AnyVisible(local)) {
    text += "\n\nFlags:\n" + TrimRight(FlagUsages(local));
  }
  if (std::vector<Flag*> inherited = InheritedFlags(); AnyVisible(inherited)) {
    text += "\n\nGlobal Flags:\n" + TrimRight(FlagUsages(inherited));
  }
  std::vector<Command*> topics;
  // The column starts at 11 and widens to the longest CommandPath among all sorted subcommands,
  // whether they are topics or not.
  size_t width = 11;
  for (Command* c : SortedCommands()) {
    width = std::max(width, RuneCount(c->CommandPath()));
    if (IsHelpTopic(*c)) topics.push_back(c);
  }
  if (!topics.empty()) {
    text += "\n\nAdditional help topics:";
    for (Command* c : topics)
      text += "\n  " + PadRight(c->CommandPath(), width) + " " + c->short_desc;
  }
  if (listed)
    text +=
        "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  return text + "\n";
}

}  // namespace orvex::cli
