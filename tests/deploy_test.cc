// deploy end to end: the real binary in a project directory against a
// server on 127.0.0.1, whole output and exit status compared.
#include <gtest/gtest.h>

#include <functional>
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
using testing::TempDir;
using testing::TestServer;

// What the server saw of the one upload.
struct Upload {
  // Request target, query string included.
  std::string target;
  std::string api_key;
  // Holds every multipart field, so plain fields such as slug and metadata appear here next to
  // file parts.
  std::map<std::string, std::string> parts;  // field name -> content
  // Part filename by field name, so a test can check that a file part's filename keeps the same
  // relative path as its field name.
  std::map<std::string, std::string> filenames;
};

// Fixture that runs deploy from a temporary project directory and records each multipart POST the
// local server receives.
class DeployTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each POST, whatever its path, appends one Upload under mutex_. The test thread reads the
    // list through uploads().
    server_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      uploads_.push_back(Upload{req.target, req.get_header_value("apiKey"), {}, {}});
      // httplib puts the multipart form fields into req.files, both plain fields and file parts,
      // so one loop captures slug, metadata and every source file.
      for (const auto& [name, part] : req.files) {
        uploads_.back().parts[name] = part.content;
        uploads_.back().filenames[name] = part.filename;
      }
      // The reply is always sent with a JSON content type, even when reply_ is not JSON, so the
      // deploy output depends on the body and not on the header.
      res.status = status_;
      res.set_content(reply_, "application/json");
    });
    server_.Start();
  }

  // Prepends the subcommand and runs in project_, so that the relative path
  // zarbel/functions/<slug> resolves inside the temporary project.
  RunResult Deploy(std::vector<std::string> args, std::string url = "") {
    args.insert(args.begin(), "deploy");
    RunOptions options;
    options.cwd = project_.path();
    options.env = {{"ZARBEL_API_KEY", "test-key"},
                   {"ZARBEL_API_URL", url.empty() ? server_.url() : url}};
    return RunOrvex(args, options);
  }

  std::vector<Upload> uploads() {
    std::lock_guard lock(mutex_);
    return uploads_;
  }

  TempDir project_;
  TestServer server_;
  int status_ = 201;
  // The keys arrive in slug, id, version order but are printed as id, slug, version, which shows
  // the output is re-serialised with sorted keys.
  std::string reply_ = R"({"slug":"hello-world","id":"f1","version":1})";
  std::mutex mutex_;
  std::vector<Upload> uploads_;
};

// The configuration block printed before every upload of hello-world with default options. The
// entrypoint is index.ts and JWT verification is always true.
constexpr char kConfig[] =
    "\n📋 Deploy Configuration:\n"
    "   Slug: hello-world\n"
    "   Name: hello-world\n"
    "   Entrypoint: index.ts\n"
    "   Verify JWT: true (fixed)\n"
    "\n⏳ Deploying...\n";

TEST_F(DeployTest, UploadsTheFunctionWithItsSharedFiles) {
  // The import line is 28 bytes: "import " is 7, the quoted path is 20 and the newline is 1,
  // matching the listing.
  project_.Write("zarbel/functions/hello-world/index.ts", "import '../_shared/cors.ts'\n");
  // README.md is not .ts, .js or .json, so it is left out. The count of 3 is index.ts plus the 2
  // shared files, and shared files are listed under a ../_shared/ prefix after the function's own.
  project_.Write("zarbel/functions/hello-world/README.md", "docs");
  project_.Write("zarbel/functions/_shared/cors.ts", "export const cors = {}\n");
  project_.Write("zarbel/functions/_shared/lib/x.json", "{}");
  RunResult run = Deploy({"hello-world"});
  EXPECT_EQ(run.out,
            "📁 Loading directory: zarbel/functions/hello-world\n"
            "📁 Loading shared directory: zarbel/functions/_shared\n"
            "✅ Loaded 2 shared file(s)\n"
            "✅ Loaded 3 file(s)\n"
            "   - index.ts (28 bytes)\n"
            "   - ../_shared/cors.ts (23 bytes)\n"
            "   - ../_shared/lib/x.json (2 bytes)\n" +
                std::string(kConfig) +
                "✅ Deploy successful!\n"
                "\n"
                "Response status code: 201\n"
                "Response content:\n"
                "{\n  \"id\": \"f1\",\n  \"slug\": \"hello-world\",\n  \"version\": 1\n}\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);

  ASSERT_EQ(uploads().size(), 1u);
  Upload upload = uploads()[0];
  EXPECT_EQ(upload.target, "/api/edge-api/v1/projects/default/functions/deploy?slug=hello-world");
  EXPECT_EQ(upload.api_key, "test-key");
  // Besides the files, the form carries the slug and a metadata JSON whose keys are in
  // alphabetical order.
  EXPECT_EQ(
      upload.parts,
      (std::map<std::string, std::string>{
          {"slug", "hello-world"},
          {"metadata", R"({"entrypoint_path":"index.ts","name":"hello-world","verify_jwt":true})"},
          {"index.ts", "import '../_shared/cors.ts'\n"},
          {"../_shared/cors.ts", "export const cors = {}\n"},
          {"../_shared/lib/x.json", "{}"}}));
  // A shared file's filename keeps its ../_shared/ prefix rather than being reduced to a base
  // name.
  EXPECT_EQ(upload.filenames["../_shared/lib/x.json"], "../_shared/lib/x.json");
}

// Large files are read from disk only while the upload is sent; they arrive
// byte for byte, around the size where they stop being held in memory.
TEST_F(DeployTest, LargeFilesArriveWhole) {
  std::map<std::string, std::string> want;
  // 16383 and 16384 sit on either side of a power of two, and 1000003 is a large size that is not
  // a multiple of any buffer size.
  for (size_t size : {16383, 16384, 1000003}) {
    std::string content(size, '\0');
    // Each byte is derived from its index and the file size, so the files differ from one another
    // and contain NUL and high bytes. A dropped, repeated or shifted chunk cannot compare equal.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 + size);
    want["lib/f" + std::to_string(size) + ".json"] = content;
  }
  want["index.ts"] = "export {}\n";
  for (const auto& [name, content] : want) project_.Write("zarbel/functions/hello-world/" + name, content);
  RunResult run = Deploy({"hello-world"});
  EXPECT_EQ(run.status, 0) << run.out;
  // Names are listed in byte order, so lib/f1000003.json comes before lib/f16383.json.
  EXPECT_NE(run.out.find("✅ Loaded 4 file(s)\n"
                         "   - index.ts (10 bytes)\n"
                         "   - lib/f1000003.json (1000003 bytes)\n"
                         "   - lib/f16383.json (16383 bytes)\n"
                         "   - lib/f16384.json (16384 bytes)\n"),
            std::string::npos)
      << run.out;
  ASSERT_EQ(uploads().size(), 1u);
  // Compares with == inside EXPECT_TRUE so that a mismatch does not print megabytes of content.
  for (const auto& [name, content] : want) EXPECT_TRUE(uploads()[0].parts[name] == content) << name;
}

TEST_F(DeployTest, DirNameAndEntryPointChoices) {
  project_.Write("custom/api/index.ts", "a");
  project_.Write("custom/index.ts", "b");
  project_.Write("zarbel/functions/_shared/cors.ts", "c");
  // -d replaces the directory, and the output shows no shared directory being loaded, although
  // zarbel/functions/_shared exists. The upload still reaches server_, so the -u value did not
  // take the place of ZARBEL_API_URL here.
  RunResult run =
      Deploy({"my fn/x", "-d", "custom", "-n", "My <Hello> Function", "-u", "http://ignored"});
  // api/index.ts is chosen as entrypoint over the top-level index.ts.
  EXPECT_EQ(run.out,
            "📁 Loading directory: custom\n"
            "✅ Loaded 2 file(s)\n"
            "   - api/index.ts (1 bytes)\n"
            "   - index.ts (1 bytes)\n"
            "\n📋 Deploy Configuration:\n"
            "   Slug: my fn/x\n"
            "   Name: My <Hello> Function\n"
            "   Entrypoint: api/index.ts\n"
            "   Verify JWT: true (fixed)\n"
            "\n⏳ Deploying...\n"
            "✅ Deploy successful!\n\n"
            "Response status code: 201\n"
            "Response content:\n{\n  \"id\": \"f1\",\n  \"slug\": \"hello-world\",\n  \"version\": "
            "1\n}\n");
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(uploads().size(), 1u);
  // In the query string the space becomes %20 and '/' becomes %2F, while the slug form field keeps
  // the raw text.
  EXPECT_EQ(uploads()[0].target,
            "/api/edge-api/v1/projects/default/functions/deploy?slug=my%20fn%2Fx");
  EXPECT_EQ(uploads()[0].parts["slug"], "my fn/x");
  EXPECT_EQ(
      uploads()[0].parts["metadata"],
      R"({"entrypoint_path":"api/index.ts","name":"My \u003cHello\u003e Function","verify_jwt":true})");
}

TEST_F(DeployTest, SharedDirectoryEdgeCases) {
  // A shared directory without source files only warns; a shared index.ts
  // serves as entry point when the function has none.
  project_.Write("zarbel/functions/a/main.ts", "m");
  project_.Write("zarbel/functions/_shared/README.md", "r");
  // The function has main.ts but no index.ts, and the shared directory offers no entry, so the
  // shared warning is followed by a failure with exit status 1.
  RunResult warned = Deploy({"a"});
  EXPECT_EQ(warned.out,
            "📁 Loading directory: zarbel/functions/a\n"
            "📁 Loading shared directory: zarbel/functions/_shared\n"
            "⚠️  Warning: Failed to load shared files: no deployable files (.ts, .js, .json) "
            "found in directory "
            "zarbel/functions/_shared\n"
            "✅ Loaded 1 file(s)\n"
            "   - main.ts (1 bytes)\n"
            "❌ index.ts file not found\n");
  EXPECT_EQ(warned.status, 1);

  // Adding index.ts to the shared directory makes ../_shared/index.ts the entrypoint for the same
  // function.
  project_.Write("zarbel/functions/_shared/index.ts", "i");
  RunResult shared_entry = Deploy({"a"});
  EXPECT_NE(shared_entry.out.find("   Entrypoint: ../_shared/index.ts\n"), std::string::npos)
      << shared_entry.out;
  EXPECT_EQ(shared_entry.status, 0);

  TempDir other;
  other.Write("zarbel/functions/b/index.ts", "x");
  // Here _shared is a regular file. The output shows no shared-directory line and no warning, and
  // the deploy succeeds.
  other.Write("zarbel/functions/_shared", "a file, not a directory");
  RunOptions options;
  options.cwd = other.path();
  options.env = {{"ZARBEL_API_KEY", "k"}, {"ZARBEL_API_URL", server_.url()}};
  RunResult ignored = RunOrvex({"deploy", "b"}, options);
  EXPECT_TRUE(
      ignored.out.starts_with("📁 Loading directory: zarbel/functions/b\n✅ Loaded 1 file(s)\n"))
      << ignored.out;
  EXPECT_EQ(ignored.status, 0);
}

// Replaces what varies between runs in a transport failure's cause.
std::string Steady(std::string text) {
  // Only the port and elapsed-time numbers are masked; the rest of the error text is compared
  // exactly.
  return std::regex_replace(text, std::regex(R"(port \d+ after \d+ ms)"), "port N after T ms");
}

TEST_F(DeployTest, EveryFailurePath) {
  project_.Write("zarbel/functions/hello-world/index.ts", "x");
  std::string loaded =
      "📁 Loading directory: zarbel/functions/hello-world\n✅ Loaded 1 file(s)\n   - index.ts (1 "
      "bytes)\n" +
      std::string(kConfig);
  int closed_port = 0;
  {
    // The RawServer is closed at the end of the scope, so the port has no listener and the
    // "refused" case fails to connect.
    testing::RawServer gone("");
    closed_port = gone.port();
  }
  struct Case {
    std::string name;
    int status;
    std::string reply;
    std::string url;
    std::string out;
  };
  // Only 200 and 201 count as deploy success, so 202 and 204 fail. A JSON body is pretty-printed
  // on new lines and other text is shown on the same line. The 200 case shows numbers
  // re-serialised, 1e21 as 1e+21 and 0.0000001 as 1e-7. The bad URL error quotes the full composed
  // request URL.
  const Case cases[] = {
      {"accepted counts as failure", 202, "{}", "",
       loaded + "❌ Deploy failed\nResponse status code: 202\nResponse content:\n{}\n"},
      {"no content counts as failure", 204, "", "",
       loaded + "❌ Deploy failed\nResponse status code: 204\nResponse content: \n"},
      {"server error", 500, "<html>oops</html>", "",
       loaded +
           "❌ Deploy failed\nResponse status code: 500\nResponse content: <html>oops</html>\n"},
      {"success with 200", 200, "[1e21, 0.0000001]", "",
       loaded + "✅ Deploy successful!\n\nResponse status code: 200\nResponse content:\n[\n  "
                "1e+21,\n  1e-7\n]\n"},
      {"refused", 201, "", "http://127.0.0.1:" + std::to_string(closed_port),
       loaded +
           "❌ Deploy failed: request failed: Failed to connect to 127.0.0.1 port N after T ms: "
           "Couldn't connect to server\n"},
      {"bad URL", 201, "", "http://exa mple.com",
       loaded + "❌ Deploy failed: failed to create request: invalid URL "
                "\"http://exa "
                "mple.com/api/edge-api/v1/projects/default/functions/deploy?slug=hello-world\": "
                "Bad hostname\n"},
  };
  // status_ and reply_ are set before each run; an empty url falls back to the fixture's server.
  for (const Case& c : cases) {
    status_ = c.status;
    reply_ = c.reply;
    RunResult run = Deploy({"hello-world"}, c.url);
    EXPECT_EQ(Steady(run.out), c.out) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    // The expected exit status follows from the expected text: 0 only where it reports success.
    EXPECT_EQ(run.status, c.out.find("✅ Deploy successful!") == std::string::npos ? 1 : 0)
        << c.name;
  }
}

TEST_F(DeployTest, NothingToDeploy) {
  project_.Write("zarbel/functions/docs/README.md", "r");
  // Only README.md is present, so no file matches the deployable extensions and loading fails
  // before any upload.
  RunResult empty = Deploy({"docs"});
  EXPECT_EQ(empty.out,
            "📁 Loading directory: zarbel/functions/docs\n"
            "❌ Failed to load files: no deployable files (.ts, .js, .json) found in directory "
            "zarbel/functions/docs\n");
  EXPECT_EQ(empty.status, 1);

  RunResult missing = Deploy({"nope"});
  // A missing function directory fails at the stat call, and the error text keeps the relative
  // path.
  EXPECT_EQ(missing.out,
            "📁 Loading directory: zarbel/functions/nope\n"
            "❌ Failed to load files: directory does not exist or is not accessible: stat "
            "zarbel/functions/nope: "
            "no such file or directory\n");
  EXPECT_EQ(missing.status, 1);

  // Without the key and URL entries and with no .env file in the project, configuration fails on
  // the missing API key, reported on stdout with exit status 1.
  RunOptions bare;
  bare.cwd = project_.path();
  RunResult unconfigured = RunOrvex({"deploy", "docs"}, bare);
  EXPECT_EQ(unconfigured.out,
            "❌ Configuration load failed: 必须设置 API Key\n可以通过以下方式设置:\n"
            "1. 环境变量: export ZARBEL_API_KEY=xxx\n2. .env 文件: ZARBEL_API_KEY=xxx\n3. "
            "命令行参数: -key xxx\n");
  EXPECT_EQ(unconfigured.err, "");
  EXPECT_EQ(unconfigured.status, 1);
  // None of the three failing runs reached the server.
  EXPECT_TRUE(uploads().empty());
}

TEST_F(DeployTest, TrailingSlashInTheBaseUrlIsKept) {
  project_.Write("zarbel/functions/hello-world/index.ts", "x");
  // The trailing slash of the base URL is joined as it is, which yields a target beginning with
  // "//".
  RunResult run = Deploy({"hello-world"}, server_.url() + "/");
  EXPECT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0].target,
            "//api/edge-api/v1/projects/default/functions/deploy?slug=hello-world");
}

}  // namespace
}  // namespace orvex
