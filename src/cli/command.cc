// The command tree, choosing a command from the words of a command line, and
// the order of checks before a handler runs.
#include "cli/command.h"

#include <algorithm>
#include <iostream>
#include <map>

#include "cli/quote.h"

namespace orvex::cli {
namespace {

constexpr size_t kMinNamePadding = 11;
constexpr size_t kSuggestionDistance = 2;

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

size_t Levenshtein(const std::string& s, const std::string& t) {
  std::vector<size_t> prev(t.size() + 1), cur(t.size() + 1);
  for (size_t j = 0; j <= t.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= s.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= t.size(); ++j) {
      size_t cost = s[i - 1] == t[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[t.size()];
}

}  // namespace

ArgsFunc ExactArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> std::optional<std::string> {
    if (static_cast<int>(args.size()) == n) return std::nullopt;
    return "accepts " + std::to_string(n) + " arg(s), received " + std::to_string(args.size());
  };
}

ArgsFunc MinimumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> std::optional<std::string> {
    if (static_cast<int>(args.size()) >= n) return std::nullopt;
    return "requires at least " + std::to_string(n) + " arg(s), only received " +
           std::to_string(args.size());
  };
}

ArgsFunc NoArgs() {
  return [](const Command& cmd, const std::vector<std::string>& args) -> std::optional<std::string> {
    if (args.empty()) return std::nullopt;
    return "unknown command " + Quote(args[0]) + " for " + Quote(cmd.CommandPath());
  };
}

Command* Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

std::unique_ptr<Command> Command::RemoveCommand(Command* child) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [child](const auto& c) { return c.get() == child; });
  if (it == children_.end()) return nullptr;
  std::unique_ptr<Command> owned = std::move(*it);
  children_.erase(it);
  owned->parent_ = nullptr;
  return owned;
}

FlagSet& Command::Flags() { return flags_; }
FlagSet& Command::PersistentFlags() { return persistent_flags_; }

void Command::MarkFlagRequired(const std::string& name) {
  Flag* f = flags_.Lookup(name);
  if (f == nullptr) f = persistent_flags_.Lookup(name);
  if (f != nullptr) f->required = true;
}

void Command::MarkFlagsOneRequired(std::vector<std::string> names) {
  one_required_groups_.push_back(std::move(names));
}

void Command::MarkFlagsMutuallyExclusive(std::vector<std::string> names) {
  exclusive_groups_.push_back(std::move(names));
}

std::string Command::Name() const { return use.substr(0, use.find(' ')); }

std::string Command::CommandPath() const {
  return parent_ ? parent_->CommandPath() + " " + Name() : Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + use : use;
  if (disable_flags_in_use_line) return line;
  bool has_flags = false;
  for (Flag* f : const_cast<Command*>(this)->AllFlags()) has_flags = has_flags || !f->hidden;
  if (has_flags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Command* Command::Root() { return parent_ ? parent_->Root() : this; }

std::vector<Command*> Command::SortedCommands() const {
  std::vector<Command*> sorted;
  for (const auto& c : children_) sorted.push_back(c.get());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return sorted;
}

bool Command::IsHelpCommand() const { return parent_ && parent_->help_command_ == this; }

bool Command::IsAvailableCommand() const {
  if (hidden || IsHelpCommand()) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAvailableCommand(); });
}

std::vector<Flag*> Command::LocalFlags() {
  std::vector<Flag*> local;
  for (FlagSet* set : {&flags_, &persistent_flags_}) {
    for (const auto& f : set->All()) {
      bool seen = std::any_of(local.begin(), local.end(),
                              [&](const Flag* g) { return g->name == f->name; });
      if (!seen) local.push_back(f.get());
    }
  }
  return local;
}

std::vector<Flag*> Command::InheritedFlags() {
  std::vector<Flag*> local = LocalFlags();
  std::vector<Flag*> inherited;
  for (Command* c = parent_; c != nullptr; c = c->parent_) {
    for (const auto& f : c->persistent_flags_.All()) {
      auto same = [&](const Flag* g) { return g->name == f->name; };
      if (std::none_of(local.begin(), local.end(), same) &&
          std::none_of(inherited.begin(), inherited.end(), same)) {
        inherited.push_back(f.get());
      }
    }
  }
  return inherited;
}

std::vector<Flag*> Command::AllFlags() {
  std::vector<Flag*> all = LocalFlags();
  std::vector<Flag*> inherited = InheritedFlags();
  all.insert(all.end(), inherited.begin(), inherited.end());
  return all;
}

Flag* Command::LookupFlag(const std::string& name) {
  for (Flag* f : AllFlags()) {
    if (f->name == name) return f;
  }
  return nullptr;
}

Flag* Command::LookupShorthand(char letter) {
  for (Flag* f : AllFlags()) {
    if (f->shorthand.size() == 1 && f->shorthand[0] == letter) return f;
  }
  return nullptr;
}

void Command::InitDefaultHelpFlag() {
  if (LookupFlag("help") != nullptr) return;
  std::string shorthand = LookupShorthand('h') == nullptr ? "h" : "";
  flags_.BoolVarP(&help_flag_value_, "help", shorthand, false, "help for " + Name());
}

void Command::SetOut(std::ostream* out) { out_ = out; }
void Command::SetErr(std::ostream* err) { err_ = err; }

std::ostream& Command::Out() const {
  if (out_) return *out_;
  return parent_ ? parent_->Out() : std::cout;
}

std::ostream& Command::Err() const {
  if (err_) return *err_;
  return parent_ ? parent_->Err() : std::cerr;
}

// The words of `args` that may name subcommands: flags and the values they
// probably take are skipped. Whether a flag takes a value is judged by this
// command's flags; an unknown flag is assumed to take one.
std::vector<std::string> Command::StripFlags(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    bool has_eq = s.find('=') != std::string::npos;
    bool takes_value = false;
    if (s == "--") break;
    if (StartsWith(s, "--") && !has_eq) {
      Flag* f = LookupFlag(s.substr(2));
      takes_value = f == nullptr || f->TakesValue();
    } else if (s.size() == 2 && s[0] == '-' && !has_eq) {
      Flag* f = LookupShorthand(s[1]);
      takes_value = f == nullptr || f->TakesValue();
    }
    if (takes_value) {
      if (args.size() - i <= 2) break;  // the value would be the last word
      ++i;
    } else if (!s.empty() && s[0] != '-') {
      words.push_back(s);
    }
  }
  return words;
}

// `args` without the first word equal to `name` that is neither a flag nor a
// flag's value.
std::vector<std::string> Command::ArgsMinusFirst(const std::vector<std::string>& args,
                                                 const std::string& name) {
  for (size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    bool has_eq = s.find('=') != std::string::npos;
    if (s == "--") break;
    if (StartsWith(s, "--") && !has_eq) {
      Flag* f = LookupFlag(s.substr(2));
      if (f == nullptr || f->TakesValue()) ++pos;
      continue;
    }
    if (s.size() == 2 && s[0] == '-' && !has_eq) {
      Flag* f = LookupShorthand(s[1]);
      if (f == nullptr || f->TakesValue()) ++pos;
      continue;
    }
    if (!StartsWith(s, "-") && s == name) {
      std::vector<std::string> rest(args.begin(), args.begin() + pos);
      rest.insert(rest.end(), args.begin() + pos + 1, args.end());
      return rest;
    }
  }
  return args;
}

Command* Command::FindNext(const std::string& word) {
  for (const auto& c : children_) {
    if (c->Name() == word ||
        std::find(c->aliases.begin(), c->aliases.end(), word) != c->aliases.end()) {
      c->called_as_ = word;
      return c.get();
    }
  }
  return nullptr;
}

Command::Found Command::Find(const std::vector<std::string>& args) {
  Found found{this, args, std::nullopt};
  while (true) {
    std::vector<std::string> words = found.cmd->StripFlags(found.args);
    if (words.empty()) break;
    Command* next = found.cmd->FindNext(words[0]);
    if (next == nullptr) break;
    found.args = found.cmd->ArgsMinusFirst(found.args, words[0]);
    found.cmd = next;
  }
  // Below a group without an argument rule, a word that names nothing is
  // only an error at the root; deeper groups take it as an argument.
  Command* cmd = found.cmd;
  if (!cmd->args && cmd->HasSubCommands() && cmd->parent_ == nullptr) {
    std::vector<std::string> words = cmd->StripFlags(found.args);
    if (!words.empty()) {
      found.error = "unknown command " + Quote(words[0]) + " for " + Quote(cmd->CommandPath()) +
                    cmd->FindSuggestions(words[0]);
    }
  }
  return found;
}

std::string Command::FindSuggestions(const std::string& typed) const {
  std::string lower = Lower(typed);
  std::vector<std::string> names;
  for (const auto& c : children_) {
    if (!c->IsAvailableCommand()) continue;
    std::string name = Lower(c->Name());
    if (Levenshtein(lower, name) <= kSuggestionDistance || StartsWith(name, lower)) {
      if (std::find(names.begin(), names.end(), c->Name()) == names.end()) {
        names.push_back(c->Name());
      }
    }
  }
  if (names.empty()) return "";
  std::string text = "\n\nDid you mean this?\n";
  for (const std::string& n : names) text += "\t" + n + "\n";
  return text;
}

size_t Command::NamePadding() const {
  size_t longest = 0;
  if (parent_) {
    for (const auto& c : parent_->children_) longest = std::max(longest, c->Name().size());
  }
  return std::max(longest, kMinNamePadding);
}

Command::Outcome Command::Execute(const std::vector<std::string>& args) {
  if (parent_ != nullptr) return Root()->Execute(args);
  InitDefaultHelpCmd(*this);
  InitDefaultCompletionCmd(*this);
  InitCompleteRequestCmd(*this, args);
  Found found = Find(args);
  if (found.error) {
    Err() << "Error: " << *found.error << "\n"
          << "Run '" << found.cmd->CommandPath() << " --help' for usage.\n";
    return {1, found.error};
  }
  return found.cmd->ExecuteFound(found.args);
}

Command::Outcome Command::Report(const std::string& error) {
  Err() << "Error: " << error << "\n" << UsageText() << "\n";
  return {1, error};
}

Command::Outcome Command::ExecuteFound(const std::vector<std::string>& args) {
  InitDefaultHelpFlag();
  std::vector<std::string> positional = args;
  if (!disable_flag_parsing) {
    positional.clear();
    if (auto error = ParseFlags(args, &positional)) return Report(*error);
    if (help_flag_value_ || !Runnable()) {
      Out() << HelpText();
      return {0, std::nullopt};
    }
  } else if (!Runnable()) {
    Out() << HelpText();
    return {0, std::nullopt};
  }
  if (this->args) {
    if (auto error = this->args(*this, positional)) return Report(*error);
  }
  if (auto error = ValidateRequiredFlags()) return Report(*error);
  if (auto error = ValidateFlagGroups()) return Report(*error);
  return {run(*this, positional), std::nullopt};
}

std::optional<std::string> Command::ValidateRequiredFlags() {
  if (disable_flag_parsing) return std::nullopt;
  std::vector<Flag*> flags = AllFlags();
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string missing;
  for (const Flag* f : flags) {
    if (!f->required || f->changed) continue;
    missing += (missing.empty() ? "" : "\", \"") + f->name;
  }
  if (missing.empty()) return std::nullopt;
  return "required flag(s) \"" + missing + "\" not set";
}

std::optional<std::string> Command::ValidateFlagGroups() {
  if (disable_flag_parsing) return std::nullopt;
  // Groups are checked in the order of their names, as a sorted map gives them.
  auto by_name = [](const std::vector<std::vector<std::string>>& groups) {
    std::map<std::string, std::vector<std::string>> named;
    for (const auto& g : groups) {
      std::string name;
      for (const auto& f : g) name += (name.empty() ? "" : " ") + f;
      named.emplace(name, g);
    }
    return named;
  };
  auto set_flags = [this](const std::vector<std::string>& group) {
    std::vector<std::string> set;
    for (const auto& name : group) {
      if (Flag* f = LookupFlag(name); f != nullptr && f->changed) set.push_back(name);
    }
    std::sort(set.begin(), set.end());
    return set;
  };
  for (const auto& [name, group] : by_name(one_required_groups_)) {
    if (set_flags(group).empty()) {
      return "at least one of the flags in the group [" + name + "] is required";
    }
  }
  for (const auto& [name, group] : by_name(exclusive_groups_)) {
    std::vector<std::string> set = set_flags(group);
    if (set.size() > 1) {
      std::string list;
      for (const auto& s : set) list += (list.empty() ? "" : " ") + s;
      return "if any flags in the group [" + name + "] are set none of the others can be; [" +
             list + "] were all set";
    }
  }
  return std::nullopt;
}

}  // namespace orvex::cli
