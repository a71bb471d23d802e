/*
 * Builds a man(7) page as one string by walking a cli::Command tree. RenderManPage first adds the
 * framework's help and completion commands to the root. It then writes the title and the NAME,
 * SYNOPSIS and DESCRIPTION sections, followed by the root's visible persistent and local flags.
 * WriteCommands and WriteCommand then recurse through each available subcommand, and each one gets
 * a .SS subsection with its text, local flags and examples. User text reaches the output only
 * after RoffEscape, applied line by line where the text is split.
 */
#include "tools/manpage/man_page.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace orvex::tools {
namespace {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each newline, so text ending in "\n" yields no empty last line and empty text
  // yields no lines at all.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool IsBlank(const std::string& line) {
  return line.find_first_not_of(" \t") == std::string::npos;
}

// Filled text that keeps the line breaks of the help text; blank lines
// become paragraph gaps and indented lines (commands to type) stay as they
// are.
void WriteText(std::ostream& out, const std::string& text) {
  // Suppresses .br before the first line after a start, a .sp or a no-fill block. For example,
  // "a\nb\n\nc" emits a, .br, b, .sp, c.
  bool first = true;
  for (const std::string& line : SplitLines(text)) {
    if (IsBlank(line)) {
      out << ".sp\n";
      first = true;
    } else if (line.front() == ' ' || line.front() == '\t') {
      // The earlier blank check guarantees a non-empty line here. Each indented line gets its own
      // no-fill block, so its leading white space is kept.
      out << ".nf\n" << RoffEscape(line) << "\n.fi\n";
      first = true;
    } else {
      if (!first) out << ".br\n";
      out << RoffEscape(line) << "\n";
      first = false;
    }
  }
}

// Text printed as it is, line for line, as help prints an example.
void WriteVerbatim(std::ostream& out, const std::string& text) {
  out << ".nf\n";
  for (const std::string& line : SplitLines(text)) out << RoffEscape(line) << "\n";
  out << ".fi\n";
}

void WriteFlags(std::ostream& out, const std::vector<cli::Flag*>& flags) {
  for (const cli::Flag* flag : flags) {
    out << ".TP\n";
    // With a shorthand the term reads like "-o, --opt"; escaping turns each dash into \-.
    if (!flag->shorthand.empty()) out << "\\fB" << RoffEscape("-" + flag->shorthand) << "\\fR, ";
    out << "\\fB" << RoffEscape("--" + flag->name) << "\\fR";
    // A flag with a null value counts as non-bool and shows no type name; bool flags show none
    // because they take no argument.
    const bool is_bool = flag->value && flag->value->IsBoolFlag();
    if (flag->value && !is_bool) out << " \\fI" << RoffEscape(flag->value->Type()) << "\\fR";
    out << "\n" << RoffEscape(flag->usage);
    // Bool flags print a default only when it is "true", and others only when it is non-empty. A
    // string flag defaulting to x gets (default "x").
    if (is_bool ? flag->default_value == "true" : !flag->default_value.empty()) {
      out << RoffEscape(is_bool ? " (default true)" : " (default \"" + flag->default_value + "\")");
    }
    out << "\n";
  }
}

// Takes the vector by value, so erase_if filters a copy and never the caller's list.
std::vector<cli::Flag*> Visible(std::vector<cli::Flag*> flags) {
  std::erase_if(flags, [](const cli::Flag* flag) { return flag->hidden; });
  return flags;
}

std::vector<cli::Flag*> Visible(const cli::FlagSet& flags) {
  std::vector<cli::Flag*> all;
  // The pointers are borrowed from the FlagSet through get().
  for (const auto& flag : flags.All()) all.push_back(flag.get());
  return Visible(std::move(all));
}

// Declared ahead because WriteCommand and WriteCommands call each other.
void WriteCommands(std::ostream& out, const cli::Command& parent);

void WriteCommand(std::ostream& out, cli::Command& command) {
  std::string usage = command.use;
  // Prefixes the parent's path, so child "sub" under root "tool" gets the header "tool sub
  // [flags]".
  if (command.Parent()) usage = command.Parent()->CommandPath() + " " + usage;
  out << ".SS\n" << RoffEscape(usage + " [flags]") << "\n";
  // The long description wins, and the short one is used only when the long one is empty.
  WriteText(out, command.long_desc.empty() ? command.short_desc : command.long_desc);
  if (auto flags = Visible(command.LocalFlags()); !flags.empty()) {
    out << ".PP\n\\fBOptions:\\fR\n";
    WriteFlags(out, flags);
  }
  if (!command.example.empty()) {
    out << ".PP\n\\fBExamples:\\fR\n.PP\n";
    WriteVerbatim(out, command.example);
  }
  // Nested subcommands follow this command's own sections, giving depth-first order.
  WriteCommands(out, command);
}

// The subcommands that help lists, in its order.
void WriteCommands(std::ostream& out, const cli::Command& parent) {
  for (cli::Command* child : parent.SortedCommands()) {
    // A child that is not available is skipped together with its whole subtree.
    if (child->IsAvailableCommand()) WriteCommand(out, *child);
  }
}

}  // namespace

std::string RoffEscape(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      // \e prints a literal backslash.
      escaped += "\\e";
    } else if (c == '-') {
      // \- keeps an ASCII minus, so copied options still work.
      escaped += "\\-";
    } else {
      escaped += c;
    }
  }
  // A line starting with a control character would be read as a request.
  if (!escaped.empty() && (escaped.front() == '.' || escaped.front() == '\'')) {
    // \& is zero-width, so the line no longer begins with a control character.
    escaped.insert(0, "\\&");
  }
  return escaped;
}

std::string RenderManPage(cli::Command& root, const std::string& version) {
  // The page shows the tree as users meet it, with the framework's own
  // completion command.
  cli::InitDefaultHelpCmd(root);
  // Both calls must run before the walk, or the added commands would be missing from COMMANDS.
  cli::InitDefaultCompletionCmd(root);
  std::ostringstream out;
  std::string name = root.Name();
  std::string title = name;
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  std::transform(title.begin(), title.end(), title.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // The .TH fields are title, section 1, an empty date, source "name version" and manual "User
  // Commands".
  out << ".TH " << RoffEscape(title) << " 1 \"\" \"" << RoffEscape(name + " " + version)
      << "\" \"User Commands\"\n";
  // Help texts break their lines by hand: no justification, no hyphenation.
  out << ".ad l\n.nh\n";
  out << ".SH NAME\n" << RoffEscape(name) << " \\- " << RoffEscape(root.short_desc) << "\n";
  out << ".SH SYNOPSIS\n\\fB" << RoffEscape(name) << "\\fR \\fIcommand\\fR [\\fIflags\\fR]\n";
  out << ".SH DESCRIPTION\n";
  // The root uses long_desc only, with no fallback to short_desc.
  WriteText(out, root.long_desc);

  if (auto flags = Visible(root.PersistentFlags()); !flags.empty()) {
    out << ".SH GLOBAL OPTIONS\nAccepted by every command.\n";
    WriteFlags(out, flags);
  }
  if (auto flags = Visible(root.Flags()); !flags.empty()) {
    out << ".SH OPTIONS\n";
    WriteFlags(out, flags);
  }
  out << ".SH COMMANDS\n";
  WriteCommands(out, root);
  out << ".SH EXIT STATUS\n" << RoffEscape(name)
      << " exits with status 0 on success, also when it shows help, and 1 on any failure.\n";
  return out.str();
}

}  // namespace orvex::tools
