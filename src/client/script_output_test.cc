#include "client/script_output.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/json.h"

namespace orvex::client {
namespace {

std::string Show(const base::Result<std::vector<DownloadedFile>>& result) {
  if (!result) return "error: " + result.error().message();
  std::string text;
  for (const auto& file : *result)
    text += "[" + file.Name + "|" + std::string(file.Content.view()) + "]";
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
      {"[{\"name\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\",\"content\":\"\\ud83d\\ude00 "
       "\\uD83D\\uDE00\"}]",
       true},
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
      // Long enough for the wide scan, with what it must stop at late in it.
      {"[{\"name\":\"/src/a.ts\",\"content\":\"export const greeting = 'hello';\\nexport const "
       "caf\xc3\xa9 = "
       "'\xe2\x82\xac\xf0\x9f\x98\x80';\\n\\t// \\\"quoted\\\" and \\\\ back\\u00e9\\/\"},"
       "{\"name\":\"b\",\"content\":\"0123456789abcdef0123456789abcdef\"}]\n",
       true},
      {"[{\"name\":\"a\",\"content\":\"0123456789abcdef0123456789abcdef\xc3(\"}]", false},
      {"[{\"name\":\"a\",\"content\":\"0123456789abcdef0123456789abcdef\x7f\x01\"}]", false},
      // A string that ends right after an escaped backslash at the end of a
      // wide block, followed by text that is no JSON.
      {"[{\"name\":\"a\",\"content\":\"" + std::string(62, 'a') + "\\\\\"" + std::string(70, 'x') +
           "\"}]",
       false},
  };
  for (const Case& c : cases) {
    auto general =
        model::DecodeList<DownloadedFile>(c.text, "DownloadedFile", kDownloadedFileFields);
    auto text = std::make_shared<base::Buffer>(base::Buffer::Of(c.text).value());
    auto compact = DecodeCompactFiles(text);
    EXPECT_EQ(compact.has_value(), c.compact) << c.text;
    if (compact) {
      // Decoded in place: the contents are slices of the output itself.
      for (const auto& file : *compact) {
        const char* at = file.Content.view().data();
        EXPECT_TRUE(file.Content.empty() || (at >= text->view().data() && at < text->view().end()));
      }
      EXPECT_EQ(Show(*compact), Show(general)) << c.text;
    } else {
      EXPECT_EQ(text->view(), c.text) << "a text the fast path refuses stays as it was";
    }
    EXPECT_EQ(
        Show(DecodeScriptOutput(std::make_shared<base::Buffer>(base::Buffer::Of(c.text).value()))),
        Show(general))
        << c.text;
  }
}

// The scan takes 64 bytes at a time and leaves blocks with anything unusual,
// or with an escape or a character cut by the block's end, to the careful
// scan: each sequence, valid or not, at every offset around the first two
// block ends, must be judged as the general decoder judges it.
TEST(ScriptOutputTest, JudgesEverySequenceAtEveryOffsetOfTheWideScan) {
  struct Sequence {
    std::string json;  // as it appears inside the string literal
    bool compact;      // whether the fast path takes it
  };
  const Sequence sequences[] = {
      {"\\n", true},
      {"\\\"", true},
      {"\\\\", true},
      {"\\\\n", true},
      {"\\\\\\\"", true},
      {"\\\\\\\\", true},
      {"\\/\\b\\f", true},
      {"\\u00e9", true},
      {"\\ud83d\\ude00", true},
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xc3\xa9\xc3\xa9", true},
      {"\x01", false},
      {"\\x", false},
      {"\\ud83d", false},
      {"\xc3", false},
      {"\xc3(", false},
      {"\xa9", false},
      {"\xc0\x80", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"\xe2\x82", false},
      {"\"", false},
  };
  for (const Sequence& sequence : sequences) {
    // Inside the text, and at its very end, where the closing quote follows;
    // then the same after enough escapes for the unescaping to go by blocks.
    for (size_t at = 0; at < 560; ++at) {
      const size_t offset = at % 140;
      std::string content = std::string(offset, 'a') + sequence.json +
                            (at % 280 < 140 ? std::string(200 - offset, 'b') : "");
      if (at >= 280) {
        std::string escapes;
        for (int i = 0; i < 40; ++i) escapes += "\\n\\\"\\\\";
        content = escapes + content + escapes + std::string(offset, 'c');
      }
      const std::string text =
          "[{\"name\":\"a\",\"content\":\"" + content + "\"},{\"name\":\"b\",\"content\":\"x\"}]\n";
      auto general =
          model::DecodeList<DownloadedFile>(text, "DownloadedFile", kDownloadedFileFields);
      auto buffer = std::make_shared<base::Buffer>(base::Buffer::Of(text).value());
      auto compact = DecodeCompactFiles(buffer);
      ASSERT_EQ(compact.has_value(), sequence.compact) << sequence.json << " at " << at;
      if (compact) {
        ASSERT_EQ(Show(*compact), Show(general)) << sequence.json << " at " << at;
      } else {
        ASSERT_EQ(buffer->view(), text) << sequence.json << " at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace orvex::client
