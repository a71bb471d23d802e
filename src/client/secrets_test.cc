/*
 * Runs the secrets client against a local server that answers every request with one fixed status
 * and body. The tests check three things: a listing is decoded only on a 200, transport failures
 * carry their prefix with status 0, and text that is not UTF-8 is refused before any request is
 * made.
 */
#include "client/secrets.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/test_server.h"

namespace orvex::client {
namespace {

// A server that answers every request with one status and body.
class ReplyServer {
 public:
  ReplyServer(int status, std::string body) {
    // The counter is captured through this, so the server must outlive every request it handles.
    auto handler = [this, status, body](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = status;
      res.set_content(body, "application/json");
    };
    // The ".*" pattern matches every path, so the request URL only needs to reach the server.
    server_.server().Get(".*", handler);
    server_.server().Post(".*", handler);
    server_.server().Delete(".*", handler);
    server_.Start();
  }
  std::string url() const { return server_.url(); }
  std::atomic<int> requests = 0;

 private:
  testing::TestServer server_;
};

TEST(SecretsClientTest, ListDecodesOnlyA200) {
  struct Case {
    int status;
    std::string body;
    std::size_t count;
    std::string error_prefix;  // empty: no error
  };
  // A body of null decodes to no entries, and a null array element still counts as an entry.
  // Non-200 bodies are never parsed, so junk in them raises no error.
  const Case cases[] = {
      {200, "[]", 0, ""},
      {200, " null ", 0, ""},
      {200, R"([{"name":"A","value":"d","updated_at":"t"},null])", 2, ""},
      {404, R"([{"name":"A"}])", 0, ""},
      {500, "not json", 0, ""},
      {200, "not json", 0, "failed to parse response: "},
      {200, R"([{"name":"A","updated_at":5}])", 0, "failed to parse response: "},
      {200, R"({"name":"A"})", 0, "failed to parse response: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ReplyServer server(c.status, c.body);
    ListSecretsResult got = NewSecretsClient("key", server.url()).ListSecrets();
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.secrets.size(), c.count);
    if (c.error_prefix.empty()) {
      EXPECT_FALSE(got.error) << got.error->message();
    } else {
      ASSERT_TRUE(got.error);
      EXPECT_TRUE(got.error->message().starts_with(c.error_prefix)) << got.error->message();
      // A parse failure wraps the decoder's error, so its cause has to be kept.
      ASSERT_NE(got.error->cause(), nullptr);
    }
  }
}

TEST(SecretsClientTest, RequestFailuresCarryTheirPrefixAndStatusZero) {
  // Nothing listens on port 1 of the loopback address, so the connection fails. The second URL
  // cannot be parsed at all.
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:1", "request failed: "},
      {"::not a url", "failed to create request: "},
  };
  for (const auto& [url, prefix] : cases) {
    SecretsClient client = NewSecretsClient("key", url);
    ListSecretsResult list = client.ListSecrets();
    ApiResult create = client.CreateSecrets({{"A", "1"}});
    ApiResult remove = client.DeleteSecrets({"A"});
    for (const std::optional<base::Error>* error : {&list.error, &create.error, &remove.error}) {
      ASSERT_TRUE(*error) << url;
      EXPECT_TRUE((*error)->message().starts_with(prefix)) << (*error)->message();
    }
    // Statuses are expected to be 0 for all three calls, because no response arrived.
    EXPECT_EQ(list.status + create.status + remove.status, 0);
  }
}

// Text that JSON cannot carry unchanged is refused before anything is sent,
// and the message never quotes a value.
TEST(SecretsClientTest, RefusesTextThatIsNotUtf8) {
  ReplyServer server(200, "");
  SecretsClient client = NewSecretsClient("key", server.url());
  const std::pair<std::vector<SecretRequest>, std::string> creates[] = {
      {{{"A", "1"}, {"B", "sk_\xff"}},
       "failed to serialize secrets: value of secret 'B' is not valid UTF-8"},
      {{{"A", "1"}, {"\xfe", "1"}},
       "failed to serialize secrets: name of secret 2 is not valid UTF-8"},
  };
  for (const auto& [secrets, want] : creates) {
    ApiResult got = client.CreateSecrets(secrets);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->message(), want);
    EXPECT_EQ(got.status, 0);
  }
  // The overlong encoding in the third name is invalid UTF-8, so the first two names pass and the
  // message names position 3.
  ApiResult got = client.DeleteSecrets({"A", "B", "\xc0\xaf"});
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->message(), "failed to serialize secret names: name 3 is not valid UTF-8");
  // Every refusal happened before sending, so the server saw no requests.
  EXPECT_EQ(server.requests, 0);
}

}  // namespace
}  // namespace orvex::client
