/*
 * Reads peer JSON in two passes: Sanitize rewrites invalid UTF-8 and lone surrogate escapes and
 * checks nesting depth with a loop, then nlohmann::json parses the text, and its exceptions become
 * failed Results. Writing sends every string through AppendJsonString and every number through
 * FormatNumber. EncodeIndented walks containers with its own stack, so deep input never recurses.
 * DecodeField, NotA and KeyMatches back the record templates of the header and build messages that
 * name the record type and the field.
 */
#include "model/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace orvex::model {
namespace {

// Inserted as raw bytes rather than as an escape, because the byte it replaces sits directly in
// string text.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at the start of `text`
// (no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The bound check makes a sequence cut short by the end of the text return 0 instead of reading
  // past it.
  auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  // Needs a non-empty text; both callers pass a suffix that starts at a byte at or above 0x80.
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // Leads C0 and C1 could only encode code points below 0x80 (overlong), so two-byte leads start
  // at C2.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  // For example ED A0 80, a surrogate written directly as bytes, has valid continuations but is
  // refused by the surrogate check below.
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  // Lone continuation bytes (80 to BF) and the leads C0, C1 and F5 to FF all end here.
  return 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at `at`, or -1.
long EscapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int digit = HexValue(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Rewrites what the parser would refuse although a lenient reader accepts
// it (invalid UTF-8 and lone surrogate escapes in strings, both read as
// U+FFFD), and measures the nesting depth without recursing. Returns no
// text when `text` needs no change, so that a large clean body is not
// copied.
base::Result<std::optional<std::string>> Sanitize(std::string_view text) {
  // A byte order mark is refused, not skipped, with the message shown.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return base::Fail("invalid character '\\ufeff' looking for beginning of value");
  }
  // Stays empty until the first replacement, which is how the function tells clean input from
  // rewritten input.
  std::optional<std::string> out;
  std::size_t copied = 0;  // text before this offset is in `out` already
  // Appends the untouched text between `copied` and `at`, then the replacement, and moves `copied`
  // past the replaced bytes.
  auto replace = [&](std::size_t at, std::size_t length, std::string_view with) {
    if (!out) {
      out.emplace();
      // Each invalid byte turns into three bytes, so the result can outgrow the input; the reserve
      // adds a little room.
      out->reserve(text.size() + 16);
    }
    out->append(text.substr(copied, at - copied)).append(with);
    copied = at + length;
  };
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (!in_string) {
      if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        // The limit trips before the recursive parser sees the text: 10000 nested brackets pass
        // and 10001 fail.
        if (++depth > kMaxJsonDepth) return base::Fail("exceeded max depth");
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      }
      ++i;
    } else if (c == '"') {
      in_string = false;
      ++i;
    } else if (c == '\\') {
      long unit = EscapedUnit(text, i);
      if (unit >= 0xD800 && unit <= 0xDFFF) {
        long next = unit <= 0xDBFF ? EscapedUnit(text, i + 6) : -1;
        if (next >= 0xDC00 && next <= 0xDFFF) {
          i += 12;
        } else {
          // The replacement is an escape of the same six characters, so the parser decodes it to
          // U+FFFD.
          replace(i, 6, "\\ufffd");
          i += 6;
        }
      } else {
        i += 2;  // any other escape, with the character after the backslash
      }
    } else if (static_cast<unsigned char>(c) < 0x80) {
      ++i;
    } else if (std::size_t length = Utf8SequenceLength(text.substr(i)); length > 0) {
      i += length;
    } else {
      // Bytes are replaced one at a time, so ED A0 80 becomes three U+FFFD: ED fails the surrogate
      // check, and A0 and 80 are lone continuation bytes.
      replace(i, 1, kReplacement);
      ++i;
    }
  }
  // Adds the text after the last replacement.
  if (out) out->append(text.substr(std::min(copied, text.size())));
  return out;
}

std::string FormatNumber(double value) {
  // The shortest digits that read back to the same double, written in plain
  // decimal, or in exponent form for very small and very large magnitudes
  // with the exponent's leading zeros dropped (1e-7, not 1e-07).
  char buffer[64];
  // Scientific form with no precision gives the shortest digits that read back to the same double,
  // for example 0.0025 as "2.5e-03".
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "0";
  std::string_view scientific(buffer, end - buffer);
  double magnitude = std::fabs(value);
  std::size_t e = scientific.find('e');
  // Zero always takes the plain path, so -0.0 is written as "-0".
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    std::string text(scientific);
    std::size_t n = text.size();
    // Drops the leading zero of a negative two-digit exponent ("1e-07" becomes "1e-7"); positive
    // exponents such as "1e+21" and three-digit ones are left alone.
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0')
      text.erase(n - 2, 1);
    return text;
  }
  std::string text;
  std::string_view mantissa = scientific.substr(0, e);
  if (mantissa.starts_with('-')) {
    text.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // atoi reads "+02" as 2 and "-03" as -3.
  int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  int count = static_cast<int>(digits.size());
  if (exponent < 0) {
    // Negative exponent: "2.5e-03" gives digits "25", then "0.", two zeros and "25", which makes
    // "0.0025".
    text.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
  } else if (exponent >= count - 1) {
    // Every digit comes before the point: "1e+02" becomes "1" with two zeros, "100".
    text.append(digits).append(static_cast<std::size_t>(exponent - (count - 1)), '0');
  } else {
    // The point falls inside the digits: "1.5e+00" splits after one digit into "1.5".
    text.append(digits, 0, exponent + 1).append(".").append(digits, exponent + 1);
  }
  return text;
}

// Writes a value that has no children; containers only reach this when they are empty. Integers go
// through double, so 12345678901234567890 is written as 12345678901234567000.
void AppendScalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      out.append("null");
      break;
    case Json::value_t::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      break;
    case Json::value_t::string:
      AppendJsonString(out, value.get_ref<const std::string&>());
      break;
    case Json::value_t::number_integer:
      out.append(FormatNumber(static_cast<double>(value.get<std::int64_t>())));
      break;
    case Json::value_t::number_unsigned:
      out.append(FormatNumber(static_cast<double>(value.get<std::uint64_t>())));
      break;
    case Json::value_t::number_float:
      out.append(FormatNumber(value.get<double>()));
      break;
    case Json::value_t::object:
      out.append("{}");
      break;
    case Json::value_t::array:
      out.append("[]");
      break;
    // Any other type, such as binary or discarded values, is written as null.
    default:
      out.append("null");
      break;
  }
}

// The kind names used in unmarshal messages; all three number types, and any type not listed,
// report "number".
std::string_view KindOf(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::string:
      return "string";
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    default:
      return "number";
  }
}

}  // namespace

// When Sanitize changed nothing the original text is parsed directly, so a clean body is never
// copied.
base::Result<Json> ParseJson(std::string_view text) {
  auto clean = Sanitize(text);
  if (!clean) return base::Fail(clean.error());
  try {
    if (*clean) return Json::parse(**clean);
    return Json::parse(text);
  } catch (const Json::exception& error) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view message = error.what();
    // The tag is stripped only when the message starts with "[" and contains "] "; any other
    // message is kept whole.
    if (message.starts_with("[")) {
      std::size_t end = message.find("] ");
      if (end != std::string_view::npos) message.remove_prefix(end + 2);
    }
    return base::Fail(std::string(message));
  } catch (const std::bad_alloc&) {
    return base::Fail("out of memory");
  }
}

std::string EncodeIndented(const Json& root) {
  std::string out;
  // Scalars and empty containers are written on one line, with no newline.
  if (!root.is_structured() || root.empty()) {
    AppendScalar(out, root);
    return out;
  }
  // An explicit stack of open containers: nesting may be 10,000 deep.
  struct Frame {
    const Json* container;
    Json::object_t::const_iterator member;  // objects
    std::size_t index = 0;                  // arrays
    bool first = true;
  };
  // Writes the opening bracket and starts the frame at the first member or element.
  auto open = [&](std::vector<Frame>& stack, const Json& container) {
    Frame frame{&container, {}, 0, true};
    if (container.is_object()) frame.member = container.get_ref<const Json::object_t&>().begin();
    stack.push_back(frame);
    out.push_back(container.is_object() ? '{' : '[');
  };
  auto indent = [&](std::size_t depth) {
    out.push_back('\n');
    out.append(depth * 2, ' ');
  };
  std::vector<Frame> stack;
  open(stack, root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Json& container = *frame.container;
    const Json* child = nullptr;
    if (container.is_object()) {
      if (frame.member != container.get_ref<const Json::object_t&>().end()) {
        if (!frame.first) out.push_back(',');
        // The stack size equals the depth of the child being written, so members of the root are
        // indented two spaces.
        indent(stack.size());
        AppendJsonString(out, frame.member->first);
        out.append(": ");
        child = &frame.member->second;
        ++frame.member;
      }
    } else if (frame.index < container.size()) {
      if (!frame.first) out.push_back(',');
      indent(stack.size());
      child = &container[frame.index++];
    }
    // Once the container is used up it is popped before indenting, so its closing bracket lines up
    // with the line that opened it.
    if (child == nullptr) {
      bool object = container.is_object();
      stack.pop_back();
      indent(stack.size());
      out.push_back(object ? '}' : ']');
      continue;
    }
    // This must run before `open`, because push_back can reallocate the stack and leave `frame`
    // dangling.
    frame.first = false;
    // Empty containers are written inline as {} or [], through AppendScalar.
    if (child->is_structured() && !child->empty()) {
      open(stack, *child);
    } else {
      AppendScalar(out, *child);
    }
  }
  return out;
}

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out.append("\\u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    std::size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      out.append("\\ufffd");
      ++i;
    } else if (text.substr(i, length) == "\xE2\x80\xA8") {
      out.append("\\u2028");
      i += length;
    } else if (text.substr(i, length) == "\xE2\x80\xA9") {
      out.append("\\u2029");
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out.push_back('"');
}

// Each element goes through AppendJsonString; an empty list gives "[]".
std::string EncodeStringList(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendJsonString(out, texts[i]);
  }
  out.push_back(']');
  return out;
}

namespace internal {

// Walks field_key one character at a time and consumes 1, 2 or 3 bytes of json_key for each; only
// ASCII letters are lowercased. "\xC5\xBFlug" against "slug" consumes 2+1+1+1 = 5 bytes, the whole
// key, so it matches.
bool KeyMatches(std::string_view json_key, std::string_view field_key) {
  // Case folding as Unicode defines it: besides the ASCII pairs, the long s
  // (U+017F) folds to s and the Kelvin sign (U+212A) to k.
  std::size_t i = 0;
  for (char wanted : field_key) {
    auto lower = [](unsigned char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    };
    // The position is clamped because substr throws when it lies past the end of the key.
    std::string_view rest = json_key.substr(std::min(i, json_key.size()));
    unsigned char target = lower(static_cast<unsigned char>(wanted));
    if (!rest.empty() && lower(static_cast<unsigned char>(rest[0])) == target) {
      i += 1;
    } else if (target == 's' && rest.starts_with("\xC5\xBF")) {
      i += 2;
    } else if (target == 'k' && rest.starts_with("\xE2\x84\xAA")) {
      i += 3;
    } else {
      return false;
    }
  }
  // The whole JSON key must be consumed, so "slugs" does not match "slug".
  return i == json_key.size();
}

base::Error NotA(const Json& value, std::string_view what) {
  return base::Error("json: cannot unmarshal " + std::string(KindOf(value)) + " into " +
                     std::string(what));
}

// DecodeInto sets exactly one target. The checks run in the order text, flag, integer, and an
// integer goes to *i64 whenever i32 is null.
base::Result<void> DecodeField(Json& value, std::string_view type_name, std::string_view key,
                               std::string* text, bool* flag, std::int32_t* i32,
                               std::int64_t* i64) {
  // A null leaves the target untouched, so the field keeps its value-initialized ""/0/false.
  if (value.is_null()) return {};
  std::string field = std::string(type_name) + "." + std::string(key);
  if (text != nullptr) {
    if (!value.is_string()) return base::Fail(NotA(value, "field " + field + " of type string"));
    *text = std::move(value.get_ref<std::string&>());
    return {};
  }
  if (flag != nullptr) {
    if (!value.is_boolean()) return base::Fail(NotA(value, "field " + field + " of type bool"));
    *flag = value.get<bool>();
    return {};
  }
  std::string_view width = i32 != nullptr ? "int32" : "int64";
  std::int64_t low = i32 != nullptr ? std::numeric_limits<std::int32_t>::min()
                                    : std::numeric_limits<std::int64_t>::min();
  std::int64_t high = i32 != nullptr ? std::numeric_limits<std::int32_t>::max()
                                     : std::numeric_limits<std::int64_t>::max();
  // Numbers show their text as dump() gives it ("number 1.5"); other kinds are named only
  // ("string").
  auto refuse = [&] {
    std::string message = "json: cannot unmarshal ";
    message.append(KindOf(value));
    if (value.is_number()) message.append(" ").append(value.dump());
    message.append(" into field ").append(field).append(" of type ").append(width);
    return base::Fail(base::Error(std::move(message)));
  };
  std::int64_t number = 0;
  // nlohmann counts unsigned numbers as integers too, hence the second test. The parser stores
  // negative integers as signed, so -5 comes here, while 3 is stored as unsigned and takes the
  // next branch.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    number = value.get<std::int64_t>();
  } else if (value.is_number_unsigned() &&
             value.get<std::uint64_t>() <= static_cast<std::uint64_t>(high)) {
    number = static_cast<std::int64_t>(value.get<std::uint64_t>());
  } else {
    // Strings, fractions, exponents and integers beyond 64 bits.
    return refuse();
  }
  // Catches signed values below an int32 field's minimum, such as -2147483649.
  if (number < low || number > high) return refuse();
  if (i32 != nullptr) {
    *i32 = static_cast<std::int32_t>(number);
  } else {
    *i64 = number;
  }
  return {};
}

}  // namespace internal
}  // namespace orvex::model
