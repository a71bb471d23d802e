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
using ArgsFunc =
    std::function<std::optional<std::string>(const Command& cmd, const std::vector<std::string>& args)>;

ArgsFunc ExactArgs(int n);     // "accepts %d arg(s), received %d"
ArgsFunc MinimumNArgs(int n);  // "requires at least %d arg(s), only received %d"
ArgsFunc NoArgs();             // "unknown command %q for %q"

class Command {
 public:
  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;         // usage line; its first word is the name
  std::string short_desc;  // shown in command lists
  std::string long_desc;   // shown at the top of help
  std::string example;     // printed unchanged under "Examples:"
  ArgsFunc args;           // empty: any number of arguments
  RunFunc run;             // empty: the command only shows its help
  bool hidden = false;     // never listed or suggested

  // Takes ownership of `child`; returns it for further set-up.
  Command* AddCommand(std::unique_ptr<Command> child);

  FlagSet& Flags();            // local flags
  FlagSet& PersistentFlags();  // flags inherited by every descendant

  // Marks a local flag as required ("required flag(s) ... not set").
  void MarkFlagRequired(const std::string& name);
  // Flag groups, checked after the required flags.
  void MarkFlagsOneRequired(std::vector<std::string> names);
  void MarkFlagsMutuallyExclusive(std::vector<std::string> names);

  std::string Name() const;
  std::string CommandPath() const;  // "orvex secrets set"
  Command* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }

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

  // Help and usage texts, as printed.
  std::string HelpText();
  std::string UsageText();

 private:
  friend class Parser;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet flags_;
  FlagSet persistent_flags_;
  std::vector<std::vector<std::string>> one_required_groups_;
  std::vector<std::vector<std::string>> exclusive_groups_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
};

}  // namespace orvex::cli
