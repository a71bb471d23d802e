/*
 * Checks that rendered pages pass through groff without warnings and keep their texts. Format
 * writes a page to a temporary directory, runs groff with all warnings on, strips terminal styling
 * and collapses white space. One test feeds texts with backslashes, leading dots and quotes, and
 * dashes through the description, a flag's usage and an example. The other walks the real command
 * tree and looks up each shown command and flag.
 */
#include "tools/manpage/man_page.h"

#include <gtest/gtest.h>

#include <regex>

#include "cmd/root.h"
#include "support/run.h"

namespace orvex::tools {
namespace {

// Formats a page with groff as man(1) would, without hyphenation or line
// wrapping, and collapses runs of white space so that filled text can be
// compared with the help texts.
struct Formatted {
  std::string text;
  // This holds groff's stderr; with -ww every warning lands here, so the tests expect it empty.
  std::string warnings;
};

Formatted Format(const std::string& page) {
  testing::TempDir dir;
  dir.Write("page.1", page);
  testing::RunResult result = testing::Run(
      "groff", {"-man", "-Tutf8", "-ww", "-rHY=0", "-rLL=2000n", dir.path() + "/page.1"});
  EXPECT_EQ(result.status, 0) << result.err;
  // Removes ANSI SGR sequences and character-backspace overstrike pairs, leaving plain text.
  std::string text = std::regex_replace(result.out, std::regex("\x1b\\[[0-9;]*m|.\b"), "");
  // Only the text is collapsed; warnings stay as groff printed them.
  return {std::regex_replace(text, std::regex("\\s+"), " "), result.err};
}

// Applied to expected texts so their white space matches the collapsed formatted page.
std::string Collapse(const std::string& text) {
  return std::regex_replace(text, std::regex("\\s+"), " ");
}

TEST(ManPageTest, TextsSurviveFormattingUnchanged) {
  struct Case {
    std::string text;
  } cases[] = {
      {"a path like C:\\dir\\file and a \\n"},
      {".starts like a request"},
      {"'starts like a no-break request"},
      {"--dir -d and a-hyphen"},
      {"quotes \"double\" and 'single'"},
  };
  for (const Case& c : cases) {
    cli::Command root;
    root.use = "tool";
    root.short_desc = "short";
    // The prefix line puts each case text at the start of a line of its own, so leading dots and
    // quotes reach WriteText as line starts.
    root.long_desc = "first line\n" + c.text;
    auto child = std::make_unique<cli::Command>();
    child->use = "sub";
    child->run = [](cli::Command&, const std::vector<std::string>&) { return 0; };
    child->example = c.text;
    std::string flag_value;
    child->Flags().StringVarP(&flag_value, "opt", "o", "", c.text);
    root.AddCommand(std::move(child));

    Formatted formatted = Format(RenderManPage(root, "1.0"));
    EXPECT_EQ(formatted.warnings, "") << c.text;
    // Once in the description, once as a flag's usage, once as an example.
    size_t count = 0;
    // Searching again from at + 1 counts every occurrence, including overlapping ones.
    for (size_t at = formatted.text.find(c.text); at != std::string::npos;
         at = formatted.text.find(c.text, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 3u) << c.text << "\n" << formatted.text;
  }
}

void ExpectDocumented(cli::Command& command, const std::string& page) {
  // Mirrors the renderer by skipping unavailable subcommands, while the root is always checked.
  if (command.Parent() && !command.IsAvailableCommand()) return;
  const std::string& description = command.long_desc.empty() ? command.short_desc : command.long_desc;
  EXPECT_NE(page.find(Collapse(description)), std::string::npos) << command.CommandPath();
  if (command.Parent()) {
    // Only the start of the header is checked; the renderer appends " [flags]".
    EXPECT_NE(page.find(command.Parent()->CommandPath() + " " + command.use), std::string::npos);
  }
  for (const cli::Flag* flag : command.LocalFlags()) {
    if (flag->hidden) continue;
    EXPECT_NE(page.find("--" + flag->name), std::string::npos) << flag->name;
    EXPECT_NE(page.find(Collapse(flag->usage)), std::string::npos) << flag->name;
  }
  // Checks every child recursively, in Commands() order; order does not matter for find.
  for (const auto& child : command.Commands()) ExpectDocumented(*child, page);
}

TEST(ManPageTest, DocumentsEveryCommandAndFlagOfTheTree) {
  auto root = cmd::NewRootCommand();
  Formatted formatted = Format(RenderManPage(*root, "9.9.9"));
  EXPECT_EQ(formatted.warnings, "");
  // The version appears through the .TH source field.
  EXPECT_NE(formatted.text.find("orvex 9.9.9"), std::string::npos);
  // Rendering added the framework's completion command; it is documented too.
  EXPECT_NE(formatted.text.find("orvex completion bash"), std::string::npos);
  ExpectDocumented(*root, formatted.text);
}

}  // namespace
}  // namespace orvex::tools
