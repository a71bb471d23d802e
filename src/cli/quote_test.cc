/*
 * Checks the quoting functions against fixed expected strings, covering plain and escaped ASCII,
 * printable and non-printing code points, undecodable bytes, single-quoted code points and the
 * fallback from back-quotes to Quote.
 */
#include "cli/quote.h"

#include <gtest/gtest.h>

namespace orvex::cli {
namespace {

TEST(Quote, EscapesLikeGoQuoting) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"plain word", "\"plain word\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"h\xc3\xa9 \xe2\x9c\x93", "\"h\xc3\xa9 \xe2\x9c\x93\""},  // printable UTF-8 stays
      {"\xff\xc3", "\"\\xff\\xc3\""},                            // invalid bytes
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},                   // encoded surrogate
      {"\xc2\x85\xc2\xa0\xe2\x80\x8b", "\"\\u0085\\u00a0\\u200b\""},
      {"\xef\xbb\xbf\xf3\xa0\x80\x81", "\"\\ufeff\\U000e0001\""},
  };
  // Streaming the input into the message makes a failing case name itself.
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Quote, RunesAndBackQuotes) {
  EXPECT_EQ(QuoteRune('x'), "'x'");
  EXPECT_EQ(QuoteRune('\''), "'\\''");
  // 0xC3 is taken as a code point, which prints, so its two-byte UTF-8 form appears raw rather
  // than as a \x escape.
  EXPECT_EQ(QuoteRune(0xC3), "'\xc3\x83'");  // a byte read as a code point
  EXPECT_EQ(QuoteRune(0x85), "'\\u0085'");
  EXPECT_EQ(BackQuote("a b\tc"), "`a b\tc`");
  EXPECT_EQ(BackQuote("a`b"), "\"a`b\"");
  EXPECT_EQ(BackQuote("a\nb"), "\"a\\nb\"");
  EXPECT_EQ(BackQuote("\xff"), "\"\\xff\"");
  EXPECT_EQ(BackQuoteList({}), "[]");
  EXPECT_EQ(BackQuoteList({"foo", "a`b"}), "[`foo` \"a`b\"]");
}

}  // namespace
}  // namespace orvex::cli
