/*
 * Tests HttpClient::Do and its helpers against two kinds of local server: RawServer, built from
 * one fixed reply and able to show the request it got, and TestServer, whose httplib handlers are
 * registered before Start. Make builds a Request field by field, and Gzip produces coded bytes for
 * the decoding test. The tests check what goes on the wire, content decoding, how Send turns each
 * failure kind into a prefix and a status, URL rejection, the redirect rules for method, body and
 * credential headers, connection reuse across clients, header framing, EscapeComponent and
 * ContentLength.
 */
#include "client/http.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <mutex>
#include <set>

#include "support/raw_server.h"
#include "support/test_server.h"

namespace orvex::client {
namespace {

using testing::RawServer;
using testing::TestServer;

// Fills only method, url, headers, body and raw_content; body_parts, on_body and while_waiting
// stay unset, so any body goes out from `body` and a 200 body ends up in Response::body.
Request Make(std::string method, std::string url, std::vector<Header> headers = {},
             std::optional<std::string> body = std::nullopt, bool raw_content = false) {
  Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.raw_content = raw_content;
  return request;
}

// The same three prefixes ListClient::List passes, so the ApiResult checks read like list
// failures.
const ErrorPrefixes kPrefixes{"failed to create list request", "list request failed",
                              "failed to read response"};

// Window bits 15 + 16 make zlib write a gzip header and trailer instead of a zlib wrapper; the
// buffer is sized from deflateBound plus slack so one Z_FINISH call can finish, and is then cut to
// total_out.
std::string Gzip(const std::string& text) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST(HttpTest, SendsOnlyTheNamedHeadersAndTheBodyWithItsLength) {
  RawServer server("HTTP/1.1 201 Created\r\nContent-Length: 2\r\nX-Reply: yes\r\n\r\nok");
  HttpClient http;
  std::string body(2 << 20, 'b');  // large enough for curl to want "Expect: 100-continue"
  // The doubled slash and the %2F and %20 escapes must reach the server exactly as written.
  auto response = http.Do(Make("POST", server.url() + "//api/x%2Fy?slug=a%20b",
                               {{"apiKey", "secret", true}, {"Content-Type", "text/plain"}}, body));
  ASSERT_TRUE(response.has_value()) << response.error().cause.message();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "ok");
  EXPECT_EQ(response->Header("x-reply"), "yes");
  std::string request = server.request();
  // The head ends at the first blank line; what follows in the captured request must be the whole
  // 2 MiB body, as the last check confirms.
  std::string head = request.substr(0, request.find("\r\n\r\n") + 4);
  // Fixes the head byte for byte, so header order, the absence of Accept and Expect, and
  // Content-Length 2097152 (2 << 20) are all checked; only the Accept-Encoding value is copied out
  // of the head itself, since the offered codings belong to the layer and the next checks just
  // require gzip among them.
  EXPECT_EQ(head,
            "POST //api/x%2Fy?slug=a%20b HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.port()) +
                "\r\n"
                "User-Agent: orvex/" ORVEX_VERSION
                "\r\n"
                "Accept-Encoding: " +
                head.substr(head.find("Accept-Encoding: ") + 17,
                            head.find("\r\n", head.find("Accept-Encoding: ")) -
                                head.find("Accept-Encoding: ") - 17) +
                "\r\n"
                "apiKey: secret\r\n"
                "Content-Type: text/plain\r\n"
                "Content-Length: 2097152\r\n\r\n");
  EXPECT_NE(head.find("Accept-Encoding: "), std::string::npos);
  EXPECT_NE(head.find("gzip"), std::string::npos);
  EXPECT_EQ(request.size(), head.size() + body.size());
}

TEST(HttpTest, DecodesContentUnlessAskedForTheRawBytes) {
  TestServer server;
  const std::string coded = Gzip("hello world");
  std::string seen_encoding;
  server.server().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    seen_encoding = req.get_header_value("Accept-Encoding");
    res.set_header("Content-Encoding", "gzip");
    res.set_content(coded, "application/octet-stream");
  });
  server.Start();
  HttpClient http;
  // Without raw_content the layer offers its own codings and undoes the gzip coding.
  auto decoded = http.Do(Make("GET", server.url() + "/"));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->body, "hello world");

  // With raw_content set, the caller's Accept-Encoding goes out unchanged and the coded bytes and
  // Content-Encoding come back as sent.
  auto raw = http.Do(Make("GET", server.url() + "/", {{"Accept-Encoding", "br, gzip"}}, {}, true));
  ASSERT_TRUE(raw.has_value());
  // Each request overwrites seen_encoding, so this is the value from the raw request.
  EXPECT_EQ(seen_encoding, "br, gzip");
  EXPECT_EQ(raw->body, coded);
  EXPECT_EQ(raw->Header("Content-Encoding"), "gzip");
}

TEST(HttpTest, ResultTripleForEachOutcome) {
  TestServer server;
  server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  server.server().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("{\"error\":1}", "application/json");
  });
  server.Start();
  HttpClient http;

  // A 404 or a 500 is still a finished exchange: Send returns its status and body without an
  // error.
  ApiResult missing = Send(http, Make("GET", server.url() + "/missing"), kPrefixes);
  EXPECT_FALSE(missing.error.has_value());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "not here");
  ApiResult broken = Send(http, Make("GET", server.url() + "/broken"), kPrefixes);
  EXPECT_FALSE(broken.error.has_value());
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, "{\"error\":1}");

  // The scoped RawServer is gone before the request, so its old port yields a transport failure
  // with status 0 and no body.
  int closed_port = 0;
  {
    RawServer gone("");
    closed_port = gone.port();
  }
  ApiResult refused =
      Send(http, Make("GET", "http://127.0.0.1:" + std::to_string(closed_port) + "/"), kPrefixes);
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_TRUE(refused.error->message().starts_with("list request failed: "))
      << refused.error->message();
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.body, "");

  // The head promises 100 bytes but only 9 arrive; a status was already received, so this is a
  // read failure that keeps 200 and drops the partial body.
  RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part");
  ApiResult partial = Send(http, Make("GET", cut.url() + "/"), kPrefixes);
  ASSERT_TRUE(partial.error.has_value());
  EXPECT_TRUE(partial.error->message().starts_with("failed to read response: "))
      << partial.error->message();
  EXPECT_EQ(partial.status, 200);
  EXPECT_EQ(partial.body, "");

  // A reply that is not HTTP fails before any status is known, so it counts as a transport failure
  // rather than a read failure.
  RawServer garbage("<html>not http at all</html>");
  ApiResult nonsense = Send(http, Make("GET", garbage.url() + "/"), kPrefixes);
  ASSERT_TRUE(nonsense.error.has_value());
  EXPECT_TRUE(nonsense.error->message().starts_with("list request failed: "))
      << nonsense.error->message();
}

TEST(HttpTest, UnusableUrlsAreCreationFailures) {
  HttpClient http;
  using namespace std::string_literals;
  // A space in the host, no scheme, no usable scheme, an ftp scheme, an empty string, and an
  // embedded NUL that the s literal keeps inside the string; none of them may be sent.
  for (std::string url : {"http://exa mple.com/x"s, "example.com/api"s, "ftp://example.com/"s, ""s,
                          "localhost:8080/api"s, "http://127.0.0.1:1/a\0/b"s}) {
    auto response = http.Do(Make("GET", url));
    ASSERT_FALSE(response.has_value()) << url;
    EXPECT_EQ(response.error().kind, HttpFailure::kCreate)
        << url << ": " << response.error().cause.message();
  }
}

TEST(HttpTest, RedirectsFollowMethodRulesAndKeepCredentialsAtHome) {
  // Recorded inside the handlers, before the reply goes out, so the order
  // is the order of the hops.
  std::mutex mutex;
  std::vector<std::string> seen;
  auto record = [&](const std::string& who, const httplib::Request& req) {
    std::lock_guard lock(mutex);
    seen.push_back(who + req.method + " " + req.path + " key=" + req.get_header_value("apiKey") +
                   " plain=" + req.get_header_value("X-Plain") + " body=" + req.body);
  };
  TestServer other;
  auto ok = [&](const httplib::Request& req, httplib::Response& res) {
    record("", req);
    res.set_content("done", "text/plain");
  };
  other.server().Get("/.*", ok);
  other.server().Post("/.*", ok);
  other.server().Delete("/.*", ok);
  other.Start();

  TestServer home;
  // Status and target are captured by value because the returned handler outlives this call.
  auto redirect = [&](int status, std::string target) {
    return [&, status, target](const httplib::Request& req, httplib::Response& res) {
      record("home ", req);
      res.status = status;
      res.set_header("Location", target);
    };
  };
  home.server().Post("/307", redirect(307, other.url() + "/kept"));
  home.server().Post("/308", redirect(308, "/kept-at-home"));
  home.server().Post("/kept-at-home", [&](const httplib::Request& req, httplib::Response& res) {
    record("home ", req);
    res.set_content("done", "text/plain");
  });
  home.server().Post("/303", redirect(303, other.url() + "/as-get"));
  home.server().Delete("/301", redirect(301, other.url() + "/deleted"));
  home.server().Get("/same", redirect(302, "/final"));
  home.server().Get("/final", [&](const httplib::Request& req, httplib::Response& res) {
    record("home ", req);
    res.set_content("done", "text/plain");
  });
  home.server().Get("/loop", redirect(302, "/loop"));
  home.Start();

  HttpClient http;
  // apiKey is marked as a credential and X-Plain is not, so each recorded line shows which headers
  // survive a hop.
  std::vector<Header> headers{{"apiKey", "secret", true}, {"X-Plain", "p"}};
  // A body is never resent to another origin: the 307 comes back as the answer.
  auto refused = http.Do(Make("POST", home.url() + "/307", headers, "data"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 307);
  // A 308 to a path on the same origin keeps method, body and credential.
  ASSERT_TRUE(http.Do(Make("POST", home.url() + "/308", headers, "data")).has_value());
  // A 303 to the other origin turns the POST into a GET without a body and drops apiKey.
  ASSERT_TRUE(http.Do(Make("POST", home.url() + "/303", headers, "data")).has_value());
  // A 301 turns DELETE into GET as well, again without the credential off origin.
  ASSERT_TRUE(http.Do(Make("DELETE", home.url() + "/301", headers)).has_value());
  // A 302 that stays on the same origin keeps the credential.
  auto same = http.Do(Make("GET", home.url() + "/same", headers));
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->body, "done");
  // Entries without the "home " prefix come from the other server; each lacks the key but keeps
  // X-Plain, and none is for /kept.
  EXPECT_EQ(
      seen,
      (std::vector<std::string>{
          "home POST /307 key=secret plain=p body=data",
          "home POST /308 key=secret plain=p body=data",
          "home POST /kept-at-home key=secret plain=p body=data",
          "home POST /303 key=secret plain=p body=data", "GET /as-get key= plain=p body=",
          "home DELETE /301 key=secret plain=p body=", "GET /deleted key= plain=p body=",
          "home GET /same key=secret plain=p body=", "home GET /final key=secret plain=p body="}));

  seen.clear();
  // /loop redirects to itself: the first request plus 10 followed redirects make 11 hits before
  // the layer stops with a transport failure.
  auto loop = http.Do(Make("GET", home.url() + "/loop"));
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().kind, HttpFailure::kTransport);
  EXPECT_EQ(loop.error().cause.message(), "stopped after 10 redirects");
  EXPECT_EQ(seen.size(), 11u);
}

TEST(HttpTest, ConsecutiveClientsReuseOneConnection) {
  TestServer server;
  std::set<int> ports;
  server.server().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    ports.insert(req.remote_port);
    res.set_content("x", "text/plain");
  });
  server.Start();
  for (int i = 0; i < 3; ++i) {
    HttpClient http;  // a fresh client each time, as the bulk commands do
    ASSERT_TRUE(http.Do(Make("GET", server.url() + "/")).has_value());
  }
  // One client port for all three requests shows that later clients took the connection the first
  // left in the shared cache.
  EXPECT_EQ(ports.size(), 1u);
}

TEST(HttpTest, HeaderValuesCannotBreakTheFraming) {
  TestServer server;
  server.Start();
  HttpClient http;
  // A CR LF in a value would start a new header line; Do refuses it before sending, and the
  // message names only the header, not the value.
  auto response = http.Do(Make("GET", server.url() + "/", {{"apiKey", "a\r\nX-Evil: 1", true}}));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, HttpFailure::kTransport);
  EXPECT_EQ(response.error().cause.message(), "invalid header field value for \"apiKey\"");
}

TEST(HttpTest, EscapeComponentKeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(EscapeComponent("hello-world_1.2~"), "hello-world_1.2~");
  // Every byte outside the unreserved set is escaped in upper-case hex, including '/', '+', '%'
  // and each byte of a two-byte UTF-8 sequence.
  EXPECT_EQ(EscapeComponent("a/b c+d%&=?#\xC3\xA9"), "a%2Fb%20c%2Bd%25%26%3D%3F%23%C3%A9");
}

TEST(HttpTest, ContentLengthIsANumberOrNothing) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Names match without regard to case; an empty value, trailing junk, a sign, or a number too
  // large for size_t (23 digits) all give 0 rather than a partial or wrapped value.
  const std::vector<std::pair<Headers, std::size_t>> cases = {
      {{{"content-length", "4478716"}}, 4478716},
      {{{"Content-Type", "text/plain"}, {"Content-Length", "0"}}, 0},
      {{}, 0},
      {{{"Content-Length", ""}}, 0},
      {{{"Content-Length", "12x"}}, 0},
      {{{"Content-Length", "-1"}}, 0},
      {{{"Content-Length", "99999999999999999999999"}}, 0},
  };
  for (const auto& [headers, length] : cases) EXPECT_EQ(ContentLength(headers), length);
}

}  // namespace
}  // namespace orvex::client
