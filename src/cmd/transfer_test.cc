/*
 * Checks RunTransfer end to end against in-memory doubles: Fake supplies the source callbacks,
 * records every deploy and collects the printed text, and FakeExtractor stands in for bundle
 * extraction. Each test fills a Fake with slugs, per-slug files and deploy answers, calls Run,
 * then compares the exact output, the exit status and the recorded uploads. Every fetched bundle
 * is just its slug's bytes, so the extractor can map it back to the files the test chose. The last
 * test runs one source at several capacities to show that parallel extraction does not change the
 * output.
 */
#include "cmd/transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace orvex::cmd {
namespace {

using client::ApiResult;
using client::DownloadedFile;

// Each text is its own field name in capitals, in the field order of TransferTexts, so the
// expected output shows exactly where RunTransfer prints each one.
TransferTexts Texts() {
  return {"HEADER\n", "SOURCE\n",  "ALL\n",     "SINGLE\n",        "STEP2\n",
          "DONE\n",   "PARTIAL\n", "DETAILS\n", "SUMMARY-SOURCE\n"};
}

// One recorded call of the deploy function, kept whole so tests can check the key, URL, slug,
// metadata and uploaded files.
struct Upload {
  std::string key, url, slug;
  model::DeployMetadata metadata;
  std::vector<model::FileItem> files;
};

// Extractions in memory: a bundle is a slug, whose files are `files[slug]`,
// or whose extraction fails when absent there. Pending extractions end
// last-started first, the order that most disturbs the output.
class FakeExtractor : public client::Extractor {
 public:
  // `files` is held by reference, so the map must outlive the extractor; Fake::Run passes its own
  // member.
  FakeExtractor(size_t capacity, const std::map<std::string, std::vector<DownloadedFile>>& files)
      : capacity_(capacity), files_(files) {}
  size_t capacity() const override { return capacity_; }
  size_t pending() const override { return pending_.size(); }
  // Records the peak number of pending extractions at every start; the parallel test compares this
  // peak with the capacity.
  base::Buffer& Start(size_t id) override {
    pending_.push_back({id, std::make_unique<base::Buffer>()});
    most_at_once = std::max(most_at_once, pending_.size());
    return *pending_.back().second;
  }
  void Close(size_t id) override { closed.push_back(id); }
  // An aborted extraction leaves the pending list at once, so a later WaitForOne never returns it.
  void Abort(size_t id) override {
    aborted.push_back(id);
    std::erase_if(pending_, [id](const auto& p) { return p.first == id; });
  }
  // Takes the newest pending extraction, so when several are open the results come back in reverse
  // start order and RunTransfer must restore the order itself.
  client::ExtractionResult WaitForOne() override {
    auto [id, bundle] = std::move(pending_.back());
    pending_.pop_back();
    // RunTransfer has to Close an extraction before waiting on it; otherwise this check fails the
    // test.
    EXPECT_TRUE(std::ranges::find(closed, id) != closed.end()) << "waited on an open extraction";
    // The buffer holds the slug written by the fetch, so the slug is the lookup key; a slug kept
    // only in Fake::unextractable is absent here, so its extraction fails.
    auto it = files_.find(std::string(bundle->view()));
    if (it == files_.end())
      return {id, base::Fail("cannot extract " + std::string(bundle->view()))};
    return {id, it->second};
  }
  void Serve() override {}

  size_t most_at_once = 0;
  std::vector<size_t> closed;
  std::vector<size_t> aborted;

 private:
  size_t capacity_;
  const std::map<std::string, std::vector<DownloadedFile>>& files_;
  std::vector<std::pair<size_t, std::unique_ptr<base::Buffer>>> pending_;
};

// A source and target in memory: `files` per slug (absent: the fetch fails,
// before the source answers, or after it when the slug is in `broken_body`,
// or the extraction when the slug is in `unextractable`), `deploys` per
// slug (absent: 200).
struct Fake {
  // Default answer: a 200 list with an empty body, which only the slugs callback interprets,
  // through `listed`.
  ApiResult list{"", 200, std::nullopt};
  std::optional<std::vector<std::string>> listed;  // nullopt: the body does not decode
  std::map<std::string, std::vector<DownloadedFile>> files;
  std::set<std::string> unextractable;
  std::set<std::string> broken_body;
  std::map<std::string, ApiResult> deploys;
  std::vector<Upload> uploads;
  std::ostringstream out;
  size_t parallel = 1;
  size_t most_at_once = 0;
  std::vector<size_t> aborted;

  TransferSource Source() {
    TransferSource s;
    s.list = [this] { return list; };
    s.slugs = [this](const std::string&) -> base::Result<std::vector<std::string>> {
      if (!listed) return base::Fail("bad list");
      return *listed;
    };
    s.list_hint = [](long status) { return status == 401 ? std::string("HINT\n") : ""; };
    // Ignores while_waiting: nothing here blocks, so there is nothing to run while waiting.
    s.fetch = [this](const std::string& slug, std::ostream& block, const client::BodySink& sink,
                     std::function<void()>) {
      // Writes into the sink before failing, so an extraction has already started and RunTransfer
      // must abort it rather than wait on it; the parallel test expects exactly that one abort.
      if (broken_body.contains(slug)) {
        sink().Append("half a bundle");
        block << "BODY BROKE OFF " << slug << "\n";
        return false;
      }
      // A slug in `unextractable` passes this check though it has no files, so its fetch succeeds
      // and the failure comes from FakeExtractor::WaitForOne instead.
      if (!files.contains(slug) && !unextractable.contains(slug)) {
        block << "FETCH FAILED " << slug << "\n";
        return false;
      }
      // The bundle is the slug itself, which FakeExtractor uses as the key into `files`.
      sink().Append(slug);
      return true;
    };
    s.extraction_failed = [](std::ostream& block, const base::Error& error) {
      block << "EXTRACTION FAILED: " << error.message() << "\n";
    };
    return s;
  }

  // Builds a fresh extractor with capacity `parallel` on every call and copies its counters back
  // afterwards, because the extractor is destroyed when Run returns.
  int Run(TransferOptions options) {
    FakeExtractor extractor(parallel, files);
    int status = RunTransfer(
        out, Texts(), Source(), options, extractor,
        [this](const std::string& key, const std::string& url, const std::string& slug,
               const model::DeployMetadata& metadata, const std::vector<model::FileItem>& f) {
          uploads.push_back({key, url, slug, metadata, f});
          auto it = deploys.find(slug);
          // Slugs without a chosen answer deploy with a 200 and an empty JSON object.
          return it == deploys.end() ? ApiResult{"{}", 200, std::nullopt} : it->second;
        });
    most_at_once = extractor.most_at_once;
    aborted = extractor.aborted;
    return status;
  }
};

// The display name is set only to show that it is ignored when every function is copied.
TransferOptions All() { return {true, "", "ignored-name", "http://target", "target-key"}; }

const std::vector<DownloadedFile> kIndexOnly = {{"/index.ts", "x"}};

// Seven slugs, one per outcome: ok and created (201) succeed; gone fails its fetch and empty has
// no files, both counted as download failures; noindex downloads three files, but none is named
// exactly index.ts, so it fails before any upload; accepted (202) and broken (transport error)
// fail at deploy. That gives 5 of 7 downloaded, 2 of 7 successful, the partial text and exit
// status 1.
TEST(TransferTest, EveryOutcomeIsReportedCountedAndListed) {
  Fake fake;
  fake.listed =
      std::vector<std::string>{"ok", "gone", "empty", "noindex", "accepted", "broken", "created"};
  for (const char* slug : {"ok", "accepted", "broken", "created"}) fake.files[slug] = kIndexOnly;
  // An empty file list counts as a failed download, not as a successful one with zero files.
  fake.files["empty"] = {};
  // Near misses of the entry point: another extension, another letter case and another file name.
  fake.files["noindex"] = {{"/main.ts", "x"}, {"/index.tsx", "y"}, {"/Index.ts", "z"}};
  fake.deploys["accepted"] = {"queued", 202, std::nullopt};
  // A deploy error is printed as its full message, line breaks included, after the failure line.
  fake.deploys["broken"] = {"", 0, base::Error("request failed: boom\nsecond line")};
  fake.deploys["created"] = {"{}", 201, std::nullopt};

  EXPECT_EQ(fake.Run(All()), 1);
  EXPECT_EQ(fake.out.str(),
            "HEADER\nSOURCE\n   Target: http://target\n\n"
            "ALL\n"
            "✅ Found 7 function(s):\n"
            "   - ok\n   - gone\n   - empty\n   - noindex\n   - accepted\n   - broken\n"
            "   - created\n"
            "STEP2\n"
            "\n[1/7] Downloading: ok\n✅ Download successful (1 file(s))\n"
            "\n[2/7] Downloading: gone\nFETCH FAILED gone\n"
            "\n[3/7] Downloading: empty\n⚠️  No files found\n"
            "\n[4/7] Downloading: noindex\n✅ Download successful (3 file(s))\n"
            "\n[5/7] Downloading: accepted\n✅ Download successful (1 file(s))\n"
            "\n[6/7] Downloading: broken\n✅ Download successful (1 file(s))\n"
            "\n[7/7] Downloading: created\n✅ Download successful (1 file(s))\n"
            "\n✅ Successfully downloaded 5/7 function(s)\n"
            "\n📤 Step 3/3: Deploying to target instance...\n"
            "\n[1/5] Deploying: ok\n✅ Deploy successful\n"
            "\n[2/5] Deploying: noindex\n⚠️  index.ts file not found\n"
            "\n[3/5] Deploying: accepted\n⚠️  Deploy failed (status code: 202)\nqueued\n"
            "\n[4/5] Deploying: broken\n⚠️  Deploy failed: request failed: boom\nsecond line\n"
            "\n[5/5] Deploying: created\n✅ Deploy successful\n"
            "\n==================================================\n"
            "PARTIAL\nDETAILS\n"
            "   Total: 7 function(s)\n   Successful: 2\n   Failed: 5\n"
            "\n❌ Failed to download:\n   - gone\n   - empty\n"
            "\n❌ Failed to deploy:\n   - noindex\n   - accepted\n   - broken\n"
            "SUMMARY-SOURCE\n   Target: http://target\n");
  // The function without an entry point never reaches the target.
  ASSERT_EQ(fake.uploads.size(), 4u);
  // The upload carries the target key from the options.
  EXPECT_EQ(fake.uploads[0].key, "target-key");
}

// One function named on the command line: the list callback is never used, the single-function
// text names the slug, and a fully successful run prints the completed text and returns 0.
TEST(TransferTest, CompleteRunEndsWithZero) {
  Fake fake;
  fake.files["hello"] = kIndexOnly;
  EXPECT_EQ(fake.Run({false, "hello", "", "http://t", "k"}), 0);
  EXPECT_EQ(fake.out.str(),
            "HEADER\nSOURCE\n   Target: http://t\n\n"
            "SINGLE\nFunction: hello\n"
            "STEP2\n\n[1/1] Downloading: hello\n✅ Download successful (1 file(s))\n"
            "\n✅ Successfully downloaded 1/1 function(s)\n"
            "\n📤 Step 3/3: Deploying to target instance...\n"
            "\n[1/1] Deploying: hello\n✅ Deploy successful\n"
            "\n==================================================\n"
            "DONE\nDETAILS\n   Total: 1 function(s)\n   Successful: 1\n   Failed: 0\n"
            "SUMMARY-SOURCE\n   Target: http://t\n");
}

// Every way the list can fail ends with status 1 right after the step-one text: a transport error,
// a refused status with its body (plus the command's hint, which Fake gives only for 401), a body
// the slugs callback cannot decode (echoed after the error), and a decoded list with no slugs.
TEST(TransferTest, ListFailuresEndTheRunBeforeAnyFetch) {
  struct Case {
    const char* what;
    ApiResult list;
    std::optional<std::vector<std::string>> listed;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {"error",
       {"", 0, base::Error("list request failed: refused")},
       std::nullopt,
       "❌ Failed to get functions list: list request failed: refused\n"},
      {"404",
       {"no such project", 404, std::nullopt},
       std::nullopt,
       "❌ Failed to get functions list (status code: 404)\nno such project\n"},
      {"401 with the command's hint",
       {"denied", 401, std::nullopt},
       std::nullopt,
       "❌ Failed to get functions list (status code: 401)\ndenied\nHINT\n"},
      {"undecodable",
       {"[1.5]", 200, std::nullopt},
       std::nullopt,
       "❌ Failed to parse functions list: bad list\nResponse: [1.5]\n"},
      {"empty", {"null", 200, std::nullopt}, std::vector<std::string>{}, "❌ No functions found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fake fake;
    fake.list = c.list;
    fake.listed = c.listed;
    EXPECT_EQ(fake.Run(All()), 1);
    // The shared prefix shows that nothing is printed between the step-one text and the failure
    // lines.
    EXPECT_EQ(fake.out.str(), "HEADER\nSOURCE\n   Target: http://target\n\nALL\n" + c.lines);
    EXPECT_TRUE(fake.uploads.empty());
  }
}

// When no function downloads, RunTransfer stops after step two with status 1 and prints neither
// the deploy step nor the summary.
TEST(TransferTest, NothingFetchedEndsWithoutSummaryOrDeploy) {
  Fake fake;
  // The empty slug is still fetched and numbered like any other; it fails because Fake has no
  // files for it.
  fake.listed = std::vector<std::string>{"a", ""};
  fake.files["a"] = {};
  EXPECT_EQ(fake.Run(All()), 1);
  EXPECT_EQ(fake.out.str(),
            "HEADER\nSOURCE\n   Target: http://target\n\nALL\n"
            "✅ Found 2 function(s):\n   - a\n   - \n"
            "STEP2\n"
            "\n[1/2] Downloading: a\n⚠️  No files found\n"
            "\n[2/2] Downloading: \nFETCH FAILED \n"
            "\n❌ All functions failed to download\n");
  EXPECT_TRUE(fake.uploads.empty());
}

// Each case gives the downloaded names, the names the upload must carry and the expected entry
// point. One leading slash is removed from each name, so //index.ts uploads as /index.ts, yet its
// entry point is index.ts. With src/lib/index.ts and src/index.ts the first downloaded is chosen,
// and a nested file such as _shared/index.ts qualifies. Contents must arrive unchanged and in
// download order.
TEST(TransferTest, UploadNamesAndEntrypoint) {
  struct Case {
    std::vector<std::string> downloaded;
    std::vector<std::string> uploaded;
    std::string entrypoint;
  };
  const std::vector<Case> cases = {
      {{"/index.ts"}, {"index.ts"}, "index.ts"},
      {{"index.ts"}, {"index.ts"}, "index.ts"},
      {{"/src/lib/index.ts", "/src/index.ts"},
       {"src/lib/index.ts", "src/index.ts"},
       "src/lib/index.ts"},
      {{"/util.ts", "/_shared/index.ts"}, {"util.ts", "_shared/index.ts"}, "_shared/index.ts"},
      {{"//index.ts"}, {"/index.ts"}, "index.ts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entrypoint);
    Fake fake;
    for (const auto& name : c.downloaded) fake.files["f"].push_back({name, "content of " + name});
    ASSERT_EQ(fake.Run({false, "f", "", "http://t", "k"}), 0);
    ASSERT_EQ(fake.uploads.size(), 1u);
    const Upload& up = fake.uploads[0];
    EXPECT_EQ(up.metadata.EntrypointPath, c.entrypoint);
    ASSERT_EQ(up.files.size(), c.uploaded.size());
    for (size_t i = 0; i < c.uploaded.size(); ++i) {
      EXPECT_EQ(up.files[i].Name, c.uploaded[i]);
      EXPECT_EQ(up.files[i].Content, "content of " + c.downloaded[i]);
    }
  }
}

// The deploy URL is the target URL plus a fixed deploy path, with the slug percent-encoded: a b/c
// becomes a%20b%2Fc. A trailing slash on the target is kept, giving a double slash. The chosen
// name is used only for a single function and only when it is not empty; otherwise the slug is the
// display name. VerifyJWT is set in every case.
TEST(TransferTest, TargetSlugUrlAndDisplayName) {
  struct Case {
    TransferOptions options;
    std::string url;
    std::string name;
  };
  const std::vector<Case> cases = {
      {{false, "hello", "Hello World", "http://t", "k"},
       "http://t/api/edge-api/v1/projects/default/functions/deploy?slug=hello",
       "Hello World"},
      {{false, "a b/c", "", "http://t/", "k"},
       "http://t//api/edge-api/v1/projects/default/functions/deploy?slug=a%20b%2Fc",
       "a b/c"},
      {{true, "", "Ignored", "http://t", "k"},
       "http://t/api/edge-api/v1/projects/default/functions/deploy?slug=a%20b%2Fc",
       "a b/c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Fake fake;
    // Only the all-functions case reads this list; the single cases take the slug from the
    // options.
    fake.listed = std::vector<std::string>{"a b/c"};
    fake.files[c.options.all ? "a b/c" : c.options.slug] = kIndexOnly;
    ASSERT_EQ(fake.Run(c.options), 0);
    ASSERT_EQ(fake.uploads.size(), 1u);
    EXPECT_EQ(fake.uploads[0].url, c.url);
    EXPECT_EQ(fake.uploads[0].slug, c.options.all ? "a b/c" : c.options.slug);
    EXPECT_EQ(fake.uploads[0].metadata.Name, c.name);
    EXPECT_TRUE(fake.uploads[0].metadata.VerifyJWT);
  }
}

// Several extractions at once, ending in any order, print exactly what one
// after the other prints: every function's lines form one block, in order.
// An extraction whose bundle broke off on the way is dropped unreported.
TEST(TransferTest, ExtractionsSideBySidePrintAsOneAfterTheOther) {
  // Nine slugs covering success, a failed fetch, a body that breaks off after its extraction
  // started, a failed extraction, no files and no entry point.
  auto run = [](size_t parallel) {
    Fake fake;
    fake.parallel = parallel;
    fake.listed =
        std::vector<std::string>{"a", "gone", "b", "torn", "bad", "empty", "c", "noindex", "d"};
    for (const char* slug : {"a", "b", "c", "d"}) fake.files[slug] = kIndexOnly;
    fake.files["empty"] = {};
    fake.files["noindex"] = {{"/main.ts", "x"}};
    fake.unextractable.insert("bad");
    fake.broken_body.insert("torn");
    const int status = fake.Run(All());
    // Only torn is aborted; 3 matches its zero-based place among the nine slugs.
    EXPECT_EQ(fake.aborted, std::vector<size_t>{3});
    return std::tuple(status, fake.out.str(), fake.most_at_once);
  };
  // One at a time gives the reference output: torn and bad print only their own lines, and both
  // are listed with gone and empty as failed downloads.
  const auto [status, text, most] = run(1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(most, 1u);
  EXPECT_NE(text.find("\n[4/9] Downloading: torn\nBODY BROKE OFF torn\n"
                      "\n[5/9] Downloading: bad\nEXTRACTION FAILED: cannot extract bad\n"
                      "\n[6/9] Downloading: empty\n⚠️  No files found\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n❌ Failed to download:\n   - gone\n   - torn\n   - bad\n   - empty\n"),
            std::string::npos)
      << text;
  // Higher capacities must print identical text and return the same status.
  for (size_t parallel : {2, 3, 8}) {
    SCOPED_TRACE(parallel);
    const auto [other_status, other_text, other_most] = run(parallel);
    EXPECT_EQ(other_status, status);
    EXPECT_EQ(other_text, text);
    // Eight fetches start an extraction, but torn's is aborted before the next one starts, so at
    // most seven are pending at once: the peak is 7 with capacity 8, and the capacity itself with
    // 2 or 3.
    EXPECT_EQ(other_most, std::min<size_t>(parallel, 7));
  }
}

}  // namespace
}  // namespace orvex::cmd
