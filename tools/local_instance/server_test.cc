#include "local_instance/server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "client/content_decoding.h"
#include "eszip/coding.h"
#include "local_instance/bundle.h"
#include "local_instance/sha256.h"
#include "support/run.h"

namespace orvex::instance {
namespace {

using nlohmann::json;

constexpr char kKey[] = "test-key";
constexpr char kToken[] = "test-token";
// The prefix of every edge API path; Edge() appends its path here and adds the apiKey.
constexpr char kBase[] = "/api/edge-api/v1/projects/default";
constexpr char kBoundary[] = "BOUNDARY";
// Names the same boundary that Multipart() writes.
constexpr char kMultipart[] = "multipart/form-data; boundary=BOUNDARY";

// A running server on a free port with an in-memory store.
class ServerTest : public ::testing::Test {
 protected:
  // An empty data directory gives the in-memory store.
  void SetUp() override { Start(""); }
  void TearDown() override { Stop(); }

  void Start(const std::string& data_dir) {
    store_ = Store::Open(data_dir).value();
    server_ = std::make_unique<Server>(*store_, ServerOptions{.api_key = kKey, .token = kToken,
                                                              .max_body_bytes = 1 << 20});
    // Port 0 lets the system choose; the clients below connect to the port that Bind returns.
    port_ = server_->Bind("127.0.0.1", 0).value();
    // Serve blocks until Stop, so it runs on its own thread.
    thread_ = std::thread([this] { server_->Serve(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    // The raw client shows bodies as coded and offers no coding itself.
    raw_client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    raw_client_->set_decompress(false);
  }
  void Stop() {
    while (thread_.joinable() && !server_->IsRunning()) std::this_thread::yield();
    server_->Stop();
    thread_.join();
  }

  // Builds the request by hand so a test controls every header, including sending none; `raw`
  // picks the client that neither offers nor undoes a coding.
  httplib::Result Send(const std::string& method, const std::string& path,
                       httplib::Headers headers, const std::string& body = "",
                       const std::string& content_type = "", bool raw = false) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = std::move(headers);
    // Content-Type is set only when one is given.
    if (!content_type.empty()) req.set_header("Content-Type", content_type);
    req.body = body;
    return (raw ? raw_client_ : client_)->send(req);
  }
  httplib::Result Edge(const std::string& method, const std::string& path,
                       const std::string& body = "", const std::string& content_type = "",
                       httplib::Headers extra = {}, bool raw = false) {
    // The key is added to whatever extra headers are passed, so every Edge call is authenticated;
    // the credential test uses Send instead.
    extra.emplace("apiKey", kKey);
    return Send(method, std::string(kBase) + path, std::move(extra), body, content_type, raw);
  }

  std::unique_ptr<Store> store_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<httplib::Client> client_;
  std::unique_ptr<httplib::Client> raw_client_;
  std::thread thread_;
  int port_ = 0;
};

// One form part; when `file` is set, `name` is also sent as the filename.
struct Part {
  std::string name;
  std::string data;
  bool file = false;
};

// Each part is a boundary line, a Content-Disposition header, a blank line and the data; the body
// ends with the closing "--BOUNDARY--" line.
std::string Multipart(const std::vector<Part>& parts) {
  std::string body;
  for (const auto& part : parts) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" +
            part.name + "\"" + (part.file ? "; filename=\"" + part.name + "\"" : "") + "\r\n\r\n" +
            part.data + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

// Names the function "Hello" and sets verify_jwt; only the entry point varies.
std::string Metadata(const std::string& entry = "index.ts") {
  return R"({"entrypoint_path":")" + entry + R"(","name":"Hello","verify_jwt":true})";
}

// Holds the slug, the metadata and two files; the entry point imports the other file through a
// path that starts with "..".
std::vector<Part> HelloParts() {
  return {{"slug", "hello"},
          {"metadata", Metadata()},
          {"index.ts", "import '../_shared/cors.ts';\n", true},
          {"../_shared/cors.ts", "export const cors = {};\n", true}};
}

TEST_F(ServerTest, RefusesRequestsWithoutTheRightCredentials) {
  struct Case {
    const char* name;
    std::string path;
    httplib::Headers headers;
  };
  // Each case is a GET that must get 401 with a JSON error, whether or not its path would route.
  const Case cases[] = {
      {"no apiKey", std::string(kBase) + "/functions", {}},
      {"wrong apiKey", std::string(kBase) + "/functions", {{"apiKey", "test-kex"}}},
      {"key prefix", std::string(kBase) + "/secrets", {{"apiKey", "test"}}},
      {"unknown edge route needs the key too", "/api/edge-api/v9/other", {}},
      {"bearer on edge api", std::string(kBase) + "/functions", {{"Authorization", "Bearer test-key"}}},
      {"no token", "/v1/projects/ref/functions", {}},
      {"wrong token", "/v1/projects/ref/functions", {{"Authorization", "Bearer wrong"}}},
      {"token without Bearer", "/v1/projects/ref/functions", {{"Authorization", kToken}}},
      {"apiKey on management api", "/v1/projects/ref/functions", {{"apiKey", kKey}}},
  };
  for (const auto& c : cases) {
    auto res = Send("GET", c.path, c.headers);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 401) << c.name;
    EXPECT_TRUE(json::parse(res->body).contains("error")) << c.name;
  }
  // Header names are case-insensitive.
  auto res = Send("GET", std::string(kBase) + "/functions", {{"APIKEY", kKey}});
  EXPECT_EQ(res->status, 200);
}

TEST_F(ServerTest, DeployStoresTheFunctionAndRedeployRaisesTheVersion) {
  auto first = Edge("POST", "/functions/deploy?slug=hello", Multipart(HelloParts()), kMultipart);
  ASSERT_EQ(first->status, 201) << first->body;
  json record = json::parse(first->body);
  EXPECT_EQ(record["slug"], "hello");
  EXPECT_EQ(record["name"], "Hello");
  EXPECT_EQ(record["version"], 1);
  EXPECT_EQ(record["status"], "ACTIVE");
  EXPECT_EQ(record["entrypoint_path"], "index.ts");
  EXPECT_EQ(record["verify_jwt"], true);

  // Redeploying the same slug updates the one record instead of adding a second, as the list below
  // shows.
  auto second = Edge("POST", "/functions/deploy?slug=hello", Multipart(HelloParts()), kMultipart);
  ASSERT_EQ(second->status, 201);
  json again = json::parse(second->body);
  EXPECT_EQ(again["version"], 2);
  EXPECT_EQ(again["id"], record["id"]);
  EXPECT_EQ(again["created_at"], record["created_at"]);

  auto list = Edge("GET", "/functions");
  ASSERT_EQ(list->status, 200);
  json listed = json::parse(list->body);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], again);
  // Every listed record must carry these keys; only their presence is checked.
  for (const char* key : {"id", "slug", "name", "status", "version", "created_at", "updated_at",
                          "verify_jwt", "import_map", "entrypoint_path", "import_map_path",
                          "ezbr_sha256"}) {
    EXPECT_TRUE(listed[0].contains(key)) << key;
  }
}

TEST_F(ServerTest, DeployRefusesBadInputWithAClearMessage) {
  // Takes the parts by value so that brace lists of chosen HelloParts entries can be passed in.
  auto parts_with = [](std::vector<Part> parts) { return Multipart(parts); };
  auto hello = HelloParts();
  struct Case {
    const char* name;
    std::string query;
    std::string body;
    std::string content_type;
    int status;
    std::string message;
  };
  // Each case trips one check in DeployFunction or ReadDeployForm, and `message` need only be a
  // substring of the error. httplib decodes the query "..%2Fx" to "../x", which the slug pattern
  // refuses. "./index.ts" cleans to the same path as "index.ts". The 2 MiB body exceeds the 1 MiB
  // limit, so httplib answers 413 before any handler runs.
  const Case cases[] = {
      {"not multipart", "?slug=hello", "{}", "application/json", 415,
       "Content-Type must be multipart/form-data"},
      {"no boundary", "?slug=hello", "x", "multipart/form-data", 415, "without a valid boundary"},
      {"garbage body", "?slug=hello", "garbage", kMultipart, 400, "malformed multipart body"},
      {"truncated body", "?slug=hello", Multipart(hello).substr(0, 120), kMultipart, 400,
       "malformed multipart body"},
      {"missing metadata", "?slug=hello", parts_with({hello[0], hello[2]}), kMultipart, 400,
       "missing metadata"},
      {"metadata not JSON", "?slug=hello", parts_with({{"metadata", "{"}, hello[2]}), kMultipart,
       400, "metadata is not a JSON object"},
      {"entry point missing", "?slug=hello",
       parts_with({{"metadata", R"({"name":"x"})"}, hello[2]}), kMultipart, 400,
       "entrypoint_path must be a non-empty string"},
      {"verify_jwt not boolean", "?slug=hello",
       parts_with({{"metadata", R"({"entrypoint_path":"index.ts","verify_jwt":"yes"})"}, hello[2]}),
       kMultipart, 400, "verify_jwt must be true or false"},
      {"entry point not uploaded", "?slug=hello",
       parts_with({{"metadata", Metadata("main.ts")}, hello[2]}), kMultipart, 400,
       "the entry point main.ts is not among the files"},
      {"no files", "?slug=hello", parts_with({hello[0], hello[1]}), kMultipart, 400,
       "no files uploaded"},
      {"no slug anywhere", "", parts_with({hello[1], hello[2]}), kMultipart, 400, "missing slug"},
      {"slug mismatch", "?slug=other", Multipart(hello), kMultipart, 400, "does not match"},
      {"bad slug", "?slug=..%2Fx", parts_with({hello[1], hello[2]}), kMultipart, 400,
       "invalid slug"},
      {"duplicate path", "?slug=hello",
       parts_with({hello[1], hello[2], {"./index.ts", "x", true}}), kMultipart, 400,
       "two files map to the same path: /index.ts"},
      {"file name that is no path", "?slug=hello", parts_with({hello[1], hello[2], {"..", "x", true}}),
       kMultipart, 400, "invalid file name"},
      {"stray field", "?slug=hello", parts_with({hello[1], hello[2], {"extra", "x"}}), kMultipart,
       400, "unexpected form field: extra"},
      {"too large", "?slug=hello", std::string(2 << 20, 'x'), kMultipart, 413,
       "request body too large"},
  };
  for (const auto& c : cases) {
    // Each body is sent with its own Content-Type, so the first two cases reach DeployFunction
    // without the hidden multipart header.
    auto res = Edge("POST", "/functions/deploy" + c.query, c.body, c.content_type);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    json error = json::parse(res->body, nullptr, false);
    EXPECT_NE(error.value("error", std::string()).find(c.message), std::string::npos)
        << c.name << ": " << res->body;
  }
  // No refused deploy left a function behind.
  EXPECT_EQ(json::parse(Edge("GET", "/functions")->body).size(), 0u);
}

TEST_F(ServerTest, BodyIsTheBundleInTheAcceptedCoding) {
  ASSERT_EQ(Edge("POST", "/functions/deploy?slug=hello", Multipart(HelloParts()), kMultipart)->status,
            201);
  // The expected bundle comes from the same two files that HelloParts uploads.
  std::string bundle =
      BuildFunctionBundle({{"index.ts", "import '../_shared/cors.ts';\n"},
                           {"../_shared/cors.ts", "export const cors = {};\n"}})
          .value();
  struct Case {
    const char* accept;  // nullptr: header absent
    const char* coding;
  };
  // Brotli is preferred when both codings are offered; deflate and a missing header get the plain
  // bundle.
  const Case cases[] = {{"br, gzip", "br"}, {"gzip", "gzip"}, {"deflate", ""}, {nullptr, ""}};
  for (const auto& c : cases) {
    httplib::Headers headers;
    if (c.accept) headers.emplace("Accept-Encoding", c.accept);
    // The raw client is used, so the body arrives as coded and is decoded here.
    auto res = Edge("GET", "/functions/hello/body", "", "", headers, /*raw=*/true);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Encoding"), c.coding);
    std::string coding = c.coding;
    auto body = coding == "br"     ? client::DecodeBrotli(res->body)
                : coding == "gzip" ? client::DecodeGzip(res->body)
                                   : base::Buffer::Of(res->body);
    ASSERT_TRUE(body.has_value()) << body.error().message();
    EXPECT_EQ(body->view(), bundle) << (c.accept ? c.accept : "(none)");
  }
  // ezbr_sha256 is the digest of the plain bundle, whatever coding was served.
  EXPECT_EQ(json::parse(Edge("GET", "/functions")->body)[0]["ezbr_sha256"], Sha256Hex(bundle));

  // The Management API stand-in serves the same functions, uncoded.
  httplib::Headers bearer = {{"Authorization", std::string("Bearer ") + kToken},
                             {"Accept-Encoding", "br, gzip"}};
  auto listed = Send("GET", "/v1/projects/anyref/functions", bearer);
  ASSERT_EQ(listed->status, 200);
  EXPECT_EQ(json::parse(listed->body)[0]["slug"], "hello");
  // The raw client offers br and gzip, yet the body is the plain bundle, because this route never
  // codes.
  auto body = Send("GET", "/v1/projects/anyref/functions/hello/body", bearer, "", "", true);
  ASSERT_EQ(body->status, 200);
  EXPECT_EQ(body->body, bundle);
  EXPECT_EQ(Send("GET", "/v1/projects/anyref/functions/nope/body", bearer)->status, 404);
}

// The fixture with its state in a data directory, and a restart.
class ServerWithDataTest : public ServerTest {
 protected:
  // Runs the same server, but with its store in a temporary data directory.
  void SetUp() override { Start(Dir()); }
  void Restart() {
    // Restart keeps the data directory but opens a new store and server, so only what is on disk
    // carries over.
    Stop();
    // The server goes first because Start replaces store_, and the server must not outlive the
    // store it refers to.
    server_.reset();
    Start(Dir());
  }
  std::string Dir() const { return temp_.path() + "/data"; }
  // The data directory's file holding the function's `extension` form.
  std::string CodedFile(const std::string& slug, const std::string& extension) {
    // Coded files are named by slug and the record's ezbr_sha256, so new content gives a new file
    // name.
    std::string digest = store_->Find(slug).value().ezbr_sha256;
    return "data/body-" + slug + "-" + digest + "." + extension;
  }
  bool Exists(const std::string& relative) const {
    return std::filesystem::exists(temp_.path() + "/" + relative);
  }

  testing::TempDir temp_;
};

TEST_F(ServerWithDataTest, CodesABodyOncePerDeploy) {
  auto deploy = [&](const std::string& source) {
    auto parts = HelloParts();
    parts[2].data = source;
    return Edge("POST", "/functions/deploy?slug=hello", Multipart(parts), kMultipart)->status;
  };
  auto body = [&](const char* accept) {
    return Edge("GET", "/functions/hello/body", "", "", {{"Accept-Encoding", accept}}, true);
  };
  // Enough text that each Brotli quality codes it differently.
  std::string source;
  for (int i = 0; i < 200; ++i)
    source += "export const v" + std::to_string(i * i) + " = " + std::to_string(i) + ";\n";
  ASSERT_EQ(deploy(source), 201);
  const std::string bundle =
      BuildFunctionBundle({{"index.ts", source}, {"../_shared/cors.ts", HelloParts()[3].data}})
          .value();

  // Brotli forms are kept with the extension br, gzip forms with gz.
  for (const auto& [accept, extension] : {std::pair{"br", "br"}, std::pair{"gzip", "gz"}}) {
    auto first = body(accept);
    ASSERT_EQ(first->status, 200);
    ASSERT_TRUE(Exists(CodedFile("hello", extension))) << accept;
    EXPECT_EQ(temp_.Read(CodedFile("hello", extension)), first->body) << accept;
    // Served again from memory: the same reply, and the form is not coded
    // again (which would write the file anew).
    std::filesystem::remove(temp_.path() + "/" + CodedFile("hello", extension));
    auto second = body(accept);
    ASSERT_EQ(second->status, 200);
    EXPECT_EQ(second->body, first->body) << accept;
    EXPECT_EQ(second->headers, first->headers) << accept;
    EXPECT_FALSE(Exists(CodedFile("hello", extension))) << accept;
  }
  auto brotli = body("br");
  EXPECT_EQ(client::DecodeBrotli(brotli->body).value(), bundle);

  // After a restart the form comes from the data directory, not from a new
  // coding: a planted stream of another quality is what is served.
  std::string planted = tools::BrotliEncode(bundle, 1).value();
  // Quality 1 must give a stream unlike the server's own, so the served body shows where it came
  // from.
  ASSERT_NE(planted, brotli->body);
  temp_.Write(CodedFile("hello", "br"), planted);
  // Restart drops the forms held in memory, so the next request reads the planted file.
  Restart();
  auto restarted = body("br");
  ASSERT_EQ(restarted->status, 200);
  EXPECT_EQ(restarted->body, planted);
  EXPECT_EQ(restarted->get_header_value("Content-Encoding"), "br");

  // A redeploy drops the kept forms, in memory and on disk.
  std::string old_file = CodedFile("hello", "br");
  ASSERT_EQ(deploy("export default 2;\n"), 201);
  EXPECT_FALSE(Exists(old_file));
  auto redeployed = body("br");
  ASSERT_EQ(redeployed->status, 200);
  // Decoding shows that the new source is served and the old one is gone.
  const std::string decoded(client::DecodeBrotli(redeployed->body).value().view());
  EXPECT_NE(decoded.find("export default 2;\n"), std::string::npos);
  EXPECT_EQ(decoded.find("export const v0"), std::string::npos);

  // So does a delete.
  std::string new_file = CodedFile("hello", "br");
  ASSERT_TRUE(Exists(new_file));
  ASSERT_EQ(Edge("DELETE", "/functions/hello")->status, 200);
  EXPECT_FALSE(Exists(new_file));
  // A deleted function's body answers 404, even for a coding that was kept.
  EXPECT_EQ(body("br")->status, 404);
}

TEST_F(ServerTest, UnknownRoutesMethodsAndFunctionsGetClientErrors) {
  struct Case {
    const char* method;
    const char* path;
    int status;
  };
  // The %zz in the last case is not hex, so Dispatch answers 400 before any lookup; GET on deploy
  // falls through to the DELETE route and gets 405.
  const Case cases[] = {
      {"GET", "/functions/nope/body", 404},
      {"DELETE", "/functions/nope", 404},
      {"GET", "/functions/hello/other", 404},
      {"GET", "/unknown", 404},
      {"PUT", "/functions", 405},
      {"GET", "/functions/deploy", 405},
      {"PUT", "/secrets", 405},
      {"GET", "/functions/bad%zzslug/body", 400},
  };
  for (const auto& c : cases) {
    auto res = Edge(c.method, c.path, "", "text/plain");
    ASSERT_TRUE(res) << c.method << " " << c.path;
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path << ": " << res->body;
    EXPECT_TRUE(json::parse(res->body, nullptr, false).contains("error")) << res->body;
  }
  // No prefix matches, so this 404 needs no credentials.
  EXPECT_EQ(Send("GET", "/", {})->status, 404);
  // Only the project "default" exists on the edge API.
  EXPECT_EQ(Send("GET", "/api/edge-api/v1/projects/other/functions", {{"apiKey", kKey}})->status,
            404);
}

TEST_F(ServerTest, SecretsAreListedByDigestAndReservedNamesRefused) {
  // B is set before A, yet the list is expected in name order.
  auto set = Edge("POST", "/secrets", R"([{"name":"B","value":"1"},{"name":"A","value":""}])",
                  "application/json");
  ASSERT_EQ(set->status, 201) << set->body;
  auto list = Edge("GET", "/secrets");
  ASSERT_EQ(list->status, 200);
  json secrets = json::parse(list->body);
  ASSERT_EQ(secrets.size(), 2u);
  EXPECT_EQ(secrets[0]["name"], "A");
  // The listed value is Sha256Hex of what was set, empty values included.
  EXPECT_EQ(secrets[0]["value"], Sha256Hex(""));
  EXPECT_EQ(secrets[1]["value"], Sha256Hex("1"));
  std::string updated = secrets[0]["updated_at"];
  // updated_at has 20 characters, with 'T' at index 10 and a final 'Z', as in a UTC time to the
  // second.
  EXPECT_EQ(updated.size(), 20u);
  EXPECT_EQ(updated[10], 'T');
  EXPECT_EQ(updated.back(), 'Z');

  struct Case {
    const char* method;
    const char* body;
  };
  // Each refused body breaks one rule: the reserved prefix, the bare prefix, an empty name, a
  // non-string value, an object instead of an array, or no JSON at all; for DELETE, a reserved
  // name, a non-string item and an empty body.
  const Case refused[] = {
      {"POST", R"([{"name":"ZARBEL_URL","value":"x"}])"},
      {"POST", R"([{"name":"OK","value":"x"},{"name":"ZARBEL_","value":"x"}])"},
      {"POST", R"([{"name":"","value":"x"}])"},
      {"POST", R"([{"name":"A","value":1}])"},
      {"POST", R"({"name":"A","value":"x"})"},
      {"POST", "not json"},
      {"DELETE", R"(["ZARBEL_URL"])"},
      {"DELETE", R"([1])"},
      {"DELETE", ""},
  };
  for (const auto& c : refused) {
    auto res = Edge(c.method, "/secrets", c.body, "application/json");
    EXPECT_EQ(res->status, 400) << c.method << " " << c.body;
  }
  // A refused batch changes nothing.
  EXPECT_EQ(json::parse(Edge("GET", "/secrets")->body).size(), 2u);

  // A name with no stored secret does not fail the batch, so B is deleted and A remains.
  auto deleted = Edge("DELETE", "/secrets", R"(["B","missing"])", "application/json");
  EXPECT_EQ(deleted->status, 200);
  json left = json::parse(Edge("GET", "/secrets")->body);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["name"], "A");
}

}  // namespace
}  // namespace orvex::instance
