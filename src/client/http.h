// The HTTP layer shared by every client: one libcurl easy handle per
// HttpClient, all of them sharing the process-wide connection cache.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace orvex::client {

struct Header {
  std::string name;
  std::string value;
  // Credentials go only to the origin (scheme, host, port) of the request's
  // URL; a redirect that leaves it, or goes from https to http, drops them.
  bool credential = false;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;  // sent with Content-Length when set
  // When true the layer neither offers nor undoes a content coding: the
  // caller sets Accept-Encoding itself and receives the body as coded.
  bool raw_content = false;
};

struct Response {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response
  std::string body;
  // The first value of a header, matched without regard to case; empty if absent.
  std::string Header(std::string_view name) const;
};

// Where an exchange failed, which decides the caller's error prefix.
struct HttpFailure {
  enum Kind { kCreate, kTransport, kRead } kind;
  utils::Error cause;  // the library's own text
  long status = 0;     // kRead only: the response's status
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // One exchange, following redirects (at most 10). Never throws.
  std::expected<Response, HttpFailure> Do(const Request& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The result triple of an API call: body, status and error. The error is
// set when the request could not be created or sent (status 0) or the body
// could not be read (status kept); any HTTP status comes back without one.
struct ApiResult {
  std::string body;
  long status = 0;
  std::optional<utils::Error> error;
};

// Error prefixes of one operation, e.g. {"failed to create list request",
// "list request failed", "failed to read response"}.
struct ErrorPrefixes {
  std::string_view create;
  std::string_view transport;
  std::string_view read;
};

// The request pattern that every client operation follows.
ApiResult Send(HttpClient& http, const Request& request, const ErrorPrefixes& prefixes);

// A slug or reference as one percent-encoded path segment or query value:
// letters, digits, "-", "_", "." and "~" pass unchanged.
std::string EscapeComponent(std::string_view text);

}  // namespace orvex::client
