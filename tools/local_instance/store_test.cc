#include "local_instance/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/run.h"

namespace orvex::instance {
namespace {

DeployRequest Request(const std::string& slug, const std::string& content) {
  return {.slug = slug,
          .name = "Display " + slug,
          .entrypoint_path = "index.ts",
          .verify_jwt = true,
          .files = {{"index.ts", content}, {"../_shared/bin.ts", std::string("\0\xff\x80", 3)}},
          .bundle_sha256 = "digest"};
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
  EXPECT_NE(store->Deploy(Request("other", "x")).value().id, first.id);
  EXPECT_TRUE(store->Delete("hello").value());
  EXPECT_FALSE(store->Delete("hello").value());
  EXPECT_FALSE(store->Find("hello"));
}

TEST(StoreTest, DataDirectoryKeepsStateAcrossRestarts) {
  testing::TempDir temp;
  std::string dir = temp.path() + "/data";
  FunctionRecord deployed;
  {
    auto store = Store::Open(dir).value();
    deployed = store->Deploy(Request("hello", "export {}\n")).value();
    store->Deploy(Request("gone", "x")).value();
    store->Delete("gone").value();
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
  EXPECT_EQ(files, 1);
}

TEST(StoreTest, RefusesADamagedStateFile) {
  testing::TempDir temp;
  for (const char* text : {"{not json", "{\"format\":1}", "{\"format\":9,\"functions\":[],\"secrets\":[]}",
                           "{\"format\":1,\"functions\":[{\"slug\":1}],\"secrets\":[]}"}) {
    temp.Write("data/state.json", text);
    auto store = Store::Open(temp.path() + "/data");
    EXPECT_FALSE(store) << text;
    EXPECT_EQ(temp.Read("data/state.json"), text);
  }
}

}  // namespace
}  // namespace orvex::instance
