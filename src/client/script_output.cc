#include "client/script_output.h"

#include <cstring>
#include <tuple>
#include <utility>
#include <string>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "model/json.h"
#include "utils/utf8.h"

namespace orvex::client {
namespace {

// Where a string literal's text lies in the output, between its quotes.
struct Span {
  size_t begin = 0;
  size_t end = 0;
  bool escaped = false;  // holds a backslash escape
};

// The first byte at or after `from` that ends a run of plain ASCII string
// text: a quote, a backslash, a control character or a non-ASCII byte.
size_t SkipPlain(std::string_view text, size_t from) {
  const char* p = text.data();
  size_t i = from;
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1f);
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v));
    // The high bit of a byte marks non-ASCII text.
    const int mask = _mm_movemask_epi8(special) | _mm_movemask_epi8(v);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return i;
  }
  return i;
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
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r'))
      ++pos_;
    return pos_ == text_.size();
  }

  // A string literal with only escapes the fast path takes: every other
  // string is left to the general decoder.
  bool String(Span* span) {
    if (!Literal("\"")) return false;
    span->begin = pos_;
    while (true) {
      pos_ = SkipPlain(text_, pos_);
      if (pos_ == text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        span->end = pos_++;
        return true;
      }
      if (c >= 0x80) {
        // Multi-byte sequences consist of such bytes only: the run up to
        // the next ASCII byte must be whole UTF-8.
        size_t end = pos_;
        while (end < text_.size() && static_cast<unsigned char>(text_[end]) >= 0x80) ++end;
        if (!utils::ValidUtf8(text_.substr(pos_, end - pos_))) return false;
        pos_ = end;
        continue;
      }
      if (c != '\\' || !Escape()) return false;
      span->escaped = true;
    }
  }

 private:
  // One escape at its backslash.
  bool Escape() {
    if (text_.size() - pos_ < 2) return false;
    const char kind = text_[pos_ + 1];
    pos_ += 2;
    switch (kind) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    const long unit = Hex4(text_, pos_);
    if (unit < 0) return false;
    pos_ += 4;
    if (unit < 0xD800 || unit > 0xDFFF) return true;
    // Only a well-formed surrogate pair stays on this path; a lone half is
    // left to the general decoder, which replaces it.
    if (unit > 0xDBFF || !Literal("\\u")) return false;
    const long low = Hex4(text_, pos_);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    pos_ += 4;
    return true;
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
// positions. Escapes come every line or so, so this runs in one pass rather
// than as a search followed by a copy.
std::pair<size_t, size_t> CopyPlain(char* data, size_t read, size_t write, size_t end) {
#ifdef __SSE2__
  const __m128i backslash = _mm_set1_epi8('\\');
  while (read + 16 <= end) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + read));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash));
    if (mask != 0) {
      const size_t n = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      std::memmove(data + write, data + read, n);
      return {read + n, write + n};
    }
    // With write < read the store covers bytes of this block only, which
    // are loaded already.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + write), v);
    read += 16;
    write += 16;
  }
#endif
  while (read < end && data[read] != '\\') data[write++] = data[read++];
  return {read, write};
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
    const char kind = data[read + 1];
    read += 2;
    switch (kind) {
      case 'b': data[write++] = '\b'; break;
      case 'f': data[write++] = '\f'; break;
      case 'n': data[write++] = '\n'; break;
      case 'r': data[write++] = '\r'; break;
      case 't': data[write++] = '\t'; break;
      case 'u': {
        long cp = Hex4(text, read);
        read += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (Hex4(text, read + 2) - 0xDC00);
          read += 6;
        }
        write += PutUtf8(data + write, cp);
        break;
      }
      default: data[write++] = kind; break;  // " \ /
    }
  }
  return {data + span.begin, write - span.begin};
}

}  // namespace

std::optional<std::vector<DownloadedFile>> DecodeCompactFiles(
    const std::shared_ptr<utils::Buffer>& text) {
  // First the whole text is checked, so that it is still intact for the
  // general decoder when it is not in this form.
  Scanner scanner(text->view());
  std::vector<Span> spans;  // name, content, name, content, ...
  if (!scanner.Literal("[")) return std::nullopt;
  if (!scanner.Literal("]")) {
    do {
      Span name;
      Span content;
      if (!scanner.Literal("{\"name\":") || !scanner.String(&name) ||
          !scanner.Literal(",\"content\":") || !scanner.String(&content) || !scanner.Literal("}"))
        return std::nullopt;
      spans.push_back(name);
      spans.push_back(content);
    } while (scanner.Literal(","));
    if (!scanner.Literal("]")) return std::nullopt;
  }
  if (!scanner.AtEnd()) return std::nullopt;

  std::vector<DownloadedFile> files;
  files.reserve(spans.size() / 2);
  char* data = text->data();
  for (size_t i = 0; i < spans.size(); i += 2) {
    DownloadedFile& file = files.emplace_back();
    file.Name = std::string(Unescape(data, spans[i]));
    file.Content = utils::Bytes(text, Unescape(data, spans[i + 1]));
  }
  return files;
}

utils::Result<std::vector<DownloadedFile>> DecodeScriptOutput(
    const std::shared_ptr<utils::Buffer>& text) {
  if (auto files = DecodeCompactFiles(text)) return std::move(*files);
  return model::DecodeList<DownloadedFile>(text->view(), "DownloadedFile", kDownloadedFileFields);
}

}  // namespace orvex::client
