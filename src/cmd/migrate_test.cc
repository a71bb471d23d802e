// Migrate through the transfer flow against a Management API stand-in on
// loopback and an in-memory target instance.
#include "cmd/migrate.h"

#include "client/extraction.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <sstream>

#include "eszip/eszip_writer.h"
#include "support/edge_instance.h"
#include "support/test_server.h"

namespace orvex::cmd {
namespace {

// Only "Bearer " followed by this token passes admit. The first test also checks that the token
// never shows up in the output or in a request path.
constexpr char kToken[] = "sbp_token_0c7d2e";
// Given both to the target instance and to the transfer options, so the uploads carry the key the
// instance was built with.
constexpr char kTargetKey[] = "target-secret-a94c";
// A one-line module, used as the source of the bundled entrypoint.
const std::string kIndex = "export default 1;\n";

// The cloud side: a project's function list and bundles, behind a bearer token.
class ManagementStandIn {
 public:
  // Registers the list route and the bundle route before Start. Any project reference matches the
  // first capture group.
  ManagementStandIn() {
    server_.server().Get("/v1/projects/([^/]*)/functions",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           // admit has already recorded the request and written the 401 reply, so
                           // the handler only returns.
                           if (!admit(req, res)) return;
                           // httplib runs handlers on its own threads, so shared state is read
                           // under mu_.
                           std::lock_guard lock(mu_);
                           res.set_content(list_, "application/json");
                         });
    server_.server().Get("/v1/projects/([^/]*)/functions/(.*)/body",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           if (!admit(req, res)) return;
                           std::lock_guard lock(mu_);
                           // matches[2] is the second capture group, the slug. An unknown slug
                           // gets a 404 with a JSON message, which the "gone" case relies on.
                           auto it = bundles_.find(req.matches[2]);
                           if (it == bundles_.end()) {
                             res.status = 404;
                             res.set_content(R"({"message":"Function not found"})",
                                             "application/json");
                             return;
                           }
                           // The bytes are sent unchanged with status 200, so a body that is not a
                           // bundle still reaches the extractor.
                           res.set_content(it->second, "application/octet-stream");
                         });
    server_.Start();
  }
  std::string url() const { return server_.url(); }
  void SetList(std::string body) {
    std::lock_guard lock(mu_);
    list_ = std::move(body);
  }
  void SetBundle(const std::string& slug, std::string bytes) {
    std::lock_guard lock(mu_);
    bundles_[slug] = std::move(bytes);
  }
  // Header values as received; httplib returns an empty string for a missing header, which is how
  // the absence of apiKey is checked.
  struct Seen {
    std::string target, authorization, content_type, api_key;
  };
  std::vector<Seen> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  // Records every request, refused or not, before checking the token. Its lock ends when it
  // returns, before the handler takes mu_ again; std::mutex cannot be locked twice by one thread.
  bool admit(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    seen_.push_back({req.target, req.get_header_value("Authorization"),
                     req.get_header_value("Content-Type"), req.get_header_value("apiKey")});
    if (req.get_header_value("Authorization") == std::string("Bearer ") + kToken) return true;
    res.status = 401;
    res.set_content(R"({"message":"Unauthorized"})", "application/json");
    return false;
  }

  std::mutex mu_;
  // Starts as an empty JSON array, so a list that was never set decodes to no functions.
  std::string list_ = "[]";
  std::map<std::string, std::string> bundles_;
  std::vector<Seen> seen_;
  // Declared last, so it is destroyed before mu_ and the maps its handlers use.
  testing::TestServer server_;
};

// The fixture for one run: the cloud server, the target instance, and the output text, which
// accumulates over calls to Run.
struct Migration {
  ManagementStandIn cloud;
  testing::EdgeInstance target{kTargetKey};
  std::ostringstream out;

  // The options in order are: all, slug, no display name, the target's URL and key.
  int Run(const std::string& ref, const std::string& token, bool all,
          const std::string& slug = "") {
    client::DenoExtractor extractor(client::ExtractionSlots());
    return RunTransfer(out, MigrateTexts(ref), MigrateSource(cloud.url(), ref, token),
                       {all, slug, "", target.url(), kTargetKey}, extractor);
  }
  // Rebuilds the opening the transfer prints, including its Target line taken from the options,
  // and ends with the given step-1 line.
  std::string Header(const std::string& ref, const std::string& step1) const {
    return "🚀 Starting Edge Functions migration\n   Source project: " + ref +
           " (Zarbel Cloud)\n   Target: " + target.url() + "\n\n" + step1;
  }
};

const char kAllHeading[] = "📋 Step 1/3: Getting all functions list...\n";

// Replaces what lies between `from` and the following `to` with "...": the
// extraction's own error text, which comes from Deno.
std::string Elide(std::string text, const std::string& from, const std::string& to) {
  const auto begin = text.find(from);
  if (begin == std::string::npos) return text;
  const auto end = text.find(to, begin + from.size());
  if (end == std::string::npos) return text;
  return text.replace(begin + from.size(), end - begin - from.size(), "...");
}

// hello has a valid bundle, not-eszip answers HTML with status 200, and gone has no bundle. Two of
// three fail, so the exit status is 1 and only hello is uploaded.
TEST(MigrateTest, CopiesAProjectAndReportsEachKindOfFetchFailure) {
  Migration m;
  // The cloud's objects carry many keys of every type; only "slug" counts.
  m.cloud.SetList(R"([
    {"id":"f1","slug":"hello","name":"Hello","version":1.5,"created_at":"2024-01-01T00:00:00Z",
     "verify_jwt":"yes","import_map":null,"entrypoint_path":{"nested":[1,2]},"tags":["a"]},
    {"slug":"not-eszip","status":7},{"slug":"gone","extra":{"slug":1}}])");
  // The bundle stores the entry as /src/index.ts, which the upload below reports as
  // entrypoint_path src/index.ts.
  m.cloud.SetBundle("hello", *tools::BuildEszipWithVersion("2", {{"/src/index.ts", kIndex}}));
  m.cloud.SetBundle("not-eszip", "<html>an error page sent with 200</html>");

  // The space in "my ref" shows the reference printed as is but escaped as %20 in request paths.
  EXPECT_EQ(m.Run("my ref", kToken, true), 1);
  const std::string out =
      Elide(m.out.str(), "⚠️  Failed to parse ESZIP: ", "\nTip: Please ensure Deno");
  EXPECT_EQ(out,
            m.Header("my ref", kAllHeading) +
                "✅ Found 3 function(s):\n   - hello\n   - not-eszip\n   - gone\n"
                "\n📥 Step 2/3: Downloading functions...\n"
                "\n[1/3] Downloading: hello\n✅ Download successful (1 file(s))\n"
                "\n[2/3] Downloading: not-eszip\n"
                "⚠️  Failed to parse ESZIP: ...\n"
                "Tip: Please ensure Deno is installed locally (https://deno.com)\n"
                "\n[3/3] Downloading: gone\n"
                "⚠️  Download failed (status code: 404): {\"message\":\"Function not found\"}\n"
                "\n✅ Successfully downloaded 1/3 function(s)\n"
                "\n📤 Step 3/3: Deploying to target instance...\n"
                "\n[1/1] Deploying: hello\n✅ Deploy successful\n"
                "\n==================================================\n"
                "⚠️  Migration partially completed\n"
                "\n📋 Migration Details:\n"
                "   Total: 3 function(s)\n   Successful: 1\n   Failed: 2\n"
                "\n❌ Failed to download:\n   - not-eszip\n   - gone\n"
                "\n   Source: my ref (Zarbel Cloud)\n   Target: " +
                m.target.url() + "\n");
  // Elide hid the extractor's message; this checks that it was printed and starts with "failed to
  // ".
  EXPECT_NE(m.out.str().find("⚠️  Failed to parse ESZIP: failed to "), std::string::npos);
  EXPECT_EQ(m.out.str().find(kToken), std::string::npos);

  // The token goes only in the bearer header, the reference escaped in the path.
  auto seen = m.cloud.Requests();
  // One list request plus one body request per slug: 1 + 3 = 4.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].target, "/v1/projects/my%20ref/functions");
  EXPECT_EQ(seen[1].target, "/v1/projects/my%20ref/functions/hello/body");
  for (const auto& s : seen) {
    EXPECT_EQ(s.authorization, std::string("Bearer ") + kToken);
    EXPECT_EQ(s.content_type, "application/json");
    EXPECT_EQ(s.api_key, "");
    EXPECT_EQ(s.target.find(kToken), std::string::npos);
  }
  auto uploads = m.target.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // With no display name given, the name falls back to the slug, and verify_jwt is always true.
  EXPECT_EQ(uploads[0].metadata,
            R"({"entrypoint_path":"src/index.ts","name":"hello","verify_jwt":true})");
}

// A refused list stops the run before any download. The tip from list_hint follows the body, and
// the target receives no request.
TEST(MigrateTest, RefusedTokenOnTheListAddsTheTokenTip) {
  Migration m;
  EXPECT_EQ(m.Run("proj", "wrong-token", true), 1);
  EXPECT_EQ(m.out.str(), m.Header("proj", kAllHeading) +
                             "❌ Failed to get functions list (status code: 401)\n"
                             "{\"message\":\"Unauthorized\"}\n"
                             "\nTip: Please ensure you are using a valid Personal Access Token\n"
                             "Create at: Zarbel Dashboard > Account > Access Tokens\n");
  EXPECT_TRUE(m.target.Requests().empty());
}

// With a slug given, no list is fetched, so the only request is the bundle. Its 401 goes through
// fetch, which adds no tip.
TEST(MigrateTest, RefusedTokenOnASingleBundleFailsTheDownloadWithoutTip) {
  Migration m;
  EXPECT_EQ(m.Run("proj", "wrong-token", false, "hello"), 1);
  EXPECT_EQ(m.out.str(),
            m.Header("proj", "📋 Step 1/3: Preparing to migrate single function...\n") +
                "Function: hello\n"
                "\n📥 Step 2/3: Downloading functions...\n"
                "\n[1/1] Downloading: hello\n"
                "⚠️  Download failed (status code: 401): {\"message\":\"Unauthorized\"}\n"
                "\n❌ All functions failed to download\n");
  ASSERT_EQ(m.cloud.Requests().size(), 1u);
  EXPECT_EQ(m.cloud.Requests()[0].target, "/v1/projects/proj/functions/hello/body");
}

// The numeric slug fails the whole decode. Only the start and end of the output are compared,
// leaving the decoder's own message in between unchecked.
TEST(MigrateTest, ListWithAnIllTypedSlugDoesNotDecode) {
  Migration m;
  const std::string body = R"([{"slug":"a"},{"slug":42}])";
  m.cloud.SetList(body);
  EXPECT_EQ(m.Run("proj", kToken, true), 1);
  const std::string head = m.Header("proj", kAllHeading) + "❌ Failed to parse functions list: ";
  const std::string tail = "\nResponse: " + body + "\n";
  const std::string out = m.out.str();
  ASSERT_GT(out.size(), head.size() + tail.size());
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

}  // namespace
}  // namespace orvex::cmd
