// The cloud service's Management API, authenticated with a personal access
// token sent as a bearer token.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/buffer.h"
#include "client/http.h"

namespace orvex::client {

// The Management API's base URL. It is fixed on purpose: the token must only
// ever go to the cloud service, so no flag or environment variable may point
// it elsewhere.
inline constexpr std::string_view kManagementAPIURL = "https://api.zarbel.com";

// One authenticated GET of one Management API URL.
struct ManagementClient {
  std::string Token;
  std::string URL;
  HttpClient HTTPClient;

  // Body (bytes kept exactly), status and error; any status comes back
  // without an error. `while_waiting` as in Request. With `ok_body`, the
  // body of a 200 response goes as it arrives into the buffer it gives
  // instead (a function's bundle: megabytes, stored once).
  ApiResult Get(std::function<void()> while_waiting = {}, const BodySink& ok_body = {});
};

ManagementClient NewManagementClient(std::string token, std::string url);

}  // namespace orvex::client
