/*
 * Exercises the store in memory and in a temporary data directory. The tests cover function
 * identity across redeploys, state and file modes surviving a reopen, refusal of damaged state
 * files, and the lifecycle of cached coded bundles in memory and on disk.
 */
#include "local_instance/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "support/run.h"

namespace orvex::instance {
namespace {

// The second file holds a NUL byte and bytes that are not valid UTF-8, to check the base64 round
// trip. The default digest passes the file-name check.
DeployRequest Request(const std::string& slug, const std::string& content,
                      const std::string& digest = "digest") {
  return {.slug = slug,
          .name = "Display " + slug,
          .entrypoint_path = "index.ts",
          .verify_jwt = true,
          .files = {{"index.ts", content}, {"../_shared/bin.ts", std::string("\0\xff\x80", 3)}},
          .bundle_sha256 = digest};
}

TEST(StoreTest, RedeployKeepsIdentityAndRaisesVersion) {
  auto store = Store::Open("").value();
  auto first = store->Deploy(Request("hello", "v1")).value();
  auto second = store->Deploy(Request("hello", "v2")).value();
  EXPECT_EQ(first.version, 1);
  EXPECT_EQ(second.version, 2);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_GE(second.updated_at, first.updated_at);
  EXPECT_EQ(store->Find("hello")->files[0].content, "v2");
  // A new slug gets a fresh id.
  EXPECT_NE(store->Deploy(Request("other", "x")).value().id, first.id);
  EXPECT_TRUE(store->Delete("hello").value());
  EXPECT_FALSE(store->Delete("hello").value());
  EXPECT_FALSE(store->Find("hello"));
}

TEST(StoreTest, DataDirectoryKeepsStateAcrossRestarts) {
  testing::TempDir temp;
  // The data directory does not exist yet, so Open creates it with mode 0700.
  std::string dir = temp.path() + "/data";
  FunctionRecord deployed;
  {
    auto store = Store::Open(dir).value();
    deployed = store->Deploy(Request("hello", "export {}\n")).value();
    // "gone" is deleted before the restart, so it must not reappear.
    store->Deploy(Request("gone", "x")).value();
    store->Delete("gone").value();
    // "B" is set and then deleted, so only API_TOKEN should come back.
    ASSERT_TRUE(store->SetSecrets({{"API_TOKEN", "very-secret-value"}, {"B", "2"}}));
    ASSERT_TRUE(store->DeleteSecrets({"B"}));
  }
  auto store = Store::Open(dir).value();
  auto functions = store->Functions();
  ASSERT_EQ(functions.size(), 1u);
  EXPECT_EQ(functions[0].id, deployed.id);
  EXPECT_EQ(functions[0].version, 1);
  EXPECT_EQ(functions[0].created_at, deployed.created_at);
  ASSERT_EQ(functions[0].files.size(), 2u);
  EXPECT_EQ(functions[0].files[1].name, "../_shared/bin.ts");
  EXPECT_EQ(functions[0].files[1].content, std::string("\0\xff\x80", 3));
  auto secrets = store->Secrets();
  ASSERT_EQ(secrets.size(), 1u);
  EXPECT_EQ(secrets[0].name, "API_TOKEN");
  // 64 hexadecimal digits of SHA-256, never the value itself.
  EXPECT_EQ(secrets[0].digest.size(), 64u);

  // Private to the owner, no stray temporary files, no secret in clear.
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    ++files;
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    EXPECT_EQ(temp.Read("data/" + entry.path().filename().string()).find("very-secret-value"),
              std::string::npos);
  }
  // Only state.json remains: no temporary file is left and no coded bundle was kept.
  EXPECT_EQ(files, 1);
}

TEST(StoreTest, RefusesADamagedStateFile) {
  testing::TempDir temp;
  // In order: malformed JSON, missing lists, an unknown format number, and a slug of the wrong
  // type. Each must fail to open and leave the file byte for byte unchanged.
  for (const char* text : {"{not json", "{\"format\":1}", "{\"format\":9,\"functions\":[],\"secrets\":[]}",
                           "{\"format\":1,\"functions\":[{\"slug\":1}],\"secrets\":[]}"}) {
    temp.Write("data/state.json", text);
    auto store = Store::Open(temp.path() + "/data");
    EXPECT_FALSE(store) << text;
    EXPECT_EQ(temp.Read("data/state.json"), text);
  }
}

// The names of the files in `dir`.
std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// In memory the cache still works; only the disk copies are skipped.
TEST(StoreTest, KeepsCodedFormsUntilTheFunctionChanges) {
  auto store = Store::Open("").value();
  auto first = store->Deploy(Request("hello", "v1")).value();
  EXPECT_EQ(store->FindCoded("hello", "br"), nullptr);
  EXPECT_EQ(store->FindCoded("nope", "br"), nullptr);
  CodedBody kept = store->KeepCoded(first, "br", "coded v1");
  EXPECT_EQ(*kept, "coded v1");
  EXPECT_EQ(store->FindCoded("hello", "br"), kept);  // the same bytes, not a copy
  EXPECT_EQ(store->FindCoded("hello", "gzip"), nullptr);

  auto second = store->Deploy(Request("hello", "v2")).value();
  // The redeploy dropped the cached form of version 1.
  EXPECT_EQ(store->FindCoded("hello", "br"), nullptr);
  // A form made from the replaced version is handed back, never kept.
  EXPECT_EQ(*store->KeepCoded(first, "br", "late v1"), "late v1");
  EXPECT_EQ(store->FindCoded("hello", "br"), nullptr);

  store->KeepCoded(second, "gzip", "coded v2");
  ASSERT_TRUE(store->Delete("hello").value());
  // Delete then deploy gives a new id and version 1, so `second` no longer matches and its body is
  // refused.
  auto again = store->Deploy(Request("hello", "v2")).value();
  EXPECT_EQ(store->FindCoded("hello", "gzip"), nullptr);
  EXPECT_EQ(*store->KeepCoded(second, "gzip", "of the deleted one"), "of the deleted one");
  EXPECT_EQ(store->FindCoded("hello", "gzip"), nullptr);
  store->KeepCoded(again, "gzip", "coded again");
  EXPECT_EQ(*store->FindCoded("hello", "gzip"), "coded again");
}

// A 64-character digest passes the file-name check, so bundle files are written.
TEST(StoreTest, DataDirectoryKeepsCodedFormsAcrossRestarts) {
  testing::TempDir temp;
  std::string dir = temp.path() + "/data";
  FunctionRecord hello;
  std::string br_file;
  {
    auto store = Store::Open(dir).value();
    hello = store->Deploy(Request("hello", "x", std::string(64, 'a'))).value();
    store->KeepCoded(hello, "br", "brotli bytes");
    store->KeepCoded(hello, "gzip", "gzip bytes");
    br_file = "body-hello-" + hello.ezbr_sha256 + ".br";
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"state.json", br_file,
                                                   "body-hello-" + hello.ezbr_sha256 + ".gz"}));
    for (const auto& name : FilesIn(dir)) {
      struct stat st {};
      ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
  }
  // Left-overs of an interrupted run: a form of a function no longer
  // deployed and a temporary file. Other files are not the store's.
  temp.Write("data/body-gone-" + std::string(64, 'b') + ".br", "stale");
  // A name starting with ".body-" counts as an interrupted temporary and is swept. notes.txt does
  // not match and stays.
  temp.Write("data/.body-hello-x.br.Ab12Cd", "partial");
  temp.Write("data/notes.txt", "mine");
  {
    auto store = Store::Open(dir).value();
    EXPECT_EQ(*store->FindCoded("hello", "br"), "brotli bytes");
    EXPECT_EQ(*store->FindCoded("hello", "gzip"), "gzip bytes");
    // state.json, the two hello bundles and notes.txt.
    EXPECT_EQ(FilesIn(dir).size(), 4u);
    EXPECT_FALSE(FilesIn(dir).contains("body-gone-" + std::string(64, 'b') + ".br"));

    // A redeploy drops the forms on disk too, and a restart does not find them.
    store->Deploy(Request("hello", "y", std::string(64, 'c'))).value();
    // The new digest has no bundle files yet, and the old ones were removed.
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"state.json", "notes.txt"}));
  }
  auto store = Store::Open(dir).value();
  EXPECT_EQ(store->FindCoded("hello", "br"), nullptr);
  auto current = store->Find("hello").value();
  store->KeepCoded(current, "br", "new brotli bytes");
  // Deleting removes the bundle that KeepCoded just wrote for the current version.
  ASSERT_TRUE(store->Delete("hello").value());
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"state.json", "notes.txt"}));
}

}  // namespace
}  // namespace orvex::instance
