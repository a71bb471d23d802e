/*
 * Table test of CleanPath, including leading ".." that nothing can cancel, ".." at the root, and
 * results that come out empty.
 */
#include "base/path.h"

#include <gtest/gtest.h>

#include <utility>

namespace orvex::base {
namespace {

TEST(CleanPathTest, CollapsesSeparatorsAndDotElements) {
  const std::pair<std::string, std::string> cases[] = {
      {"zarbel/functions/hello", "zarbel/functions/hello"},
      {"zarbel/functions/a//b/", "zarbel/functions/a/b"},
      {"zarbel/functions/../x", "zarbel/x"},
      {"./a/./b", "a/b"},
      {"../../a", "../../a"},
      {"/../a", "/a"},
      {"", "."},
      {"a/..", "."},
  };
  // A failure prints the input that caused it.
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanPath(in), out) << in;
}

}  // namespace
}  // namespace orvex::base
