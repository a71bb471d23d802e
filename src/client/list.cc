/*
 * Builds a ListClient and sends its one GET through Send with the list operation's error prefixes.
 */
#include "client/list.h"

namespace orvex::client {

ListClient NewListClient(std::string apiKey, std::string url) {
  return ListClient{std::move(apiKey), std::move(url), HttpClient()};
}

ApiResult ListClient::List() {
  Request request;
  request.method = "GET";
  request.url = URL;
  // Only apiKey is a credential, so a redirect off the URL's origin drops it but keeps
  // Content-Type.
  request.headers = {{"apiKey", APIKey, true}, {"Content-Type", "application/json"}};
  return Send(HTTPClient, request,
              {"failed to create list request", "list request failed", "failed to read response"});
}

}  // namespace orvex::client
