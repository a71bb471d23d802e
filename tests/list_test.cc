// list end to end: the real binary against a server on 127.0.0.1.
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

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      seen_ = req.method + " " + req.target + " apiKey=" + req.get_header_value("apiKey") +
              " content-type=" + req.get_header_value("Content-Type");
      res.status = status_;
      res.set_content(reply_, "application/json");
    });
    server_.Start();
  }

  RunResult List(std::string url = "", std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"list"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions options;
    options.env = {{"ZARBEL_API_KEY", "list-key"},
                   {"ZARBEL_API_URL", url.empty() ? server_.url() : url}};
    return RunOrvex(args, options);
  }

  std::string seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  TestServer server_;
  std::mutex mutex_;
  int status_ = 200;
  std::string reply_;
  std::string seen_;
};

const std::string kRule = [] {
  std::string rule;
  for (int i = 0; i < 40; ++i) rule += "━";
  return rule + "\n";
}();

TEST_F(ListTest, PrintsOneBlockPerFunction) {
  reply_ =
      R"([{"id":"id-1","slug":"hello","name":"Hello","status":"ACTIVE","version":3,"created_at":1700000000000,
               "updated_at":1700000000001,"verify_jwt":true,"import_map":false,"entrypoint_path":"index.ts",
               "import_map_path":"","ezbr_sha256":"ab","extra":[1,2]},
              {"ID":"id-2","SLUG":"two","Import_Map":true,"import_map_path":"deno.json","Version":-1}])";
  RunResult run = List("", {"ignored", "args"});
  EXPECT_EQ(run.out,
            "📋 Fetching functions list...\n\n"
            "✅ Found 2 function(s):\n\n" +
                kRule + "Function #1\n" + kRule +
                "  ID:             id-1\n"
                "  Slug:           hello\n"
                "  Name:           Hello\n"
                "  Status:         ACTIVE\n"
                "  Version:        3\n"
                "  Entrypoint:     index.ts\n"
                "  Verify JWT:     true\n"
                "  Import Map:     false\n"
                "\n" +
                kRule + "Function #2\n" + kRule +
                "  ID:             id-2\n"
                "  Slug:           two\n"
                "  Name:           \n"
                "  Status:         \n"
                "  Version:        -1\n"
                "  Entrypoint:     \n"
                "  Verify JWT:     false\n"
                "  Import Map:     true\n"
                "  Import Map Path: deno.json\n"
                "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(seen(),
            "GET /api/edge-api/v1/projects/default/functions apiKey=list-key "
            "content-type=application/json");
}

TEST_F(ListTest, OutcomesOtherThanAList) {
  const std::string fetching = "📋 Fetching functions list...\n\n";
  struct Case {
    int status;
    std::string reply;
    std::string out;
    int exit;
  };
  const Case cases[] = {
      {200, "[]", fetching + "📭 No functions found\n", 0},
      {200, "null", fetching + "📭 No functions found\n", 0},
      {401, R"({"error":"unauthorized"})",
       fetching + "❌ Failed to fetch list\nResponse status code: 401\nResponse content: "
                  "{\"error\":\"unauthorized\"}\n",
       1},
      {404, "",
       fetching + "❌ Failed to fetch list\nResponse status code: 404\nResponse content: \n", 1},
      {200, R"({"slug":"a"})",
       fetching +
           "❌ Failed to parse response: json: cannot unmarshal object into a list of Function\n"
           "Response content: {\"slug\":\"a\"}\n",
       1},
      {200, R"([{"slug":"a","created_at":"2024-01-01"}])",
       fetching +
           "❌ Failed to parse response: json: cannot unmarshal string into field "
           "Function.created_at of "
           "type int64\nResponse content: [{\"slug\":\"a\",\"created_at\":\"2024-01-01\"}]\n",
       1},
      {200, R"([{"version":1.5}])",
       fetching + "❌ Failed to parse response: json: cannot unmarshal number 1.5 into field "
                  "Function.version of "
                  "type int32\nResponse content: [{\"version\":1.5}]\n",
       1},
  };
  for (const Case& c : cases) {
    status_ = c.status;
    reply_ = c.reply;
    RunResult run = List();
    EXPECT_EQ(run.out, c.out) << c.reply;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.exit) << c.reply;
  }
}

TEST_F(ListTest, BadPeerDataIsReportedNotFatal) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string huge = "[";
  for (int i = 0; i < 40000; ++i)
    huge += R"({"slug":"s","unknown":[1,2,3,{"x":"yyyyyyyyyyyyyyyy"}]},)";
  huge += "1]";
  for (const std::string& body :
       {std::string("<html><body>502 Bad Gateway</body></html>"), std::string("[{\"slug\":\"a\""),
        std::string("\x00\xff\xfe garbage", 12), deep, huge}) {
    status_ = 200;
    reply_ = body;
    RunResult run = List();
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.starts_with("📋 Fetching functions list...\n\n❌ Failed to parse response: "))
        << run.out.substr(0, 200);
    EXPECT_TRUE(run.out.ends_with("\nResponse content: " + body + "\n")) << run.out.substr(0, 200);
  }
}

TEST_F(ListTest, TransportFailures) {
  int closed_port = 0;
  {
    testing::RawServer gone("");
    closed_port = gone.port();
  }
  RunResult refused = List("http://127.0.0.1:" + std::to_string(closed_port));
  EXPECT_EQ(std::regex_replace(refused.out, std::regex(R"(after \d+ ms)"), "after T ms"),
            "📋 Fetching functions list...\n\n❌ Failed to fetch list: list request failed: Failed "
            "to connect to "
            "127.0.0.1 port " +
                std::to_string(closed_port) + " after T ms: Couldn't connect to server\n");
  EXPECT_EQ(refused.status, 1);

  testing::RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n[{\"slug\":");
  RunResult partial = List(cut.url());
  EXPECT_EQ(partial.out,
            "📋 Fetching functions list...\n\n❌ Failed to fetch list: failed to read response: "
            "transfer closed with "
            "41 bytes remaining to read\n");
  EXPECT_EQ(partial.status, 1);

  reply_ = "[]";
  RunResult slash = List(server_.url() + "/");
  EXPECT_EQ(slash.status, 0);
  EXPECT_EQ(seen(),
            "GET //api/edge-api/v1/projects/default/functions apiKey=list-key "
            "content-type=application/json");
}

TEST_F(ListTest, RedirectElsewhereLeavesTheKeyBehind) {
  TestServer home;
  home.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", server_.url() + req.target);
  });
  home.Start();
  reply_ = "[]";
  RunResult run = List(home.url());
  EXPECT_EQ(run.out, "📋 Fetching functions list...\n\n📭 No functions found\n");
  EXPECT_EQ(
      seen(),
      "GET /api/edge-api/v1/projects/default/functions apiKey= content-type=application/json");
}

}  // namespace
}  // namespace orvex
