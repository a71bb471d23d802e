/*
 * Sends a DELETE to the client's URL with the API key as a header and no body, through Send, with
 * three stage messages for errors.
 */
#include "client/delete.h"

namespace orvex::client {

DeleteClient NewDeleteClient(std::string apiKey, std::string url) {
  return DeleteClient{std::move(apiKey), std::move(url), HttpClient()};
}

ApiResult DeleteClient::Delete() {
  Request request;
  request.method = "DELETE";
  request.url = URL;
  request.headers = {{"apiKey", APIKey, true}};
  return Send(
      HTTPClient, request,
      {"failed to create delete request", "delete request failed", "failed to read response"});
}

}  // namespace orvex::client
