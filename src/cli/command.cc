// The command tree, its flags, and the order of checks before a handler runs.
#include "cli/command.h"

#include <algorithm>
#include <iostream>
#include <map>

#include "cli/quote.h"

namespace orvex::cli {
namespace {

// NamePadding never returns less than this width. With siblings named "get" and "grp" the longest
// is 3, so the result is 11.
constexpr size_t kMinNamePadding = 11;

}  // namespace

// The size is cast to int before it is compared with n. For n = 1 and no arguments, the result is
// "accepts 1 arg(s), received 0". Any negative n rejects every call.
ArgsFunc ExactArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> std::optional<std::string> {
    if (static_cast<int>(args.size()) == n) return std::nullopt;
    return "accepts " + std::to_string(n) + " arg(s), received " + std::to_string(args.size());
  };
}

// For n = 2 and args {"a"}, the result is "requires at least 2 arg(s), only received 1". Any n of
// 0 or less accepts every call.
ArgsFunc MinimumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> std::optional<std::string> {
    if (static_cast<int>(args.size()) >= n) return std::nullopt;
    return "requires at least " + std::to_string(n) + " arg(s), only received " +
           std::to_string(args.size());
  };
}

// Only the first extra word appears in the message, quoted, along with the command's full path.
ArgsFunc NoArgs() {
  return
      [](const Command& cmd, const std::vector<std::string>& args) -> std::optional<std::string> {
        if (args.empty()) return std::nullopt;
        return "unknown command " + Quote(args[0]) + " for " + Quote(cmd.CommandPath());
      };
}

// The parent is set before ownership moves, so the returned pointer is already wired into the
// tree. The pointer stays valid while this command owns the child. Duplicate names and children
// that already have a parent are not checked.
Command* Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

// The child is matched by pointer identity. The result is null for anything that is not a direct
// child. Clearing parent_ detaches the command, so its CommandPath, Out and Err stop reaching the
// old tree.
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

// Only the command's own flags and its own persistent flags are searched, not inherited ones. An
// unknown name is ignored without an error, so the flag must be defined before this call.
void Command::MarkFlagRequired(const std::string& name) {
  Flag* f = flags_.Lookup(name);
  if (f == nullptr) f = persistent_flags_.Lookup(name);
  if (f != nullptr) f->required = true;
}

// Names are stored unresolved. They are looked up only during validation through LookupFlag, so a
// group may name inherited flags.
void Command::MarkFlagsOneRequired(std::vector<std::string> names) {
  one_required_groups_.push_back(std::move(names));
}

void Command::MarkFlagsMutuallyExclusive(std::vector<std::string> names) {
  exclusive_groups_.push_back(std::move(names));
}

// Takes the text up to the first space: "get <thing>" gives "get". A use with no space is returned
// whole.
std::string Command::Name() const { return use.substr(0, use.find(' ')); }

std::string Command::CommandPath() const {
  return parent_ ? parent_->CommandPath() + " " + Name() : Name();
}

// Combines the parent's path with the full use text, such as "app get <thing>". " [flags]" is
// appended when any local or inherited flag is not hidden and the use text lacks "[flags]". The
// const_cast exists only because AllFlags is non-const.
std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + use : use;
  if (disable_flags_in_use_line) return line;
  bool has_flags = false;
  for (Flag* f : const_cast<Command*>(this)->AllFlags()) has_flags = has_flags || !f->hidden;
  if (has_flags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Command* Command::Root() { return parent_ ? parent_->Root() : this; }

// The stable sort keeps children with equal names in the order they were added.
std::vector<Command*> Command::SortedCommands() const {
  std::vector<Command*> sorted;
  for (const auto& c : children_) sorted.push_back(c.get());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return sorted;
}

// help_command_ is set only by InitDefaultHelpCmd, which is a friend, so this is true only for the
// child that call registered.
bool Command::IsHelpCommand() const { return parent_ && parent_->help_command_ == this; }

// The check recurses through the children. A non-runnable group whose descendants are all hidden
// is itself not available.
bool Command::IsAvailableCommand() const {
  if (hidden || IsHelpCommand()) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAvailableCommand(); });
}

// The command's own set is scanned before its persistent set. A persistent flag with the same name
// as a local one is dropped, so the local one wins.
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

// Ancestors are walked from nearest to farthest. A name that is already local, or already taken
// from a nearer ancestor, is skipped, so the nearest definition shadows the rest.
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

// Local flags come before inherited ones. The list is rebuilt on every call, and LookupFlag and
// LookupShorthand take the first match, so the local definition wins.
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

// Only one-letter shorthands can match.
Flag* Command::LookupShorthand(char letter) {
  for (Flag* f : AllFlags()) {
    if (f->shorthand.size() == 1 && f->shorthand[0] == letter) return f;
  }
  return nullptr;
}

// Calling this repeatedly adds nothing after the first time, because "help" is then found. If a
// local or inherited flag already uses -h, the help flag gets no shorthand. If "help" already
// exists from elsewhere, help_flag_ stays null.
void Command::InitDefaultHelpFlag() {
  if (LookupFlag("help") != nullptr) return;
  std::string shorthand = LookupShorthand('h') == nullptr ? "h" : "";
  flags_.BoolVarP(&help_flag_value_, "help", shorthand, false, "help for " + Name());
  help_flag_ = flags_.Lookup("help");
}

void Command::SetOut(std::ostream* out) { out_ = out; }
void Command::SetErr(std::ostream* err) { err_ = err; }

// Uses this command's stream, else the nearest ancestor's, else std::cout. The stream is not owned
// and must outlive its use.
std::ostream& Command::Out() const {
  if (out_) return *out_;
  return parent_ ? parent_->Out() : std::cout;
}

std::ostream& Command::Err() const {
  if (err_) return *err_;
  return parent_ ? parent_->Err() : std::cerr;
}

// The measure covers every sibling, hidden ones included. A root has no siblings and gets 11.
size_t Command::NamePadding() const {
  size_t longest = 0;
  if (parent_) {
    for (const auto& c : parent_->children_) longest = std::max(longest, c->Name().size());
  }
  return std::max(longest, kMinNamePadding);
}

// Any command forwards to its root. The built-in commands are added before Find so that Find can
// select them. An unknown subcommand gets a short "--help" hint instead of the usage text, and
// status 1.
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

// Used for errors found after the command is chosen: the error line, then the full usage, then
// status 1.
Command::Outcome Command::Report(const std::string& error) {
  Err() << "Error: " << error << "\n" << UsageText() << "\n";
  return {1, error};
}

// The help flag is added first so that --help parses. A help request, or a command with no run
// handler, prints help with status 0 before any argument, required-flag or group check. With flag
// parsing disabled, every word stays positional and --help is not honoured.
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
  // this-> is needed because the parameter args hides the member.
  if (this->args) {
    if (auto error = this->args(*this, positional)) return Report(*error);
  }
  if (auto error = ValidateRequiredFlags()) return Report(*error);
  if (auto error = ValidateFlagGroups()) return Report(*error);
  return {run(*this, positional), std::nullopt};
}

// Flags are sorted by name so the message order does not depend on marking order. Marking "out"
// before "name" still yields "required flag(s) \"name\", \"out\" not set".
std::optional<std::string> Command::ValidateRequiredFlags() {
  if (disable_flag_parsing) return std::nullopt;
  std::vector<Flag*> flags = AllFlags();
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string missing;
  for (const Flag* f : flags) {
    if (!f->required || f->changed) continue;
    missing += (missing.empty() ? "" : "\", \"") + f->name;
  }
  if (missing.empty()) return std::nullopt;
  return "required flag(s) \"" + missing + "\" not set";
}

// Every one-required group is checked before any exclusive group. Two groups with identical joined
// names collapse to the first one, because emplace keeps it.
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
  // Uses LookupFlag, so inherited flags count and unknown names count as unset. The result is
  // sorted, while the group name keeps the order it was given in: group {"verbose","all"} reports
  // "[verbose all]" but lists "[all verbose]".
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
    // Exactly one set flag is allowed; only two or more fail.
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
