#include "client/management.h"

#include <utility>

namespace orvex::client {

ManagementClient NewManagementClient(std::string token, std::string url) {
  return ManagementClient{std::move(token), std::move(url), HttpClient()};
}

ApiResult ManagementClient::Get(std::function<void()> while_waiting, const BodySink& ok_body) {
  Request request;
  request.while_waiting = std::move(while_waiting);
  if (ok_body) {
    request.on_body = [&ok_body, out = static_cast<base::Buffer*>(nullptr)](
                          const auto& headers, std::string_view piece) mutable {
      if (out == nullptr) {
        out = &ok_body();
        out->Expect(ContentLength(headers));
      }
      return out->Append(piece);
    };
  }
  request.method = "GET";
  request.url = URL;
  // The token is a credential: the HTTP layer drops it on a redirect that
  // leaves the service's origin.
  request.headers.push_back({"Authorization", "Bearer " + Token, /*credential=*/true});
  request.headers.push_back({"Content-Type", "application/json"});
  return Send(HTTPClient, request,
              {"failed to create request", "request failed", "failed to read response"});
}

}  // namespace orvex::client
