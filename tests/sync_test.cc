// End-to-end: `orvex sync` between two in-memory instances on loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eszip/coding.h"
#include "eszip/eszip_writer.h"
#include "support/edge_instance.h"
#include "support/run.h"

namespace orvex::testing {
namespace {

// Distinct values so that ExpectNoCredentials can search every run's output for each one.
constexpr char kSourceKey[] = "source-secret-5e1f";
constexpr char kTargetKey[] = "target-secret-a94c";

// A bundle of the newer layout, whose file names come back as absolute paths.
std::string Bundle(const std::vector<tools::EszipModule>& modules) {
  // The tests always use layout "2"; per the comment above, its file names are returned as
  // absolute paths.
  auto bytes = tools::BuildEszipWithVersion("2", modules);
  EXPECT_TRUE(bytes.has_value());
  // A failed build is already recorded by the EXPECT above; the empty string then lets the test go
  // on to report more failures.
  return bytes.value_or("");
}

const std::string kIndex = "Deno.serve(() => new Response(\"hi\"));\n";

// A source and a target instance, each accepting only its own key, plus helpers that build the
// command line and the fixed framing lines of the output.
struct Instances {
  EdgeInstance source{kSourceKey};
  EdgeInstance target{kTargetKey};

  // The selection goes right after "sync", ahead of the eight connection arguments. Tests index
  // into the result by position: for {"--all"} the vector has 10 entries, args[3] is the source
  // URL and args[size - 5] = args[5] is the source key.
  std::vector<std::string> Args(std::vector<std::string> selection) const {
    std::vector<std::string> args = {"sync"};
    args.insert(args.end(), selection.begin(), selection.end());
    for (const std::string& a :
         {std::string("--source-url"), source.url(), std::string("--source-key"),
          std::string(kSourceKey), std::string("--target-url"), target.url(),
          std::string("--target-key"), std::string(kTargetKey)}) {
      args.push_back(a);
    }
    return args;
  }

  // `step1` is the first step's heading, which differs between --all and a single function.
  std::string Header(const std::string& step1) const {
    return "🔄 Starting Edge Functions sync\n   Source: " + source.url() +
           "\n   Target: " + target.url() + "\n\n" + step1;
  }
  std::string Footer() const {
    return "\n   Source: " + source.url() + "\n   Target: " + target.url() + "\n";
  }
};

void ExpectNoCredentials(const RunResult& r) {
  for (const char* key : {kSourceKey, kTargetKey}) {
    EXPECT_EQ(r.out.find(key), std::string::npos) << key;
    EXPECT_EQ(r.err.find(key), std::string::npos) << key;
  }
}

// The Step 1 heading printed for --all, and the Step 2 heading that every run reaching downloads
// prints.
const char kAllHeading[] = "📋 Step 1/3: Getting all functions list from source...\n";
const char kStep2[] = "\n📥 Step 2/3: Downloading functions from source...\n";

TEST(SyncTest, AllFunctionsWithFailuresOnBothSides) {
  Instances in;
  // The expected output lists the {"SLUG":...} entry as "missing", so the upper-case key is still
  // read as the slug; no bundle exists for it, so its download is a 404.
  in.source.SetList(200, R"([
    {"id":"1","slug":"hello","name":"Hello","status":"ACTIVE","version":3,"created_at":1700000000000,
     "updated_at":1700000000001,"verify_jwt":false,"import_map":false,"entrypoint_path":"x.ts",
     "import_map_path":null,"ezbr_sha256":"ab"},
    {"slug":"no-index"},{"SLUG":"missing"},{"slug":"rejected"}])");
  auto hello = Bundle({{"/src/index.ts", kIndex}, {"/src/lib/util.ts", "export const x = 1;\n"}});
  // The bundles use three encodings: Brotli here, plain for no-index, and gzip for rejected, each
  // with a matching content encoding where one is given.
  in.source.SetBundle("hello", tools::BrotliEncode(hello).value(), "br");
  in.source.SetBundle("no-index", Bundle({{"/main.ts", kIndex}}));
  in.source.SetBundle("rejected", tools::GzipEncode(Bundle({{"/index.ts", kIndex}})).value(),
                      "gzip");
  // "rejected" downloads fine but its deploy gets 500, so it ends up under "Failed to deploy".
  in.target.SetDeployReply("rejected", 500, R"({"error":"boom"})");

  // Neither the environment nor the root flags reach a sync.
  RunOptions options;
  // These values, and the root flags added below, point at port 1 on loopback, where nothing is
  // expected to listen; the run still reaches both instances, so only the sync flags are used.
  options.env = {{"ZARBEL_API_KEY", "env-key"}, {"ZARBEL_API_URL", "http://127.0.0.1:1"}};
  auto args = in.Args({"--all"});
  args.insert(args.end(), {"--key", "flag-key", "--url", "http://127.0.0.1:1"});
  RunResult r = RunOrvex(args, options);

  // Counts as traced: 4 listed and 3 downloaded. Of the 3 deploys, only hello succeeds: no-index
  // has no index.ts and rejected gets 500. That gives Successful 1 and Failed 3 (1 download + 2
  // deploy).
  EXPECT_EQ(r.out,
            in.Header(kAllHeading) +
                "✅ Found 4 function(s):\n   - hello\n   - no-index\n   - missing\n"
                "   - rejected\n" +
                kStep2 +
                "\n[1/4] Downloading: hello\n✅ Download successful (2 file(s))\n"
                "\n[2/4] Downloading: no-index\n✅ Download successful (1 file(s))\n"
                "\n[3/4] Downloading: missing\n"
                "⚠️  Download failed: download failed (status code: 404): function not found\n"
                "\n[4/4] Downloading: rejected\n✅ Download successful (1 file(s))\n"
                "\n✅ Successfully downloaded 3/4 function(s)\n"
                "\n📤 Step 3/3: Deploying to target instance...\n"
                "\n[1/3] Deploying: hello\n✅ Deploy successful\n"
                "\n[2/3] Deploying: no-index\n⚠️  index.ts file not found\n"
                "\n[3/3] Deploying: rejected\n⚠️  Deploy failed (status code: 500)\n"
                "{\"error\":\"boom\"}\n"
                "\n==================================================\n"
                "⚠️  Sync partially completed\n"
                "\n📋 Sync Details:\n"
                "   Total: 4 function(s)\n   Successful: 1\n   Failed: 3\n"
                "\n❌ Failed to download:\n   - missing\n"
                "\n❌ Failed to deploy:\n   - no-index\n   - rejected\n" +
                in.Footer());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  ExpectNoCredentials(r);

  auto uploads = in.target.Uploads();
  // no-index is refused before any request because it has no index.ts, so only hello and rejected
  // reach the target's upload endpoint.
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].query_slug, "hello");
  EXPECT_EQ(uploads[0].slug, "hello");
  // The source's own entry point and flags are not carried over.
  EXPECT_EQ(uploads[0].metadata,
            R"({"entrypoint_path":"src/index.ts","name":"hello","verify_jwt":true})");
  // File keys lose the bundle's leading "/", so "/src/index.ts" is uploaded as "src/index.ts".
  EXPECT_EQ(uploads[0].files,
            (std::map<std::string, std::string>{{"src/index.ts", kIndex},
                                                {"src/lib/util.ts", "export const x = 1;\n"}}));
  EXPECT_EQ(uploads[1].metadata,
            R"({"entrypoint_path":"index.ts","name":"rejected","verify_jwt":true})");
}

TEST(SyncTest, SingleFunctionKeepsItsSlugUnderANewNameAndIsEscaped) {
  Instances in;
  // A space, a slash and a non-ASCII letter all need escaping in a URL path segment or query.
  const std::string slug = "hello world/ü";
  in.source.SetBundle(slug, Bundle({{"/index.ts", kIndex}}));

  RunResult r = RunOrvex(in.Args({"-s", slug, "--name", "Hello <World>"}));

  EXPECT_EQ(r.out, in.Header("📋 Step 1/3: Preparing to sync single function...\n") +
                       "Function: " + slug + "\n" + kStep2 + "\n[1/1] Downloading: " + slug +
                       "\n✅ Download successful (1 file(s))\n"
                       "\n✅ Successfully downloaded 1/1 function(s)\n"
                       "\n📤 Step 3/3: Deploying to target instance...\n"
                       "\n[1/1] Deploying: " +
                       slug +
                       "\n✅ Deploy successful\n"
                       "\n==================================================\n"
                       "🎉 Sync completed!\n"
                       "\n📋 Sync Details:\n"
                       "   Total: 1 function(s)\n   Successful: 1\n   Failed: 0\n" +
                       in.Footer());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  ExpectNoCredentials(r);

  // No list request; the body and the deploy name the slug as one escaped segment.
  auto seen = in.source.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // The slug is percent-encoded as one segment: space becomes %20, "/" becomes %2F and "ü" becomes
  // its UTF-8 bytes %C3%BC, so the slash does not split the path.
  EXPECT_EQ(seen[0].target,
            "/api/edge-api/v1/projects/default/functions/hello%20world%2F%C3%BC/body");
  ASSERT_EQ(in.target.Requests().size(), 1u);
  EXPECT_EQ(in.target.Requests()[0].target,
            "/api/edge-api/v1/projects/default/functions/deploy?slug=hello%20world%2F%C3%BC");
  auto uploads = in.target.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].slug, slug);
  EXPECT_EQ(uploads[0].metadata,
            R"({"entrypoint_path":"index.ts","name":"Hello \u003cWorld\u003e","verify_jwt":true})");
}

TEST(SyncTest, SourceListFailuresEndTheRunAtOnce) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    bool wrong_key;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {"refused key", 200, "[]", true,
       "❌ Failed to get functions list (status code: 401)\ninvalid api key\n"},
      {"server error", 503, "try later", false,
       "❌ Failed to get functions list (status code: 503)\ntry later\n"},
      {"empty list", 200, "[]", false, "❌ No functions found\n"},
      {"null list", 200, "null", false, "❌ No functions found\n"},
  };
  // Each case gets fresh instances, so request counts and replies do not carry over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Instances in;
    in.source.SetList(c.status, c.body);
    auto args = in.Args({"--all"});
    // With {"--all"} the arguments number 10, so index 5 holds the source key. The source then
    // answers 401 even though its list is set to 200.
    if (c.wrong_key) args[args.size() - 5] = "other-key";  // the --source-key value
    RunResult r = RunOrvex(args);
    EXPECT_EQ(r.out, in.Header(kAllHeading) + c.lines);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    ExpectNoCredentials(r);
    // A failing list ends the run before anything is sent to the target.
    EXPECT_TRUE(in.target.Requests().empty());
  }
}

// The decoder's and the transport's own texts are theirs; the lines around them are fixed.
TEST(SyncTest, UnreachableSourceAndUndecodableListReportTheCause) {
  {
    Instances in;
    auto args = in.Args({"--all"});
    // Index 3 is the --source-url value; with nothing listening on port 1 the connection fails.
    args[3] = "http://127.0.0.1:1";  // the --source-url value
    RunResult r = RunOrvex(args);
    const std::string head =
        "🔄 Starting Edge Functions sync\n   Source: http://127.0.0.1:1\n"
        "   Target: " +
        in.target.url() + "\n\n" + kAllHeading +
        "❌ Failed to get functions list: list request failed: ";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    // The transport's message is not fixed, but it must stay on one line: the first newline after
    // the prefix must be the output's last character.
    EXPECT_EQ(r.out.find('\n', head.size()), r.out.size() - 1);
    EXPECT_EQ(r.status, 1);
  }
  {
    // Every field of a listed function is decoded, so a fractional version
    // refuses the whole list although the slug is fine.
    Instances in;
    // The slug is valid, but 1.5 is not a whole number, so decoding the version field fails.
    const std::string body = R"([{"slug":"a","version":1.5}])";
    in.source.SetList(200, body);
    RunResult r = RunOrvex(in.Args({"--all"}));
    const std::string head = in.Header(kAllHeading) + "❌ Failed to parse functions list: ";
    const std::string tail = "\nResponse: " + body + "\n";
    ASSERT_GT(r.out.size(), head.size() + tail.size());
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.status, 1);
    // Exactly one request reached the source (the list) and none reached the target.
    EXPECT_TRUE(in.source.Requests().size() == 1 && in.target.Requests().empty());
  }
}

TEST(SyncTest, NothingDownloadedEndsWithoutSummary) {
  Instances in;
  in.source.SetList(200, R"([{"slug":"a"},{"slug":"b"}])");
  // A bundle with no modules decodes to zero files, which counts as a failed download, like the
  // 404 for "a".
  in.source.SetBundle("b", Bundle({}));
  RunResult r = RunOrvex(in.Args({"--all"}));
  EXPECT_EQ(r.out,
            in.Header(kAllHeading) + "✅ Found 2 function(s):\n   - a\n   - b\n" + kStep2 +
                "\n[1/2] Downloading: a\n"
                "⚠️  Download failed: download failed (status code: 404): function not found\n"
                "\n[2/2] Downloading: b\n⚠️  No files found\n"
                "\n❌ All functions failed to download\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(in.target.Requests().empty());
}

// Without Deno every extraction fails; the client's two-line message is
// printed as it is, and the run ends after step 2.
TEST(SyncTest, WithoutDenoEveryDownloadFails) {
  Instances in;
  in.source.SetList(200, R"([{"slug":"a"},{"slug":"b"}])");
  in.source.SetBundle("a", Bundle({{"/index.ts", kIndex}}));
  in.source.SetBundle("b", Bundle({{"/index.ts", kIndex}}));
  TempDir empty;
  RunOptions options;
  // PATH names only an empty directory, so orvex can find no deno to run.
  options.env = {{"PATH", empty.path()}};
  RunResult r = RunOrvex(in.Args({"--all"}), options);

  const std::string failed =
      "⚠️  Download failed: failed to parse eszip: failed to execute eszip parsing: ";
  std::string expected = in.Header(kAllHeading) + "✅ Found 2 function(s):\n   - a\n   - b\n" +
                         kStep2 + "\n[1/2] Downloading: a\n" + failed;
  ASSERT_EQ(r.out.substr(0, expected.size()), expected);
  // The cause is the process facility's; the captured standard error is empty.
  const auto cause_end = r.out.find("\nStderr: \n", expected.size());
  ASSERT_NE(cause_end, std::string::npos);
  const std::string cause = r.out.substr(expected.size(), cause_end - expected.size());
  expected += cause + "\nStderr: \n" + "\n[2/2] Downloading: b\n" + failed + cause +
              "\nStderr: \n" + "\n❌ All functions failed to download\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(in.target.Requests().empty());
}

// Each function gets fresh client records, but consecutive requests to one
// host go over the connection kept from the previous one.
TEST(SyncTest, ManyFunctionsShareAFewConnectionsPerHost) {
  constexpr int kFunctions = 20;
  Instances in;
  std::string list = "[";
  for (int i = 0; i < kFunctions; ++i) {
    const std::string slug = "fn-" + std::to_string(i);
    list += (i ? "," : "") + std::string(R"({"slug":")") + slug + "\"}";
    in.source.SetBundle(slug, Bundle({{"/index.ts", kIndex}}));
  }
  in.source.SetList(200, list + "]");

  RunResult r = RunOrvex(in.Args({"--all"}));
  ASSERT_EQ(r.status, 0) << r.out;
  // One list request plus one body request per function: 20 + 1 = 21.
  EXPECT_EQ(in.source.Requests().size(), kFunctions + 1u);
  EXPECT_EQ(in.target.Uploads().size(), size_t{kFunctions});
  // At most 3 connections per instance for 21 or 20 requests, so most requests reuse a kept
  // connection.
  EXPECT_LE(in.source.Connections(), 3u);
  EXPECT_LE(in.target.Connections(), 3u);
}

}  // namespace
}  // namespace orvex::testing
