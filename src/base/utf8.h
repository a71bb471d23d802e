// UTF-8 helpers for text that reaches the terminal or a JSON body. Bytes
// that do not form a valid sequence are never an error here: each counts as
// one character of its own, so any byte string can be measured.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvex::base {

// Decodes the sequence at the start of `text` (which must not be empty).
// Returns its length in bytes and stores the code point; an invalid or
// truncated sequence has length 0. Inline: the script output check runs it
// for every non-ASCII character of a bundle.
inline std::size_t DecodeRune(std::string_view text, char32_t& rune) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    rune = lead;
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    rune = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    rune = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    rune = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  return length;
}

// The number of characters (code points) in `text`; every byte of an
// invalid or truncated sequence counts as one.
std::size_t RuneCount(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool ValidUtf8(std::string_view text);

// `text` without leading and trailing white space as Unicode defines it
// (ASCII blanks, tabs, line breaks, carriage returns, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000).
std::string_view TrimSpace(std::string_view text);

}  // namespace orvex::base
