/*
 * Exercises ParseMultipart and MultipartBoundary. One well-formed body with awkward content is
 * read back field by field. A table of malformed bodies must all be refused. The part-count limit
 * is checked, and boundaries are taken from Content-Type values of varying case and quoting.
 */
#include "local_instance/multipart.h"

#include <gtest/gtest.h>

namespace orvex::instance {
namespace {

constexpr char kBoundary[] = "b0undary";

TEST(MultipartTest, ReadsFieldsAndFilesByteForByte) {
  // Data holding CRLF, a dash pair and a near-boundary must come back whole;
  // the file name carries the escapes a client writes for \ and ".
  std::string data("line1\r\n--b0und\r\nline2\0\xff", 23);
  // The body also has a preamble, a delimiter padded with blanks, a lower-case header name, an
  // unquoted name and an empty last part before the epilogue.
  std::string body =
      "preamble to ignore\r\n"
      "--b0undary\r\n"
      "Content-Disposition: form-data; name=\"slug\"\r\n\r\n"
      "hello\r\n"
      "--b0undary  \r\n"
      "content-disposition: form-data; name=\"../_shared/a\\\"b\\\\.ts\"; "
      "filename=\"../_shared/a\\\"b\\\\.ts\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      data +
      "\r\n--b0undary\r\n"
      "Content-Disposition: form-data; name=empty\r\n\r\n"
      "\r\n--b0undary--\r\nepilogue";
  // Uses the default limit of 10000 parts.
  auto parts = ParseMultipart(body, kBoundary);
  ASSERT_TRUE(parts) << parts.error().message();
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].name, "slug");
  EXPECT_FALSE((*parts)[0].filename);
  EXPECT_EQ((*parts)[0].data, "hello");
  EXPECT_EQ((*parts)[1].filename, "../_shared/a\"b\\.ts");
  EXPECT_EQ((*parts)[1].content_type, "application/octet-stream");
  EXPECT_EQ((*parts)[1].data, data);
  EXPECT_EQ((*parts)[2].name, "empty");
  EXPECT_EQ((*parts)[2].data, "");
}

TEST(MultipartTest, RefusesMalformedBodies) {
  const std::string disposition = "Content-Disposition: form-data; name=\"a\"\r\n\r\n";
  struct Case {
    const char* name;
    std::string body;
  };
  // The cases hit these checks: no delimiter at all, no closing delimiter, no CRLF after the final
  // delimiter, and no blank line ending the headers. Then a missing or non-form-data disposition,
  // a missing name, and an unterminated quote. Last, a header line without a colon, junk after the
  // boundary, and a 20000-byte header over the 16 KiB limit.
  const Case cases[] = {
      {"empty body", ""},
      {"no boundary at all", "just text"},
      {"missing closing delimiter", "--b0undary\r\n" + disposition + "x"},
      {"unterminated after data", "--b0undary\r\n" + disposition + "x\r\n--b0undary"},
      {"no blank line after headers", "--b0undary\r\nContent-Disposition: form-data; name=a"},
      {"missing Content-Disposition",
       "--b0undary\r\nContent-Type: text/plain\r\n\r\nx\r\n--b0undary--\r\n"},
      {"not form-data",
       "--b0undary\r\nContent-Disposition: attachment; name=a\r\n\r\nx\r\n--b0undary--\r\n"},
      {"part without name",
       "--b0undary\r\nContent-Disposition: form-data\r\n\r\nx\r\n--b0undary--\r\n"},
      {"unterminated quote",
       "--b0undary\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--b0undary--\r\n"},
      {"header line without colon",
       "--b0undary\r\n" + disposition.substr(0, disposition.size() - 2) +
           "garbage\r\n\r\nx\r\n--b0undary--\r\n"},
      {"junk after delimiter", "--b0undaryXYZ\r\n" + disposition + "x\r\n--b0undary--\r\n"},
      {"oversized headers",
       "--b0undary\r\n" + disposition.substr(0, disposition.size() - 2) + "X-Pad: " +
           std::string(20000, 'p') + "\r\n\r\nx\r\n--b0undary--\r\n"},
  };
  for (const auto& c : cases) {
    // Only failure is checked, not which message comes with it.
    EXPECT_FALSE(ParseMultipart(c.body, kBoundary)) << c.name;
  }
}

TEST(MultipartTest, LimitsThePartCount) {
  std::string part = "--b0undary\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n";
  // Three parts, then the closing delimiter.
  std::string body = part + part + part + "--b0undary--\r\n";
  // The limit admits exactly max_parts parts, so a limit of 3 passes and 2 fails.
  EXPECT_TRUE(ParseMultipart(body, kBoundary, 3));
  EXPECT_FALSE(ParseMultipart(body, kBoundary, 2));
}

TEST(MultipartTest, TakesTheBoundaryFromTheContentType) {
  struct Case {
    const char* content_type;
    const char* boundary;  // nullptr: refused
  };
  // Type and parameter names match in any case and a quoted boundary may hold a space. A missing
  // or empty boundary, or another media type, is refused.
  const Case cases[] = {
      {"multipart/form-data; boundary=abc123", "abc123"},
      {"Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b\"", "a b"},
      {"multipart/form-data", nullptr},
      {"multipart/form-data; boundary=", nullptr},
      {"application/json; boundary=abc", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto boundary = MultipartBoundary(c.content_type);
    if (c.boundary == nullptr) {
      EXPECT_FALSE(boundary) << c.content_type;
    } else {
      // value_or puts a placeholder into the failure message when a wanted boundary is refused.
      EXPECT_EQ(boundary.value_or("<error>"), c.boundary) << c.content_type;
    }
  }
}

}  // namespace
}  // namespace orvex::instance
