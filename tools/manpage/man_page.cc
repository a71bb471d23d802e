#include "tools/manpage/man_page.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace orvex::tools {
namespace {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool IsBlank(const std::string& line) {
  return line.find_first_not_of(" \t") == std::string::npos;
}

// Filled text that keeps the line breaks of the help text; blank lines
// become paragraph gaps.
void WriteText(std::ostream& out, const std::string& text) {
  bool first = true;
  for (const std::string& line : SplitLines(text)) {
    if (IsBlank(line)) {
      out << ".sp\n";
      first = true;
      continue;
    }
    if (!first) out << ".br\n";
    out << RoffEscape(line) << "\n";
    first = false;
  }
}

// Text printed as it is, line for line, as help prints an example.
void WriteVerbatim(std::ostream& out, const std::string& text) {
  out << ".nf\n";
  for (const std::string& line : SplitLines(text)) out << RoffEscape(line) << "\n";
  out << ".fi\n";
}

void WriteFlags(std::ostream& out, const cli::FlagSet& flags) {
  for (const auto& flag : flags.All()) {
    if (flag->hidden) continue;
    out << ".TP\n";
    if (!flag->shorthand.empty()) out << "\\fB" << RoffEscape("-" + flag->shorthand) << "\\fR, ";
    out << "\\fB" << RoffEscape("--" + flag->name) << "\\fR";
    const bool is_bool = flag->value && flag->value->IsBoolFlag();
    if (flag->value && !is_bool) out << " \\fI" << RoffEscape(flag->value->Type()) << "\\fR";
    out << "\n" << RoffEscape(flag->usage);
    if (is_bool ? flag->default_value == "true" : !flag->default_value.empty()) {
      out << RoffEscape(is_bool ? " (default true)" : " (default \"" + flag->default_value + "\")");
    }
    out << "\n";
  }
}

bool HasVisibleFlags(const cli::FlagSet& flags) {
  return std::any_of(flags.All().begin(), flags.All().end(),
                     [](const auto& flag) { return !flag->hidden; });
}

std::vector<cli::Command*> SortedChildren(const cli::Command& command) {
  std::vector<cli::Command*> children;
  for (const auto& child : command.Commands()) {
    if (!child->hidden) children.push_back(child.get());
  }
  std::sort(children.begin(), children.end(),
            [](const cli::Command* a, const cli::Command* b) { return a->Name() < b->Name(); });
  return children;
}

void WriteCommand(std::ostream& out, cli::Command& command) {
  std::string usage = command.use;
  if (command.Parent()) usage = command.Parent()->CommandPath() + " " + usage;
  out << ".SS\n" << RoffEscape(usage + " [flags]") << "\n";
  WriteText(out, command.long_desc.empty() ? command.short_desc : command.long_desc);
  if (HasVisibleFlags(command.Flags()) || HasVisibleFlags(command.PersistentFlags())) {
    out << ".PP\n\\fBOptions:\\fR\n";
    WriteFlags(out, command.Flags());
    WriteFlags(out, command.PersistentFlags());
  }
  if (!command.example.empty()) {
    out << ".PP\n\\fBExamples:\\fR\n.PP\n";
    WriteVerbatim(out, command.example);
  }
  for (cli::Command* child : SortedChildren(command)) WriteCommand(out, *child);
}

}  // namespace

std::string RoffEscape(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      escaped += "\\e";
    } else if (c == '-') {
      escaped += "\\-";
    } else {
      escaped += c;
    }
  }
  // A line starting with a control character would be read as a request.
  if (!escaped.empty() && (escaped.front() == '.' || escaped.front() == '\'')) {
    escaped.insert(0, "\\&");
  }
  return escaped;
}

std::string RenderManPage(cli::Command& root, const std::string& version) {
  std::ostringstream out;
  std::string name = root.Name();
  std::string title = name;
  std::transform(title.begin(), title.end(), title.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  out << ".TH " << RoffEscape(title) << " 1 \"\" \"" << RoffEscape(name + " " + version)
      << "\" \"User Commands\"\n";
  out << ".SH NAME\n" << RoffEscape(name) << " \\- " << RoffEscape(root.short_desc) << "\n";
  out << ".SH SYNOPSIS\n\\fB" << RoffEscape(name) << "\\fR \\fIcommand\\fR [\\fIflags\\fR]\n";
  out << ".SH DESCRIPTION\n";
  WriteText(out, root.long_desc);

  if (HasVisibleFlags(root.PersistentFlags())) {
    out << ".SH GLOBAL OPTIONS\nAccepted by every command.\n";
    WriteFlags(out, root.PersistentFlags());
  }
  if (HasVisibleFlags(root.Flags())) {
    out << ".SH OPTIONS\n";
    WriteFlags(out, root.Flags());
  }
  out << ".SH COMMANDS\n";
  for (cli::Command* child : SortedChildren(root)) WriteCommand(out, *child);
  out << ".SH EXIT STATUS\n" << RoffEscape(name)
      << " exits with status 0 on success, also when it shows help, and 1 on any failure.\n";
  return out.str();
}

}  // namespace orvex::tools
