// The commands every tree gets: `help` and `completion` with one subcommand
// per shell.
#include <memory>

#include "cli/command.h"
#include "cli/completion_scripts.h"
#include "cli/quote.h"

namespace orvex::cli {
namespace {

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Looks up the topic words from the root, not from the help command itself; an unknown topic
// writes a message and the root's usage to Err() and still returns 0.
int RunHelp(Command& cmd, const std::vector<std::string>& args) {
  Command* root = cmd.Root();
  Command::Found found = root->Find(args);
  if (found.error) {
    cmd.Err() << "Unknown help topic " << BackQuoteList(args) << "\n" << root->UsageText();
    return 0;
  }
  found.cmd->InitDefaultHelpFlag();  // so that the help shows it
  cmd.Out() << found.cmd->HelpText();
  return 0;
}

// Help topics: the subcommands of the command named so far.
std::vector<Completion> CompleteHelpTopics(Command& cmd, const std::vector<std::string>& args,
                                           const std::string& to_complete, int* directive) {
  *directive = kCompNoFileComp;
  std::vector<Completion> topics;
  // Resolves the words typed so far from the root and offers that command's subcommands that are
  // available, or are the help command, and start with to_complete; a path that does not resolve
  // offers nothing.
  Command::Found found = cmd.Root()->Find(args);
  if (found.error) return topics;
  for (Command* sub : found.cmd->SortedCommands()) {
    if ((sub->IsAvailableCommand() || sub->IsHelpCommand()) &&
        StartsWith(sub->Name(), to_complete)) {
      topics.push_back({sub->Name(), sub->short_desc});
    }
  }
  return topics;
}

// Used by commands that take no arguments: offers no candidates and turns off file completion.
std::vector<Completion> CompleteNothing(Command&, const std::vector<std::string>&,
                                        const std::string&, int* directive) {
  *directive = kCompNoFileComp;
  return {};
}

// Splices the program name into each shell's setup lines; with "tool", bash gets "tool completion
// bash > /etc/bash_completion.d/tool".
std::string ShellLongHelp(Shell shell, const std::string& program) {
  const std::string& p = program;
  switch (shell) {
    case Shell::kBash:
      return "Generate the autocompletion script for the bash shell.\n\n"
             "The script needs the bash completion support package ('bash-completion');\n"
             "install it with your system's package manager if it is missing.\n\n"
             "To load the completions into the shell you are in:\n\n"
             "\tsource <(" +
             p +
             " completion bash)\n\n"
             "To load them into every new session, run once:\n\n"
             "  on Linux:\n\n"
             "\t" +
             p + " completion bash > /etc/bash_completion.d/" + p +
             "\n\n"
             "  on macOS:\n\n"
             "\t" +
             p + " completion bash > $(brew --prefix)/etc/bash_completion.d/" + p +
             "\n\n"
             "You will need to start a new shell for this setup to take effect.\n";
    case Shell::kZsh:
      return "Generate the autocompletion script for the zsh shell.\n\n"
             "If completion is not enabled in your zsh yet, enable it by running once:\n\n"
             "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
             "To load the completions into the shell you are in:\n\n"
             "\tsource <(" +
             p +
             " completion zsh)\n\n"
             "To load them into every new session, run once:\n\n"
             "  on Linux:\n\n"
             "\t" +
             p + " completion zsh > \"${fpath[1]}/_" + p +
             "\"\n\n"
             "  on macOS:\n\n"
             "\t" +
             p + " completion zsh > $(brew --prefix)/share/zsh/site-functions/_" + p +
             "\n\n"
             "You will need to start a new shell for this setup to take effect.\n";
    case Shell::kFish:
      return "Generate the autocompletion script for the fish shell.\n\n"
             "To load the completions into the shell you are in:\n\n"
             "\t" +
             p +
             " completion fish | source\n\n"
             "To load them into every new session, run once:\n\n"
             "\t" +
             p + " completion fish > ~/.config/fish/completions/" + p +
             ".fish\n\n"
             "You will need to start a new shell for this setup to take effect.\n";
    case Shell::kPowerShell:
      return "Generate the autocompletion script for powershell.\n\n"
             "To load the completions into the shell you are in:\n\n"
             "\t" +
             p +
             " completion powershell | Out-String | Invoke-Expression\n\n"
             "To load them into every new session, add the output of the command above\n"
             "to your PowerShell profile (the file named by $PROFILE).\n";
  }
  // Reached only for a Shell value outside the four cases above, each of which returns.
  return "";
}

// Builds the "completion <shell>" subcommand, which takes no arguments and prints that shell's
// script.
std::unique_ptr<Command> NewShellCommand(Shell shell, const std::string& program) {
  auto cmd = std::make_unique<Command>();
  std::string name = ShellName(shell);
  cmd->use = name;
  cmd->short_desc = "Generate the autocompletion script for " + name;
  cmd->long_desc = ShellLongHelp(shell, program);
  cmd->args = NoArgs();
  cmd->complete_args = CompleteNothing;
  // Only the bash command leaves the flags out of its use line.
  cmd->disable_flags_in_use_line = shell == Shell::kBash;
  // BoolVar is given a raw pointer to this bool; the shared_ptr copied into run keeps it alive
  // after this function returns, for as long as the command holds the callback.
  auto no_descriptions = std::make_shared<bool>(false);
  cmd->Flags().BoolVar(no_descriptions.get(), "no-descriptions", false,
                       "disable completion descriptions");
  cmd->run = [shell, no_descriptions](Command& c, const std::vector<std::string>&) {
    // Takes the program name from the root when run; descriptions are included unless
    // --no-descriptions was given.
    c.Out() << CompletionScript(shell, c.Root()->Name(), !*no_descriptions);
    return 0;
  };
  return cmd;
}

}  // namespace

void InitDefaultHelpCmd(Command& root) {
  // Adds help only to a root that has subcommands and no help command yet, so a second call adds
  // nothing.
  if (!root.HasSubCommands() || root.help_command_ != nullptr) return;
  auto help = std::make_unique<Command>();
  help->use = "help [command]";
  help->short_desc = "Help about any command";
  help->long_desc = "Help provides help for any command in the application.\nSimply type " +
                    root.Name() + " help [path to command] for full details.";
  help->run = RunHelp;
  help->complete_args = CompleteHelpTopics;
  // Keeps the pointer AddCommand returns, which the check above reads on later calls.
  root.help_command_ = root.AddCommand(std::move(help));
}

void InitDefaultCompletionCmd(Command& root) {
  // Adds completion only to a root with subcommands and no direct child named "completion", so a
  // command of that name that is already there is kept and repeated calls add nothing.
  if (!root.HasSubCommands()) return;
  for (const auto& c : root.Commands()) {
    if (c->Name() == "completion") return;
  }
  auto completion = std::make_unique<Command>();
  completion->use = "completion";
  completion->short_desc = "Generate the autocompletion script for the specified shell";
  completion->long_desc = "Generate the autocompletion script for " + root.Name() +
                          " for the specified shell.\n"
                          "See each sub-command's help for details on how to use the generated "
                          "script.";
  completion->args = NoArgs();
  completion->complete_args = CompleteNothing;
  // One child per shell, each given the root's name for its setup instructions.
  for (Shell shell : {Shell::kBash, Shell::kZsh, Shell::kFish, Shell::kPowerShell}) {
    completion->AddCommand(NewShellCommand(shell, root.Name()));
  }
  root.AddCommand(std::move(completion));
}

}  // namespace orvex::cli
