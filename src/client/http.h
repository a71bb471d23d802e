// The HTTP layer shared by every client: one libcurl easy handle per
// HttpClient, all of them sharing the process-wide connection cache
// (connections, DNS answers and TLS sessions).
//
// Settings of every exchange: no overall time-out, a connection attempt
// (TLS handshake included) is abandoned after 30 s, TCP keep-alive probes
// every 30 s, proxies from the environment, the system's trusted roots,
// User-Agent "orvex/<version>", no "Expect: 100-continue" and no "Accept".
// A body goes out with Content-Length. Redirects are followed here, at most
// 10: 301, 302 and 303 turn any method but GET and HEAD into GET without a
// body, 307 and 308 keep method and body.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/error.h"

namespace orvex::client {

struct Header {
  std::string name;
  std::string value;
  // Credentials go only to the origin (scheme, host, port) of the request's
  // URL; once a redirect leaves it, or goes from https to http, the rest of
  // the exchange goes on without them.
  bool credential = false;
};

// One piece of a request body: bytes in memory, or the bytes of a file on
// disk, read while the body is sent. A file that turns out to have changed
// since it was loaded ends the exchange with an error.
struct BodyPart {
  std::string_view bytes;
  const base::DiskFile* file = nullptr;  // when set, its bytes instead
  std::size_t size() const { return file != nullptr ? file->size() : bytes.size(); }
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;  // sent with Content-Length when set
  // When true the layer neither offers nor undoes a content coding: the
  // caller sets Accept-Encoding itself and receives the body as coded.
  // Otherwise the layer offers the codings it can decode and decodes them.
  bool raw_content = false;
  // Alternatively, when `body` is not set: a body made of parts, sent in
  // order with Content-Length, so that a large upload need not first be
  // copied into one buffer. The parts must stay valid during Do.
  std::optional<std::vector<BodyPart>> body_parts;
  // When set, called over and over while the exchange runs, at least about
  // once a second even while nothing arrives: lets work that runs beside
  // the request (extraction processes) go on.
  std::function<void()> while_waiting;
  // When set, the body of a response with status 200 is handed to it piece
  // by piece as it arrives, with that response's headers, instead of being
  // kept in Response::body: a large body can be decoded or stored on the
  // way. It is first called with an empty piece as soon as the headers are
  // in, so that what consumes the body can start before it arrives. It
  // returns false when no memory is left for a piece, which ends the
  // exchange as if the body could not be kept.
  std::function<bool(const std::vector<std::pair<std::string, std::string>>& headers,
                     std::string_view piece)>
      on_body;
};

// Where a body goes as it arrives: called once, when the response has
// answered 200, it gives the buffer that receives the body. What consumes
// the body (an extraction) can so start before the body is in.
using BodySink = std::function<base::Buffer&()>;

// The first value of the header `name` in `headers`, matched without
// regard to case; empty if absent.
std::string HeaderValue(const std::vector<std::pair<std::string, std::string>>& headers,
                        std::string_view name);

// The body length that `headers` announce; 0 when they announce none or
// no number. Only a hint: the body may end up shorter or longer.
std::size_t ContentLength(const std::vector<std::pair<std::string, std::string>>& headers);

struct Response {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response
  std::string body;
  // The first value of a header, matched without regard to case; empty if absent.
  std::string Header(std::string_view name) const { return HeaderValue(headers, name); }
};

// Where an exchange failed, which decides the caller's error prefix.
struct HttpFailure {
  enum Kind { kCreate, kTransport, kRead } kind;
  base::Error cause;   // the library's own text
  long status = 0;     // kRead only: the response's status
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // One exchange, following redirects. A URL that does not parse, lacks a
  // host or names a scheme other than http or https is a kCreate failure
  // and nothing is sent. Never throws.
  std::expected<Response, HttpFailure> Do(const Request& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Closes the idle connections of the process-wide cache once no HttpClient
// is alive (a test server waits for open keep-alive connections on stop).
void CloseIdleConnections();

// The result triple of an API call: body, status and error. The error is
// set when the request could not be created or sent (status 0) or the body
// could not be read (status kept); any HTTP status comes back without one.
struct ApiResult {
  std::string body;
  long status = 0;
  std::optional<base::Error> error;
};

// Error prefixes of one operation, e.g. {"failed to create list request",
// "list request failed", "failed to read response"}.
struct ErrorPrefixes {
  std::string_view create;
  std::string_view transport;
  std::string_view read;
};

// The request pattern that every client operation follows: the failure's
// cause wrapped under the prefix of its kind, the body moved out on success.
ApiResult Send(HttpClient& http, const Request& request, const ErrorPrefixes& prefixes);

// A slug or reference as one percent-encoded path segment or query value:
// letters, digits, "-", "_", "." and "~" pass unchanged.
std::string EscapeComponent(std::string_view text);

}  // namespace orvex::client
