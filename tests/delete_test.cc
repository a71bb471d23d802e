// delete end to end: the real binary against a server on 127.0.0.1.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "support/raw_server.h"
#include "support/run.h"
#include "support/test_server.h"

namespace orvex {
namespace {

using testing::RunOptions;
using testing::RunOrvex;
using testing::RunResult;
using testing::TestServer;

// Fixture that runs the real binary's delete command against a local TestServer and records every
// DELETE request the server receives.
class DeleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ".*" pattern matches every path, so a request reaches this handler wherever the client
    // builds its URL. The handler runs on the server's thread, which is why it and seen() share
    // mutex_.
    server_.server().Delete(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // Packs the whole request into one line so that a test can check it with a single
      // comparison. A header that was not sent reads as empty, which gives the "content-type=
      // body=" tail in the expectations.
      seen_.push_back(req.method + " " + req.target + " apiKey=" + req.get_header_value("apiKey") +
                      " content-type=" + req.get_header_value("Content-Type") +
                      " body=" + req.body);
      // status_ and reply_ are read at request time, so a test sets them before each run and they
      // apply to that run only.
      res.status = status_;
      // With an empty reply no body is set, as the 204 case and the empty 200 case need.
      if (!reply_.empty()) res.set_content(reply_, "application/json");
    });
    server_.Start();
  }

  // An empty url means the fixture's own server; a test passes another base URL to reach a closed
  // port or to add a trailing slash.
  RunResult Delete(std::string slug, std::string url = "") {
    RunOptions options;
    options.env = {{"ZARBEL_API_KEY", "delete-key"},
                   {"ZARBEL_API_URL", url.empty() ? server_.url() : url}};
    // The trailing "extra" argument goes with every run; the expected outputs show it changes
    // nothing.
    return RunOrvex({"delete", "-s", slug, "extra"}, options);
  }

  // Returns a copy taken under the lock, so the caller never reads seen_ while the handler appends
  // to it.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  TestServer server_;
  std::mutex mutex_;
  int status_ = 204;
  std::string reply_;
  std::vector<std::string> seen_;
};

TEST_F(DeleteTest, OutcomeByStatus) {
  const std::string deleting = "🗑️  Deleting function: hello-world\n";
  struct Case {
    int status;
    std::string reply;
    std::string out;
    int exit;
  };
  // Only 200 and 204 succeed here; 201 fails. A JSON reply is pretty-printed on new lines with
  // sorted keys and a two-space indent. Other text follows "Response content: " on the same line.
  // The 20000-deep bracket nesting is echoed raw on the same line, as for non-JSON text.
  const Case cases[] = {
      {204, "", deleting + "✅ Delete successful!\n", 0},
      {200, R"({"message":"deleted","slug":"hello-world"})",
       deleting + "✅ Delete successful!\n\nResponse status code: 200\nResponse content:\n"
                  "{\n  \"message\": \"deleted\",\n  \"slug\": \"hello-world\"\n}\n",
       0},
      {200, "", deleting + "✅ Delete successful!\n", 0},
      {201, "{}", deleting + "❌ Delete failed\nResponse status code: 201\nResponse content:\n{}\n",
       1},
      {404, R"({"error":"Function not found"})",
       deleting + "❌ Delete failed\nResponse status code: 404\nResponse content:\n"
                  "{\n  \"error\": \"Function not found\"\n}\n",
       1},
      {500, "Internal Server Error",
       deleting + "❌ Delete failed\nResponse status code: 500\nResponse content: "
                  "Internal Server Error\n",
       1},
      {200, std::string(20000, '[') + std::string(20000, ']'),
       deleting + "✅ Delete successful!\n\nResponse status code: 200\nResponse content: " +
           std::string(20000, '[') + std::string(20000, ']') + "\n",
       0},
  };
  for (const Case& c : cases) {
    status_ = c.status;
    reply_ = c.reply;
    RunResult run = Delete("hello-world");
    // The reply is cut to 50 characters so that a failure in the 40000-byte case stays readable.
    EXPECT_EQ(run.out, c.out) << c.status << " " << c.reply.substr(0, 50);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.exit) << c.status;
  }
  // Every case sends the same request, so checking the first one is enough. The DELETE carries no
  // body and no Content-Type, only the apiKey header.
  EXPECT_EQ(seen().front(),
            "DELETE /api/edge-api/v1/projects/default/functions/hello-world apiKey=delete-key "
            "content-type= body=");
}

TEST_F(DeleteTest, SlugIsOneEncodedPathSegment) {
  // With a trailing slash on the base URL the path starts with "//". In the slug, '/' becomes %2F
  // and the space %20, so the slug stays one path segment.
  RunResult run = Delete("a/b c", server_.url() + "/");
  EXPECT_EQ(run.out, "🗑️  Deleting function: a/b c\n✅ Delete successful!\n");
  EXPECT_EQ(seen(), std::vector<std::string>{
                        "DELETE //api/edge-api/v1/projects/default/functions/a%2Fb%20c "
                        "apiKey=delete-key content-type= body="});
}

TEST_F(DeleteTest, TransportFailures) {
  int closed_port = 0;
  {
    // The RawServer is destroyed at the end of this scope, leaving a port that was just bound and
    // now has no listener, so connecting to it is refused.
    testing::RawServer gone("");
    closed_port = gone.port();
  }
  RunResult refused = Delete("x", "http://127.0.0.1:" + std::to_string(closed_port));
  // The elapsed milliseconds differ from run to run, so they are replaced with T before the
  // comparison.
  EXPECT_EQ(std::regex_replace(refused.out, std::regex(R"(after \d+ ms)"), "after T ms"),
            "🗑️  Deleting function: x\n❌ Delete failed: delete request failed: Failed to "
            "connect to 127.0.0.1 port " +
                std::to_string(closed_port) + " after T ms: Couldn't connect to server\n");
  EXPECT_EQ(refused.status, 1);

  // The header promises 10 bytes but only the 4 of {"a" follow, so the client reports 6 bytes
  // remaining.
  testing::RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\"");
  RunResult partial = Delete("x", cut.url());
  EXPECT_EQ(partial.out,
            "🗑️  Deleting function: x\n❌ Delete failed: failed to read response: transfer "
            "closed with 6 bytes "
            "remaining to read\n");
  EXPECT_EQ(partial.status, 1);

  RunOptions bare;
  // With a clean environment and an empty working directory there is neither an environment
  // variable nor a .env file. -k supplies the key but nothing supplies the URL, so configuration
  // fails before any request is made.
  bare.clean_env = true;
  testing::TempDir empty;
  bare.cwd = empty.path();
  RunResult unconfigured = RunOrvex({"delete", "-s", "x", "-k", "key"}, bare);
  EXPECT_EQ(unconfigured.out,
            "❌ Configuration load failed: 必须设置 API URL\n可以通过以下方式设置:\n"
            "1. 环境变量: export ZARBEL_API_URL=xxx\n2. .env 文件: ZARBEL_API_URL=xxx\n3. "
            "命令行参数: -u xxx\n");
  EXPECT_EQ(unconfigured.status, 1);
}

}  // namespace
}  // namespace orvex
