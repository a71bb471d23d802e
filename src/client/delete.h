// Deleting one function of a self-hosted instance.
#pragma once

#include <string>

#include "client/http.h"

namespace orvex::client {

struct DeleteClient {
  std::string APIKey;
  std::string URL;  // the full URL of the function to delete
  HttpClient HTTPClient;

  // DELETE with only the apiKey header and no body.
  ApiResult Delete();
};

DeleteClient NewDeleteClient(std::string apiKey, std::string url);

}  // namespace orvex::client
