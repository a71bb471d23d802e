/*
 * Checks both layouts of PrintResponse, indented and raw, on bodies ParseJson accepts and on
 * bodies it rejects.
 */
#include "utils/response.h"

#include <gtest/gtest.h>

#include <sstream>

namespace orvex::utils {
namespace {

TEST(PrintResponseTest, PrettyPrintsJsonAndShowsAnythingElseRaw) {
  struct Case {
    std::string body;
    std::string printed;
  };
  // Only a single complete JSON value is re-encoded, here with its keys in sorted order. Empty
  // text, two values, a truncated object and brackets nested 10001 deep all come out raw, and the
  // empty body leaves a trailing space after the colon.
  const Case cases[] = {
      {"", "Response status code: 200\nResponse content: \n"},
      {"<html><body>Bad Gateway</body></html>",
       "Response status code: 200\nResponse content: <html><body>Bad Gateway</body></html>\n"},
      {R"({"b":1,"a":[]})",
       "Response status code: 200\nResponse content:\n{\n  \"a\": [],\n  \"b\": 1\n}\n"},
      {"null", "Response status code: 200\nResponse content:\nnull\n"},
      {"{} {}", "Response status code: 200\nResponse content: {} {}\n"},
      {"{\"a\":", "Response status code: 200\nResponse content: {\"a\":\n"},
      {std::string(10001, '[') + std::string(10001, ']'),
       "Response status code: 200\nResponse content: " + std::string(10001, '[') +
           std::string(10001, ']') + "\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    PrintResponse(out, 200, c.body);
    EXPECT_EQ(out.str(), c.printed) << c.body.substr(0, 40);
  }
}

}  // namespace
}  // namespace orvex::utils
