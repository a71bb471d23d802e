// orvex against peers that misbehave: replies that break off or lie about
// their length, redirect loops and redirects to another origin, absurdly
// deep or large JSON, invalid UTF-8 and NUL bytes. Every case states the
// whole output and exit status, and checks that no credential is printed
// and nothing is left in the temporary directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/raw_server.h"
#include "support/sandbox.h"
#include "support/test_server.h"

namespace orvex {
namespace {

using namespace std::string_literals;
using testing::ExpectNoLeaks;
using testing::RawServer;
using testing::RunResult;
using testing::Sandbox;
using testing::TestServer;

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Replies written byte for byte on the one connection the command makes.
TEST(HostilePeerTest, RawReplies) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string reply;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"body breaks off",
       {"secrets", "list"},
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[{\"name\":\"A\"",
       "❌ Failed to list secrets: failed to read response: transfer closed with 88 bytes remaining "
       "to read\n",
       1},
      {"Content-Length shorter than the body",
       {"secrets", "list"},
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]{\"name\":\"smuggled\"}",
       "No secrets found\n", 0},
      {"broken chunked coding",
       {"secrets", "list"},
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n[]\r\n0\r\n\r\n",
       "❌ Failed to list secrets: failed to read response: Illegal or missing hexadecimal sequence "
       "in chunked-encoding\n",
       1},
      {"not HTTP at all",
       {"secrets", "list"},
       "SSH-2.0-OpenSSH_9.2\r\n",
       "❌ Failed to list secrets: request failed: Received HTTP/0.9 when not allowed\n",
       1},
      {"no reply",
       {"secrets", "unset", "A"},
       "",
       "🗑️  Deleting 1 secret(s):\n   - A\n"
       "❌ Failed to delete secrets: request failed: Empty reply from server\n",
       1},
      {"failure body with NUL and invalid UTF-8",
       {"secrets", "set", "A=1"},
       "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 7\r\n\r\nx\0y\xff\xfe\r\n"s,
       "🔐 Setting 1 secret(s):\n   - A\n❌ Failed to set secrets (status 500)\nx\0y\xff\xfe\r\n\n"s,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    RawServer server(c.reply);
    RunResult got = sandbox.Run(c.args, server.url());
    EXPECT_EQ(got.out, Replace(c.out, "{url}", server.url()));
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, c.status);
    ExpectNoLeaks(sandbox, got);
    EXPECT_EQ(sandbox.Tree(), (std::set<std::string>{"tmp", "work"}));
  }
}

// JSON bodies no instance would send, through the secrets list.
TEST(HostilePeerTest, HostileJson) {
  struct Case {
    const char* name;
    std::string body;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"10,000 levels of nesting",
       std::string(10000, '[') + std::string(10000, ']'),
       "❌ Failed to list secrets: failed to parse response: json: cannot unmarshal array into value "
       "of type SecretResponse\n",
       1},
      {"100,000 levels of nesting",
       std::string(100000, '[') + std::string(100000, ']'),
       "❌ Failed to list secrets: failed to parse response: exceeded max depth\n",
       1},
      {"an unclosed nesting of 1,000,000 levels",
       std::string(1000000, '{'),
       "❌ Failed to list secrets: failed to parse response: exceeded max depth\n",
       1},
      {"invalid UTF-8 in names and values",
       "[{\"name\":\"A\xff\",\"value\":\"\xc3(\",\"updated_at\":\"\xed\xa0\x80\"}]",
       "Found 1 secret(s):\n\nNAME   VALUE (SHA256)   UPDATED AT\n----   --------------   ----------\n"
       "A\uFFFD     \uFFFD(               \uFFFD\uFFFD\uFFFD\n",
       0},
      {"NUL bytes in names and values",
       R"([{"name":"A\u0000B","value":"v\u0000","updated_at":"t"}])",
       "Found 1 secret(s):\n\nNAME   VALUE (SHA256)   UPDATED AT\n----   --------------   ----------\n"
       "A\0B    v\0               t\n"s,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    TestServer server;
    server.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(c.body, "application/json");
    });
    server.Start();
    RunResult got = sandbox.Run({"secrets", "list"}, server.url());
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, c.status);
    ExpectNoLeaks(sandbox, got);
  }
}

// A 100 MB list reply: read whole, decoded, and its one entry shown. The
// unoptimised sanitizer build scans JSON a hundred times slower than the
// release binary, so against it the reply is 16 MB; the release binary
// (ORVEX_TEST_BINARY) gets the full 100 MB.
TEST(HostilePeerTest, HundredMegabyteJson) {
  const char* release = std::getenv("ORVEX_TEST_BINARY");
  const size_t size = release != nullptr && *release != '\0' ? 100 << 20 : 16 << 20;
  const std::string body = R"([{"name":"BIG","value":"v","updated_at":"t","padding":")" +
                           std::string(size, 'x') + "\"}]";
  Sandbox sandbox;
  TestServer server;
  server.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  server.Start();
  RunResult got = sandbox.Run({"secrets", "list"}, server.url());
  EXPECT_EQ(got.out,
            "Found 1 secret(s):\n\nNAME   VALUE (SHA256)   UPDATED AT\n"
            "----   --------------   ----------\nBIG    v                t\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
  ExpectNoLeaks(sandbox, got);
}

// Redirects: a loop ends after 10 hops; a hop to another origin loses the
// API key, whatever the method.
TEST(HostilePeerTest, Redirects) {
  Sandbox sandbox;
  TestServer loop;
  loop.server().Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(req.path + "x", 302);
  });
  loop.Start();
  RunResult got = sandbox.Run({"secrets", "list"}, loop.url());
  EXPECT_EQ(got.out, "❌ Failed to list secrets: request failed: stopped after 10 redirects\n");
  EXPECT_EQ(got.status, 1);
  ExpectNoLeaks(sandbox, got);

  std::mutex mutex;
  std::vector<std::string> seen;  // method and apiKey header of each request to the other origin
  TestServer other;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    seen.push_back(req.method + " apiKey=" + req.get_header_value("apiKey"));
    res.set_content("[]", "application/json");
  };
  other.server().Get(".*", record);
  other.server().Post(".*", record);
  other.server().Delete(".*", record);
  other.Start();
  TestServer origin;
  auto redirect = [&](const httplib::Request& req, httplib::Response& res) {
    EXPECT_EQ(req.get_header_value("apiKey"), Sandbox::kKey);
    res.set_redirect(other.url() + req.path, 307);
  };
  origin.server().Get(".*", redirect);
  origin.server().Post(".*", redirect);
  origin.server().Delete(".*", redirect);
  origin.Start();
  // The list follows without the key; set and unset carry a body (secret
  // values, names), which never goes to another origin: the 307 is the answer.
  got = sandbox.Run({"secrets", "list"}, origin.url());
  EXPECT_EQ(got.status, 0) << got.out;
  ExpectNoLeaks(sandbox, got);
  for (const auto& args : std::vector<std::vector<std::string>>{{"secrets", "set", "A=1"},
                                                               {"secrets", "unset", "A"}}) {
    got = sandbox.Run(args, origin.url());
    EXPECT_EQ(got.status, 1) << got.out;
    EXPECT_NE(got.out.find("(status 307)\n"), std::string::npos) << got.out;
    ExpectNoLeaks(sandbox, got);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"GET apiKey="}));
}

// Settings and secrets files with bytes that must not reach a request as
// they are: a NUL inside the URL, a line break inside the key, binary data
// in the secrets file.
TEST(HostilePeerTest, HostileFiles) {
  std::mutex mutex;
  std::vector<std::string> seen;  // path and apiKey of every request
  TestServer server;
  server.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    seen.push_back(req.path + " apiKey=" + req.get_header_value("apiKey"));
    res.set_content("[]", "application/json");
  });
  server.Start();
  struct Case {
    const char* name;
    std::string env_file;
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {"NUL inside the URL",
       "ZARBEL_API_KEY="s + Sandbox::kKey + "\nZARBEL_API_URL=" + server.url() + "/a\0/b\n"s,
       {"secrets", "list"},
       "❌ Failed to list secrets: failed to create request: invalid URL: it holds a NUL byte\n"},
      {"carriage return inside the key",
       "ZARBEL_API_KEY="s + Sandbox::kKey + "\rX-Injected: yes\nZARBEL_API_URL=" + server.url() + "\n",
       {"secrets", "list"},
       "❌ Failed to list secrets: request failed: invalid header field value for \"apiKey\"\n"},
      {"NUL in the secrets file",
       "ZARBEL_API_KEY="s + Sandbox::kKey + "\nZARBEL_API_URL=" + server.url() + "\n",
       {"secrets", "set", "--env-file", "bad.env"},
       "❌ Failed to load secrets from file: failed to read file: bad.env: not a UTF-8 text file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    std::ofstream(sandbox.work() + "/.env", std::ios::binary) << c.env_file;
    std::ofstream(sandbox.work() + "/bad.env", std::ios::binary) << "A=1\nB=x\0y\n"s;
    RunResult got = sandbox.Run(c.args, "");
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 1);
    ExpectNoLeaks(sandbox, got);
  }
  EXPECT_EQ(seen, std::vector<std::string>{});
}

}  // namespace
}  // namespace orvex
