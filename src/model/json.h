// JSON as the program reads and writes it.
//
// Reading: ParseJson turns peer text into a generic value. Invalid UTF-8
// inside strings and lone UTF-16 surrogate escapes become U+FFFD; a text
// nested deeper than kMaxJsonDepth, or with a byte order mark, is not JSON.
// Nothing here recurses on the depth of peer data.
//
// Records: a record type lists its fields once, as a table of JsonField
// (key, member pointer), and the same table serves decoding and encoding:
//
//   struct Secret { std::string Name; std::string Value; };
//   inline const model::JsonField<Secret> kSecretFields[] = {
//       {"name", &Secret::Name}, {"value", &Secret::Value}};
//   auto secrets = model::DecodeList<Secret>(body, "Secret", kSecretFields);
//   std::string json = model::EncodeList<Secret>(secrets, kSecretFields);
//
// Decoding rules: object keys match the field keys without regard to ASCII
// case; unknown keys are ignored; an absent key or a null leaves the field
// empty (""/0/false); a top-level null where a list is expected is an empty
// list, a null element an empty record; a value of the wrong JSON type, a
// fraction or exponent in an integer field, or an integer out of the
// field's range fails the whole decode with a message naming the field.
//
// Writing: compact, keys in table order, and the escapes a browser-safe
// encoder uses: <, >, & as \u003c, \u003e, \u0026; U+2028 and U+2029 as
// \u2028 and \u2029; invalid UTF-8 as \ufffd.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

namespace orvex::model {

using Json = nlohmann::json;

inline constexpr int kMaxJsonDepth = 10000;

// One whole JSON text (surrounding white space allowed). The error carries
// the parser's message.
base::Result<Json> ParseJson(std::string_view text);

// `value` re-encoded with two-space indentation, object members in
// ascending byte order of their keys, numbers as doubles in their shortest
// round-trip form (exponent form below 1e-6 and from 1e21 on: 1e-7, 1e+21).
std::string EncodeIndented(const Json& value);

// Appends `text` as a JSON string literal with the escapes described above.
void AppendJsonString(std::string& out, std::string_view text);

// A JSON array of strings, compact.
std::string EncodeStringList(const std::vector<std::string>& texts);

template <class T>
struct JsonField {
  std::string_view key;
  std::variant<std::string T::*, base::Bytes T::*, bool T::*, std::int32_t T::*, std::int64_t T::*>
      member;
};

namespace internal {

// Fills one field from `value`, moving a string out of it; the error names
// `type_name`.`key`.
base::Result<void> DecodeField(Json& value, std::string_view type_name, std::string_view key,
                               std::string* text, bool* flag, std::int32_t* i32, std::int64_t* i64);
base::Error NotA(const Json& value, std::string_view what);
bool KeyMatches(std::string_view json_key, std::string_view field_key);

// One record from a JSON object (or null), taking its strings out of `value`.
template <class T>
base::Result<T> DecodeInto(Json& value, std::string_view type_name,
                           std::span<const JsonField<std::type_identity_t<T>>> fields) {
  T record{};
  if (value.is_null()) return record;
  if (!value.is_object()) {
    return base::Fail(NotA(value, "value of type " + std::string(type_name)));
  }
  for (auto& [key, member_value] : value.get_ref<Json::object_t&>()) {
    for (const JsonField<T>& field : fields) {
      if (!KeyMatches(key, field.key)) continue;
      std::string* text = nullptr;
      bool* flag = nullptr;
      std::int32_t* i32 = nullptr;
      std::int64_t* i64 = nullptr;
      base::Bytes* bytes = nullptr;
      std::string bytes_text;
      std::visit(
          [&](auto member) {
            auto* target = &(record.*member);
            using Target = std::remove_pointer_t<decltype(target)>;
            if constexpr (std::is_same_v<Target, std::string>) {
              text = target;
            } else if constexpr (std::is_same_v<Target, base::Bytes>) {
              text = &bytes_text;
              bytes = target;
            } else if constexpr (std::is_same_v<Target, bool>) {
              flag = target;
            } else if constexpr (std::is_same_v<Target, std::int32_t>) {
              i32 = target;
            } else {
              i64 = target;
            }
          },
          field.member);
      auto filled = DecodeField(member_value, type_name, field.key, text, flag, i32, i64);
      if (!filled) return base::Fail(filled.error());
      if (bytes != nullptr) *bytes = std::move(bytes_text);
      break;
    }
  }
  return record;
}

}  // namespace internal

// One record from a JSON text holding an object (or null).
template <class T>
base::Result<T> DecodeRecord(std::string_view text, std::string_view type_name,
                             std::span<const JsonField<std::type_identity_t<T>>> fields) {
  auto value = ParseJson(text);
  if (!value) return base::Fail(value.error());
  return internal::DecodeInto<T>(*value, type_name, fields);
}

// A JSON array of records; null is an empty list.
template <class T>
base::Result<std::vector<T>> DecodeList(
    std::string_view text, std::string_view type_name,
    std::span<const JsonField<std::type_identity_t<T>>> fields) {
  auto value = ParseJson(text);
  if (!value) return base::Fail(value.error());
  std::vector<T> records;
  if (value->is_null()) return records;
  if (!value->is_array())
    return base::Fail(internal::NotA(*value, "a list of " + std::string(type_name)));
  records.reserve(value->size());
  for (Json& element : *value) {
    auto record = internal::DecodeInto<T>(element, type_name, fields);
    if (!record) return base::Fail(record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

// A record as one compact JSON object, keys in table order.
template <class T>
void AppendRecord(std::string& out, const T& record,
                  std::span<const JsonField<std::type_identity_t<T>>> fields) {
  out.push_back('{');
  bool first = true;
  for (const JsonField<T>& field : fields) {
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(out, field.key);
    out.push_back(':');
    std::visit(
        [&](auto member) {
          const auto& value = record.*member;
          using Value = std::remove_cvref_t<decltype(value)>;
          if constexpr (std::is_same_v<Value, std::string>)
            AppendJsonString(out, value);
          else if constexpr (std::is_same_v<Value, base::Bytes>)
            AppendJsonString(out, value.view());
          else if constexpr (std::is_same_v<Value, bool>)
            out.append(value ? "true" : "false");
          else
            out.append(std::to_string(value));
        },
        field.member);
  }
  out.push_back('}');
}

template <class T>
std::string EncodeRecord(const T& record,
                         std::span<const JsonField<std::type_identity_t<T>>> fields) {
  std::string out;
  AppendRecord(out, record, fields);
  return out;
}

template <class T>
std::string EncodeList(const std::vector<T>& records,
                       std::span<const JsonField<std::type_identity_t<T>>> fields) {
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendRecord(out, records[i], fields);
  }
  out.push_back(']');
  return out;
}

}  // namespace orvex::model
