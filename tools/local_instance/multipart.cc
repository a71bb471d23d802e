/*
 * Parses a multipart/form-data body into FormParts. MultipartBoundary pulls the boundary out of
 * the Content-Type with ParseHeaderValue. ParseMultipart then finds the first delimiter and, for
 * each part, hands its header section to ParsePartHeaders and copies the data up to the next CRLF
 * plus delimiter. It then asks AfterDelimiter whether the body ends or another part follows. Any
 * malformed piece fails the whole parse, and each part owns a copy of its data, so the result
 * outlives the body.
 */
#include "local_instance/multipart.h"

#include <algorithm>
#include <cctype>

namespace orvex::instance {
namespace {

// Bounds a single part's header section, measured up to its blank line.
constexpr size_t kMaxHeaderBytes = 16 * 1024;

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Only spaces and tabs are trimmed; a stray CR or LF stays in the text.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Splits "type; a=b; c=\"d\"" into the lower-case type and its parameters
// (lower-case names; quoted values unescaped). Fails on an unterminated
// quote.
struct HeaderValue {
  std::string type;
  std::vector<std::pair<std::string, std::string>> params;
  // The first parameter with that name wins; the pointer stays valid only while this HeaderValue
  // lives.
  const std::string* Param(std::string_view name) const {
    for (const auto& [k, v] : params)
      if (k == name) return &v;
    return nullptr;
  }
};

// Example: form-data; name="a\"b"; filename=x.ts gives type "form-data" with name = a"b and
// filename = x.ts. Parameter names are lower-cased; values keep their case.
base::Result<HeaderValue> ParseHeaderValue(std::string_view text) {
  HeaderValue out;
  size_t semi = text.find(';');
  out.type = Lower(Trim(text.substr(0, semi)));
  size_t i = semi == std::string_view::npos ? text.size() : semi + 1;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ';')) ++i;
    if (i >= text.size()) break;
    size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) return base::Fail("malformed header parameter");
    std::string name = Lower(Trim(text.substr(i, eq - i)));
    i = eq + 1;
    std::string value;
    if (i < text.size() && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char c = text[i++];
        // A backslash takes the next byte literally. A backslash as the last byte is kept as plain
        // text, and the missing closing quote then fails.
        if (c == '\\' && i < text.size()) {
          value.push_back(text[i++]);
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          value.push_back(c);
        }
      }
      if (!closed) return base::Fail("unterminated quoted header parameter");
    } else {
      // An unquoted value runs to the next ";" and is trimmed.
      size_t end = text.find(';', i);
      if (end == std::string_view::npos) end = text.size();
      value = std::string(Trim(text.substr(i, end - i)));
      i = end;
    }
    out.params.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

// Parses the header section of one part into `part`.
base::Result<void> ParsePartHeaders(std::string_view headers, FormPart& part) {
  bool have_disposition = false;
  while (!headers.empty()) {
    size_t end = headers.find("\r\n");
    std::string_view line = headers.substr(0, end);
    // A last line without CRLF is still read; end + 2 steps over the CRLF.
    headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + 2);
    size_t colon = line.find(':');
    // A colon at position 0 would leave an empty header name.
    if (colon == std::string_view::npos || colon == 0)
      return base::Fail("malformed part header line");
    std::string name = Lower(Trim(line.substr(0, colon)));
    std::string_view value = Trim(line.substr(colon + 1));
    // A repeated Content-Disposition overwrites the name set by an earlier one.
    if (name == "content-disposition") {
      auto parsed = ParseHeaderValue(value);
      if (!parsed) return base::Fail(parsed.error());
      if (parsed->type != "form-data") return base::Fail("part is not form-data");
      const std::string* field = parsed->Param("name");
      if (field == nullptr) return base::Fail("part without a name");
      part.name = *field;
      if (const std::string* filename = parsed->Param("filename")) part.filename = *filename;
      have_disposition = true;
    } else if (name == "content-type") {
      part.content_type = std::string(value);
    }
  }
  if (!have_disposition) return base::Fail("part without Content-Disposition");
  return {};
}

// After a delimiter: "--" ends the body; otherwise optional blanks and CRLF
// start the next part. Returns true at the end, advances `rest`.
base::Result<bool> AfterDelimiter(std::string_view& rest) {
  // "--" right after the boundary closes the body; whatever follows is epilogue and is not read.
  if (rest.starts_with("--")) return true;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (!rest.starts_with("\r\n")) return base::Fail("malformed multipart delimiter line");
  rest.remove_prefix(2);
  return false;
}

}  // namespace

base::Result<std::string> MultipartBoundary(std::string_view content_type) {
  auto parsed = ParseHeaderValue(content_type);
  if (!parsed || parsed->type != "multipart/form-data")
    return base::Fail("Content-Type must be multipart/form-data");
  const std::string* boundary = parsed->Param("boundary");
  // A boundary must have 1 to 70 characters, the range RFC 2046 sets.
  if (boundary == nullptr || boundary->empty() || boundary->size() > 70)
    return base::Fail("multipart/form-data Content-Type without a valid boundary");
  return *boundary;
}

base::Result<std::vector<FormPart>> ParseMultipart(std::string_view body, std::string_view boundary,
                                                   size_t max_parts) {
  const std::string dash = "--" + std::string(boundary);
  const std::string delimiter = "\r\n" + dash;

  // The first delimiter opens the body, or follows a preamble and CRLF.
  std::string_view rest;
  // The search for a later delimiter includes its leading CRLF, so a preamble is skipped only when
  // it ends in CRLF.
  if (body.starts_with(dash)) {
    rest = body.substr(dash.size());
  } else {
    size_t first = body.find(delimiter);
    if (first == std::string_view::npos) return base::Fail("multipart body without a boundary");
    rest = body.substr(first + delimiter.size());
  }
  auto done = AfterDelimiter(rest);
  if (!done) return base::Fail(done.error());

  std::vector<FormPart> parts;
  while (!*done) {
    // Checked before each new part, so exactly max_parts parts still pass.
    if (parts.size() == max_parts) return base::Fail("too many multipart parts");
    FormPart part;
    size_t headers_end;
    // An empty header section then reaches ParsePartHeaders, which refuses it for lacking a
    // Content-Disposition.
    if (rest.starts_with("\r\n")) {
      headers_end = 0;  // a part with no headers at all
    } else {
      headers_end = rest.find("\r\n\r\n");
      if (headers_end == std::string_view::npos || headers_end > kMaxHeaderBytes)
        return base::Fail("malformed or oversized part headers");
    }
    if (auto ok = ParsePartHeaders(rest.substr(0, headers_end), part); !ok)
      return base::Fail(ok.error());
    // Skips the blank line: only its CRLF when there are no headers, otherwise the headers plus
    // CRLF CRLF.
    rest.remove_prefix(headers_end == 0 ? 2 : headers_end + 4);

    // The CRLF before the boundary belongs to the delimiter, not the data, so data may hold CRLF
    // and near-boundaries like "--b0und" untouched.
    size_t end = rest.find(delimiter);
    if (end == std::string_view::npos)
      return base::Fail("multipart body without its closing boundary");
    part.data = std::string(rest.substr(0, end));
    rest.remove_prefix(end + delimiter.size());
    parts.push_back(std::move(part));
    done = AfterDelimiter(rest);
    if (!done) return base::Fail(done.error());
  }
  return parts;
}

}  // namespace orvex::instance
