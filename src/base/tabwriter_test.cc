/*
 * Checks TabWriter's layout through table cases written with no minimum width, three spaces of
 * padding and a space as pad, then checks a minimum width, another pad character and that a flush
 * starts from an empty buffer.
 */
#include "base/tabwriter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace orvex::base {
namespace {

// Each piece goes in its own Write, so a cell split across pieces must still be joined in the
// buffer before Flush splits it at tabs.
std::string align(const std::vector<std::string>& pieces) {
  std::ostringstream out;
  TabWriter writer(out, 0, 3, ' ');
  for (const std::string& piece : pieces) writer.Write(piece);
  writer.Flush();
  return out.str();
}

TEST(TabWriterTest, AlignsColumnsByCharacters) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string want;
  };
  // In the non-ASCII table the first column is sized by "LONG_NAME_1", 11 characters plus 3
  // padding, giving 14, so "密钥", two characters, gets 12 spaces.
  const Case cases[] = {
      {"nothing written", {}, ""},
      {"no tabs", {"plain\nlines\n"}, "plain\nlines\n"},
      {"one row", {"a\tb\n"}, "a   b\n"},
      {"table with non-ASCII names",
       {"NAME\tVALUE\tUPDATED\n", "----\t-----\t-------\n", "π_KEY\tabc\tt1\n", "密钥\tx\tt2\n",
        "LONG_NAME_1\t\t\n"},
       "NAME          VALUE   UPDATED\n"
       "----          -----   -------\n"
       "π_KEY         abc     t1\n"
       "密钥            x       t2\n"
       "LONG_NAME_1           \n"},
      {"invalid bytes count one each", {"\xff\xfe\tx\nab\ty\n"}, "\xff\xfe   x\nab   y\n"},
      {"empty cells are padded", {"\t\tx\n\t\ty\n"}, "      x\n      y\n"},
      {"cells split across writes", {"ab", "c\td", "\n", "e\tf\n"}, "abc   d\ne     f\n"},
      // A line without a cell in a column ends that column's block, so the
      // rows after it are sized on their own.
      {"column blocks", {"a\tb\tc\naaaa\tbb\nx\ny\tz\n"}, "a      b   c\naaaa   bb\nx\ny   z\n"},
      {"nested blocks", {"a\tb\tc\nd\tee\tf\ng\th\n"}, "a   b    c\nd   ee   f\ng   h\n"},
      {"last line without a line break", {"ab\tc\nd\te"}, "ab   c\nd    e"},
      {"trailing tab of an unterminated line", {"ab\tc\nd\t"}, "ab   c\nd"},
  };
  for (const Case& c : cases) EXPECT_EQ(align(c.pieces), c.want) << c.name;
}

TEST(TabWriterTest, HonoursMinimumWidthAndPadCharacter) {
  std::ostringstream out;
  // The first column is max(6, 1+1, 6+1) = 7 wide, so "a" gets six dots and "longer" one.
  TabWriter writer(out, 6, 1, '.');
  writer.Write("a\tb\nlonger\tc\n");
  writer.Flush();
  EXPECT_EQ(out.str(), "a......b\nlonger.c\n");
  // After the flush this line is sized on its own: max(6, 1+1) = 6, so "x" gets five dots.
  writer.Write("x\ty\n");  // the buffer starts afresh after a flush
  writer.Flush();
  EXPECT_EQ(out.str(), "a......b\nlonger.c\nx.....y\n");
}

}  // namespace
}  // namespace orvex::base
