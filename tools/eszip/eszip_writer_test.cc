/*
 * Checks BuildEszip and BuildEszipWithVersion two ways: byte for byte against a bundle assembled
 * by hand, and by running Deno's own eszip parser over the output through read_eszip.ts. The
 * parser's specifier and source pairs are then compared with what went in.
 */
#include "eszip/eszip_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "support/run.h"

namespace orvex::tools {
namespace {

using Modules = std::vector<std::pair<std::string, std::string>>;

// Parses `bundle` with Deno's eszip package (from Deno's cache: the test
// never reaches the network) and returns its modules in parser order.
Modules ReadWithDeno(const std::string& bundle) {
  testing::RunOptions options;
  options.input = bundle;
  // The bundle goes in through options.input and the script prints its modules as JSON, read back
  // as [specifier, source] pairs.
  auto result = testing::Run("deno",
                             {"run", "--quiet", "--cached-only", "--allow-read", "--allow-env",
                              std::string(ORVEX_SOURCE_DIR) + "/tools/eszip/read_eszip.ts"},
                             options);
  EXPECT_EQ(result.status, 0) << result.err;
  // An empty list on a failed run makes the comparison fail with a readable diff instead of a JSON
  // parse error.
  if (result.status != 0) return {};
  return nlohmann::json::parse(result.out).get<Modules>();
}

TEST(EszipWriterTest, LaysOutTheDocumentedExample) {
  std::string bundle = BuildEszipWithVersion("2", {{"/src/index.ts", "x"}}).value();
  std::string marker(kVersionMarkerSpecifier);
  auto u32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // Per module: specifier length and bytes, entry kind 0, source offset and length, two zero
  // source-map fields, then the module kind. The marker's "2" sits at offset 0 and "x" at offset
  // 1, each one byte long.
  std::string entries = u32(marker.size()) + marker + '\0' + u32(0) + u32(1) + u32(0) + u32(0) +
                        '\0' + u32(13) + "/src/index.ts" + '\0' + u32(1) + u32(1) + u32(0) +
                        u32(0) + '\0';
  // The entries are preceded by the 4-byte options section and followed by an empty npm snapshot,
  // the 2-byte sources section "2x" and an empty source-map section.
  std::string expected = "ESZIP2.3" + u32(4) + std::string("\0\0\1\0", 4) + u32(entries.size()) +
                         entries + u32(0) + u32(2) + "2x" + u32(0);
  EXPECT_EQ(bundle, expected);
}

TEST(EszipWriterTest, DenoParserReadsBackEveryModule) {
  std::string unicode = "export const greeting = \"h\u00e9llo \u4e16\u754c\";\n";
  struct Case {
    const char* name;
    std::string bundle;
    Modules want;
  };
  // The cases cover a JSON module, non-ASCII source whose length is a byte count, an empty source
  // that must sit at offset 0, and a bundle with no modules.
  std::vector<Case> cases = {
      {"with version marker",
       BuildEszipWithVersion("2", {{"/index.ts", "import './_shared/cors.ts';\n"},
                                   {"/_shared/cors.ts", unicode},
                                   {"/data.json", "{\"a\":1}", ModuleKind::kJson}})
           .value(),
       {{std::string(kVersionMarkerSpecifier), "2"},
        {"/index.ts", "import './_shared/cors.ts';\n"},
        {"/_shared/cors.ts", unicode},
        {"/data.json", "{\"a\":1}"}}},
      {"without marker, file URLs and an empty source",
       BuildEszip({{"file:///src/index.ts", "x"}, {"file:///src/empty.ts", ""}}).value(),
       {{"file:///src/index.ts", "x"}, {"file:///src/empty.ts", ""}}},
      {"no modules", BuildEszip({}).value(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadWithDeno(c.bundle), c.want);
  }
}

}  // namespace
}  // namespace orvex::tools
