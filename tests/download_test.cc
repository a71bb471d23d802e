// End-to-end: `orvex download` against a local server, with the real Deno
// and eszip package, or with a stand-in `deno` where a test needs one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "client/extraction.h"
#include "eszip/coding.h"
#include "eszip/eszip_writer.h"
#include "support/run.h"
#include "support/test_server.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

// The only route this server answers; the client must request exactly this path for the slug
// "hello".
constexpr char kBodyPath[] = "/api/edge-api/v1/projects/default/functions/hello/body";
constexpr char kKey[] = "test-key-123";

// Two source files whose byte counts differ from their character counts.
const std::vector<tools::EszipModule> kModules = {
    {"/src/index.ts", "import { greet } from './lib/util.ts';\nDeno.serve(() => new Response(greet()));\n"},
    {"/src/lib/util.ts", "export const greet = () => 'h\u00e9llo w\u00f6rld';\n"},
};

// A non-null marker builds a bundle through BuildEszipWithVersion with that marker; null builds
// through BuildEszip, which the tests use for the older layout.
std::string Bundle(const char* marker) {
  return marker ? tools::BuildEszipWithVersion(marker, kModules).value() : tools::BuildEszip(kModules).value();
}

// Lists paths relative to root, with a trailing '/' on directories, so an empty directory gives an
// empty set and whole layouts compare in one expectation.
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    entries.insert(entry.path().lexically_relative(root).string() + (entry.is_directory() ? "/" : ""));
  return entries;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() + "/work");
    fs::create_directories(root_.path() + "/tmp");
    fs::create_directories(root_.path() + "/bin");
    // Records the apiKey and Accept-Encoding headers, and sends Content-Encoding only when
    // encoding_ is non-empty, so the "" case reaches the client with no such header.
    server_.server().Get(kBodyPath, [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      api_key_ = req.get_header_value("apiKey");
      accept_encoding_ = req.get_header_value("Accept-Encoding");
      res.status = status_;
      if (!encoding_.empty()) res.set_header("Content-Encoding", encoding_);
      res.set_content(body_, "application/octet-stream");
    });
    server_.Start();
  }
  // Every test must leave TMPDIR empty, meaning each extraction script was removed, whether the
  // run succeeded or failed.
  void TearDown() override { EXPECT_EQ(Tree(tmp()), std::set<std::string>{}) << "temporary files left"; }

  // Takes the lock because the handler reads these fields on the server's thread.
  void Serve(int status, std::string encoding, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    encoding_ = std::move(encoding);
    body_ = std::move(body);
  }
  // Replaces Deno with a shell script for the rest of the test.
  void StandIn(const std::string& script) {
    std::string path = root_.path() + "/bin/deno";
    root_.Write("bin/deno", "#!/bin/sh\n" + script);
    ::chmod(path.c_str(), 0755);
    path_ = root_.path() + "/bin:/usr/bin:/bin";
  }

  testing::RunResult Download(std::vector<std::string> extra = {}) {
    testing::RunOptions options;
    options.cwd = work();
    // TMPDIR points into root_, so the extraction scripts land where TearDown and the tests can
    // inspect them.
    options.env = {{"ZARBEL_API_KEY", kKey}, {"ZARBEL_API_URL", server_.url()}, {"TMPDIR", tmp()}};
    if (!path_.empty()) options.env["PATH"] = path_;
    std::vector<std::string> args = {"download", "-s", "hello"};
    args.insert(args.end(), extra.begin(), extra.end());
    return testing::RunOrvex(args, options);
  }

  std::string work() const { return root_.path() + "/work"; }
  std::string tmp() const { return root_.path() + "/tmp"; }

  testing::TempDir root_;
  testing::TestServer server_;
  std::string path_;  // PATH for orvex; empty: inherited
  std::mutex mutex_;
  int status_ = 200;
  std::string encoding_;
  std::string body_;
  std::string api_key_;
  std::string accept_encoding_;
};

// util.ts is 44 bytes though 42 characters long: é and ö take two bytes each in UTF-8, so the
// counts are bytes.
const std::string kNewerOutput =
    "📥 Downloading function: hello\n"
    "\n✅ Successfully downloaded 2 file(s):\n\n"
    "   ✓ /src/index.ts (80 bytes)\n"
    "   ✓ /src/lib/util.ts (44 bytes)\n"
    "\n📁 Files saved to: hello\n";

TEST_F(DownloadTest, SavesANewerLayoutBundleSentWithBrotli) {
  Serve(200, "br", tools::BrotliEncode(Bundle("2")).value());
  auto result = Download();
  EXPECT_EQ(result.out, kNewerOutput);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(api_key_, kKey);
  // The client offers both br and gzip on every request.
  EXPECT_EQ(accept_encoding_, "br, gzip");
  EXPECT_EQ(Tree(work()), (std::set<std::string>{"hello/", "hello/src/", "hello/src/index.ts",
                                                  "hello/src/lib/", "hello/src/lib/util.ts"}));
  EXPECT_EQ(root_.Read("work/hello/src/lib/util.ts"), kModules[1].source);
}

TEST_F(DownloadTest, SavesAnOlderLayoutBundleSentAsSeveralGzipMembers) {
  // The gzip stream is split into 3 concatenated members, so decoding must continue past the end
  // of the first member. The older layout keeps only the last segment of each name, giving
  // index.ts and util.ts.
  Serve(200, "gzip", tools::GzipEncodeMembers(Bundle(nullptr), 3).value());
  auto result = Download({"-o", "./out"});
  EXPECT_EQ(result.out,
            "📥 Downloading function: hello\n"
            "\n✅ Successfully downloaded 2 file(s):\n\n"
            "   ✓ index.ts (80 bytes)\n"
            "   ✓ util.ts (44 bytes)\n"
            "\n📁 Files saved to: out/hello\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Tree(work()), (std::set<std::string>{"out/", "out/hello/", "out/hello/index.ts", "out/hello/util.ts"}));
}

// Only the exact values "br" and "gzip" are decoded; anything else reaches
// the extraction as it is, which here is an uncoded bundle.
TEST_F(DownloadTest, PassesOtherCodingsThrough) {
  // Each value is sent with an uncoded bundle; the output matches a plain download, so none of
  // them is decoded.
  for (const char* encoding : {"", "identity", "x-gzip", "BR", "gzip, br"}) {
    Serve(200, encoding, Bundle("2"));
    auto result = Download();
    EXPECT_EQ(result.out, kNewerOutput) << encoding;
    EXPECT_EQ(result.status, 0) << encoding;
  }
}

TEST_F(DownloadTest, ReportsFailuresAndWritesNothing) {
  const std::string bundle = Bundle("2");
  const std::string gzip = tools::GzipEncode(bundle).value();
  const std::string brotli = tools::BrotliEncode(bundle).value();
  std::string corrupt_brotli = brotli;
  // Overwriting the first 8 bytes with 0xff makes the brotli stream invalid rather than short.
  for (size_t i = 0; i < 8 && i < corrupt_brotli.size(); ++i) corrupt_brotli[i] = '\xff';
  struct Case {
    int status;
    const char* encoding;
    std::string body;
    std::string want;
  };
  // The non-200 cases come first, so the pids file cannot exist yet while they run; that is what
  // makes the check below meaningful. Among the 200 cases, an uncoded bundle labelled gzip fails
  // at the header, an empty body gives EOF, and streams cut short give unexpected EOF.
  const Case cases[] = {
      {404, "", "function not found", "download failed (status code: 404): function not found"},
      {500, "gzip", "{\"error\":\"boom\"}", "download failed (status code: 500): {\"error\":\"boom\"}"},
      // A coded error document is shown decoded.
      {404, "gzip", tools::GzipEncode("no such function").value(),
       "download failed (status code: 404): no such function"},
      {401, "br", tools::BrotliEncode("{\"error\":\"bad key\"}").value(),
       "download failed (status code: 401): {\"error\":\"bad key\"}"},
      {200, "gzip", bundle, "failed to create gzip decompressor: gzip: invalid header"},
      {200, "gzip", "", "failed to create gzip decompressor: EOF"},
      {200, "gzip", gzip.substr(0, gzip.size() - 3), "failed to read response data: unexpected EOF"},
      {200, "br", brotli.substr(0, brotli.size() / 2), "failed to read response data: unexpected EOF"},
      {200, "br", corrupt_brotli, "failed to read response data: brotli: padding 2"},
  };
  // Deno starts once the source answers 200, before the body is in. A body
  // that then fails leaves no process running, no script and no file
  // behind, and reports what it always did; any other status starts none.
  const std::string pids = root_.path() + "/pids";
  StandIn("echo $$ >>'" + pids + "'\nexec sleep 60\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Serve(c.status, c.encoding, c.body);
    auto result = Download();
    EXPECT_EQ(result.out, "📥 Downloading function: hello\n❌ Download failed: " + c.want + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
    if (c.status != 200) {
      EXPECT_FALSE(fs::exists(pids));
    }
    std::ifstream started(pids);
    // kill with signal 0 only tests for existence; a non-zero result means the process is gone.
    for (pid_t pid; started >> pid;) EXPECT_NE(::kill(pid, 0), 0) << "deno still running: " << pid;
    EXPECT_EQ(Tree(tmp()), std::set<std::string>{});
  }
  // No case wrote anything into the working directory.
  EXPECT_EQ(Tree(work()), std::set<std::string>{});
}

// The script takes a name from a small pool, so that Deno's caches see the
// same few paths again; with every pooled name taken by others it takes a
// random one, and leaves the others' files alone.
TEST_F(DownloadTest, ScriptNamesComeFromAPoolThenAtRandom) {
  Serve(200, "", Bundle("2"));
  const std::string log = root_.path() + "/scripts";
  StandIn("echo \"$5 $(stat -c %a \"$5\")\" >>'" + log +
          "'\ncat >/dev/null\necho '[{\"name\":\"index.ts\",\"content\":\"x\"}]'\n");
  const std::vector<std::string> pool = client::PooledScriptNames();
  // The pool holds exactly 16 names, all distinct.
  ASSERT_EQ(pool.size(), 16u);
  EXPECT_EQ(std::set<std::string>(pool.begin(), pool.end()).size(), 16u);

  EXPECT_EQ(Download().status, 0);
  // The first run removed its script, so the second picks pool[0] again.
  EXPECT_EQ(Download().status, 0);
  // Occupying every pooled name forces the third run to the random fallback.
  for (const auto& name : pool) root_.Write("tmp/" + name, "someone else's");
  EXPECT_EQ(Download().status, 0);

  std::ifstream in(log);
  std::vector<std::string> runs;
  for (std::string line; std::getline(in, line);) runs.push_back(line);
  ASSERT_EQ(runs.size(), 3u);
  // The script is created with mode 600.
  EXPECT_EQ(runs[0], tmp() + "/" + pool[0] + " 600");
  EXPECT_EQ(runs[1], runs[0]);
  EXPECT_TRUE(std::regex_match(runs[2], std::regex(tmp() + "/parse-eszip-[0-9]+\\.ts 600")))
      << runs[2];
  EXPECT_FALSE(runs[2].starts_with(tmp() + "/" + pool[0]));
  // The other files in the pool must come through untouched; they are then removed so that
  // TearDown finds TMPDIR empty.
  for (const auto& name : pool) {
    EXPECT_EQ(root_.Read("tmp/" + name), "someone else's");
    fs::remove(tmp() + "/" + name);
  }
}

TEST_F(DownloadTest, ReportsAMissingDenoAndAScriptThatPrintsNothing) {
  Serve(200, "", Bundle("2"));
  // PATH is only bin, which has no deno, so starting deno fails and the error text shows an empty
  // Stderr.
  path_ = root_.path() + "/bin";  // no deno there
  auto missing = Download();
  EXPECT_EQ(missing.out,
            "📥 Downloading function: hello\n"
            "❌ Download failed: failed to parse eszip: failed to execute eszip parsing: "
            "exec: \"deno\": executable file not found in $PATH\nStderr: \n");
  EXPECT_EQ(missing.status, 1);

  // A script that reads its input and prints nothing produces empty output, which fails as JSON
  // and is echoed after "Output: ".
  StandIn("cat >/dev/null\n");
  auto silent = Download();
  const std::string head =
      "📥 Downloading function: hello\n❌ Download failed: failed to parse eszip: failed to parse JSON output: ";
  EXPECT_TRUE(silent.out.starts_with(head)) << silent.out;
  EXPECT_TRUE(silent.out.ends_with("\nOutput: \n")) << silent.out;
  EXPECT_EQ(silent.status, 1);
  EXPECT_EQ(Tree(work()), std::set<std::string>{});
}

TEST_F(DownloadTest, ReportsABundleWithoutFiles) {
  // The only module is an npm specifier, which yields no file; the run reports that and exits 0
  // without creating a directory.
  Serve(200, "gzip", tools::GzipEncode(tools::BuildEszipWithVersion("2", {{"npm:left-pad", "x"}}).value()).value());
  auto result = Download();
  EXPECT_EQ(result.out, "📥 Downloading function: hello\n⚠️  No files found\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Tree(work()), std::set<std::string>{});
}

// Names that would land outside the function's directory are refused one by
// one; the others are still saved.
TEST_F(DownloadTest, RefusesNamesOutsideTheFunctionDirectory) {
  // With the real script, bare older-layout names keep their last segment.
  Serve(200, "", tools::BuildEszip({{"..", "up"}, {"/src/..", "up"}, {"index.ts", "ok"}}).value());
  // ".." and "/src/.." both reduce to ".." and are refused. The count line still says 3, because
  // it counts entries and not saved files.
  auto real = Download();
  const std::string refused = ": name does not lie inside the function directory\n";
  EXPECT_EQ(real.out,
            "📥 Downloading function: hello\n"
            "\n✅ Successfully downloaded 3 file(s):\n\n"
            "❌ Failed to save file .." + refused +
            "❌ Failed to save file .." + refused +
            "   ✓ index.ts (2 bytes)\n"
            "\n📁 Files saved to: hello\n");
  // The copy is incomplete: every line is printed, and the status says so.
  EXPECT_EQ(real.status, 1);

  // Each crafted name escapes through "..", except ".", which names the function directory itself.
  // Only /src/ok.ts lies inside.
  StandIn("cat >/dev/null\necho '[{\"name\":\"../evil.ts\",\"content\":\"x\"},"
          "{\"name\":\"/../../evil.ts\",\"content\":\"x\"},{\"name\":\"src/../../evil.ts\",\"content\":\"x\"},"
          "{\"name\":\".\",\"content\":\"x\"},{\"name\":\"/src/ok.ts\",\"content\":\"fine\"}]'\n");
  auto crafted = Download();
  EXPECT_EQ(crafted.out,
            "📥 Downloading function: hello\n"
            "\n✅ Successfully downloaded 5 file(s):\n\n"
            "❌ Failed to save file ../evil.ts" + refused +
            "❌ Failed to save file /../../evil.ts" + refused +
            "❌ Failed to save file src/../../evil.ts" + refused +
            "❌ Failed to save file ." + refused +
            "   ✓ /src/ok.ts (4 bytes)\n"
            "\n📁 Files saved to: hello\n");
  EXPECT_EQ(crafted.status, 1);
  // Nothing was written outside work/hello. /src/ok.ts lands in hello/src, and index.ts remains
  // from the earlier run.
  EXPECT_EQ(Tree(root_.path()), (std::set<std::string>{"bin/", "bin/deno", "tmp/", "work/", "work/hello/",
                                                       "work/hello/index.ts", "work/hello/src/",
                                                       "work/hello/src/ok.ts"}));
}

TEST_F(DownloadTest, OverwritesAnEarlierDownload) {
  Serve(200, "br", tools::BrotliEncode(Bundle("2")).value());
  // The stale text is longer than the new file, so an in-place write that does not truncate would
  // leave a tail behind.
  root_.Write("work/hello/src/index.ts", "stale content that is longer than the new file ......................");
  auto result = Download();
  EXPECT_EQ(result.out, kNewerOutput);
  EXPECT_EQ(root_.Read("work/hello/src/index.ts"), kModules[0].source);
  EXPECT_EQ(Tree(work()), (std::set<std::string>{"hello/", "hello/src/", "hello/src/index.ts",
                                                  "hello/src/lib/", "hello/src/lib/util.ts"}));
}

TEST_F(DownloadTest, StopsWhenTheFunctionDirectoryIsAFile) {
  Serve(200, "", Bundle("2"));
  // A regular file named hello blocks creation of the output directory. The run stops with status
  // 1 and leaves the file as it was.
  root_.Write("work/hello", "a file");
  auto result = Download();
  EXPECT_EQ(result.out,
            "📥 Downloading function: hello\n"
            "❌ Failed to create output directory: mkdir hello: not a directory\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(root_.Read("work/hello"), "a file");
}

}  // namespace
}  // namespace orvex
