// Round trips with the real orvex binary through local instances: what is
// deployed comes back by download, sync copies functions between two
// instances unchanged, and secrets are set, listed and unset.
#include <httplib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/local_instance.h"
#include "support/run.h"

namespace orvex::testing {
namespace {

using nlohmann::json;

constexpr char kBase[] = "/api/edge-api/v1/projects/default";

RunOptions Against(const LocalInstanceProcess& instance, const std::string& cwd) {
  RunOptions options;
  options.cwd = cwd;
  options.env = {{"ZARBEL_API_URL", instance.url()}, {"ZARBEL_API_KEY", instance.key()}};
  return options;
}

json GetJson(const LocalInstanceProcess& instance, const std::string& path) {
  httplib::Client client(instance.url());
  auto res = client.Get(std::string(kBase) + path, {{"apiKey", instance.key()}});
  if (!res || res->status != 200) return nullptr;
  return json::parse(res->body);
}

// The function's bundle as stored, without content coding.
std::string Body(const LocalInstanceProcess& instance, const std::string& slug) {
  httplib::Client client(instance.url());
  client.set_decompress(false);
  auto res = client.Get(std::string(kBase) + "/functions/" + slug + "/body",
                        {{"apiKey", instance.key()}, {"Accept-Encoding", "identity"}});
  return res && res->status == 200 ? res->body : "<missing>";
}

std::string DeployOutput(const std::string& slug, const std::vector<std::string>& files,
                         const std::string& record) {
  std::string out = "📁 Loading directory: zarbel/functions/" + slug + "\n";
  out += "📁 Loading shared directory: zarbel/functions/_shared\n✅ Loaded 1 shared file(s)\n";
  out += "✅ Loaded " + std::to_string(files.size()) + " file(s)\n";
  for (const auto& file : files) out += "   - " + file + "\n";
  out += "\n📋 Deploy Configuration:\n   Slug: " + slug + "\n   Name: " + slug +
         "\n   Entrypoint: index.ts\n   Verify JWT: true (fixed)\n\n⏳ Deploying...\n"
         "✅ Deploy successful!\n\nResponse status code: 201\nResponse content:\n" +
         record + "\n";
  return out;
}

void WriteProject(const TempDir& project) {
  project.Write("zarbel/functions/hello-world/index.ts",
                "import { cors } from \"../_shared/cors.ts\";\nconsole.log(\"héllo\", cors);\n");
  project.Write("zarbel/functions/hello-world/lib/util.ts", "export const two = 2;\n");
  project.Write("zarbel/functions/second/index.ts", "export default \"second\";\n");
  project.Write("zarbel/functions/_shared/cors.ts", "export const cors = { origin: \"*\" };\n");
}

TEST(LocalInstanceRoundTripTest, DeployThenDownloadGivesBackTheSameFiles) {
  LocalInstanceProcess instance;
  TempDir project;
  WriteProject(project);

  auto deployed = RunOrvex({"deploy", "hello-world"}, Against(instance, project.path()));
  json functions = GetJson(instance, "/functions");
  ASSERT_EQ(functions.size(), 1u) << deployed.out;
  EXPECT_EQ(deployed.out, DeployOutput("hello-world",
                                       {"index.ts (72 bytes)", "lib/util.ts (22 bytes)",
                                        "../_shared/cors.ts (37 bytes)"},
                                       json(functions[0]).dump(2)));
  EXPECT_EQ(deployed.err, "");
  EXPECT_EQ(deployed.status, 0);

  auto downloaded =
      RunOrvex({"download", "--slug", "hello-world", "--output", "out"}, Against(instance, project.path()));
  EXPECT_EQ(downloaded.out,
            "📥 Downloading function: hello-world\n\n✅ Successfully downloaded 3 file(s):\n\n"
            "   ✓ /index.ts (72 bytes)\n   ✓ /lib/util.ts (22 bytes)\n"
            "   ✓ /_shared/cors.ts (37 bytes)\n\n📁 Files saved to: out/hello-world\n");
  EXPECT_EQ(downloaded.err, "");
  EXPECT_EQ(downloaded.status, 0);
  for (const auto& [original, copy] : std::vector<std::pair<std::string, std::string>>{
           {"zarbel/functions/hello-world/index.ts", "out/hello-world/index.ts"},
           {"zarbel/functions/hello-world/lib/util.ts", "out/hello-world/lib/util.ts"},
           {"zarbel/functions/_shared/cors.ts", "out/hello-world/_shared/cors.ts"}}) {
    EXPECT_EQ(project.Read(copy), project.Read(original)) << copy;
  }
}

// The script hands its JSON over in pieces of about a megabyte: sources
// that span several pieces, with every kind of character JSON escapes,
// come back byte for byte.
TEST(LocalInstanceRoundTripTest, SourcesOfMegabytesComeBackByteForByte) {
  LocalInstanceProcess instance;
  TempDir project;
  auto lines = [](const std::string& line, size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += std::to_string(text.size()) + line;
    return text;
  };
  const std::vector<std::pair<std::string, std::string>> files = {
      {"index.ts", lines(" = \"quote\" \\ back\tslash café 😀 \u2028 \x01;\n", 1'300'000)},
      {"lib/middle.ts", lines(" plain ASCII text of a line\r\n", 900'000)},
      {"lib/small.ts", "export const small = \"é\";\n"}};
  for (const auto& [name, content] : files) project.Write("zarbel/functions/big/" + name, content);

  ASSERT_EQ(RunOrvex({"deploy", "big"}, Against(instance, project.path())).status, 0);
  auto downloaded =
      RunOrvex({"download", "--slug", "big", "--output", "out"}, Against(instance, project.path()));
  std::string listed;
  for (const auto& [name, content] : files)
    listed += "   ✓ /" + name + " (" + std::to_string(content.size()) + " bytes)\n";
  EXPECT_EQ(downloaded.out,
            "📥 Downloading function: big\n\n✅ Successfully downloaded 3 file(s):\n\n" + listed +
                "\n📁 Files saved to: out/big\n");
  EXPECT_EQ(downloaded.err, "");
  EXPECT_EQ(downloaded.status, 0);
  for (const auto& [name, content] : files)
    EXPECT_TRUE(project.Read("out/big/" + name) == content) << name;
}

TEST(LocalInstanceRoundTripTest, SyncLeavesTheSameFunctionsOnTheTarget) {
  LocalInstanceProcess source;
  LocalInstanceProcess target({.key = "another-key"});
  TempDir project;
  WriteProject(project);
  for (const char* slug : {"hello-world", "second"}) {
    ASSERT_EQ(RunOrvex({"deploy", slug}, Against(source, project.path())).status, 0) << slug;
  }

  auto synced = RunOrvex({"sync", "--all", "--source-url", source.url(), "--source-key",
                          source.key(), "--target-url", target.url(), "--target-key", target.key()},
                         Against(source, project.path()));
  std::string endpoints = "   Source: " + source.url() + "\n   Target: " + target.url() + "\n";
  EXPECT_EQ(synced.out,
            "🔄 Starting Edge Functions sync\n" + endpoints +
                "\n📋 Step 1/3: Getting all functions list from source...\n"
                "✅ Found 2 function(s):\n   - hello-world\n   - second\n"
                "\n📥 Step 2/3: Downloading functions from source...\n"
                "\n[1/2] Downloading: hello-world\n✅ Download successful (3 file(s))\n"
                "\n[2/2] Downloading: second\n✅ Download successful (2 file(s))\n"
                "\n✅ Successfully downloaded 2/2 function(s)\n"
                "\n📤 Step 3/3: Deploying to target instance...\n"
                "\n[1/2] Deploying: hello-world\n✅ Deploy successful\n"
                "\n[2/2] Deploying: second\n✅ Deploy successful\n"
                "\n==================================================\n🎉 Sync completed!\n"
                "\n📋 Sync Details:\n   Total: 2 function(s)\n   Successful: 2\n   Failed: 0\n\n" +
                endpoints);
  EXPECT_EQ(synced.err, "");
  EXPECT_EQ(synced.status, 0);

  json from = GetJson(source, "/functions");
  json to = GetJson(target, "/functions");
  ASSERT_EQ(to.size(), from.size());
  for (size_t i = 0; i < from.size(); ++i) {
    std::string slug = from[i]["slug"];
    EXPECT_EQ(to[i]["slug"], slug);
    EXPECT_EQ(to[i]["name"], from[i]["name"]);
    EXPECT_EQ(to[i]["entrypoint_path"], from[i]["entrypoint_path"]);
    // Same file names and contents in the same order give the same bundle.
    EXPECT_EQ(Body(target, slug), Body(source, slug)) << slug;
  }
}

// The secrets table as the list command prints it.
std::string SecretsTable(const json& secrets) {
  size_t width = 4;
  for (const auto& secret : secrets) width = std::max(width, secret["name"].get<std::string>().size());
  auto row = [&](const std::string& name, const std::string& value, const std::string& at) {
    return name + std::string(width + 3 - name.size(), ' ') + value +
           std::string(64 + 3 - value.size(), ' ') + at + "\n";
  };
  std::string out = "Found " + std::to_string(secrets.size()) + " secret(s):\n\n";
  out += row("NAME", "VALUE (SHA256)", "UPDATED AT") + row("----", "--------------", "----------");
  for (const auto& s : secrets) out += row(s["name"], s["value"], s["updated_at"]);
  return out;
}

TEST(LocalInstanceRoundTripTest, SecretsAreSetListedAndUnset) {
  LocalInstanceProcess instance;
  TempDir cwd;
  auto run = [&](std::vector<std::string> args) {
    return RunOrvex(std::move(args), Against(instance, cwd.path()));
  };
  auto set = run({"secrets", "set", "API_TOKEN=two words", "DEBUG=1"});
  EXPECT_EQ(set.out, "🔐 Setting 2 secret(s):\n   - API_TOKEN\n   - DEBUG\n✅ Secrets set successfully!\n");
  EXPECT_EQ(set.status, 0);

  json secrets = GetJson(instance, "/secrets");
  ASSERT_EQ(secrets.size(), 2u);
  // SHA-256 of "two words" and of "1".
  EXPECT_EQ(secrets[0]["value"], "a03f1d611645eb53ad16c1af546ca0792dc884505bab57ede80f4dad6b911d3a");
  EXPECT_EQ(secrets[1]["value"], "6b86b273ff34fce19d6b804eff5a3f5747ada4eaa22f1d49c01e52ddb7875b4b");
  auto list = run({"secrets", "list"});
  EXPECT_EQ(list.out, SecretsTable(secrets));
  EXPECT_EQ(list.status, 0);

  auto refused = run({"secrets", "unset", "ZARBEL_URL"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out,
            "🗑️  Deleting 1 secret(s):\n   - ZARBEL_URL\n❌ Failed to delete secrets (status 400)\n"
            "{\"error\":\"secret names starting with ZARBEL_ are reserved: ZARBEL_URL\"}\n");

  auto unset = run({"secrets", "unset", "DEBUG"});
  EXPECT_EQ(unset.out, "🗑️  Deleting 1 secret(s):\n   - DEBUG\n✅ Secrets deleted successfully!\n");
  EXPECT_EQ(unset.status, 0);
  json left = GetJson(instance, "/secrets");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(run({"secrets", "list"}).out, SecretsTable(left));
  EXPECT_EQ(left[0]["name"], "API_TOKEN");
}

}  // namespace
}  // namespace orvex::testing
