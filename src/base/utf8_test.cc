#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace orvex::base {
namespace {

TEST(Utf8Test, CountsAndValidatesCharacters) {
  struct Case {
    std::string text;
    std::size_t runes;
    bool valid;
  };
  const Case cases[] = {
      {"", 0, true},
      {"NAME", 4, true},
      {"π_KEY", 5, true},                 // 2-byte sequence
      {"密钥", 2, true},                  // 3-byte sequences
      {"🔐x", 2, true},                    // 4-byte sequence
      {"\xff\xfe", 2, false},             // bytes that never start a sequence
      {"a\xe2\x82", 3, false},            // truncated sequence: each byte counts
      {"\xc0\xaf", 2, false},             // overlong "/"
      {"\xed\xa0\x80", 3, false},         // surrogate U+D800
      {"\xf4\x90\x80\x80", 4, false},     // beyond U+10FFFF
      {std::string("a\0b", 3), 3, true},  // NUL is a character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RuneCount(c.text), c.runes) << c.text;
    EXPECT_EQ(ValidUtf8(c.text), c.valid) << c.text;
  }
}

TEST(Utf8Test, TrimSpaceRemovesUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  A = b  ", "A = b"},
      {"\xc2\xa0value\xe3\x80\x80", "value"},  // U+00A0 and U+3000
      {"\xe2\x80\x83x\xc2\x85", "x"},          // U+2003 and U+0085
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},      // U+200B is not white space
      {"x\x85", "x\x85"},                      // a lone continuation byte stays
      {"\xffx \xff", "\xffx \xff"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(TrimSpace(text), want) << text;
}

}  // namespace
}  // namespace orvex::base
