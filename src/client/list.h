// The function list of a self-hosted instance.
#pragma once

#include <string>

#include "client/http.h"

namespace orvex::client {

struct ListClient {
  std::string APIKey;
  std::string URL;  // the full function list URL
  HttpClient HTTPClient;

  // GET with the apiKey header and "Content-Type: application/json"; the
  // body comes back undecoded.
  ApiResult List();
};

ListClient NewListClient(std::string apiKey, std::string url);

}  // namespace orvex::client
