#include "client/script_output.h"

#include <string>

#include "model/json.h"
#include "utils/utf8.h"

namespace orvex::client {
namespace {

class CompactReader {
 public:
  explicit CompactReader(std::string_view text) : text_(text) {}

  bool Literal(std::string_view literal) {
    if (!text_.substr(pos_).starts_with(literal)) return false;
    pos_ += literal.size();
    return true;
  }

  bool AtEnd() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r'))
      ++pos_;
    return pos_ == text_.size();
  }

  // A string literal, appended to `out`.
  bool String(std::string& out) {
    if (!Literal("\"")) return false;
    while (true) {
      const size_t start = pos_;
      unsigned char high_bits = 0;
      while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        high_bits |= c;
        ++pos_;
      }
      std::string_view raw = text_.substr(start, pos_ - start);
      if ((high_bits & 0x80) && !utils::ValidUtf8(raw)) return false;
      out.append(raw);
      if (pos_ == text_.size()) return false;
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\' || !Escape(out)) return false;
    }
  }

 private:
  // One escape after its backslash.
  bool Escape(std::string& out) {
    if (pos_ == text_.size()) return false;
    switch (text_[pos_++]) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    long unit = Hex4();
    if (unit < 0xD800 || unit > 0xDFFF) return unit >= 0 && AppendUtf8(out, unit);
    // Only a well-formed surrogate pair stays on this path; a lone half is
    // left to the general decoder, which replaces it.
    if (unit > 0xDBFF || !Literal("\\u")) return false;
    long low = Hex4();
    if (low < 0xDC00 || low > 0xDFFF) return false;
    return AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
  }

  long Hex4() {
    if (text_.size() - pos_ < 4) return -1;
    long value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      int digit = c >= '0' && c <= '9' ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  static bool AppendUtf8(std::string& out, long cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<std::vector<DownloadedFile>> DecodeCompactFiles(std::string_view text) {
  CompactReader reader(text);
  std::vector<DownloadedFile> files;
  if (!reader.Literal("[")) return std::nullopt;
  if (!reader.Literal("]")) {
    do {
      DownloadedFile& file = files.emplace_back();
      std::string content;
      if (!reader.Literal("{\"name\":") || !reader.String(file.Name) || !reader.Literal(",\"content\":") ||
          !reader.String(content) || !reader.Literal("}"))
        return std::nullopt;
      file.Content = std::move(content);
    } while (reader.Literal(","));
    if (!reader.Literal("]")) return std::nullopt;
  }
  if (!reader.AtEnd()) return std::nullopt;
  return files;
}

utils::Result<std::vector<DownloadedFile>> DecodeScriptOutput(std::string_view text) {
  if (auto files = DecodeCompactFiles(text)) return std::move(*files);
  return model::DecodeList<DownloadedFile>(text, "DownloadedFile", kDownloadedFileFields);
}

}  // namespace orvex::client
