/*
 * Serves the local instance's two HTTP APIs from one httplib server. Every request, whatever its
 * method, goes through Dispatch, which percent-decodes the raw path into segments, checks the
 * apiKey header or the bearer token, and passes the remaining segments to the edge or management
 * router. The routers choose a handler by segment count and method. Handlers read and change the
 * shared Store and answer with JSON; function bodies are the exception, since they are bundles
 * built from the stored files and, on the edge API, coded as Brotli or gzip and handed to the
 * store for reuse. Deploy depends on the pre-routing hook having hidden the multipart
 * Content-Type, so the raw body reaches ParseMultipart. Errors, including those httplib raises
 * itself, are sent as JSON objects with an error field.
 */
#include "local_instance/server.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <set>
#include <thread>

#include "eszip/coding.h"
#include "local_instance/bundle.h"
#include "local_instance/multipart.h"
#include "local_instance/sha256.h"

namespace orvex::instance {
namespace {

using json = nlohmann::ordered_json;

// httplib reads a multipart/form-data body into its own parts and leaves
// the raw body empty; deploy parses the body itself, so the pre-routing hook
// moves the Content-Type aside under this name before the body is read.
constexpr char kHiddenContentType[] = "X-Orvex-Multipart-Content-Type";
// SetSecrets and DeleteSecrets both refuse secret names with this prefix before the store is
// called; the bare prefix with nothing after it is refused too.
constexpr char kReservedSecretPrefix[] = "ZARBEL_";
// Any Brotli stream decodes to the same bundle; at quality 5 a 20 MB bundle
// of source text is coded in about half a second, where the highest
// quality, 11, takes tens of seconds for a body less than a fifth smaller.
constexpr int kBrotliQuality = 5;

void SendJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Sends `body` without copying it: the reply holds a share of it until it
// is written out. With a `rate`, in pieces of a fiftieth of a second, each
// sent when the rate allows.
void SendShared(httplib::Response& res, CodedBody body, size_t rate = 0) {
  constexpr char kType[] = "application/octet-stream";
  // An empty body is sent as ordinary empty content rather than through a provider of size zero.
  if (body->empty()) return res.set_content("", kType);
  const size_t size = body->size();
  // httplib calls the provider with growing offsets until `size` bytes are written, and a false
  // return from sink.write ends the reply; meanwhile the lambda's copy of the shared pointer keeps
  // the bytes alive.
  res.set_content_provider(
      size, kType,
      [body = std::move(body), rate, start = std::chrono::steady_clock::now()](
          size_t offset, size_t length, httplib::DataSink& sink) {
        if (rate > 0) {
          // Each piece waits until offset / rate seconds after the provider was made, and is
          // capped at a fiftieth of the rate. At 100000 bytes a second, offset 6000 waits until 60
          // ms and sends at most 2000 bytes, so a piece goes out every 20 ms. The floor of 1 keeps
          // pieces non-empty for rates below 50.
          std::this_thread::sleep_until(start + std::chrono::microseconds(offset * 1000000 / rate));
          length = std::min(length, std::max<size_t>(rate / 50, 1));
        }
        return sink.write(body->data() + offset, length);
      });
}

void SendError(httplib::Response& res, int status, const std::string& message) {
  // Messages may quote client input; replace invalid UTF-8 rather than fail.
  res.status = status;
  // The dump arguments mean no indent and no ASCII escaping, and invalid UTF-8 is replaced with
  // U+FFFD instead of throwing.
  res.set_content(json{{"error", message}}.dump(-1, ' ', false, json::error_handler_t::replace),
                  "application/json");
}

// Returns the value of one hexadecimal digit in either case, or -1 for any other character;
// callers treat -1 as malformed.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a request target as percent-decoded segments, so that an
// encoded "/" inside a slug stays inside its segment.
std::optional<std::vector<std::string>> PathSegments(const std::string& target) {
  std::string_view path(target);
  // The query is cut off at the first literal '?' before decoding, so an encoded %3F stays part of
  // its segment.
  path = path.substr(0, path.find('?'));
  std::vector<std::string> segments;
  // One leading '/' is skipped; a target without one starts its first segment at offset 0.
  size_t start = path.starts_with("/") ? 1 : 0;
  // The <= lets a path ending in '/' produce a last empty segment, which is dropped below.
  // Example: "/a/b" yields "a" (ending at 2), then "b" (ending at size 4); start becomes 5 and the
  // loop ends. Both "/" and "" end up with no segments.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string segment;
    for (size_t i = start; i < end; ++i) {
      if (path[i] != '%') {
        segment.push_back(path[i]);
        continue;
      }
      // A '%' needs two more characters before the segment's end, so "%4" at the end of a segment,
      // or "%" just before a '/', fails the whole path.
      if (i + 2 >= end) return std::nullopt;
      int high = HexValue(path[i + 1]);
      int low = HexValue(path[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // The decoded byte is appended unchecked, so %2F becomes a '/' that stays inside this
      // segment.
      segment.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    }
    segments.push_back(std::move(segment));
    start = end + 1;
  }
  if (!segments.empty() && segments.back().empty()) segments.pop_back();  // trailing "/"
  return segments;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte: 0xxxxxxx has none, 110xxxxx one, 1110xxxx two
    // and 11110xxx three continuation bytes. Continuation bytes (10xxxxxx) and bytes 0xF8 and up
    // give 4, which is refused.
    size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
    // Also refused are the leads 0xC0 and 0xC1, which could only code values below 0x80, and any
    // sequence whose last byte would lie past the end.
    if (extra == 4 || (extra == 1 && c < 0xc2) || (extra > 0 && i + extra >= text.size()))
      return false;
    // The mask 0x3f >> extra keeps the lead byte's 5, 4 or 3 payload bits for one, two or three
    // continuation bytes.
    uint32_t cp = extra == 0 ? c : c & (0x3f >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      cp = cp << 6 | (next & 0x3f);
    }
    // Refuses overlong three- and four-byte forms, UTF-16 surrogates and values above 0x10FFFF;
    // for example E0 80 80 decodes to 0, which is below 0x800, so it fails.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10ffff)))
      return false;
    i += extra + 1;
  }
  return true;
}

bool IsValidSlug(const std::string& slug) {
  // Accepts a letter, then up to 127 letters, digits, '-' or '_', so 1 to 128 characters;
  // regex_match must cover the whole string. The static pattern is compiled once.
  static const std::regex pattern("[A-Za-z][A-Za-z0-9_-]{0,127}");
  return std::regex_match(slug, pattern);
}

// A deploy request read from the multipart body, before it is stored.
base::Result<DeployRequest> ReadDeployForm(const std::vector<FormPart>& parts,
                                           const std::string& query_slug) {
  DeployRequest request;
  std::optional<std::string> form_slug;
  std::optional<std::string> metadata_text;
  // Holds the cleaned paths of all uploaded files, used both to refuse two uploads naming one file
  // and to find the entry point.
  std::set<std::string> cleaned_names;
  for (const auto& part : parts) {
    // Any part with a filename is a file, whatever its field name; every other part must be slug
    // or metadata.
    if (part.filename) {
      const std::string& name = *part.filename;
      // These checks run before CleanAbsolute, so it only sees non-empty, NUL-free, valid UTF-8
      // names.
      if (name.empty() || name.find('\0') != std::string::npos || !IsValidUtf8(name))
        return base::Fail("invalid file name");
      std::string cleaned = CleanAbsolute(name);
      // A name that cleans to the root names no file; ".." is refused here.
      if (cleaned == "/") return base::Fail("invalid file name: " + name);
      // Duplicates are judged after cleaning: "./index.ts" and "index.ts" both give "/index.ts".
      if (!cleaned_names.insert(cleaned).second)
        return base::Fail("two files map to the same path: " + cleaned);
      // The file keeps its name as uploaded; the cleaned form serves only the checks.
      request.files.push_back({name, part.data});
    } else if (part.name == "slug" || part.name == "metadata") {
      auto& slot = part.name == "slug" ? form_slug : metadata_text;
      // Each field may appear once; a repeat fails instead of overriding the first.
      if (slot) return base::Fail("form field \"" + part.name + "\" given twice");
      slot = part.data;
    } else {
      return base::Fail("unexpected form field: " + part.name);
    }
  }

  // An empty slug parameter counts as absent. When both slugs are given they must agree, and the
  // query value is used.
  if (!query_slug.empty() && form_slug && *form_slug != query_slug)
    return base::Fail("the slug form field does not match the slug parameter");
  request.slug = !query_slug.empty() ? query_slug : form_slug.value_or("");
  if (request.slug.empty()) return base::Fail("missing slug");
  if (!IsValidSlug(request.slug))
    return base::Fail("invalid slug: use a letter, then letters, digits, \"-\" or \"_\"");

  if (!metadata_text) return base::Fail("missing metadata form field");
  // With no callback and exceptions off, bad JSON yields a discarded value instead of throwing.
  json metadata = json::parse(*metadata_text, nullptr, false);
  if (metadata.is_discarded() || !metadata.is_object())
    return base::Fail("metadata is not a JSON object");
  auto entry = metadata.find("entrypoint_path");
  if (entry == metadata.end() || !entry->is_string() || entry->get<std::string>().empty())
    return base::Fail("metadata.entrypoint_path must be a non-empty string");
  request.entrypoint_path = entry->get<std::string>();
  // name and verify_jwt are optional: an absent or null value keeps the request's default, and any
  // other wrong type fails.
  if (auto name = metadata.find("name"); name != metadata.end() && !name->is_null()) {
    if (!name->is_string()) return base::Fail("metadata.name must be a string");
    request.name = name->get<std::string>();
  }
  // An explicit empty name also falls back to the slug.
  if (request.name.empty()) request.name = request.slug;
  if (auto verify = metadata.find("verify_jwt"); verify != metadata.end() && !verify->is_null()) {
    if (!verify->is_boolean()) return base::Fail("metadata.verify_jwt must be true or false");
    request.verify_jwt = verify->get<bool>();
  }

  // This runs after the slug and metadata checks, so a form lacking both files and metadata
  // reports the metadata error.
  if (request.files.empty()) return base::Fail("no files uploaded");
  // The entry point is compared in cleaned form, so "./index.ts" matches an upload named
  // "index.ts".
  if (!cleaned_names.contains(CleanAbsolute(request.entrypoint_path)))
    return base::Fail("the entry point " + request.entrypoint_path + " is not among the files");
  return request;
}

// Parses a JSON array whose items `each` accepts; fails with a message.
template <class F>
base::Result<void> ForEachInArray(const std::string& body, const char* what, F each) {
  json items = json::parse(body, nullptr, false);
  if (items.is_discarded() || !items.is_array())
    return base::Fail(std::string("request body must be a JSON array of ") + what);
  for (const auto& item : items) {
    // Stops at the first item `each` refuses, with the same message as a non-array body. `each`
    // may already have collected earlier items, so both callers return without using them. An
    // empty array succeeds without any call.
    if (!each(item)) return base::Fail(std::string("request body must be a JSON array of ") + what);
  }
  return {};
}

}  // namespace

Server::Server(Store& store, ServerOptions options) : store_(store), options_(std::move(options)) {
  // Small requests on reused connections would otherwise wait for the
  // delayed ACK of the previous response.
  http_.set_tcp_nodelay(true);
  // httplib answers bodies above this limit with 413 before Dispatch runs; the error handler below
  // gives them a JSON message.
  http_.set_payload_max_length(options_.max_body_bytes);
  // httplib's default options add SO_REUSEPORT, with which a second
  // instance could bind a port already in use and take part of its
  // connections; a busy port must be an error instead.
  http_.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto it = req.headers.find("Content-Type");
    // Only multipart requests are changed. Any other Content-Type stays in place, so
    // DeployFunction finds the hidden header empty and answers 415.
    if (it != req.headers.end() && req.is_multipart_form_data()) {
      // The request object is not const where httplib owns it; only the
      // header map changes, before the body is read.
      auto& headers = const_cast<httplib::Headers&>(req.headers);
      // The value is copied before erase, because erase invalidates `it` and the string it refers
      // to.
      std::string value = it->second;
      headers.erase(it);
      headers.emplace(kHiddenContentType, value);
    }
    // Unhandled lets routing go on to the handlers registered below.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Every path of every registered method goes to Dispatch, so all routing, 404 and 405 answers
  // come from this class rather than from httplib's patterns.
  auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
    Dispatch(req, res);
  };
  http_.Get(".*", dispatch);
  http_.Post(".*", dispatch);
  http_.Put(".*", dispatch);
  http_.Patch(".*", dispatch);
  http_.Delete(".*", dispatch);
  http_.Options(".*", dispatch);
  http_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // When a handler has already written a body, such as a SendError 404 or 405, that reply is
    // kept.
    if (!res.body.empty()) return;
    // Errors that httplib answers itself (unreadable request, body too
    // large, unknown method) get a JSON body like every other error.
    SendError(res, res.status,
              res.status == 413   ? "request body too large"
              : res.status == 404 ? "not found"
                                  : "bad request (status " + std::to_string(res.status) + ")");
  });
  http_.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        // Any exception from a handler becomes a 500 with a fixed message; the exception's text is
        // not sent.
        SendError(res, 500, "internal error");
      });
  if (options_.log_requests) {
    http_.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      // Only the method, path and status: headers carry the keys.
      std::fprintf(stderr, "%s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });
  }
}

base::Result<int> Server::Bind(const std::string& host, int port) {
  // With port 0 httplib picks a free port and returns it, or a negative number on failure.
  // bind_to_port only answers yes or no, so the requested port is returned.
  int bound = port == 0 ? http_.bind_to_any_port(host) : (http_.bind_to_port(host, port) ? port : -1);
  if (bound < 0) return base::Fail("cannot listen on " + host + ":" + std::to_string(port));
  return bound;
}

// Blocks in httplib's accept loop on the socket from Bind until Stop is called.
bool Server::Serve() { return http_.listen_after_bind(); }

void Server::Stop() { http_.stop(); }

void Server::Dispatch(const httplib::Request& req, httplib::Response& res) {
  // The raw target is decoded here instead of using httplib's already decoded path, so %2F can be
  // told apart from '/'.
  auto segments = PathSegments(req.target);
  if (!segments) return SendError(res, 400, "malformed percent-encoding in path");
  const auto& s = *segments;
  // Credentials are checked per prefix before routing: any /api/edge-api/ path needs the apiKey
  // header, even one that then gets 404, and any /v1/ path needs the bearer token.
  if (s.size() >= 2 && s[0] == "api" && s[1] == "edge-api") {
    // An empty configured key refuses every request, so an empty apiKey header can never pass.
    if (options_.api_key.empty() || !req.has_header("apiKey") ||
        !ConstantTimeEquals(req.get_header_value("apiKey"), options_.api_key)) {
      return SendError(res, 401, "invalid or missing apiKey");
    }
    // The two matched segments are dropped, so HandleEdgeApi starts at "v1".
    return HandleEdgeApi(req, res, {s.begin() + 2, s.end()});
  }
  if (!s.empty() && s[0] == "v1") {
    const std::string auth = req.get_header_value("Authorization");
    // Without a configured token nothing is accepted, not even "Bearer ".
    if (options_.token.empty() || !auth.starts_with("Bearer ") ||
        !ConstantTimeEquals(auth.substr(7), options_.token)) {
      return SendError(res, 401, "invalid or missing access token");
    }
    return HandleManagement(req, res, {s.begin() + 1, s.end()});
  }
  SendError(res, 404, "not found");
}

namespace {

// Answers 405 unless `method` is among `allowed`; true when it is.
bool AllowMethod(const httplib::Request& req, httplib::Response& res,
                 std::initializer_list<const char*> allowed) {
  std::string list;
  for (const char* method : allowed) {
    // HEAD counts as GET, so every route that allows GET also answers HEAD.
    if (req.method == method || (req.method == "HEAD" && std::string(method) == "GET")) return true;
    // Builds the Allow value, e.g. "GET, POST, DELETE"; it is only complete, and only used, when
    // no method matched.
    list += list.empty() ? method : std::string(", ") + method;
  }
  res.set_header("Allow", list);
  SendError(res, 405, "method " + req.method + " not allowed here");
  return false;
}

}  // namespace

void Server::HandleEdgeApi(const httplib::Request& req, httplib::Response& res,
                           const std::vector<std::string>& rest) {
  // rest: v1 projects default <resource> ...
  if (rest.size() < 4 || rest[0] != "v1" || rest[1] != "projects")
    return SendError(res, 404, "not found");
  // Only the project reference "default" exists; any other gets a 404 that names it.
  if (rest[2] != "default") return SendError(res, 404, "project not found: " + rest[2]);
  const std::string& resource = rest[3];
  if (resource == "functions") {
    if (rest.size() == 4) {
      if (AllowMethod(req, res, {"GET"})) ListFunctions(res);
      return;
    }
    // Deploy is matched before the five-segment DELETE route, so POST .../deploy deploys while GET
    // .../deploy falls through and gets 405 with Allow: DELETE.
    if (rest.size() == 5 && rest[4] == "deploy" && req.method == "POST")
      return DeployFunction(req, res);
    if (rest.size() == 5) {
      if (AllowMethod(req, res, {"DELETE"})) DeleteFunction(rest[4], res);
      return;
    }
    if (rest.size() == 6 && rest[5] == "body") {
      // true: the edge API negotiates a coding from Accept-Encoding.
      if (AllowMethod(req, res, {"GET"})) FunctionBody(req, res, rest[4], true);
      return;
    }
  } else if (resource == "secrets" && rest.size() == 4) {
    // One path serves three methods; AllowMethod answers any other method with 405.
    if (!AllowMethod(req, res, {"GET", "POST", "DELETE"})) return;
    if (req.method == "POST") return SetSecrets(req, res);
    if (req.method == "DELETE") return DeleteSecrets(req, res);
    return ListSecrets(res);
  }
  SendError(res, 404, "not found");
}

void Server::HandleManagement(const httplib::Request& req, httplib::Response& res,
                              const std::vector<std::string>& rest) {
  // rest: projects <ref> functions [<slug> body]; every project reference
  // shows the one store.
  if (rest.size() >= 3 && rest[0] == "projects" && rest[2] == "functions") {
    if (rest.size() == 3) {
      if (AllowMethod(req, res, {"GET"})) ListFunctions(res);
      return;
    }
    if (rest.size() == 5 && rest[4] == "body") {
      // false: this route sends the bundle uncoded, whatever the client accepts.
      if (AllowMethod(req, res, {"GET"})) FunctionBody(req, res, rest[3], false);
      return;
    }
  }
  SendError(res, 404, "not found");
}

void Server::ListFunctions(httplib::Response& res) {
  json out = json::array();
  for (const auto& function : store_.Functions()) out.push_back(ToJson(function));
  SendJson(res, 200, out);
}

void Server::DeployFunction(const httplib::Request& req, httplib::Response& res) {
  // Reads the Content-Type the pre-routing hook hid. A request that was not multipart kept its
  // Content-Type, so this value is empty and MultipartBoundary fails, giving 415.
  auto boundary = MultipartBoundary(req.get_header_value(kHiddenContentType));
  if (!boundary) return SendError(res, 415, boundary.error().message());
  // req.body holds the raw multipart text only because httplib never saw a multipart Content-Type.
  auto parts = ParseMultipart(req.body, *boundary);
  if (!parts) return SendError(res, 400, "malformed multipart body: " + parts.error().message());
  auto request = ReadDeployForm(*parts, req.get_param_value("slug"));
  if (!request) return SendError(res, 400, request.error().message());
  // The bundle is built here only for its digest; the store receives the files, and any bundle
  // failure is reported as 413.
  auto bundle = BuildFunctionBundle(request->files);
  if (!bundle) return SendError(res, 413, bundle.error().message());
  request->bundle_sha256 = Sha256Hex(*bundle);
  // Deploy takes the request by move; the record it returns, with id and version, is echoed back
  // with 201.
  auto record = store_.Deploy(std::move(*request));
  if (!record) return SendError(res, 500, "cannot store the function: " + record.error().message());
  SendJson(res, 201, ToJson(*record));
}

void Server::DeleteFunction(const std::string& slug, httplib::Response& res) {
  // An error means a storage failure (500); false means no function has that slug (404).
  auto deleted = store_.Delete(slug);
  if (!deleted) return SendError(res, 500, "cannot delete the function: " + deleted.error().message());
  if (!*deleted) return SendError(res, 404, "function not found: " + slug);
  SendJson(res, 200, {{"message", "Function " + slug + " deleted"}});
}

void Server::FunctionBody(const httplib::Request& req, httplib::Response& res,
                          const std::string& slug, bool negotiate_coding) {
  // Without negotiation the coding stays empty and the plain bundle is sent.
  std::string coding = negotiate_coding ? ChooseCoding(req.get_header_value("Accept-Encoding")) : "";
  // A coded form the store already keeps is served as is, without rebuilding anything.
  CodedBody body = coding.empty() ? nullptr : store_.FindCoded(slug, coding);
  if (!body) {
    auto function = store_.Find(slug);
    if (!function) return SendError(res, 404, "function not found: " + slug);
    // On a miss the bundle is rebuilt from the stored files; the plain form is built anew on every
    // request.
    auto bundle = BuildFunctionBundle(function->files);
    if (!bundle) return SendError(res, 500, bundle.error().message());
    if (coding.empty()) {
      body = std::make_shared<const std::string>(std::move(*bundle));
    } else {
      // Any coding from ChooseCoding other than "br" is coded as gzip.
      auto coded = coding == "br" ? tools::BrotliEncode(*bundle, kBrotliQuality)
                                  : tools::GzipEncode(*bundle);
      if (!coded) return SendError(res, 500, coded.error().message());
      // The store takes the coded bytes and hands back the shared body to send; the tests show
      // later requests served from it without coding again.
      body = store_.KeepCoded(*function, coding, std::move(*coded));
    }
  }
  res.status = 200;
  // Vary is set only on the edge route, where the reply depends on Accept-Encoding.
  if (negotiate_coding) res.set_header("Vary", "Accept-Encoding");
  if (!coding.empty()) res.set_header("Content-Encoding", coding);
  // The configured rate slows coded and plain bodies alike.
  SendShared(res, std::move(body), options_.body_rate);
}

void Server::ListSecrets(httplib::Response& res) {
  json out = json::array();
  for (const auto& secret : store_.Secrets())
    out.push_back({{"name", secret.name}, {"value", secret.digest}, {"updated_at", secret.updated_at}});
  SendJson(res, 200, out);
}

void Server::SetSecrets(const httplib::Request& req, httplib::Response& res) {
  std::vector<std::pair<std::string, std::string>> secrets;
  // All items are parsed and all names checked before one store call, so a batch refused with 400
  // stores nothing.
  auto parsed = ForEachInArray(req.body, "{\"name\", \"value\"} objects", [&](const json& item) {
    if (!item.is_object()) return false;
    auto name = item.find("name");
    auto value = item.find("value");
    if (name == item.end() || !name->is_string() || value == item.end() || !value->is_string())
      return false;
    secrets.emplace_back(name->get<std::string>(), value->get<std::string>());
    return true;
  });
  if (!parsed) return SendError(res, 400, parsed.error().message());
  for (const auto& [name, value] : secrets) {
    // Empty values are accepted; only empty names are refused.
    if (name.empty()) return SendError(res, 400, "secret names must not be empty");
    if (name.starts_with(kReservedSecretPrefix))
      return SendError(res, 400, "secret names starting with ZARBEL_ are reserved: " + name);
  }
  if (auto stored = store_.SetSecrets(secrets); !stored)
    return SendError(res, 500, "cannot store the secrets: " + stored.error().message());
  SendJson(res, 201, {{"message", "Secrets set"}});
}

void Server::DeleteSecrets(const httplib::Request& req, httplib::Response& res) {
  std::vector<std::string> names;
  // An empty body is not JSON and fails; "[]" passes and asks the store to delete nothing.
  auto parsed = ForEachInArray(req.body, "secret names", [&](const json& item) {
    if (!item.is_string()) return false;
    names.push_back(item.get<std::string>());
    return true;
  });
  if (!parsed) return SendError(res, 400, parsed.error().message());
  // Unlike SetSecrets, this does not refuse empty names; only the reserved prefix is refused.
  for (const auto& name : names) {
    if (name.starts_with(kReservedSecretPrefix))
      return SendError(res, 400, "secret names starting with ZARBEL_ are reserved: " + name);
  }
  // Names with no stored secret are not refused; the tests delete "missing" and get 200.
  if (auto stored = store_.DeleteSecrets(names); !stored)
    return SendError(res, 500, "cannot delete the secrets: " + stored.error().message());
  SendJson(res, 200, {{"message", "Secrets deleted"}});
}

}  // namespace orvex::instance
