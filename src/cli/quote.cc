#include "cli/quote.h"

namespace orvex::cli {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char32_t kRuneError = 0xFFFD;

// Bounds are inclusive, and kNotPrintable must stay sorted ascending without overlaps, because
// IsPrint stops at the first range whose lo exceeds the code point.
struct Range {
  char32_t lo, hi;
};

// Code points that count as not printable beyond the C0/C1 controls: the
// separators other than the ASCII space, format characters, private use and
// non-characters. Unassigned code points are treated as printable.
constexpr Range kNotPrintable[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},    {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},    {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},    {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

// Below 0x80 only space through tilde print, and 0x80 to 0x9F never do. Any value whose low 16
// bits are FFFE or FFFF fails before the scan. For example, 0xC3 passes the ranges at 0xA0 and
// 0xAD, is below 0x600, and so prints.
bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r != 0x7F;
  if (r < 0xA0) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;
  for (const Range& range : kNotPrintable) {
    if (r < range.lo) return true;
    if (r <= range.hi) return false;
  }
  return true;
}

// For example, 0xC3 takes the two-byte branch: 0xC0|3 and 0x80|3 give the bytes C3 83.
void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

void AppendEscaped(std::string& out, char32_t r, char quote) {
  // The quote in use and the backslash are handled first so that they are escaped even though both
  // print.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrint(r)) {
    AppendUtf8(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  // The remaining C0 controls and DEL become two lower-case hex digits; for example, 0x1F gives
  // \x1f.
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    out += kHex[r >> 4];
    out += kHex[r & 0xF];
    return;
  }
  // Surrogates reach this point because the table marks them not printable, and they are shown as
  // the escape of kRuneError.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  int digits = r < 0x10000 ? 4 : 8;
  out += digits == 4 ? "\\u" : "\\U";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xF];
}

}  // namespace

// Only the lead bytes C2 to DF, E0 to EF and F0 to F4 are accepted, and the min check refuses
// longer-than-needed forms. Empty input is the only case that returns 0. Any malformed or cut-off
// sequence yields length 1, so callers resume at the next byte.
size_t DecodeRune(std::string_view s, char32_t* r) {
  *r = kRuneError;
  if (s.empty()) return 0;
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    *r = b0;
    return 1;
  }
  size_t len;
  char32_t value, min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return 1;
  }
  if (s.size() < len) return 1;
  for (size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 1;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 1;
  *r = value;
  return len;
}

// The loop always advances because DecodeRune returns at least 1 on non-empty input.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  char32_t r;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s, &r));
    ++n;
  }
  return n;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    char32_t r;
    size_t width = DecodeRune(s, &r);
    // A real U+FFFD is three bytes wide, so width 1 together with kRuneError can only mean an
    // undecodable byte, which is shown by its own value.
    if (width == 1 && r == kRuneError) {
      auto b = static_cast<unsigned char>(s[0]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      AppendEscaped(out, r, '"');
    }
    s.remove_prefix(width);
  }
  out += '"';
  return out;
}

std::string QuoteRune(char32_t r) {
  std::string out = "'";
  AppendEscaped(out, r, '\'');
  out += '\'';
  return out;
}

std::string BackQuote(std::string_view s) {
  std::string_view rest = s;
  while (!rest.empty()) {
    char32_t r;
    size_t width = DecodeRune(rest, &r);
    rest.remove_prefix(width);
    if (width > 1) {
      // Among multi-byte code points only 0xFEFF forces Quote; other non-printing ones stay raw
      // between the back-quotes.
      if (r == 0xFEFF) return Quote(s);
      continue;
    }
    // A one-byte kRuneError means an invalid byte, and tab is the one control allowed. The
    // fallback quotes all of s, not just the rest.
    if (r == kRuneError || (r < ' ' && r != '\t') || r == '`' || r == 0x7F) return Quote(s);
  }
  return "`" + std::string(s) + "`";
}

// An empty list gives "[]".
std::string BackQuoteList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += BackQuote(words[i]);
  }
  return out + "]";
}

}  // namespace orvex::cli
