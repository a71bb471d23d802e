/*
 * Sends HTTP requests through libcurl and returns their status, headers and body. Do checks the
 * URL and method, then Perform runs one hop after another on a single reused easy handle: Prepare
 * sets every option for a hop, the callbacks fill a HopState, and redirects are followed by
 * Perform itself, which drops credentials or stops when a redirect leaves the first URL's origin.
 * Request bodies are read out part by part from memory or from files, and a 200 response body can
 * go to a caller callback instead of being kept. One process-wide share handle caches connections,
 * DNS answers and TLS sessions for every easy handle. Send maps failures to prefixed errors, and
 * EscapeComponent percent-encodes URL components.
 */
#include "client/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>

#ifndef ORVEX_VERSION
// The version in the User-Agent when the build defines none.
#define ORVEX_VERSION "0.0.0"
#endif

namespace orvex::client {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kKeepAliveSeconds = 30;
constexpr long kIdleConnectionSeconds = 90;
// Perform stops when the response to the eleventh hop is a redirect too, so at most 10 are
// followed.
constexpr int kMaxRedirects = 10;
// The upload buffer curl uses for bodies that are streamed from parts.
constexpr long kUploadBufferSize = 1L << 20;
// A peer's Content-Length is only a hint: never reserve more than this up
// front, so that a false claim cannot exhaust memory before any byte arrives.
constexpr std::size_t kMaxReserve = std::size_t{256} << 20;

// Byte-wise ASCII comparison; strings of different lengths never match.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The process-wide connection cache: curl's global state, made once on
// first use, and one share handle holding connections, DNS answers and TLS
// sessions for every easy handle. Its mutexes are declared first so that
// they outlive the handle.
class Shared {
 public:
  // A function-local static, made on first call and torn down at exit, so curl's global init runs
  // before any share or easy handle exists.
  static Shared& Get() {
    static Shared shared;
    return shared;
  }
  CURLSH* handle() const { return share_; }

  // Closes every cached connection by starting a new cache; only possible
  // while no easy handle uses the current one.
  void Renew() {
    // curl refuses to clean up a share that easy handles still use; then the old cache stays and
    // nothing changes.
    if (share_ != nullptr && curl_share_cleanup(share_) != CURLSHE_OK) return;
    share_ = nullptr;
    // If Init fails here, share_ stays null and later hops set no share at all.
    Init();
  }

 private:
  Shared() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Init();
  }
  void Init() {
    share_ = curl_share_init();
    if (share_ == nullptr) return;
    // The && chain stops at the first option curl refuses, which sends the handle to cleanup
    // below.
    bool ok = curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Shared::Lock) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Shared::Unlock) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ok) {
      // Without a working cache every handle keeps its own connections.
      curl_share_cleanup(share_);
      share_ = nullptr;
    }
  }
  // The share goes before curl's global cleanup, which must come last.
  ~Shared() {
    if (share_ != nullptr) curl_share_cleanup(share_);
    curl_global_cleanup();
  }

  // One mutex per kind of shared data; the access kind is ignored, so readers also lock
  // exclusively.
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->mutexes_[Slot(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->mutexes_[Slot(data)].unlock();
  }
  // Values outside the array fall back to slot 0, so no lock call indexes past it.
  static std::size_t Slot(curl_lock_data data) {
    auto slot = static_cast<std::size_t>(data);
    return slot < kSlots ? slot : 0;
  }

  static constexpr std::size_t kSlots = CURL_LOCK_DATA_LAST;
  std::array<std::mutex, kSlots> mutexes_;
  CURLSH* share_ = nullptr;
};

// Deleters let unique_ptr free curl's lists, URL handles and strings with curl's own functions.
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// A URL checked and split the way the exchange needs it.
struct ParsedUrl {
  std::string url;  // as handed to curl
  std::string scheme;
  std::string host;
  std::string port;
  bool SameOrigin(const ParsedUrl& other) const {
    return scheme == other.scheme && host == other.host && port == other.port;
  }
};

std::expected<ParsedUrl, base::Error> ParseUrl(const std::string& text) {
  // curl reads the URL as a C string: whatever follows a NUL byte would be
  // dropped silently and the request would go elsewhere.
  if (text.find('\0') != std::string::npos) {
    return std::unexpected(base::Error("invalid URL: it holds a NUL byte"));
  }
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::unexpected(base::Error("out of memory"));
  // Spaces in the path or query are sent encoded; the path itself is kept
  // as given ("//" and dot segments included).
  const unsigned flags = CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE | CURLU_URLENCODE;
  // CURLU_URLENCODE with CURLU_ALLOW_SPACE turns a space in the path or query into %20 instead of
  // refusing the URL.
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), flags);
  if (rc != CURLUE_OK) {
    return std::unexpected(base::Error("invalid URL \"" + text + "\": " + curl_url_strerror(rc)));
  }
  // Any part curl cannot give back becomes an empty string, which the checks below turn into
  // errors.
  auto part = [&](CURLUPart which, unsigned part_flags) -> std::string {
    char* raw = nullptr;
    if (curl_url_get(url.get(), which, &raw, part_flags) != CURLUE_OK) return {};
    CurlString owned(raw);
    return owned ? std::string(owned.get()) : std::string();
  };
  ParsedUrl parsed;
  parsed.scheme = Lower(part(CURLUPART_SCHEME, 0));
  if (parsed.scheme != "http" && parsed.scheme != "https") {
    return std::unexpected(base::Error("unsupported protocol scheme \"" + parsed.scheme + "\""));
  }
  parsed.host = Lower(part(CURLUPART_HOST, 0));
  if (parsed.host.empty()) {
    return std::unexpected(base::Error("invalid URL \"" + text + "\": no host in request URL"));
  }
  // CURLU_DEFAULT_PORT fills in the scheme's port, "443" for https, when the URL names none.
  parsed.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  parsed.url = part(CURLUPART_URL, 0);
  // Falls back to the caller's text if curl cannot rebuild the URL.
  if (parsed.url.empty()) parsed.url = text;
  return parsed;
}

bool IsLoopback(std::string_view host) {
  return host == "localhost" || host.starts_with("127.") || host == "[::1]";
}

// The environment variable in upper case, else in lower case.
std::string EnvEither(const char* upper, const char* lower) {
  const char* value = std::getenv(upper);
  // An empty upper-case value counts as unset, so the lower-case one is tried.
  if (value == nullptr || *value == '\0') value = std::getenv(lower);
  return value == nullptr ? std::string() : std::string(value);
}

// The proxy for one URL from HTTP_PROXY / HTTPS_PROXY (either case); the
// loopback interface is always reached directly. HTTP_PROXY is ignored
// under CGI, where a client can set it through the Proxy request header.
std::string ProxyFor(const ParsedUrl& url) {
  if (IsLoopback(url.host)) return {};
  if (url.scheme == "https") return EnvEither("HTTPS_PROXY", "https_proxy");
  // REQUEST_METHOD being set is what marks a CGI environment here.
  if (std::getenv("REQUEST_METHOD") != nullptr) return {};
  return EnvEither("HTTP_PROXY", "http_proxy");
}

// Visible ASCII without the separators listed, so a name or method can contain no space, colon or
// quote; empty is refused.
bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](unsigned char c) {
    return c > 0x20 && c < 0x7f &&
           std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
  });
}

// CR, LF or NUL would end the header line early and let the rest pass as another header.
bool IsFieldValue(std::string_view value) {
  return std::ranges::none_of(value, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// A request body as parts, read out by curl in order.
struct BodyReader {
  const std::vector<BodyPart>* parts = nullptr;
  std::size_t total = 0;
  // index equal to parts->size() means the whole body has been read.
  std::size_t index = 0;   // current part
  std::size_t offset = 0;  // within it
  base::UniqueFd file;     // the current part's file, while it is read
  std::optional<base::Error> error;

  // Copies up to `room` bytes of the current part to `out`.
  base::Result<std::size_t> ReadPart(char* out, std::size_t room) {
    // A file part is opened on its first read and stays open until EndPart, so each chunk reads at
    // offset from one descriptor.
    const BodyPart& part = (*parts)[index];
    const std::size_t n = std::min(room, part.size() - offset);
    if (part.file == nullptr) {
      std::copy_n(part.bytes.data() + offset, n, out);
      return n;
    }
    if (!file.valid()) {
      auto opened = part.file->Open();
      if (!opened) return base::Fail(opened.error());
      file = std::move(*opened);
    }
    return part.file->ReadAt(file.get(), offset, out, n);
  }

  // Moves on to the next part once the current one is read whole.
  base::Result<void> EndPart() {
    // Nothing happens until offset reaches the part's size; a file part is checked against its
    // state at opening before it is closed, and a change fails the body.
    const BodyPart& part = (*parts)[index];
    if (offset < part.size()) return {};
    if (part.file != nullptr && file.valid()) {
      auto same = part.file->CheckUnchanged(file.get());
      file.Reset();
      if (!same) return base::Fail(same.error());
    }
    ++index;
    offset = 0;
    return {};
  }
};

// Fills curl's buffer across as many parts as fit; a part of size 0 reads 0 bytes and EndPart
// moves past it at once. Returning 0 with every part read tells curl the body has ended; any error
// is kept in the reader and the transfer is aborted.
std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* reader = static_cast<BodyReader*>(user);
  std::size_t room = size * count;
  std::size_t written = 0;
  while (written < room && reader->index < reader->parts->size()) {
    auto n = reader->ReadPart(buffer + written, room - written);
    if (!n) {
      reader->error = n.error();
      return CURL_READFUNC_ABORT;
    }
    reader->offset += *n;
    written += *n;
    if (auto ended = reader->EndPart(); !ended) {
      reader->error = ended.error();
      return CURL_READFUNC_ABORT;
    }
  }
  return written;
}

// curl rewinds the body when it has to send it again on a new connection.
int OnSeek(void* user, curl_off_t position, int origin) {
  auto* reader = static_cast<BodyReader*>(user);
  // Only absolute positions inside the body are supported; position equal to total is the end.
  if (origin != SEEK_SET || position < 0 || static_cast<std::size_t>(position) > reader->total) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  auto left = static_cast<std::size_t>(position);
  reader->index = 0;
  reader->offset = 0;
  // The open file is dropped so that ReadPart reopens the part it lands in.
  reader->file.Reset();
  // With parts of 5 and 3 bytes, position 6 skips the first part and leaves index 1, offset 1;
  // position 5 gives index 1, offset 0; position 8 gives index 2, the end.
  while (reader->index < reader->parts->size() && left >= (*reader->parts)[reader->index].size()) {
    left -= (*reader->parts)[reader->index].size();
    ++reader->index;
  }
  reader->offset = left;
  return CURL_SEEKFUNC_OK;
}

// What the callbacks collect during one hop.
struct HopState {
  BodyReader reader;
  // A pointer into the Request, which outlives the hop.
  const decltype(Request::on_body)* on_body = nullptr;  // the request's, if set
  long status = 0;
  bool headers_done = false;  // the final (non-1xx) header block has ended
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Also set when on_body refuses data, so that the transfer fails with this message.
  bool out_of_memory = false;
};

// curl passes each header line, including those of 1xx interim responses; a status line starts a
// new block, so only the last block's headers remain. "HTTP/1.1 200 OK" gives status 200 from the
// three characters after the first space, and a line without a space gives 0.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<HopState*>(user);
  std::string_view line(data, size * count);
  try {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      state->headers.clear();
      state->headers_done = false;
      std::size_t space = line.find(' ');
      state->status = space == std::string_view::npos
                          ? 0
                          : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    } else if (line.empty()) {
      // On the blank line after a 200's headers, on_body is called once with no data, so it sees
      // the headers even when the body is empty; false aborts the transfer.
      if (state->status >= 200) state->headers_done = true;
      if (state->on_body != nullptr && state->status == 200 &&
          !(*state->on_body)(state->headers, {})) {
        state->out_of_memory = true;
        return 0;
      }
    } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      state->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      // The body is reserved only when it will be kept here, not handed on; a Content-Length of 10
      // GiB reserves 256 MiB, and an unparsable one reserves nothing.
      const bool handed_on = state->on_body != nullptr && state->status == 200;
      if (EqualsIgnoreCase(state->headers.back().first, "Content-Length") && state->status >= 200 &&
          !handed_on) {
        state->body.reserve(std::min(ContentLength(state->headers), kMaxReserve));
      }
    }
  } catch (const std::bad_alloc&) {
    state->out_of_memory = true;
    return 0;
  }
  return size * count;
}

// A 200 goes to on_body when set; every other status, such as an error page or a redirect, is kept
// in state.body.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<HopState*>(user);
  try {
    if (state->on_body != nullptr && state->status == 200) {
      if ((*state->on_body)(state->headers, std::string_view(data, size * count)))
        return size * count;
      state->out_of_memory = true;
      return 0;
    }
    state->body.append(data, size * count);
  } catch (const std::bad_alloc&) {
    state->out_of_memory = true;
    return 0;
  }
  return size * count;
}

// curl calls this regularly during the transfer; returning 0 lets it go on.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  (*static_cast<const std::function<void()>*>(user))();
  return 0;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request of the exchange: the original or one made by a redirect.
struct Hop {
  std::string method;
  ParsedUrl url;
  const std::vector<BodyPart>* body = nullptr;  // not owned; null: no body
  // Cleared once a redirect leaves the origin; Perform never sets it back.
  bool with_credentials = true;
};

}  // namespace

// The first header of that name in any case; a missing header and an empty value both give "".
std::string HeaderValue(const std::vector<std::pair<std::string, std::string>>& headers,
                        std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return {};
}

std::size_t ContentLength(const std::vector<std::pair<std::string, std::string>>& headers) {
  const std::string value = HeaderValue(headers, "Content-Length");
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  // Only a value made wholly of digits counts: "12" gives 12, while "", "+5", "12 x" and values
  // too large for size_t give 0.
  return error == std::errc() && end == value.data() + value.size() ? length : 0;
}

struct HttpClient::Impl {
  struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  };
  // Created on first Do and reused for every hop of every request, so curl can keep its
  // connections.
  std::unique_ptr<CURL, EasyDeleter> easy;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Sets every option of one hop; the first option curl refuses is the error.
  std::optional<base::Error> Prepare(const Request& request, const Hop& hop, HopState& state,
                                     Slist& headers);
  std::expected<Response, HttpFailure> Perform(const Request& request, Hop hop);
};

std::optional<base::Error> HttpClient::Impl::Prepare(const Request& request, const Hop& hop,
                                                     HopState& state, Slist& headers) {
  CURL* h = easy.get();
  // Clears the previous hop's options; curl keeps its open connections and caches across a reset.
  curl_easy_reset(h);
  error_buffer[0] = '\0';
  CURLcode rc = CURLE_OK;
  // Once one option fails, later ones are skipped, so rc holds the first refusal.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };

  // Headers first, so that a value that would break the request framing is
  // refused before anything is set.
  auto append = [&](const std::string& line) {
    // curl_slist_append returns the head of the grown list; ownership moves to it only on success,
    // so the old list is never freed twice or leaked.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    static_cast<void>(headers.release());
    headers.reset(grown);
    return true;
  };
  bool has_content_type = false;
  for (const Header& header : request.headers) {
    // Headers marked as credentials are left out after a redirect to another origin.
    if (header.credential && !hop.with_credentials) continue;
    if (!IsToken(header.name))
      return base::Error("invalid header field name \"" + header.name + "\"");
    if (!IsFieldValue(header.value)) {
      return base::Error("invalid header field value for \"" + header.name + "\"");
    }
    if (EqualsIgnoreCase(header.name, "Content-Type")) has_content_type = true;
    // curl drops a header written "Name:"; "Name;" sends it with an empty value.
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!append(line)) return base::Error("out of memory");
  }
  // An empty "Name:" stops curl from adding its own header: no Expect: 100-continue wait and no
  // default Accept.
  if (!append("Expect:") || !append("Accept:")) return base::Error("out of memory");
  // Without this, curl would add its default form Content-Type to a POST body.
  if (hop.body != nullptr && !has_content_type && !append("Content-Type:")) {
    return base::Error("out of memory");
  }

  set(CURLOPT_URL, hop.url.url.c_str());
  set(CURLOPT_SHARE, Shared::Get().handle());
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  set(CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  set(CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  set(CURLOPT_USERAGENT, "orvex/" ORVEX_VERSION);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // An empty proxy string makes curl use no proxy, whatever its own environment lookup would find.
  std::string proxy = ProxyFor(hop.url);
  std::string no_proxy = EnvEither("NO_PROXY", "no_proxy");
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_NOPROXY, no_proxy.c_str());
  // With raw_content the body is returned still encoded as the server sent it.
  if (request.raw_content) {
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  } else {
    set(CURLOPT_ACCEPT_ENCODING, "");  // every coding this curl decodes
  }

  // POSTFIELDS is not copied by curl; the bytes live in the request or in Do's local vector, both
  // alive until Perform returns.
  if (hop.body != nullptr && hop.body->size() == 1 && hop.body->front().file == nullptr) {
    // One buffer: curl sends straight from it.
    set(CURLOPT_POSTFIELDS, hop.body->front().bytes.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->front().bytes.size()));
    if (hop.method != "POST") set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else if (hop.body != nullptr) {
    state.reader.parts = hop.body;
    // state is new for each hop, so total starts at 0 and counts this hop's body only.
    for (const BodyPart& part : *hop.body) state.reader.total += part.size();
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(state.reader.total));
    set(CURLOPT_READFUNCTION, &OnRead);
    set(CURLOPT_READDATA, &state.reader);
    set(CURLOPT_SEEKFUNCTION, &OnSeek);
    set(CURLOPT_SEEKDATA, &state.reader);
    set(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
    if (hop.method != "POST") set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else if (hop.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH") {
    // A bodiless POST still states that its body is empty.
    set(CURLOPT_POSTFIELDS, "");
    set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    if (hop.method != "POST") set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else {
    set(CURLOPT_HTTPGET, 1L);
    // Any other method, such as DELETE, goes out as a GET-style request under its own name.
    if (hop.method != "GET") set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, &state);
  if (request.on_body) state.on_body = &request.on_body;
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_WRITEDATA, &state);
  if (request.while_waiting) {
    set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    set(CURLOPT_XFERINFODATA, &request.while_waiting);
    set(CURLOPT_NOPROGRESS, 0L);
  }
  // The headers were checked first, so an invalid header is reported even if an option would also
  // fail.
  if (rc != CURLE_OK)
    return base::Error(std::string("setting up the request: ") + curl_easy_strerror(rc));
  return std::nullopt;
}

std::expected<Response, HttpFailure> HttpClient::Impl::Perform(const Request& request, Hop hop) {
  // Every redirect is compared with this first URL, not with the hop before it.
  const ParsedUrl origin = hop.url;
  for (int redirects = 0;; ++redirects) {
    HopState state;
    Slist headers;
    if (auto error = Prepare(request, hop, state, headers)) {
      return std::unexpected(HttpFailure{HttpFailure::kTransport, *error});
    }
    CURLcode rc = curl_easy_perform(easy.get());
    // Later causes override earlier ones: a body read error beats out of memory, which beats
    // curl's own text.
    std::string message = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
    if (state.out_of_memory) message = "out of memory";
    if (state.reader.error) message = state.reader.error->message();
    // Once a final header block has arrived, a failure counts as a read error that keeps the
    // status instead.
    if (rc != CURLE_OK && !state.headers_done) {
      return std::unexpected(HttpFailure{HttpFailure::kTransport, base::Error(message)});
    }
    long status = state.status;
    // curl's own status replaces the parsed one when it can give it.
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);

    char* location = nullptr;
    // CURLINFO_REDIRECT_URL is Location resolved against the current URL, so a relative Location
    // works.
    if (IsRedirect(status) &&
        curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
      // The body of a redirect is thrown away, so a broken one does not matter.
      if (redirects == kMaxRedirects) {
        return std::unexpected(
            HttpFailure{HttpFailure::kTransport, base::Error("stopped after 10 redirects")});
      }
      auto next = ParseUrl(location);
      if (!next) return std::unexpected(HttpFailure{HttpFailure::kTransport, next.error()});
      const bool leaves_home =
          !next->SameOrigin(origin) || (hop.url.scheme == "https" && next->scheme == "http");
      // Only 307 and 308 resend the body, so only they are stopped here.
      if (leaves_home && hop.body != nullptr && (status == 307 || status == 308)) {
        // Following would resend the body (secret values, a function's sources)
        // to a host the operator never named: the redirect itself is the answer.
        if (rc != CURLE_OK) {
          return std::unexpected(HttpFailure{HttpFailure::kRead, base::Error(message), status});
        }
        return Response{status, std::move(state.headers), std::move(state.body)};
      }
      if (leaves_home) hop.with_credentials = false;
      // These switch any method but GET and HEAD to GET and drop the body.
      if (status == 301 || status == 302 || status == 303) {
        if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
        hop.body = nullptr;
      }
      hop.url = std::move(*next);
      continue;
    }
    if (rc != CURLE_OK) {
      return std::unexpected(HttpFailure{HttpFailure::kRead, base::Error(message), status});
    }
    return Response{status, std::move(state.headers), std::move(state.body)};
  }
}

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

std::expected<Response, HttpFailure> HttpClient::Do(const Request& request) {
  auto url = ParseUrl(request.url);
  // kCreate covers faults in the request itself, before any network traffic.
  if (!url) return std::unexpected(HttpFailure{HttpFailure::kCreate, url.error()});
  if (request.method.empty() || !IsToken(request.method)) {
    return std::unexpected(HttpFailure{HttpFailure::kCreate,
                                       base::Error("invalid method \"" + request.method + "\"")});
  }
  if (!impl_->easy) {
    // Makes sure curl's global init has run before the first easy handle.
    Shared::Get();  // curl's global state before the first handle
    impl_->easy.reset(curl_easy_init());
    if (!impl_->easy) {
      return std::unexpected(
          HttpFailure{HttpFailure::kCreate, base::Error("cannot create an HTTP handle")});
    }
  }
  std::vector<BodyPart> single;
  const std::vector<BodyPart>* body = nullptr;
  // body wins over body_parts; a single body is wrapped as one part in single, which outlives
  // Perform.
  if (request.body) {
    single.push_back({*request.body});
    body = &single;
  } else if (request.body_parts) {
    body = &*request.body_parts;
  }
  Hop hop{request.method, std::move(*url), body, true};
  return impl_->Perform(request, std::move(hop));
}

// Prepare reads the share handle on every hop, so later requests use the new cache.
void CloseIdleConnections() { Shared::Get().Renew(); }

// Success gives body and status without headers; only a read failure keeps its HTTP status, the
// others report 0.
ApiResult Send(HttpClient& http, const Request& request, const ErrorPrefixes& prefixes) {
  auto response = http.Do(request);
  if (response) return ApiResult{std::move(response->body), response->status, std::nullopt};
  HttpFailure& failure = response.error();
  switch (failure.kind) {
    case HttpFailure::kCreate:
      return ApiResult{{}, 0, base::Error::Wrap(prefixes.create, std::move(failure.cause))};
    case HttpFailure::kTransport:
      return ApiResult{{}, 0, base::Error::Wrap(prefixes.transport, std::move(failure.cause))};
    case HttpFailure::kRead:
      break;
  }
  return ApiResult{{}, failure.status, base::Error::Wrap(prefixes.read, std::move(failure.cause))};
}

// Keeps only the RFC 3986 unreserved characters and writes every other byte as %XX in upper case:
// "a b/é" becomes "a%20b%2F%C3%A9" for UTF-8 input.
std::string EscapeComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

}  // namespace orvex::client
