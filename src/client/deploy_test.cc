/*
 * Tests buildMultipartBody and DeployClient::Deploy. The first two tests compare the built body
 * byte for byte: its fixed boundary length, a fresh boundary per build, how part names are quoted
 * and escaped, and the body for an empty file list. The others send uploads to a local server and
 * check what it receives. They also cover how a failure status, a refused connection and a
 * malformed URL each come back. The last test covers files left on disk by utils::LoadFiles, which
 * must be sent as loaded or make the upload fail.
 */
#include "client/deploy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/run.h"
#include "utils/file.h"

#include "support/raw_server.h"
#include "support/test_server.h"

namespace orvex::client {
namespace {

using model::DeployMetadata;
using model::FileItem;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
// returning void; on a mismatch the substring is still returned and later checks fail.
std::string BoundaryOf(const MultipartBody& body) {
  const std::string prefix = "multipart/form-data; boundary=";
  EXPECT_TRUE(body.content_type().starts_with(prefix)) << body.content_type();
  return body.content_type().substr(prefix.size());
}

TEST(MultipartBodyTest, BodyIsByteForByteTheFormEncoding) {
  std::vector<FileItem> files{{"index.ts", "x"}};
  auto body =
      buildMultipartBody("hello-world", DeployMetadata{"index.ts", "hello-world", true}, files);
  ASSERT_TRUE(body.has_value());
  std::string b = BoundaryOf(*body);
  // The boundary must be exactly 60 lowercase hexadecimal digits; the next line rejects any other
  // character, uppercase included.
  ASSERT_EQ(b.size(), 60u);
  EXPECT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(body->Bytes(),
            "--" + b +
                "\r\n"
                "Content-Disposition: form-data; name=\"slug\"\r\n\r\nhello-world\r\n"
                "--" +
                b +
                "\r\n"
                "Content-Disposition: form-data; name=\"metadata\"\r\n\r\n"
                R"({"entrypoint_path":"index.ts","name":"hello-world","verify_jwt":true})"
                "\r\n"
                "--" +
                b +
                "\r\n"
                "Content-Disposition: form-data; name=\"index.ts\"; filename=\"index.ts\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\nx\r\n"
                "--" +
                b + "--\r\n");
  // size() must agree with the fully materialised body, since it is what the upload announces as
  // Content-Length.
  EXPECT_EQ(body->size(), body->Bytes().size());

  auto again =
      buildMultipartBody("hello-world", DeployMetadata{"index.ts", "hello-world", true}, files);
  ASSERT_TRUE(again.has_value());
  // Two builds from identical inputs must draw different boundaries; with 60 random hex digits a
  // repeat is practically impossible.
  EXPECT_NE(BoundaryOf(*again), b);
}

TEST(MultipartBodyTest, NamesAreQuotedAndCannotBreakThePartFraming) {
  struct Case {
    std::string name;
    std::string header;  // the Content-Disposition parameters written
  };
  // Path separators and ".." pass through unchanged. A quote or backslash is escaped with a
  // backslash. CR and LF become %0D%0A, so a name cannot end the header line and inject its own
  // Content-Type. UTF-8 bytes are written as they are.
  const Case cases[] = {
      {"../_shared/db.ts", R"(name="../_shared/db.ts"; filename="../_shared/db.ts")"},
      {"a\"b\\c.ts", R"(name="a\"b\\c.ts"; filename="a\"b\\c.ts")"},
      {"x\r\nContent-Type: text/html.ts",
       R"(name="x%0D%0AContent-Type: text/html.ts"; filename="x%0D%0AContent-Type: text/html.ts")"},
      {"\xC3\xA9t\xC3\xA9.ts", "name=\"\xC3\xA9t\xC3\xA9.ts\"; filename=\"\xC3\xA9t\xC3\xA9.ts\""},
  };
  for (const Case& c : cases) {
    std::vector<FileItem> files{{c.name, "data"}};
    auto body = buildMultipartBody("s", DeployMetadata{}, files);
    ASSERT_TRUE(body.has_value());
    std::string expected = "Content-Disposition: form-data; " + c.header +
                           "\r\nContent-Type: application/octet-stream\r\n\r\ndata\r\n";
    // Matching the whole header block through the content means an injected header line or altered
    // quoting would make the search fail.
    EXPECT_NE(body->Bytes().find(expected), std::string::npos) << body->Bytes();
  }

  // With no files the body holds only the slug and metadata parts. Default metadata serialises as
  // empty strings and false, with keys in the same order as before.
  auto empty = buildMultipartBody("s", DeployMetadata{}, {});
  ASSERT_TRUE(empty.has_value());
  std::string b = BoundaryOf(*empty);
  EXPECT_EQ(empty->Bytes(),
            "--" + b + "\r\nContent-Disposition: form-data; name=\"slug\"\r\n\r\ns\r\n--" + b +
                "\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n"
                R"({"entrypoint_path":"","name":"","verify_jwt":false})"
                "\r\n--" +
                b + "--\r\n");
}

TEST(DeployClientTest, UploadArrivesAsOneMultipartPostWithItsLength) {
  testing::TestServer server;
  httplib::Request seen;
  server.server().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req;
    res.status = 201;
    res.set_content(R"({"id":"1"})", "application/json");
  });
  server.Start();

  // 3 << 20 is 3 MiB. Since 7 is odd, i * 7 cycles through all 256 byte values, so a dropped,
  // repeated or shifted byte changes the content.
  std::string big(3 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::vector<FileItem> files{
      {"index.ts", "export {}\n"}, {"lib/big.json", big}, {"../_shared/db.ts", ""}};
  // The slug travels in the query already escaped, and the server must read it back decoded as "a
  // b".
  DeployClient client = NewDeployClient(
      "key-1", server.url() + "/api/edge-api/v1/projects/default/functions/deploy?slug=" +
                   EscapeComponent("a b"));
  ApiResult result = client.Deploy("a b", DeployMetadata{"index.ts", "A <b>", true}, files);
  ASSERT_FALSE(result.error.has_value()) << result.error->message();
  EXPECT_EQ(result.status, 201);
  EXPECT_EQ(result.body, R"({"id":"1"})");

  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.get_param_value("slug"), "a b");
  EXPECT_EQ(seen.get_header_value("apiKey"), "key-1");
  EXPECT_TRUE(seen.get_header_value("Content-Type").starts_with("multipart/form-data; boundary="));
  // The body goes out with a Content-Length: not chunked, with no Expect: 100-continue and no
  // Accept header.
  EXPECT_FALSE(seen.has_header("Transfer-Encoding"));
  EXPECT_FALSE(seen.has_header("Expect"));
  EXPECT_FALSE(seen.has_header("Accept"));
  // Every body of these inputs has the same length, whatever its boundary.
  auto same = buildMultipartBody("a b", DeployMetadata{"index.ts", "A <b>", true}, files);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(seen.get_header_value("Content-Length"), std::to_string(same->size()));
  // Parsed back by an independent multipart reader.
  ASSERT_EQ(seen.files.size(), 5u);
  EXPECT_EQ(seen.get_file_value("slug").content, "a b");
  EXPECT_EQ(seen.get_file_value("metadata").content,
            R"({"entrypoint_path":"index.ts","name":"A \u003cb\u003e","verify_jwt":true})");
  for (const FileItem& file : files) {
    auto part = seen.get_file_value(file.Name);
    EXPECT_EQ(part.filename, file.Name);
    EXPECT_EQ(part.content_type, "application/octet-stream");
    // EXPECT_TRUE on == rather than EXPECT_EQ keeps gtest from printing the 3 MiB content on a
    // mismatch.
    EXPECT_TRUE(part.content == file.Content) << file.Name;
  }
}

// A 500 reply is a result, not an error. A refused connection and an unusable URL each fail with
// their own prefix and status 0.
TEST(DeployClientTest, FailuresCarryTheirPrefixes) {
  testing::TestServer server;
  server.server().Post(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("boom", "text/plain");
  });
  server.Start();
  std::vector<FileItem> files{{"index.ts", "x"}};
  DeployClient failing = NewDeployClient("k", server.url() + "/deploy");
  ApiResult result = failing.Deploy("s", DeployMetadata{}, files);
  EXPECT_FALSE(result.error.has_value());
  EXPECT_EQ(result.status, 500);
  EXPECT_EQ(result.body, "boom");

  int closed_port = 0;
  {
    // The server listens and is destroyed at the end of the block, leaving a local port with
    // nothing behind it, so the connection is refused.
    testing::RawServer gone("");
    closed_port = gone.port();
  }
  DeployClient refused =
      NewDeployClient("k", "http://127.0.0.1:" + std::to_string(closed_port) + "/deploy");
  result = refused.Deploy("s", DeployMetadata{}, files);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_TRUE(result.error->message().starts_with("request failed: ")) << result.error->message();
  EXPECT_EQ(result.status, 0);

  // The space in the host makes the URL unusable before any connection is tried.
  DeployClient bad_url = NewDeployClient("k", "http://exa mple.com/deploy");
  result = bad_url.Deploy("s", DeployMetadata{}, files);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_TRUE(result.error->message().starts_with("failed to create request: "))
      << result.error->message();
}

// Large files stay on disk until the upload reads them: they arrive byte for
// byte, and one that changed after it was loaded fails the upload instead
// of sending other bytes than were listed.
TEST(DeployClientTest, FilesLeftOnDiskAreSentAsLoadedOrRefused) {
  testing::TempDir dir;
  std::string big(200003, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + i / 7);
  const std::string path = dir.path() + "/lib/big.ts";
  testing::TestServer server;
  std::mutex mu;
  std::string received;
  // The handler runs on the server's thread, so the received part is shared under the mutex.
  server.server().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    received = req.get_file_value("lib/big.ts").content;
    res.status = 201;
  });
  server.Start();

  struct Case {
    const char* what;
    std::function<void()> change;  // between loading and sending
    std::string error;             // empty: sent as loaded
  };
  const std::string changed = "request failed: " + path + " changed after it was loaded";
  const Case cases[] = {
      {"unchanged", [] {}, ""},
      {"rewritten in place", [&] { dir.Write("lib/big.ts", std::string(big.size(), 'x')); }, changed},
      {"grown", [&] { dir.Write("lib/big.ts", big + "x"); }, changed},
      {"truncated", [&] { ASSERT_EQ(::truncate(path.c_str(), 100), 0); }, changed},
      {"replaced",
       [&] {
         // Replacing the file by rename gives identical bytes and size under the same path, yet it
         // is a different file and must still be refused.
         dir.Write("lib/new.ts", big);
         ASSERT_EQ(::rename((dir.path() + "/lib/new.ts").c_str(), path.c_str()), 0);
       },
       changed},
      {"removed", [&] { ASSERT_EQ(::unlink(path.c_str()), 0); },
       "request failed: open " + path + ": no such file or directory"},
  };
  // Each case rewrites both files first, undoing the previous case's change before loading again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("index.ts", "x");
    dir.Write("lib/big.ts", big);
    std::ostringstream log;
    auto files = utils::LoadFiles(dir.path(), log);
    ASSERT_TRUE(files.has_value());
    ASSERT_EQ(files->size(), 2u);
    const FileItem& loaded = (*files)[1];
    // A non-null disk() shows that LoadFiles left this content on disk rather than in memory,
    // which is the path under test.
    ASSERT_NE(loaded.Content.disk(), nullptr);
    EXPECT_EQ(loaded.Content.size(), big.size());
    // Timestamps may be coarse: a change must not fall within the same tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.change();
    received.clear();
    ApiResult result =
        NewDeployClient("k", server.url() + "/deploy").Deploy("s", DeployMetadata{}, *files);
    std::lock_guard lock(mu);
    if (c.error.empty()) {
      ASSERT_FALSE(result.error.has_value()) << result.error->message();
      EXPECT_EQ(result.status, 201);
      // EXPECT_TRUE on == avoids printing about 200 KB of content on a mismatch.
      EXPECT_TRUE(received == big);
    } else {
      ASSERT_TRUE(result.error.has_value());
      EXPECT_EQ(result.error->message(), c.error);
      EXPECT_EQ(result.status, 0);
      // The handler recorded nothing, so no body carrying other bytes reached the server.
      EXPECT_TRUE(received.empty());
    }
  }
}

}  // namespace
}  // namespace orvex::client
