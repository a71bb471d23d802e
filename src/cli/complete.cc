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

// What the words typed for `cmd` say before they are parsed: whether the
// last of them is a flag still waiting for its value, and whether "--" ended
// the flags.
struct TypedState {
  const Flag* awaiting_value = nullptr;
  bool after_dash_dash = false;
};

TypedState ScanTyped(Command& cmd, const std::vector<std::string>& words) {
  TypedState state;
  for (const std::string& w : words) {
    if (state.awaiting_value != nullptr) {
      state.awaiting_value = nullptr;
    } else if (state.after_dash_dash || w.size() < 2 || w[0] != '-') {
      continue;
    } else if (w == "--") {
      state.after_dash_dash = true;
    } else if (w[1] == '-') {
      size_t eq = w.find('=');
      const Flag* f = cmd.LookupFlag(w.substr(2, eq == std::string::npos ? eq : eq - 2));
      if (f != nullptr && eq == std::string::npos && f->TakesValue()) state.awaiting_value = f;
    } else {
      for (size_t i = 1; i < w.size(); ++i) {
        const Flag* f = cmd.LookupShorthand(w[i]);
        if (f == nullptr) break;
        if (f->TakesValue()) {
          if (i + 1 == w.size()) state.awaiting_value = f;
          break;
        }
      }
    }
  }
  return state;
}

// The flag that the value of a "--name=value" or "-x=value" word goes to:
// the long name, or the letter just before "=". Null when the command has no
// such flag.
const Flag* FlagOfValue(Command& cmd, const std::string& word, size_t eq) {
  if (StartsWith(word, "--")) return cmd.LookupFlag(word.substr(2, eq - 2));
  return cmd.LookupShorthand(word[eq - 1]);
}

// Which flag names are worth offering once the typed flags are parsed. The
// groups weigh in: while no flag of a one-required group is given, each of
// them counts as required; once a flag of an exclusive group is given, the
// others are left out.
class FlagOffer {
 public:
  explicit FlagOffer(Command& cmd) {
    auto given = [&cmd](const std::string& name) {
      const Flag* f = cmd.LookupFlag(name);
      return f != nullptr && f->changed;
    };
    for (const auto& group : cmd.OneRequiredGroups()) {
      if (std::none_of(group.begin(), group.end(), given)) {
        for (const std::string& name : group) required_.insert(cmd.LookupFlag(name));
      }
    }
    for (const auto& group : cmd.MutuallyExclusiveGroups()) {
      if (std::none_of(group.begin(), group.end(), given)) continue;
      for (const std::string& name : group) excluded_.insert(cmd.LookupFlag(name));
    }
    // Inherited flags first, then the command's own, each part by name.
    for (std::vector<Flag*> part : {cmd.InheritedFlags(), cmd.LocalFlags()}) {
      std::sort(part.begin(), part.end(),
                [](const Flag* a, const Flag* b) { return a->name < b->name; });
      ordered_.insert(ordered_.end(), part.begin(), part.end());
    }
  }

  bool Offered(const Flag* f) const { return !f->hidden && !f->changed && excluded_.count(f) == 0; }
  bool Required(const Flag* f) const {
    return Offered(f) && (f->required || required_.count(f) != 0);
  }

  // The names of the flags that pass `keep` and begin with `to_complete`,
  // each as its long form, then its shorthand.
  template <typename Keep>
  void Add(Keep keep, const std::string& to_complete, std::vector<Completion>* out) const {
    for (const Flag* f : ordered_) {
      if (!keep(f)) continue;
      if (StartsWith("--" + f->name, to_complete)) out->push_back({"--" + f->name, f->usage});
      if (!f->shorthand.empty() && StartsWith("-" + f->shorthand, to_complete)) {
        out->push_back({"-" + f->shorthand, f->usage});
      }
    }
  }

 private:
  std::set<const Flag*> required_;
  std::set<const Flag*> excluded_;
  std::vector<Flag*> ordered_;
};

std::vector<Completion> Candidates(Command& root, const std::vector<std::string>& words,
                                   const std::string& to_complete, int* directive) {
  *directive = kCompDefault;
  std::vector<Completion> out;
  Command::Found found = root.Find(words);
  Command& cmd = *found.cmd;
  if (found.error || cmd.disable_flag_parsing) return out;
  cmd.InitDefaultHelpFlag();
  TypedState typed = ScanTyped(cmd, found.args);
  // A flag whose value is being typed does not parse alone: it is left out.
  // A word that begins with "-" is a flag of its own, though, not that value,
  // so the flag before it stays in without one.
  bool typing_value = typed.awaiting_value != nullptr && !StartsWith(to_complete, "-");
  std::vector<std::string> before = found.args;
  if (typing_value) before.pop_back();
  std::vector<std::string> positional;
  // Words that do not parse leave nothing sensible to offer; the shell
  // falls back to its default.
  if (cmd.ParseFlags(before, &positional)) return out;
  bool flag_word = !typed.after_dash_dash && StartsWith(to_complete, "-");
  size_t eq = flag_word ? to_complete.find('=') : std::string::npos;
  // A value for a flag the command lacks would not parse either, help or not.
  if (eq != std::string::npos && FlagOfValue(cmd, to_complete, eq) == nullptr) return out;
  if (cmd.HelpFlag() != nullptr && cmd.HelpFlag()->changed) {
    *directive = kCompNoFileComp;  // the command would only show its help
    return out;
  }
  // A flag's value, "--flag value" or "--flag=value": the shell's default.
  if (typing_value || eq != std::string::npos) return out;

  FlagOffer flags(cmd);
  auto required = [&flags](const Flag* f) { return flags.Required(f); };
  if (flag_word) {
    *directive = kCompNoFileComp;
    // Missing required flags crowd out the others, as long as one of them
    // fits what is typed.
    flags.Add(required, to_complete, &out);
    if (out.empty()) flags.Add([&flags](const Flag* f) { return flags.Offered(f); }, to_complete, &out);
    return out;
  }

  if (positional.empty() && !typed.after_dash_dash) {
    for (Command* sub : cmd.SortedCommands()) {
      if (!sub->IsAvailableCommand() && !sub->IsHelpCommand()) continue;
      *directive |= kCompNoFileComp;
      if (StartsWith(sub->Name(), to_complete)) out.push_back({sub->Name(), sub->short_desc});
    }
  }
  // Required flags are worth offering before the user types a hyphen.
  if (!typed.after_dash_dash) flags.Add(required, to_complete, &out);
  if (cmd.complete_args) {
    int args_directive = kCompDefault;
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
