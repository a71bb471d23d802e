// The local instance as a program: its start-up line, its flags, signals,
// and state kept in --data across restarts; and round trips through it with
// the real orvex binary.
#include <httplib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "support/local_instance.h"
#include "support/run.h"

namespace orvex::testing {
namespace {

using nlohmann::json;

constexpr char kBase[] = "/api/edge-api/v1/projects/default";

std::string LocalInstanceBinary() { return ORVEX_LOCAL_INSTANCE; }

httplib::Client ClientFor(const LocalInstanceProcess& instance) {
  httplib::Client client(instance.url());
  client.set_default_headers({{"apiKey", instance.key()}});
  return client;
}

// Deploys `slug` with one index.ts holding `source`, straight over HTTP.
int DeployOverHttp(httplib::Client& client, const std::string& slug, const std::string& source) {
  httplib::MultipartFormDataItems items = {
      {"slug", slug, "", ""},
      {"metadata", R"({"entrypoint_path":"index.ts","name":")" + slug + R"(","verify_jwt":true})",
       "", ""},
      {"index.ts", source, "index.ts", "application/octet-stream"}};
  auto res = client.Post(std::string(kBase) + "/functions/deploy?slug=" + slug, items);
  return res ? res->status : -1;
}

TEST(LocalInstanceTest, AnnouncesItsAddressAndStopsCleanlyOnSignals) {
  for (int signal : {SIGTERM, SIGINT}) {
    LocalInstanceProcess instance;
    EXPECT_TRUE(std::regex_match(instance.first_line(),
                                 std::regex("Listening on http://127\\.0\\.0\\.1:[0-9]+\n")))
        << instance.first_line();
    auto client = ClientFor(instance);
    auto res = client.Get(std::string(kBase) + "/functions");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "[]");
    EXPECT_EQ(instance.Stop(signal), 0) << strsignal(signal);
  }
}

TEST(LocalInstanceTest, MakesUpAKeyWhenNoneIsGiven) {
  LocalInstanceProcess instance({.key = ""});
  EXPECT_TRUE(std::regex_match(instance.key(), std::regex("[0-9a-f]{48}"))) << instance.key();
  auto client = ClientFor(instance);
  EXPECT_EQ(client.Get(std::string(kBase) + "/secrets")->status, 200);
  httplib::Client stranger(instance.url());
  EXPECT_EQ(stranger.Get(std::string(kBase) + "/secrets", {{"apiKey", ""}})->status, 401);
}

TEST(LocalInstanceTest, DataDirectoryKeepsFunctionsAndSecretsAcrossRestarts) {
  TempDir temp;
  std::string data = temp.path() + "/state";
  json functions;
  json secrets;
  {
    LocalInstanceProcess instance({.data_dir = data});
    auto client = ClientFor(instance);
    ASSERT_EQ(DeployOverHttp(client, "hello", "export default 1;\n"), 201);
    ASSERT_EQ(DeployOverHttp(client, "hello", "export default 2;\n"), 201);
    ASSERT_EQ(client.Post(std::string(kBase) + "/secrets", R"([{"name":"A","value":"1"}])",
                          "application/json")->status,
              201);
    functions = json::parse(client.Get(std::string(kBase) + "/functions")->body);
    secrets = json::parse(client.Get(std::string(kBase) + "/secrets")->body);
    EXPECT_EQ(instance.Stop(), 0);
  }
  LocalInstanceProcess restarted({.data_dir = data});
  auto client = ClientFor(restarted);
  EXPECT_EQ(json::parse(client.Get(std::string(kBase) + "/functions")->body), functions);
  EXPECT_EQ(json::parse(client.Get(std::string(kBase) + "/secrets")->body), secrets);
  EXPECT_EQ(functions[0]["version"], 2);
  httplib::Client raw(restarted.url());
  raw.set_decompress(false);
  auto body = raw.Get(std::string(kBase) + "/functions/hello/body", {{"apiKey", restarted.key()}});
  ASSERT_EQ(body->status, 200);
  EXPECT_NE(body->body.find("export default 2;\n"), std::string::npos);
}

TEST(LocalInstanceTest, RefusesBadCommandLinesAndUnusableState) {
  TempDir temp;
  temp.Write("damaged/state.json", "{oops");
  LocalInstanceProcess busy;
  std::string busy_port = busy.url().substr(busy.url().rfind(':') + 1);
  std::string usage =
      "Usage: orvex-local-instance [--port N] [--host ADDR] [--key KEY] [--token TOKEN] [--data "
      "DIR]\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_prefix;
  };
  const Case cases[] = {
      {{"--port", "70000"}, 2, "orvex-local-instance: invalid port 70000\n\n" + usage},
      {{"--port=x1"}, 2, "orvex-local-instance: invalid port x1\n\n" + usage},
      {{"--bogus"}, 2, "orvex-local-instance: unknown argument --bogus\n\n" + usage},
      {{"--key"}, 2, "orvex-local-instance: --key needs a value\n\n" + usage},
      {{"--port", busy_port, "--key", "k"}, 1,
       "orvex-local-instance: cannot listen on 127.0.0.1:" + busy_port + "\n"},
      {{"--port", "0", "--key", "k", "--data", temp.path() + "/damaged"}, 1,
       "orvex-local-instance: " + temp.path() + "/damaged/state.json: damaged state file: "},
  };
  for (const auto& c : cases) {
    auto result = orvex::testing::Run(LocalInstanceBinary(), c.args);
    EXPECT_EQ(result.status, c.status) << c.args[0];
    EXPECT_EQ(result.out, "") << c.args[0];
    EXPECT_TRUE(result.err.starts_with(c.err_prefix)) << result.err;
  }
  EXPECT_EQ(temp.Read("damaged/state.json"), "{oops");
}

}  // namespace
}  // namespace orvex::testing
