// Placeholder implementation so the tree builds; the full framework replaces it.
#include "cli/command.h"

#include <iostream>

namespace orvex::cli {

ArgsFunc ExactArgs(int) { return {}; }
ArgsFunc MinimumNArgs(int) { return {}; }
ArgsFunc NoArgs() { return {}; }

Command* Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}
FlagSet& Command::Flags() { return flags_; }
FlagSet& Command::PersistentFlags() { return persistent_flags_; }
void Command::MarkFlagRequired(const std::string&) {}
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
Command::Outcome Command::Execute(const std::vector<std::string>&) { return {}; }
std::string Command::HelpText() { return {}; }
std::string Command::UsageText() { return {}; }

}  // namespace orvex::cli
