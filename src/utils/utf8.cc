#include "utils/utf8.h"

namespace orvex::utils {
namespace {

// Decodes the sequence at the start of `text` (which must not be empty).
// Returns its length in bytes and stores the code point; an invalid or
// truncated sequence has length 0.
std::size_t decode(std::string_view text, char32_t& rune) {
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
    std::size_t length = decode(text.substr(i), rune);
    i += length == 0 ? 1 : length;
  }
  return count;
}

bool ValidUtf8(std::string_view text) {
  char32_t rune;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = decode(text.substr(i), rune);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string_view TrimSpace(std::string_view text) {
  char32_t rune;
  while (!text.empty()) {
    std::size_t length = decode(text, rune);
    if (length == 0 || !isSpace(rune)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Step back over continuation bytes to the start of the last sequence.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t length = decode(text.substr(start), rune);
    if (length != text.size() - start || !isSpace(rune)) break;
    text.remove_suffix(length);
  }
  return text;
}

}  // namespace orvex::utils
