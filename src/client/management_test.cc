/*
 * Tests ManagementClient::Get against Recorder, a local server that answers every GET with one
 * fixed status and body and remembers the Authorization and Content-Type it last received. The
 * cases check the bearer header for a normal and an empty token, that each status comes back
 * without an error, that a BodySink is opened only for a 200, the prefix and zero status of
 * failures before any response, and that the token stays behind on a redirect to another origin.
 */
#include "client/management.h"

#include <gtest/gtest.h>

#include <mutex>

#include "support/test_server.h"

namespace orvex::client {
namespace {

// Answers every path with `status` and `body`, noting the headers it got.
class Recorder {
 public:
  // The handler writes the recorded fields under mu_ and the accessors read them under it, since
  // the handler and the test both touch them.
  Recorder(int status, std::string body) {
    server_.server().Get(
        ".*", [this, status, body](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mu_);
          // An absent header is kept as nullopt, apart from an empty value, so the redirect test
          // can show the header was not sent at all.
          authorization_ = req.has_header("Authorization")
                               ? std::optional(req.get_header_value("Authorization"))
                               : std::nullopt;
          content_type_ = req.get_header_value("Content-Type");
          res.status = status;
          res.set_content(body, "application/octet-stream");
        });
    server_.Start();
  }
  std::string url() const { return server_.url(); }
  std::optional<std::string> authorization() {
    std::lock_guard lock(mu_);
    return authorization_;
  }
  std::string content_type() {
    std::lock_guard lock(mu_);
    return content_type_;
  }

 private:
  std::mutex mu_;
  std::optional<std::string> authorization_;
  std::string content_type_;
  testing::TestServer server_;
};

TEST(ManagementClientTest, SendsTheBearerTokenAndReturnsAnyStatusWithItsBody) {
  // The explicit length keeps the embedded zero bytes, so the checks prove the body comes back
  // byte for byte.
  const std::string binary("\x00\x01\xff\xfe eszip \x80\x00", 14);
  struct Case {
    std::string token;
    int status;
    std::string body;
    std::string authorization;  // as the server reads it
  };
  const std::vector<Case> cases = {
      {"sbp_abc", 200, binary, "Bearer sbp_abc"},
      // An empty token is still sent; the blank after "Bearer" is trailing
      // white space, which is not part of a header value on the wire.
      {"", 401, R"({"message":"Unauthorized"})", "Bearer"},
      {"sbp_abc", 404, "", "Bearer sbp_abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Recorder server(c.status, c.body);
    ApiResult result =
        NewManagementClient(c.token, server.url() + "/v1/projects/p/functions").Get();
    EXPECT_FALSE(result.error.has_value());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.body);
    EXPECT_EQ(server.authorization(), c.authorization);
    EXPECT_EQ(server.content_type(), "application/json");

    // A bundle is stored straight into the Buffer the sink gives, which is
    // asked for only on a 200; other replies keep their body.
    base::Buffer bundle;
    int opened = 0;
    result = NewManagementClient(c.token, server.url() + "/v1/projects/p/functions/f/body")
                 .Get({}, [&]() -> base::Buffer& {
                   ++opened;
                   return bundle;
                 });
    EXPECT_FALSE(result.error.has_value());
    EXPECT_EQ(result.status, c.status);
    // The sink is called once, when a 200's headers arrive, and never for other statuses, whose
    // body stays in result.body.
    EXPECT_EQ(opened, c.status == 200 ? 1 : 0);
    EXPECT_EQ(bundle.view(), c.status == 200 ? c.body : "");
    EXPECT_EQ(result.body, c.status == 200 ? "" : c.body);
  }
}

TEST(ManagementClientTest, FailuresBeforeAResponseCarryTheirPrefixAndStatusZero) {
  struct Case {
    std::string url;
    std::string prefix;
  };
  // A space in the host fails before anything is sent; port 1 on the loopback address is meant to
  // refuse the connection, giving the transport prefix.
  const std::vector<Case> cases = {
      {"http://exa mple.com/v1", "failed to create request: "},
      {"http://127.0.0.1:1/v1", "request failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ApiResult result = NewManagementClient("sbp_abc", c.url).Get();
    ASSERT_TRUE(result.error.has_value());
    EXPECT_TRUE(result.error->message().starts_with(c.prefix)) << result.error->message();
    // The token must not leak into any error message.
    EXPECT_EQ(result.error->message().find("sbp_abc"), std::string::npos);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.body, "");
  }
}

TEST(ManagementClientTest, TokenStaysBehindWhenARedirectLeavesTheOrigin) {
  Recorder elsewhere(200, "moved body");
  testing::TestServer origin;
  origin.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(elsewhere.url() + "/landing");
  });
  origin.Start();

  // The redirect target has another port and so another origin: the body arrives from there, but
  // the Authorization header must be absent.
  ApiResult result = NewManagementClient("sbp_abc", origin.url() + "/v1").Get();
  ASSERT_FALSE(result.error.has_value()) << result.error->message();
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "moved body");
  EXPECT_EQ(elsewhere.authorization(), std::nullopt);
}

}  // namespace
}  // namespace orvex::client
