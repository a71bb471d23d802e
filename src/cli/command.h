// A small command-line framework after cobra/pflag: a tree of commands with
// persistent and local flags, argument rules, required flags, flag groups,
// generated help and usage, suggestions and shell completion. It knows
// nothing of the program built on it.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/flags.h"

namespace orvex::cli {

class Command;

// Runs a command; returns the process exit status (0 success, 1 failure).
using RunFunc = std::function<int(Command& cmd, const std::vector<std::string>& args)>;
// Checks the positional arguments; returns the error text when they break the rule.
using ArgsFunc = std::function<std::optional<std::string>(const Command& cmd,
                                                          const std::vector<std::string>& args)>;

ArgsFunc ExactArgs(int n);     // "accepts %d arg(s), received %d"
ArgsFunc MinimumNArgs(int n);  // "requires at least %d arg(s), only received %d"
ArgsFunc NoArgs();             // "unknown command %q for %q"

// One completion candidate offered to a shell.
struct Completion {
  std::string value;
  std::string description;
};
// How a shell should treat the candidates (bits, combined with |).
enum CompDirective : int {
  kCompDefault = 0,     // nothing special: no candidates means file names
  kCompError = 1,       // something went wrong: offer nothing
  kCompNoSpace = 2,     // do not add a space after the completed word
  kCompNoFileComp = 4,  // never fall back to file names
};
// Candidates for the positional argument being typed; sets `*directive`.
using CompleteFunc =
    std::function<std::vector<Completion>(Command& cmd, const std::vector<std::string>& args,
                                          const std::string& to_complete, int* directive)>;

class Command {
 public:
  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;                         // usage line; its first word is the name
  std::string short_desc;                  // shown in command lists
  std::string long_desc;                   // shown at the top of help
  std::string example;                     // printed unchanged under "Examples:"
  ArgsFunc args;                           // empty: any number of arguments
  RunFunc run;                             // empty: the command only shows its help
  bool hidden = false;                     // never listed or suggested
  std::vector<std::string> aliases;        // further names that select the command
  bool disable_flag_parsing = false;       // the handler gets every word as typed
  bool disable_flags_in_use_line = false;  // no " [flags]" after the usage line
  CompleteFunc complete_args;              // empty: positional arguments get no candidates

  // Takes ownership of `child`; returns it for further set-up.
  Command* AddCommand(std::unique_ptr<Command> child);
  // Detaches `child` and returns it (null when it is not a child).
  std::unique_ptr<Command> RemoveCommand(Command* child);

  FlagSet& Flags();            // local flags
  FlagSet& PersistentFlags();  // flags inherited by every descendant

  // Marks a local flag as required ("required flag(s) ... not set").
  void MarkFlagRequired(const std::string& name);
  // Flag groups, checked after the required flags.
  void MarkFlagsOneRequired(std::vector<std::string> names);
  void MarkFlagsMutuallyExclusive(std::vector<std::string> names);

  std::string Name() const;
  std::string CommandPath() const;  // "orvex secrets set"
  std::string UseLine() const;      // "orvex deploy <function-name> [flags]"
  // The word that selected this command on the command line (its name or an alias).
  const std::string& CalledAs() const { return called_as_; }
  Command* Parent() const { return parent_; }
  Command* Root();
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  // Children sorted by name.
  std::vector<Command*> SortedCommands() const;
  bool Runnable() const { return static_cast<bool>(run); }
  bool HasSubCommands() const { return !children_.empty(); }
  // Listed in command lists and suggestions: not hidden, not the help
  // command, and either runnable or with listed subcommands.
  bool IsAvailableCommand() const;
  bool HasAvailableSubCommands() const;
  bool IsHelpCommand() const;

  // Flags as the command sees them: its own, then those inherited from its
  // ancestors' persistent flags (a nearer one shadows a farther one).
  std::vector<Flag*> AllFlags();
  std::vector<Flag*> LocalFlags();      // own flags and own persistent flags
  std::vector<Flag*> InheritedFlags();  // ancestors' persistent flags not shadowed
  Flag* LookupFlag(const std::string& name);
  Flag* LookupShorthand(char letter);
  // Adds -h/--help ("help for <name>") unless the command has it.
  void InitDefaultHelpFlag();
  // The flag InitDefaultHelpFlag added; null before that or when the command
  // has a "help" flag of its own.
  const Flag* HelpFlag() const { return help_flag_; }
  const std::vector<std::vector<std::string>>& OneRequiredGroups() const {
    return one_required_groups_;
  }
  const std::vector<std::vector<std::string>>& MutuallyExclusiveGroups() const {
    return exclusive_groups_;
  }

  // Streams for the command's own output; a child uses its root's.
  void SetOut(std::ostream* out);
  void SetErr(std::ostream* err);
  std::ostream& Out() const;
  std::ostream& Err() const;

  // Root only: interprets `args` (without the program name), prints help or
  // the framework's error report, or runs the chosen command's handler.
  struct Outcome {
    int status = 0;                    // the handler's status, or 0 after help
    std::optional<std::string> error;  // a command-line error (already reported on Err)
  };
  Outcome Execute(const std::vector<std::string>& args);

  // The command named by the leading words of `args` (flags skipped) and the
  // words left for it; `error` is set for an unknown command below the root.
  struct Found {
    Command* cmd = nullptr;
    std::vector<std::string> args;
    std::optional<std::string> error;
  };
  Found Find(const std::vector<std::string>& args);

  // Parses `args` against AllFlags(); on success fills `positional`, else
  // returns the error text.
  std::optional<std::string> ParseFlags(const std::vector<std::string>& args,
                                        std::vector<std::string>* positional);

  // Help and usage texts, as printed.
  std::string HelpText();
  std::string UsageText();

 private:
  Outcome ExecuteFound(const std::vector<std::string>& args);
  Outcome Report(const std::string& error);
  std::optional<std::string> ValidateRequiredFlags();
  std::optional<std::string> ValidateFlagGroups();
  std::vector<std::string> StripFlags(const std::vector<std::string>& args);
  std::vector<std::string> ArgsMinusFirst(const std::vector<std::string>& args,
                                          const std::string& name);
  Command* FindNext(const std::string& word);
  std::string FindSuggestions(const std::string& typed) const;
  size_t NamePadding() const;

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet flags_;
  FlagSet persistent_flags_;
  bool help_flag_value_ = false;
  const Flag* help_flag_ = nullptr;
  std::string called_as_;
  Command* help_command_ = nullptr;  // root only: the built-in help command
  std::vector<std::vector<std::string>> one_required_groups_;
  std::vector<std::vector<std::string>> exclusive_groups_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;

  friend void InitDefaultHelpCmd(Command& root);
};

// The built-in additions a root gets before it interprets a command line:
// the `help` command, the `completion` command with one subcommand per
// shell, and (only while a shell asks for candidates) the hidden request
// command. Each is added once.
void InitDefaultHelpCmd(Command& root);
void InitDefaultCompletionCmd(Command& root);
void InitCompleteRequestCmd(Command& root, const std::vector<std::string>& args);

}  // namespace orvex::cli
