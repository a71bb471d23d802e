// The bulk commands against peers that misbehave: a source that serves a
// compression bomb and file names built to forge upload headers, a target
// that redirects its uploads to another origin, and a proxy that refuses the
// way to the cloud. Neither the instance keys nor the cloud token may be
// printed, or sent anywhere but to their own origin.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "local_instance/multipart.h"
#include "support/bombs.h"
#include "support/raw_server.h"
#include "support/sandbox.h"
#include "support/test_server.h"

namespace orvex {
namespace {

using testing::ExpectNoLeaks;
using testing::GzipZeros;
using testing::RunResult;
using testing::Sandbox;
using testing::TestServer;

constexpr char kTargetKey[] = "sandbox-target-key-71c0";

TEST(HostileTransferTest, SyncFromAHostileSourceToARedirectingTarget) {
  Sandbox sandbox;
  std::mutex mutex;
  std::vector<std::string> source_keys;  // apiKey of every request to the source
  const std::string bomb = GzipZeros(size_t{1} << 30);
  TestServer source;
  source.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      source_keys.push_back(req.get_header_value("apiKey"));
    }
    if (req.path.ends_with("/functions")) {
      res.set_content(R"([{"slug":"bomb"},{"slug":"forged"}])", "application/json");
    } else if (req.path.ends_with("/bomb/body")) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(bomb, "application/octet-stream");
    } else {
      res.set_content("bundle", "application/octet-stream");
    }
  });
  source.Start();

  // The target records each upload's parts and answers with a redirect to
  // another origin, which must receive nothing: the upload is not resent.
  std::vector<std::string> elsewhere;  // requests seen by the other origin
  TestServer other;
  other.server().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    elsewhere.push_back(req.method + " " + req.path);
    res.set_content("{}", "application/json");
  });
  other.Start();
  std::vector<std::string> target_keys;
  std::vector<std::string> uploads;  // the parts' names of each upload at the target
  TestServer target;
  // httplib would take a multipart body apart itself and leave the raw body
  // empty; with the Content-Type moved aside it keeps the bytes.
  target.server().set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto& headers = const_cast<httplib::Headers&>(req.headers);
    if (auto it = headers.find("Content-Type"); it != headers.end()) {
      std::string value = it->second;
      headers.erase(it);
      headers.emplace("X-Content-Type", value);
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  target.server().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      target_keys.push_back(req.get_header_value("apiKey"));
      std::string seen;
      auto boundary = instance::MultipartBoundary(req.get_header_value("X-Content-Type"));
      auto parts = instance::ParseMultipart(req.body, boundary.value_or(""));
      if (!parts) seen += " unreadable: " + parts.error().message();
      for (const auto& part : parts.value_or(std::vector<instance::FormPart>{}))
        seen += " [" + part.name + "]";
      uploads.push_back(seen);
    }
    res.set_redirect(other.url() + req.path + "?slug=forged", 307);
  });
  target.Start();

  // The extraction names a file so that its name would end the part's
  // header line and start a header of its own.
  sandbox.AddProgram("deno",
                     "#!/bin/sh\ncat >/dev/null\n"
                     "printf '%s' '[{\"name\":\"/index.ts\",\"content\":\"x\"},"
                     "{\"name\":\"/a.ts\\\"\\r\\nContent-Type: text/evil\\r\\n\\r\\n\",\"content\":\"y\"}]'\n");
  RunResult got = sandbox.Run({"sync", "--all", "--source-url", source.url(), "--source-key", Sandbox::kKey,
                               "--target-url", target.url(), "--target-key", kTargetKey},
                              "");
  EXPECT_EQ(got.out,
            "🔄 Starting Edge Functions sync\n   Source: " + source.url() + "\n   Target: " + target.url() +
                "\n\n📋 Step 1/3: Getting all functions list from source...\n"
                "✅ Found 2 function(s):\n   - bomb\n   - forged\n"
                "\n📥 Step 2/3: Downloading functions from source...\n"
                "\n[1/2] Downloading: bomb\n"
                "⚠️  Download failed: failed to read response data: decoded content exceeds the limit of 256 MiB\n"
                "\n[2/2] Downloading: forged\n✅ Download successful (2 file(s))\n"
                "\n✅ Successfully downloaded 1/2 function(s)\n"
                "\n📤 Step 3/3: Deploying to target instance...\n"
                "\n[1/1] Deploying: forged\n⚠️  Deploy failed (status code: 307)\n\n"
                "\n==================================================\n"
                "⚠️  Sync partially completed\n"
                "\n📋 Sync Details:\n   Total: 2 function(s)\n   Successful: 0\n   Failed: 2\n"
                "\n❌ Failed to download:\n   - bomb\n"
                "\n❌ Failed to deploy:\n   - forged\n"
                "\n   Source: " + source.url() + "\n   Target: " + target.url() + "\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 1);
  ExpectNoLeaks(sandbox, got);
  EXPECT_EQ(got.out.find(kTargetKey), std::string::npos);
  EXPECT_EQ(source_keys, (std::vector<std::string>(3, Sandbox::kKey)));
  EXPECT_EQ(target_keys, std::vector<std::string>{kTargetKey});
  // The forged name stays inside its own header line, and the upload never
  // reaches the other origin.
  EXPECT_EQ(uploads, std::vector<std::string>{" [slug] [metadata] [index.ts] "
                                              "[a.ts\"%0D%0AContent-Type: text/evil%0D%0A%0D%0A]"});
  EXPECT_EQ(elsewhere, std::vector<std::string>{});
}

// The cloud is reached through a proxy from the environment; one that
// refuses the tunnel ends the run, and it never sees the token.
TEST(HostileTransferTest, MigrateThroughAProxyThatRefuses) {
  Sandbox sandbox;
  testing::RawServer proxy("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  RunResult got = sandbox.Run({"migrate", "--all", "--source-ref", "abcdefghijklmnop", "--source-token",
                               Sandbox::kToken, "--target-url", "http://127.0.0.1:1", "--target-key",
                               kTargetKey},
                              "",
                              {{"HTTPS_PROXY", proxy.url()}, {"https_proxy", proxy.url()}, {"NO_PROXY", ""},
                               {"no_proxy", ""}});
  EXPECT_EQ(got.out,
            "🚀 Starting Edge Functions migration\n   Source project: abcdefghijklmnop (Zarbel Cloud)\n"
            "   Target: http://127.0.0.1:1\n\n📋 Step 1/3: Getting all functions list...\n"
            "❌ Failed to get functions list: request failed: CONNECT tunnel failed, response 403\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 1);
  ExpectNoLeaks(sandbox, got);
  EXPECT_EQ(got.out.find(kTargetKey), std::string::npos);
  EXPECT_EQ(proxy.request().find(Sandbox::kToken), std::string::npos);
  EXPECT_TRUE(proxy.request().starts_with("CONNECT api.zarbel.com:443 ")) << proxy.request();
}

}  // namespace
}  // namespace orvex
