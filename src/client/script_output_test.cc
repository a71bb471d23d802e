#include "client/script_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/json.h"

namespace orvex::client {
namespace {

std::string Show(const utils::Result<std::vector<DownloadedFile>>& result) {
  if (!result) return "error: " + result.error().message();
  std::string text;
  for (const auto& file : *result) text += "[" + file.Name + "|" + std::string(file.Content.view()) + "]";
  return text;
}

// The one-pass reader must take the script's own form and give exactly what
// the general decoder gives; everything else it leaves to that decoder.
TEST(ScriptOutputTest, ReadsTheScriptsFormLikeTheGeneralDecoder) {
  struct Case {
    std::string text;
    bool compact;  // read by the one-pass reader
  };
  const Case cases[] = {
      {"[]\n", true},
      {"[{\"name\":\"/src/index.ts\",\"content\":\"export {};\\n\"}]\n", true},
      {"[{\"name\":\"a\",\"content\":\"q\\\"b\\\\s\\/\\b\\f\\n\\r\\t\\u0000\\u00e9\\u4e16\"},"
       "{\"name\":\"b\",\"content\":\"\"}]",
       true},
      {"[{\"name\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\",\"content\":\"\\ud83d\\ude00 \\uD83D\\uDE00\"}]", true},
      {"[{\"name\":\"lone\",\"content\":\"\\ud83d x \\ude00\"}]", false},
      {"[{\"name\":\"bad utf-8 \xff\xc3\",\"content\":\"\xed\xa0\x80\"}]", false},
      {"[{\"content\":\"x\",\"name\":\"swapped\"}]", false},
      {"[{\"NAME\":\"upper\",\"Content\":\"x\",\"extra\":1}]", false},
      {"[ {\"name\":\"spaced\",\"content\":\"x\"} ]", false},
      {"[{\"name\":null,\"content\":\"x\"},null]", false},
      {"null", false},
      {"", false},
      {"[{\"name\":\"a\",\"content\":\"x\"}] trailing", false},
      {"[{\"name\":\"a\",\"content\":\"raw\ttab\"}]", false},
      {"[{\"name\":\"a\",\"content\":1}]", false},
      {"[{\"name\":\"a\",\"content\":\"\\x\"}]", false},
      {"[{\"name\":\"a\",\"content\":\"cut", false},
  };
  for (const Case& c : cases) {
    auto general = model::DecodeList<DownloadedFile>(c.text, "DownloadedFile", kDownloadedFileFields);
    EXPECT_EQ(DecodeCompactFiles(c.text).has_value(), c.compact) << c.text;
    EXPECT_EQ(Show(DecodeScriptOutput(c.text)), Show(general)) << c.text;
  }
}

}  // namespace
}  // namespace orvex::client
