/*
 * Checks the JSON layer end to end: parsing with sanitizing, indented re-encoding and its number
 * form, the depth limit, the rules and error messages of record decoding, and compact record
 * encoding.
 */
#include "model/json.h"

#include <gtest/gtest.h>

#include "model/records.h"

namespace orvex::model {
namespace {

// A parse failure is reported as a test failure and yields an empty string, so the comparison
// fails too.
std::string Indented(std::string_view text) {
  auto value = ParseJson(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? EncodeIndented(*value) : std::string();
}

TEST(JsonTest, ReencodesLikeTheGenericPrinter) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {R"({"b":1,"a":[]})", "{\n  \"a\": [],\n  \"b\": 1\n}"},
      {"null", "null"},
      {R"({"k":1,"k":2})", "{\n  \"k\": 2\n}"},
      {R"({"B":0,"a":0,"\u00e9":0})", "{\n  \"B\": 0,\n  \"a\": 0,\n  \"\xC3\xA9\": 0\n}"},
      {"[[],{},[{}]]", "[\n  [],\n  {},\n  [\n    {}\n  ]\n]"},
      {R"("<a>&\u2028\u2029\b\f\u0001\u007f")", R"("\u003ca\u003e\u0026\u2028\u2029\b\f\u0001)"
                                                "\x7f\""},
      {"\"\xFF\xC3\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {R"("\ud800x\udc00\ud83d\ude00")", "\"\xEF\xBF\xBDx\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
      {"\"\xED\xA0\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Indented(c.in), c.out) << c.in;
  }
  // 1e21 switches to exponent form while 1e20 does not, and 12345678901234567890 loses its last
  // digits by passing through double.
  EXPECT_EQ(
      Indented(
          "[1e21,1e20,1e-7,0.000001,-0.0,1.5,12345678901234567890,100,123456789e-15,0.1,-2.5e-3]"),
      "[\n  1e+21,\n  100000000000000000000,\n  1e-7,\n  0.000001,\n  -0,\n  1.5,\n"
      "  12345678901234567000,\n  100,\n  1.23456789e-7,\n  0.1,\n  -0.0025\n]");
}

TEST(JsonTest, RefusesWhatIsNotOneJsonValue) {
  // Empty text, two values, a byte order mark, 1e400, a trailing comma, a raw control byte in a
  // string and a cut-off literal must all be refused.
  for (std::string_view text : {"", " ", "{} {}", "<html>", "{\"a\":", "\xEF\xBB\xBF{}", "1e400",
                                "[1,]", "\"\x01\"", "nul"}) {
    EXPECT_FALSE(ParseJson(text).has_value()) << text;
  }
  EXPECT_TRUE(ParseJson(" \t\r\n{}\n").has_value());
}

TEST(JsonTest, DepthIsCappedWithoutRecursion) {
  std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  auto value = ParseJson(ok);
  ASSERT_TRUE(value.has_value());
  // With D = 10000: 2D brackets, two newlines for each of the D-1 non-empty arrays, and
  // indentation of (2k-1)*2 spaces at depth k, which sums to 2(D-1)^2.
  EXPECT_EQ(EncodeIndented(*value).size(),
            ok.size() * 2 - 2 + (kMaxJsonDepth - 1) * (kMaxJsonDepth - 1) * 2);
  std::string deep = "[" + ok + "]";
  EXPECT_FALSE(ParseJson(deep).has_value());
  // Brackets inside strings do not count.
  EXPECT_TRUE(ParseJson("\"" + std::string(20000, '[') + "\"").has_value());
}

TEST(JsonTest, DecodesFunctionsByTheDecodingRules) {
  // Keys in other cases still match, the unknown object is ignored, a null field stays empty and
  // the null element becomes an empty record.
  auto list = DecodeFunctions(
      R"([{"ID":"1","SLUG":"a","Version":3,"created_at":-5,"verify_jwt":true,"unknown":{"x":[1]},
          "import_map_path":null},null])");
  ASSERT_TRUE(list.has_value()) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, "1");
  EXPECT_EQ((*list)[0].Slug, "a");
  EXPECT_EQ((*list)[0].Version, 3);
  EXPECT_EQ((*list)[0].CreatedAt, -5);
  EXPECT_TRUE((*list)[0].VerifyJWT);
  EXPECT_EQ((*list)[1].Slug, "");

  // The long s folds to s, so this key matches "slug".
  auto folded = DecodeFunctions("[{\"\xC5\xBFlug\":\"long s\"}]");
  ASSERT_TRUE(folded.has_value());
  EXPECT_EQ((*folded)[0].Slug, "long s");

  auto empty = DecodeFunctions("null");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  struct Bad {
    std::string_view body;
    std::string_view message;
  };
  // 1e2 parses as a float, so it is refused although its value fits, and it prints as 100.0.
  const Bad bad[] = {
      {R"([{"created_at":"1"}])",
       "json: cannot unmarshal string into field Function.created_at of type int64"},
      {R"([{"version":1.5}])",
       "json: cannot unmarshal number 1.5 into field Function.version of type int32"},
      {R"([{"version":1e2}])",
       "json: cannot unmarshal number 100.0 into field Function.version of type int32"},
      {R"([{"version":2147483648}])",
       "json: cannot unmarshal number 2147483648 into field Function.version of type int32"},
      {R"([{"updated_at":9223372036854775808}])",
       "json: cannot unmarshal number 9223372036854775808 into field Function.updated_at of type "
       "int64"},
      {R"([{"slug":5}])", "json: cannot unmarshal number into field Function.slug of type string"},
      {R"([{"verify_jwt":"true"}])",
       "json: cannot unmarshal string into field Function.verify_jwt of type bool"},
      {R"({"slug":"a"})", "json: cannot unmarshal object into a list of Function"},
      {R"([1])", "json: cannot unmarshal number into value of type Function"},
  };
  for (const Bad& b : bad) {
    auto decoded = DecodeFunctions(b.body);
    ASSERT_FALSE(decoded.has_value()) << b.body;
    EXPECT_EQ(decoded.error().message(), b.message);
  }
}

TEST(JsonTest, EncodesRecordsCompactlyInFieldOrder) {
  // The name needs the <, >, & and U+2028 escapes, and the keys come out in table order.
  DeployMetadata metadata{"index.ts", "a<b>&\"c\"\xE2\x80\xA8", true};
  EXPECT_EQ(
      EncodeRecord(metadata, kDeployMetadataFields),
      R"({"entrypoint_path":"index.ts","name":"a\u003cb\u003e\u0026\"c\"\u2028","verify_jwt":true})");
  EXPECT_EQ(EncodeStringList({"A", "\xFF"}), R"(["A","\ufffd"])");
  EXPECT_EQ(EncodeStringList({}), "[]");
}

}  // namespace
}  // namespace orvex::model
