#include "client/script_output.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/utf8.h"
#include "model/json.h"

namespace orvex::client {
namespace {

// Where a string literal's text lies in the output, between its quotes.
struct Span {
  size_t begin = 0;
  size_t end = 0;
  bool escaped = false;  // holds a backslash escape
};

// Where the strings of a text in the form the script writes lie: what its
// decoding needs once the text is checked.
using Strings = std::vector<Span>;  // name, content, name, content, ...

// The scan goes by blocks of 64 bytes, one bit per byte in each mask.
constexpr size_t kBlock = 64;

#ifdef __SSE2__
__m128i Equal(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

// The bytes within [low, low + span], unsigned.
__m128i Within(__m128i v, unsigned char low, unsigned char span) {
  const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(low)));
  return _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(static_cast<char>(span))), shifted);
}

// How many of the 64 bytes at `p` are string text that the general rules
// accept, ending no string, with only the escapes \" \n \r \t and ASCII
// or two-byte characters: nearly every block of a source file. That is 64,
// or 63 when the last byte begins an escape or a character that goes on in
// the next block, or 0 when the block has anything else; such a block is
// left to the character-by-character scan. It is decided without a branch
// per character, so that escapes on every line cost no mispredictions. The
// byte before `p` must not be a backslash (it belongs to the same text and
// is looked at as the predecessor of the first). Sets *escaped when the
// block has a backslash.
size_t PlainBlock(const char* p, bool* escaped) {
  // A last byte that begins an escape or a two-byte character passes the
  // checks below on its own; it is left for the next block, which checks
  // what follows it.
  const auto last = static_cast<unsigned char>(p[kBlock - 1]);
  const size_t taken = last == '\\' || (last >= 0xc2 && last <= 0xdf) ? kBlock - 1 : kBlock;
  __m128i bad = _mm_setzero_si128();
  __m128i backslashes = _mm_setzero_si128();
  for (size_t k = 0; k < kBlock; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k - 1));
    const __m128i backslash = Equal(v, '\\');
    const __m128i escaped_here = Equal(before, '\\');
    const __m128i kind = _mm_or_si128(_mm_or_si128(Equal(v, '"'), Equal(v, 'n')),
                                      _mm_or_si128(Equal(v, 'r'), Equal(v, 't')));
    const __m128i continuation = Within(v, 0x80, 0xbf - 0x80);
    const __m128i character = _mm_or_si128(Within(v, 0xc2, 0xdf - 0xc2), continuation);
    __m128i wrong = Within(v, 0x00, 0x1f);                                       // control
    wrong = _mm_or_si128(wrong, _mm_and_si128(backslash, escaped_here));         // a double one
    wrong = _mm_or_si128(wrong, _mm_andnot_si128(kind, escaped_here));           // another kind
    wrong = _mm_or_si128(wrong, _mm_andnot_si128(escaped_here, Equal(v, '"')));  // the end
    wrong = _mm_or_si128(wrong, _mm_xor_si128(continuation, Within(before, 0xc2, 0xdf - 0xc2)));
    wrong =
        _mm_or_si128(wrong, _mm_andnot_si128(character, _mm_cmplt_epi8(v, _mm_setzero_si128())));
    bad = _mm_or_si128(bad, wrong);
    backslashes = _mm_or_si128(backslashes, backslash);
  }
  if (_mm_movemask_epi8(bad) != 0) return 0;
  *escaped = *escaped || _mm_movemask_epi8(backslashes) != 0;
  return taken;
}
#endif

// Where the bytes that interrupt plain ASCII string text lie in a block:
// bit i is set when byte i is a quote, a backslash, a control character or
// a non-ASCII byte.
uint64_t BlockEvents(const char* p) {
  uint64_t events = 0;
  for (size_t k = 0; k < kBlock; ++k) {
    const auto c = static_cast<unsigned char>(p[k]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) events |= uint64_t{1} << k;
  }
  return events;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `at`, or -1.
long Hex4(std::string_view text, size_t at) {
  if (text.size() - at < 4) return -1;
  long value = 0;
  for (size_t i = 0; i < 4; ++i) {
    const int digit = HexDigit(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Checks the compact form without changing anything; records every string.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool Literal(std::string_view literal) {
    if (text_.substr(pos_).substr(0, literal.size()) != literal) return false;
    pos_ += literal.size();
    return true;
  }

  bool AtEnd() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
    return pos_ == text_.size();
  }

  // A string literal with only escapes the fast path takes: every other
  // string is left to the general decoder.
  bool String(Span* span) {
    if (!Literal("\"")) return false;
    span->begin = pos_;
    for (size_t at = pos_; at < text_.size();) {
      // The last block is copied out and padded with plain bytes.
      const size_t length = std::min(kBlock, text_.size() - at);
      char tail[kBlock];
      const char* block = text_.data() + at;
      if (length < kBlock) {
        std::memset(tail, 'x', kBlock);
        std::memcpy(tail, block, length);
        block = tail;
      }
#ifdef __SSE2__
      if (length == kBlock && text_[at - 1] != '\\') {
        if (const size_t taken = PlainBlock(block, &span->escaped)) {
          at += taken;
          continue;
        }
      }
#endif
      size_t next = at + length;
      for (uint64_t events = BlockEvents(block); events != 0;) {
        const size_t i = at + static_cast<size_t>(__builtin_ctzll(events));
        const auto c = static_cast<unsigned char>(text_[i]);
        size_t after = 0;
        if (c == '"') {
          span->end = i;
          pos_ = i + 1;
          return true;
        }
        if (c == '\\') {
          after = Escape(i);
          span->escaped = true;
        } else if (c >= 0x80) {
          char32_t rune;
          const size_t n = base::DecodeRune(text_.substr(i), rune);
          after = n == 0 ? 0 : i + n;
        }
        if (after == 0) return false;  // a control character, or malformed
        if (after >= next) {
          next = after;  // it reaches into the next block: go on from its end
          break;
        }
        events &= ~uint64_t{0} << (after - at);
      }
      at = next;
    }
    return false;
  }

 private:
  // The end of the well-formed escape whose backslash is at `at`, or 0.
  size_t Escape(size_t at) const {
    if (text_.size() - at < 2) return 0;
    switch (text_[at + 1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return at + 2;
      case 'u':
        break;
      default:
        return 0;
    }
    const long unit = Hex4(text_, at + 2);
    if (unit < 0) return 0;
    if (unit < 0xD800 || unit > 0xDFFF) return at + 6;
    // Only a well-formed surrogate pair stays on this path; a lone half is
    // left to the general decoder, which replaces it.
    if (unit > 0xDBFF || text_.substr(at + 6, 2) != "\\u") return 0;
    const long low = Hex4(text_, at + 8);
    if (low < 0xDC00 || low > 0xDFFF) return 0;
    return at + 12;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

size_t PutUtf8(char* out, long cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Moves the text from `read` up to the next backslash (or `end`) down to
// `write`, which is never after `read`; returns the new read and write
// positions. It goes 16 bytes at a time, moving each block up to its first
// backslash, if any.
std::pair<size_t, size_t> CopyPlain(char* data, size_t read, size_t write, size_t end) {
#ifdef __SSE2__
  while (read + 16 <= end) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + read));
    const int mask = _mm_movemask_epi8(Equal(v, '\\'));
    const size_t n =
        mask == 0 ? 16 : static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    std::memmove(data + write, data + read, n);
    read += n;
    write += n;
    if (mask != 0) return {read, write};
  }
#endif
  while (read < end && data[read] != '\\') data[write++] = data[read++];
  return {read, write};
}

// What each escape other than \u stands for, by the letter after the
// backslash.
constexpr auto kSimpleEscapes = [] {
  std::array<char, 256> table{};
  for (char c : {'"', '\\', '/'}) table[static_cast<unsigned char>(c)] = c;
  table['b'] = '\b';
  table['f'] = '\f';
  table['n'] = '\n';
  table['r'] = '\r';
  table['t'] = '\t';
  return table;
}();

// Decodes the escape whose backslash is at `at` into `data + *write`;
// returns where the text goes on after it.
size_t DecodeEscape(char* data, std::string_view text, size_t at, size_t* write) {
  const char kind = data[at + 1];
  if (kind != 'u') {
    data[(*write)++] = kSimpleEscapes[static_cast<unsigned char>(kind)];
    return at + 2;
  }
  long cp = Hex4(text, at + 2);
  size_t after = at + 6;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    cp = 0x10000 + ((cp - 0xD800) << 10) + (Hex4(text, at + 8) - 0xDC00);
    after = at + 12;
  }
  *write += PutUtf8(data + *write, cp);
  return after;
}

// Unescapes a checked string in place; its text is never longer decoded
// than escaped. Returns the decoded text.
std::string_view Unescape(char* data, const Span& span) {
  if (!span.escaped) return {data + span.begin, span.end - span.begin};
  const std::string_view text(data, span.end);
  size_t read = span.begin;
  size_t write = span.begin;
  while (read < span.end) {
    std::tie(read, write) = CopyPlain(data, read, write, span.end);
    if (read == span.end) break;
    read = DecodeEscape(data, text, read, &write);
  }
  return {data + span.begin, write - span.begin};
}

// Checks the compact form without changing anything; where its strings lie.
std::optional<Strings> CheckCompactForm(std::string_view text) {
  Scanner scanner(text);
  Strings strings;
  if (!scanner.Literal("[")) return std::nullopt;
  if (!scanner.Literal("]")) {
    do {
      Span name;
      Span content;
      if (!scanner.Literal("{\"name\":") || !scanner.String(&name) ||
          !scanner.Literal(",\"content\":") || !scanner.String(&content) || !scanner.Literal("}"))
        return std::nullopt;
      strings.push_back(name);
      strings.push_back(content);
    } while (scanner.Literal(","));
    if (!scanner.Literal("]")) return std::nullopt;
  }
  if (!scanner.AtEnd()) return std::nullopt;
  return strings;
}

}  // namespace

std::optional<std::vector<DownloadedFile>> DecodeCompactFiles(
    const std::shared_ptr<base::Buffer>& text) {
  // First the whole text is checked, so that it is still intact for the
  // general decoder when it is not in this form.
  auto strings = CheckCompactForm(text->view());
  if (!strings) return std::nullopt;
  std::vector<DownloadedFile> files;
  files.reserve(strings->size() / 2);
  char* data = text->data();
  for (size_t i = 0; i < strings->size(); i += 2) {
    DownloadedFile& file = files.emplace_back();
    file.Name = std::string(Unescape(data, (*strings)[i]));
    file.Content = base::Bytes(text, Unescape(data, (*strings)[i + 1]));
  }
  return files;
}

base::Result<std::vector<DownloadedFile>> DecodeScriptOutput(
    const std::shared_ptr<base::Buffer>& text) {
  if (auto files = DecodeCompactFiles(text)) return std::move(*files);
  return model::DecodeList<DownloadedFile>(text->view(), "DownloadedFile", kDownloadedFileFields);
}

}  // namespace orvex::client
