// `orvex download` against peers that misbehave: compression bombs, bodies
// that break off, bundles whose file names aim outside the output folder,
// and an extraction (a stand-in `deno`) whose output has the wrong shape.
// Every case states the whole output and exit status, checks that no
// credential is printed, that nothing is left in the temporary directory
// and that nothing appears outside the working directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "eszip/eszip_writer.h"
#include "support/bombs.h"
#include "support/raw_server.h"
#include "support/sandbox.h"
#include "support/test_server.h"

namespace orvex {
namespace {

using namespace std::string_literals;
using testing::BrotliZeros;
using testing::ExpectNoLeaks;
using testing::GzipZeros;
using testing::RunResult;
using testing::Sandbox;
using testing::TestServer;

const std::string kHead = "📥 Downloading function: hello\n";

class HostileDownloadTest : public ::testing::Test {
 protected:
  // Serves `body` with `encoding` (none when empty) as the function body.
  void Serve(std::string encoding, std::string body) {
    encoding_ = std::move(encoding);
    body_ = std::move(body);
    if (started_) return;
    server_.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      if (!encoding_.empty()) res.set_header("Content-Encoding", encoding_);
      res.set_content(body_, "application/octet-stream");
    });
    server_.Start();
    started_ = true;
  }

  // A stand-in for Deno that swallows the bundle and runs `script`.
  void StandIn(const std::string& script) { sandbox_.AddProgram("deno", "#!/bin/sh\ncat >/dev/null\n" + script); }

  RunResult Download(const std::string& url) {
    RunResult got = sandbox_.Run({"download", "-s", "hello", "-o", "out"}, url);
    ExpectNoLeaks(sandbox_, got);
    EXPECT_EQ(got.err, "");
    return got;
  }

  Sandbox sandbox_;
  TestServer server_;
  bool started_ = false;
  std::string encoding_;
  std::string body_;
};

// A body that inflates without end is cut off at the decoder's cap; the
// extraction never starts and nothing is written.
TEST_F(HostileDownloadTest, CompressionBombsStopAtTheCap) {
  StandIn("touch \"$TMPDIR/../deno-ran\"\nexit 1\n");
  struct Case {
    const char* encoding;
    std::string body;
  };
  const Case cases[] = {
      {"gzip", GzipZeros(size_t{1} << 30)},
      {"br", BrotliZeros(size_t{1} << 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    Serve(c.encoding, c.body);
    RunResult got = Download(server_.url());
    EXPECT_EQ(got.out, kHead + "❌ Download failed: failed to read response data: decoded content exceeds the limit "
                               "of 256 MiB\n");
    EXPECT_EQ(got.status, 1);
  }
  EXPECT_EQ(sandbox_.Tree(), (std::set<std::string>{"tmp", "work"}));
}

// Replies that break off or lie about their length, byte for byte.
TEST_F(HostileDownloadTest, BodiesThatBreakOff) {
  StandIn("exit 1\n");
  const std::string gzip = GzipZeros(1000);
  struct Case {
    const char* name;
    std::string reply;
    std::string out;
  };
  const Case cases[] = {
      {"gzip body shorter than its length",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 5000\r\n\r\n" + gzip,
       kHead + "❌ Download failed: failed to read response data: transfer closed with " +
           std::to_string(5000 - gzip.size()) + " bytes remaining to read\n"},
      {"gzip body cut inside the stream",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" + gzip.substr(0, 12),
       kHead + "❌ Download failed: failed to read response data: unexpected EOF\n"},
      {"error status whose body breaks off",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 50\r\n\r\nno such",
       kHead + "❌ Download failed: download failed (status code: 404): \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RawServer server(c.reply);
    RunResult got = Download(server.url());
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.status, 1);
  }
  EXPECT_EQ(sandbox_.Tree(), (std::set<std::string>{"tmp", "work"}));
}

// File names chosen by the peer: every one that would land outside the
// function's directory, or reach it through a planted link, is refused on
// its own; the rest are saved inside.
TEST_F(HostileDownloadTest, FileNamesCannotEscape) {
  Serve("", "bundle");
  std::filesystem::create_directories(sandbox_.root() + "/outside");
  std::filesystem::create_directories(sandbox_.work() + "/out/hello");
  std::filesystem::create_directory_symlink("../../../outside", sandbox_.work() + "/out/hello/link");
  const std::string long_name(300, 'a');
  StandIn("printf '%s' '[{\"name\":\"../../escape.ts\",\"content\":\"x\"},"
          "{\"name\":\"/etc/passwd\",\"content\":\"root\"},"
          "{\"name\":\"\",\"content\":\"x\"},"
          "{\"name\":\".\",\"content\":\"x\"},"
          "{\"name\":\"..\",\"content\":\"x\"},"
          "{\"name\":\"/..\",\"content\":\"x\"},"
          "{\"name\":\"src/../../../escape.ts\",\"content\":\"x\"},"
          "{\"name\":\"a\\u0000b.ts\",\"content\":\"x\"},"
          "{\"name\":\"link/planted.ts\",\"content\":\"x\"},"
          "{\"name\":\"//double//slash.ts\",\"content\":\"ok\"},"
          "{\"name\":\"" + long_name + "\",\"content\":\"x\"},"
          "{\"name\":\"index.ts\",\"content\":\"ok\"}]'\n");
  RunResult got = Download(server_.url());
  const std::string refused = ": name does not lie inside the function directory\n";
  EXPECT_EQ(got.out, kHead +
                         "\n✅ Successfully downloaded 12 file(s):\n\n"
                         "❌ Failed to save file ../../escape.ts" + refused +
                         "   ✓ /etc/passwd (4 bytes)\n"
                         "❌ Failed to save file " + refused +
                         "❌ Failed to save file ." + refused +
                         "❌ Failed to save file .." + refused +
                         "❌ Failed to save file /.." + refused +
                         "❌ Failed to save file src/../../../escape.ts" + refused +
                         "❌ Failed to save file a\0b.ts"s + refused +
                         "❌ Failed to save file link/planted.ts: open out/hello/link: not a directory\n"
                         "   ✓ //double//slash.ts (2 bytes)\n"
                         "❌ Failed to save file " + long_name + ": rename out/hello/" + long_name +
                         ": file name too long\n"
                         "   ✓ index.ts (2 bytes)\n"
                         "\n📁 Files saved to: out/hello\n");
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(sandbox_.Tree(),
            (std::set<std::string>{"outside", "tmp", "work", "work/out", "work/out/hello", "work/out/hello/link",
                                   "work/out/hello/double", "work/out/hello/double/slash.ts",
                                   "work/out/hello/etc", "work/out/hello/etc/passwd", "work/out/hello/index.ts"}));
  EXPECT_EQ(sandbox_.Read("out/hello/etc/passwd"), "root");
}

// Extraction output of the wrong shape, and an extraction that fails.
TEST_F(HostileDownloadTest, ExtractionOutputOfTheWrongShape) {
  Serve("", "bundle");
  struct Case {
    const char* name;
    std::string script;
    std::string failure;  // after "❌ Download failed: failed to parse eszip: "; empty: success
    std::string out;      // the whole output when it succeeds
  };
  const Case cases[] = {
      {"an object",
       "echo '{\"name\":\"a\",\"content\":\"b\"}'\n",
       "failed to parse JSON output: json: cannot unmarshal object into a list of DownloadedFile\n"
       "Output: {\"name\":\"a\",\"content\":\"b\"}\n\n",
       ""},
      {"a list of numbers",
       "echo '[1,2]'\n",
       "failed to parse JSON output: json: cannot unmarshal number into value of type DownloadedFile\n"
       "Output: [1,2]\n\n",
       ""},
      {"a name that is a number",
       "echo '[{\"name\":1,\"content\":\"x\"}]'\n",
       "failed to parse JSON output: json: cannot unmarshal number into field DownloadedFile.name of type "
       "string\nOutput: [{\"name\":1,\"content\":\"x\"}]\n\n",
       ""},
      {"two values",
       "echo '[] []'\n",
       "failed to parse JSON output: parse error at line 1, column 4: syntax error while parsing value - "
       "unexpected '['; expected end of input\nOutput: [] []\n\n",
       ""},
      {"binary garbage",
       "printf '\\000\\377\\376'\n",
       "failed to parse JSON output: parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal\nOutput: \0\xFF\xFE\n"s,
       ""},
      {"deep nesting",
       "i=0; while [ $i -lt 10001 ]; do printf '['; i=$((i+1)); done\n",
       "failed to parse JSON output: exceeded max depth\nOutput: " + std::string(10001, '[') + "\n",
       ""},
      {"null", "echo null\n", "", kHead + "⚠️  No files found\n"},
      {"a failing exit status",
       "echo 'parser exploded' >&2\nexit 3\n",
       "failed to execute eszip parsing: exit status 3\nStderr: parser exploded\n\n",
       ""},
      {"killed by a signal",
       "echo 'half' >&2\nkill -9 $$\n",
       "failed to execute eszip parsing: signal: killed\nStderr: half\n\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn(c.script);
    RunResult got = Download(server_.url());
    if (c.failure.empty()) {
      EXPECT_EQ(got.out, c.out);
      EXPECT_EQ(got.status, 0);
    } else {
      EXPECT_EQ(got.out, kHead + "❌ Download failed: failed to parse eszip: " + c.failure);
      EXPECT_EQ(got.status, 1);
    }
  }
  EXPECT_EQ(sandbox_.Tree(), (std::set<std::string>{"tmp", "work"}));
}

}  // namespace
}  // namespace orvex
