/*
 * Measures, validates and trims UTF-8 text by decoding one sequence at a time with DecodeRune;
 * counting and trimming treat an undecodable byte as one character of its own, while validation
 * fails on it.
 */
#include "base/utf8.h"

namespace orvex::base {
namespace {

bool isSpace(char32_t rune) {
  switch (rune) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

}  // namespace

std::size_t RuneCount(std::string_view text) {
  std::size_t count = 0;
  char32_t rune;
  for (std::size_t i = 0; i < text.size(); ++count) {
    std::size_t length = DecodeRune(text.substr(i), rune);
    // A length of 0 marks an invalid or truncated sequence; stepping one byte makes each of its
    // bytes count, so "a\xe2\x82" counts 3.
    i += length == 0 ? 1 : length;
  }
  return count;
}

bool ValidUtf8(std::string_view text) {
  char32_t rune;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = DecodeRune(text.substr(i), rune);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string_view TrimSpace(std::string_view text) {
  char32_t rune;
  while (!text.empty()) {
    std::size_t length = DecodeRune(text, rune);
    if (length == 0 || !isSpace(rune)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Step back over continuation bytes to the start of the last sequence.
    std::size_t start = text.size() - 1;
    // Looks back at most three continuation bytes; when the sequence found does not end exactly at
    // the end of the text, trimming stops, so "x\x85" keeps its lone byte.
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t length = DecodeRune(text.substr(start), rune);
    if (length != text.size() - start || !isSpace(rune)) break;
    text.remove_suffix(length);
  }
  return text;
}

}  // namespace orvex::base
