// The secrets commands end to end: the real binary against a local server
// that records every request it receives.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/test_server.h"

namespace orvex {
namespace {

using testing::RunOrvex;
using testing::RunResult;
using testing::TempDir;

constexpr char kPath[] = "/api/edge-api/v1/projects/default/secrets";
constexpr char kKey[] = "test-key-7f3a";

const std::string kMissingKey =
    "❌ Configuration load failed: 必须设置 API Key\n可以通过以下方式设置:\n"
    "1. 环境变量: export ZARBEL_API_KEY=xxx\n2. .env 文件: ZARBEL_API_KEY=xxx\n"
    "3. 命令行参数: -key xxx\n";

struct Recorded {
  std::string method;
  std::string path;
  std::string api_key;
  std::string content_type;  // "<none>" when absent
  std::string body;
  bool operator==(const Recorded&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Recorded& r) {
  return os << r.method << " " << r.path << " apiKey=" << r.api_key
            << " Content-Type=" << r.content_type << " body=" << r.body;
}

// Answers every request with the configured status and body.
class SecretsServer {
 public:
  SecretsServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      requests_.push_back(
          {req.method, req.path, req.get_header_value("apiKey"),
           req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "<none>",
           req.body});
      res.status = status_;
      if (!body_.empty()) res.set_content(body_, "application/json");
    };
    server_.server().Get(".*", handler);
    server_.server().Post(".*", handler);
    server_.server().Delete(".*", handler);
    server_.Start();
  }

  void Reply(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  std::vector<Recorded> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string url() const { return server_.url(); }

 private:
  testing::TestServer server_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  std::vector<Recorded> requests_;
};

class SecretsTest : public ::testing::Test {
 protected:
  // Runs in an empty working directory, configured through the environment
  // when `url` is given and not configured at all otherwise.
  RunResult Run(const std::vector<std::string>& args, const std::string& url) {
    testing::RunOptions options;
    options.cwd = dir_.path();
    if (!url.empty()) options.env = {{"ZARBEL_API_KEY", kKey}, {"ZARBEL_API_URL", url}};
    return RunOrvex(args, options);
  }

  void ExpectRun(const std::vector<std::string>& args, const std::string& url,
                 const std::string& out, int status) {
    RunResult got = Run(args, url);
    EXPECT_EQ(got.out, out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, status);
  }

  TempDir dir_;
  SecretsServer server_;
};

TEST_F(SecretsTest, SetSendsArgumentsThenFileInOrder) {
  dir_.Write("prod.env", "# shared\r\nA=2\r\nF='single'\r\nexport E=1\r\n");
  server_.Reply(201, "{}");
  ExpectRun({"secrets", "set", "B=1", "  A  =  two words ", "A=b=c", "EMPTY=", "=x", "Q=\"quoted\"",
             "U=ünï", "--env-file", "prod.env"},
            server_.url(),
            "🔐 Setting 10 secret(s):\n   - B\n   - A\n   - A\n   - EMPTY\n   - \n   - Q\n"
            "   - U\n   - A\n   - F\n   - export E\n✅ Secrets set successfully!\n",
            0);
  EXPECT_EQ(server_.Requests(),
            (std::vector<Recorded>{
                {"POST", kPath, kKey, "application/json",
                 R"([{"name":"B","value":"1"},{"name":"A","value":"two words"},)"
                 R"({"name":"A","value":"b=c"},{"name":"EMPTY","value":""},)"
                 R"({"name":"","value":"x"},{"name":"Q","value":"\"quoted\""},)"
                 R"({"name":"U","value":"ünï"},{"name":"A","value":"2"},)"
                 R"({"name":"F","value":"single"},{"name":"export E","value":"1"}])"}}));
}

TEST_F(SecretsTest, UnsetSendsNamesAsTyped) {
  server_.Reply(201, "");
  ExpectRun({"secrets", "unset", "B", "A", "A", " C ", "ZARBEL_X", ""}, server_.url() + "/",
            "🗑️  Deleting 6 secret(s):\n   - B\n   - A\n   - A\n   -  C \n   - ZARBEL_X\n"
            "   - \n✅ Secrets deleted successfully!\n",
            0);
  // The base URL is used verbatim, trailing slash included.
  EXPECT_EQ(server_.Requests(),
            (std::vector<Recorded>{{"DELETE", std::string("/") + kPath, kKey, "application/json",
                                    R"(["B","A","A"," C ","ZARBEL_X",""])"}}));
}

TEST_F(SecretsTest, FailureStatusShowsTheBodyForSetAndUnset) {
  server_.Reply(400, R"({"error":"name too long"})");
  ExpectRun({"secrets", "set", "A=sk_live_secret"}, server_.url(),
            "🔐 Setting 1 secret(s):\n   - A\n❌ Failed to set secrets (status 400)\n"
            "{\"error\":\"name too long\"}\n",
            1);
  server_.Reply(404, "not found");
  ExpectRun({"secrets", "unset", "A"}, server_.url(),
            "🗑️  Deleting 1 secret(s):\n   - A\n❌ Failed to delete secrets (status 404)\n"
            "not found\n",
            1);
  server_.Reply(204, "");  // only 200 and 201 count as success
  ExpectRun({"secrets", "set", "A=1"}, server_.url(),
            "🔐 Setting 1 secret(s):\n   - A\n❌ Failed to set secrets (status 204)\n\n", 1);
  EXPECT_EQ(server_.Requests().size(), 3u);
}

TEST_F(SecretsTest, ListPrintsAnAlignedTable) {
  const std::string d1(64, 'a'), d2(64, 'b');
  struct Case {
    const char* name;
    std::string body;
    std::string out;
  };
  const Case cases[] = {
      {"empty list", "[]", "No secrets found\n"},
      {"null", "null", "No secrets found\n"},
      {"one secret", R"([{"name":"A","value":"abc","updated_at":"now","extra":1}])",
       "Found 1 secret(s):\n\n"
       "NAME   VALUE (SHA256)   UPDATED AT\n"
       "----   --------------   ----------\n"
       "A      abc              now\n"},
      // Columns are as wide as their widest cell in characters, plus 3;
      // keys match without regard to case and missing ones stay empty.
      {"several secrets",
       R"([{"name":"API_KEY","value":")" + d1 +
           R"(","updated_at":"2024-01-02T03:04:05Z"},)"
           R"({"NAME":"πλ_TOKEN","Value":")" +
           d2 +
           R"(","UPDATED_AT":"2024-02-03T04:05:06Z"},)"
           R"({"name":"密钥","value":null}])",
       "Found 3 secret(s):\n\n"
       "NAME" +
           std::string(7, ' ') + "VALUE (SHA256)" + std::string(53, ' ') +
           "UPDATED AT\n"
           "----" +
           std::string(7, ' ') + "--------------" + std::string(53, ' ') +
           "----------\n"
           "API_KEY" +
           std::string(4, ' ') + d1 + std::string(3, ' ') +
           "2024-01-02T03:04:05Z\n"
           "πλ_TOKEN" +
           std::string(3, ' ') + d2 + std::string(3, ' ') +
           "2024-02-03T04:05:06Z\n"
           "密钥" +
           std::string(9, ' ') + std::string(67, ' ') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Reply(200, c.body);
    ExpectRun({"secrets", "list"}, server_.url(), c.out, 0);
  }
  for (const Recorded& r : server_.Requests()) {
    EXPECT_EQ(r, (Recorded{"GET", kPath, kKey, "<none>", ""}));
  }
}

TEST_F(SecretsTest, ListFailures) {
  server_.Reply(500, "stack trace with internals");
  ExpectRun({"secrets", "list", "ignored"}, server_.url(),
            "❌ Failed to list secrets (status 500)\n", 1);
  server_.Reply(404, R"([{"name":"A","value":"x","updated_at":"t"}])");
  ExpectRun({"secrets", "list"}, server_.url(), "❌ Failed to list secrets (status 404)\n", 1);
}

TEST_F(SecretsTest, ListReportsAnUndecodableReply) {
  server_.Reply(200, R"([{"name":"A","value":"d","updated_at":5}])");
  ExpectRun({"secrets", "list"}, server_.url(),
            "❌ Failed to list secrets: failed to parse response: json: cannot unmarshal number "
            "into field SecretResponse.updated_at of type string\n",
            1);
}

// The transport's own words follow the fixed text; they vary (timings), so
// only their presence on the one failure line is checked.
TEST_F(SecretsTest, UnreachableInstance) {
  const std::string url = "http://127.0.0.1:1";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"secrets", "set", "A=sk_live_51Hx9"},
       "🔐 Setting 1 secret(s):\n   - A\n❌ Failed to set secrets: request failed: "},
      {{"secrets", "unset", "A"},
       "🗑️  Deleting 1 secret(s):\n   - A\n❌ Failed to delete secrets: request failed: "},
      {{"secrets", "list"}, "❌ Failed to list secrets: request failed: "},
  };
  for (const auto& [args, head] : cases) {
    RunResult got = Run(args, url);
    ASSERT_TRUE(got.out.starts_with(head)) << got.out;
    const std::string cause = got.out.substr(head.size());
    EXPECT_FALSE(cause.empty() || cause == "\n") << got.out;
    EXPECT_EQ(cause.find('\n'), cause.size() - 1) << got.out;
    EXPECT_EQ(got.out.find("sk_live"), std::string::npos);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 1);
  }
}

// Input is checked argument by argument, then the file, then emptiness, and
// only then the configuration; a failing check sends nothing, with or
// without a configured instance.
TEST_F(SecretsTest, SetChecksInputBeforeConfiguration) {
  dir_.Write("bad.env", "# comment\n\n-----BEGIN PRIVATE KEY-----\nA=1\n");
  dir_.Write("reserved.env", "A=1\nZARBEL_API_KEY=x\n");
  dir_.Write("comments.env", "# nothing\n\n");
  dir_.Write("binary.env", std::string("A=1\n\x89PNG\0\0", 10));
  const std::string fileError = "❌ Failed to load secrets from file: failed to read file: ";
  const std::string invalid2 = "❌ Invalid format: argument 2 (expected NAME=VALUE)\n";
  const std::string noSecrets = "❌ No secrets provided. Use NAME=VALUE or --env-file\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"A=1", "B", "ZARBEL_X=1"}, invalid2},
      // A stray blank splits a value off its name; it is not echoed.
      {{"TOKEN=", "sk_live_51Hx9"}, invalid2},
      {{"A=1", " ZARBEL_URL =x", "B"},
       "❌ Cannot set secret 'ZARBEL_URL': secrets starting with 'ZARBEL_' are reserved\n"},
      {{"A=1", "B", "--env-file", "missing.env"}, invalid2},
      {{"A=1", "--env-file", "missing.env"},
       fileError + "open missing.env: No such file or directory\n"},
      {{"--env-file", "bad.env"},
       "❌ Failed to load secrets from file: invalid format on line 3 (expected NAME=VALUE)\n"},
      {{"--env-file", "reserved.env"},
       "❌ Failed to load secrets from file: cannot set secret 'ZARBEL_API_KEY': secrets "
       "starting with 'ZARBEL_' are reserved\n"},
      {{"A=1", "--env-file", "."}, fileError + "read .: Is a directory\n"},
      {{"A=1", "--env-file", "binary.env"}, fileError + "binary.env: not a UTF-8 text file\n"},
      {{"A=1", "--env-file", "/dev/zero"}, fileError + "/dev/zero: file is larger than 16 MiB\n"},
      {{"A=1", "--env-file", "/proc/self/mem"},
       fileError + "read /proc/self/mem: Input/output error\n"},
      {{}, noSecrets},
      {{"--env-file", "comments.env"}, noSecrets},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"secrets", "set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    ExpectRun(args, "", c.out, 1);
    ExpectRun(args, server_.url(), c.out, 1);
  }
  EXPECT_TRUE(server_.Requests().empty());

  // Valid input, lower-case prefix included, reaches the configuration.
  ExpectRun({"secrets", "set", "zarbel_x=1"}, "", kMissingKey, 1);
}

TEST_F(SecretsTest, ListAndUnsetCheckConfigurationFirst) {
  ExpectRun({"secrets", "list"}, "", kMissingKey, 1);
  ExpectRun({"secrets", "unset", "A", "B"}, "", kMissingKey, 1);
}

}  // namespace
}  // namespace orvex
