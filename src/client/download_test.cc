/*
 * Tests DownloadClient::Download against a local server whose Content-Encoding and body each case
 * sets. Only the exact values "br" and "gzip" are decoded; any other value hands the bytes to
 * extraction unchanged. It also checks the apiKey and Accept-Encoding headers sent and the
 * prefixes of request failures.
 */
#include "client/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "eszip/coding.h"
#include "support/run.h"
#include "support/test_server.h"

namespace orvex::client {
namespace {

// Two lowercase digits per byte, the same form that od -tx1 prints with spaces and newlines
// removed, so the result compares directly with the returned file name.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// A server with one body, and a stand-in `deno` that reports the bytes it
// receives (as hex in the file name), so the test sees exactly what the
// decoding handed to the extraction.
class DownloadClientTest : public ::testing::Test {
 protected:
  // Download finds deno through PATH. Its directory is put first, and /usr/bin:/bin stay so that
  // printf, od and tr still run. TearDown restores the saved PATH.
  void SetUp() override {
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    root_.Write("bin/deno",
                "#!/bin/sh\nprintf '[{\"name\":\"'\nod -An -v -tx1 | tr -d ' \\n'\nprintf '\",\"content\":\"\"}]'\n");
    ::chmod((root_.path() + "/bin/deno").c_str(), 0755);
    ::setenv("PATH", (root_.path() + "/bin:/usr/bin:/bin").c_str(), 1);
    // The handler runs on the server's thread; the mutex guards the response settings and the
    // headers it records.
    server_.server().Get("/body", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      api_key_ = req.get_header_value("apiKey");
      accept_encoding_ = req.get_header_value("Accept-Encoding");
      if (!encoding_.empty()) res.set_header("Content-Encoding", encoding_);
      res.set_content(body_, "application/octet-stream");
    });
    server_.Start();
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // The bytes that reached the extraction, as hex, or the error.
  std::string Fetch(std::string encoding, std::string body) {
    {
      std::lock_guard lock(mutex_);
      encoding_ = std::move(encoding);
      body_ = std::move(body);
    }
    auto files = NewDownloadClient("secret-key", server_.url() + "/body").Download();
    if (!files) return files.error().message();
    // The single file's name is the hex of everything the extraction read on standard input.
    return files->size() == 1 ? files->front().Name : "unexpected file list";
  }

  testing::TempDir root_;
  testing::TestServer server_;
  std::string saved_path_;
  std::mutex mutex_;
  std::string encoding_;
  std::string body_;
  std::string api_key_;
  std::string accept_encoding_;
};

TEST_F(DownloadClientTest, UndoesExactlyBrotliAndGzip) {
  std::string bundle = "ESZIP2.3";
  for (int i = 0; i < 50000; ++i) bundle += static_cast<char>(i * 31 % 251);
  const std::string gzip = tools::GzipEncode(bundle).value();
  struct Case {
    std::string encoding;
    std::string body;
    std::string want;  // what the extraction receives
  };
  // Also covered: a gzip body made of several members must decode in full. Values that differ from
  // "br" or "gzip" in case or form, or that name a list or another coding, pass the coded bytes
  // through.
  const Case cases[] = {
      {"br", tools::BrotliEncode(bundle).value(), bundle},
      {"gzip", gzip, bundle},
      {"gzip", tools::GzipEncodeMembers(bundle, 4).value(), bundle},
      {"", bundle, bundle},
      {"x-gzip", gzip, gzip},
      {"BR", gzip, gzip},
      {"Gzip", gzip, gzip},
      {"gzip, br", gzip, gzip},
      {"deflate", gzip, gzip},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fetch(c.encoding, c.body), Hex(c.want)) << "Content-Encoding: " << c.encoding;
  }
  std::lock_guard lock(mutex_);
  EXPECT_EQ(api_key_, "secret-key");
  EXPECT_EQ(accept_encoding_, "br, gzip");
}

TEST_F(DownloadClientTest, ReportsRequestFailures) {
  // Nothing answers on that local port, so the failure is a transport failure.
  EXPECT_EQ(NewDownloadClient("k", "http://127.0.0.1:1/body").Download().error().message().substr(0, 25),
            "download request failed: ");
  EXPECT_EQ(NewDownloadClient("k", "::not a url").Download().error().message().substr(0, 35),
            "failed to create download request: ");
  // A body that is not gzip yet is labelled gzip fails while its header is read, under the
  // decompressor prefix.
  EXPECT_EQ(Fetch("gzip", "plain"), "failed to create gzip decompressor: gzip: invalid header");
}

}  // namespace
}  // namespace orvex::client
