/*
 * Table tests for CleanAbsolute's lexical path cleaning and for ChooseCoding's order of br, then
 * gzip, then identity.
 */
#include "local_instance/bundle.h"

#include <gtest/gtest.h>

namespace orvex::instance {
namespace {

TEST(BundleTest, CleansUploadedNamesToAbsolutePaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.ts", "/index.ts"},
      {"../_shared/cors.ts", "/_shared/cors.ts"},
      {"../../x/../y.ts", "/y.ts"},
      {"lib//./util.ts", "/lib/util.ts"},
      {"/abs/a.ts/", "/abs/a.ts"},
      {"..", "/"},
      {".", "/"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(CleanAbsolute(name), want) << name;
}

TEST(BundleTest, ChoosesBrotliThenGzipThenIdentity) {
  // "*" alone makes br acceptable, and q=0 on br or on "*" drops it. Blanks around ";" and "," and
  // upper-case names make no difference.
  const std::pair<const char*, const char*> cases[] = {
      {"br, gzip", "br"},
      {"gzip, br", "br"},
      {"gzip", "gzip"},
      {"GZIP;q=0.5", "gzip"},
      {"br;q=0, gzip", "gzip"},
      {"br; q=0 , gzip;q=0", ""},
      {"*", "br"},
      {"*;q=0, gzip", "gzip"},
      {"deflate, identity", ""},
      {"", ""},
  };
  for (const auto& [accept, want] : cases) EXPECT_EQ(ChooseCoding(accept), want) << accept;
}

}  // namespace
}  // namespace orvex::instance
