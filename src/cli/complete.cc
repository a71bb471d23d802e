// The hidden request command that completion scripts run: it prints the
// candidates for the word being typed, one per line as "value<TAB>description",
// and then ":<directive>" (see CompDirective). It reads no file and runs no
// handler; it only looks at the command tree.
#include <algorithm>
#include <set>

#include "cli/command.h"
#include "cli/completion_scripts.h"

namespace orvex::cli {
namespace {

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// A description on one line: shells show one line per candidate.
std::string OneLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  std::replace(line.begin(), line.end(), '\t', ' ');
  return line;
}

// What the words already typed for `cmd` say: which flags are given, whether
// the last of them still waits for its value, and how many positional
// arguments there are.
struct TypedState {
  std::set<const Flag*> given;
  const Flag* awaiting_value = nullptr;
  bool after_dash_dash = false;
  size_t positional = 0;
};

TypedState ScanTyped(Command& cmd, const std::vector<std::string>& words) {
  TypedState state;
  for (const std::string& w : words) {
    if (state.awaiting_value != nullptr) {
      state.awaiting_value = nullptr;
    } else if (state.after_dash_dash || w.size() < 2 || w[0] != '-') {
      ++state.positional;
    } else if (w == "--") {
      state.after_dash_dash = true;
    } else if (w[1] == '-') {
      size_t eq = w.find('=');
      const Flag* f = cmd.LookupFlag(w.substr(2, eq == std::string::npos ? eq : eq - 2));
      if (f == nullptr) continue;
      state.given.insert(f);
      if (eq == std::string::npos && f->TakesValue()) state.awaiting_value = f;
    } else {
      for (size_t i = 1; i < w.size(); ++i) {
        const Flag* f = cmd.LookupShorthand(w[i]);
        if (f == nullptr) break;
        state.given.insert(f);
        if (f->TakesValue()) {
          if (i + 1 == w.size()) state.awaiting_value = f;
          break;
        }
      }
    }
  }
  return state;
}

std::vector<Flag*> SortedFlags(Command& cmd) {
  std::vector<Flag*> flags = cmd.AllFlags();
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return flags;
}

std::vector<Completion> Candidates(Command& root, const std::vector<std::string>& words,
                                   const std::string& to_complete, int* directive) {
  *directive = kCompDefault;
  std::vector<Completion> out;
  Command::Found found = root.Find(words);
  Command& cmd = *found.cmd;
  if (found.error || cmd.disable_flag_parsing) return out;
  cmd.InitDefaultHelpFlag();
  TypedState typed = ScanTyped(cmd, found.args);
  if (typed.awaiting_value != nullptr) return out;  // a flag's value: the shell's default

  if (!typed.after_dash_dash && StartsWith(to_complete, "-")) {
    if (to_complete.find('=') != std::string::npos) return out;  // "--flag=value"
    *directive = kCompNoFileComp;
    for (const Flag* f : SortedFlags(cmd)) {
      if (f->hidden || typed.given.count(f) != 0) continue;
      if (StartsWith("--" + f->name, to_complete)) out.push_back({"--" + f->name, f->usage});
      if (!f->shorthand.empty() && StartsWith("-" + f->shorthand, to_complete)) {
        out.push_back({"-" + f->shorthand, f->usage});
      }
    }
    return out;
  }

  if (typed.positional == 0 && !typed.after_dash_dash) {
    for (Command* sub : cmd.SortedCommands()) {
      if (!sub->IsAvailableCommand() && !sub->IsHelpCommand()) continue;
      *directive |= kCompNoFileComp;
      if (StartsWith(sub->Name(), to_complete)) out.push_back({sub->Name(), sub->short_desc});
    }
  }
  // Required flags are worth offering before the user types a hyphen.
  if (!typed.after_dash_dash) {
    for (const Flag* f : SortedFlags(cmd)) {
      if (f->required && !f->hidden && typed.given.count(f) == 0 &&
          StartsWith("--" + f->name, to_complete)) {
        out.push_back({"--" + f->name, f->usage});
      }
    }
  }
  if (cmd.complete_args) {
    int args_directive = kCompDefault;
    std::vector<std::string> positional;
    // The positional words typed so far, without flags; parsing errors do not matter here.
    for (const std::string& w : found.args) {
      if (w.empty() || w[0] != '-') positional.push_back(w);
    }
    std::vector<Completion> more = cmd.complete_args(cmd, positional, to_complete, &args_directive);
    out.insert(out.end(), more.begin(), more.end());
    *directive |= args_directive;
  }
  return out;
}

int RunCompleteRequest(Command& cmd, const std::vector<std::string>& args) {
  bool descriptions = cmd.CalledAs() != kCompleteNoDescCommand;
  std::vector<std::string> words = args;
  std::string to_complete;
  if (!words.empty()) {
    to_complete = words.back();
    words.pop_back();
  }
  Command& root = *cmd.Root();
  // The request command stays out of its own answers.
  std::unique_ptr<Command> self = root.RemoveCommand(&cmd);
  int directive = kCompDefault;
  std::vector<Completion> candidates = Candidates(root, words, to_complete, &directive);
  root.AddCommand(std::move(self));
  std::string text;
  for (const Completion& c : candidates) {
    text += c.value;
    if (descriptions && !c.description.empty()) text += "\t" + OneLine(c.description);
    text += "\n";
  }
  text += ":" + std::to_string(directive) + "\n";
  cmd.Out() << text;
  return 0;
}

}  // namespace

void InitCompleteRequestCmd(Command& root, const std::vector<std::string>& args) {
  auto request = std::make_unique<Command>();
  request->use = std::string(kCompleteCommand) + " [command-line]";
  request->short_desc = "Request shell completion choices for the specified command-line";
  request->aliases = {kCompleteNoDescCommand};
  request->hidden = true;
  request->disable_flag_parsing = true;
  request->run = RunCompleteRequest;
  Command* added = root.AddCommand(std::move(request));
  // The command exists only while a script asks for candidates.
  if (root.Find(args).cmd != added) root.RemoveCommand(added);
}

}  // namespace orvex::cli
