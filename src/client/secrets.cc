/*
 * Lists, sets and deletes an instance's secrets through one collection URL built from the client's
 * base URL. Each call hands a Request to Send along with the shared error prefixes. Only a listing
 * reads a body, and only when the status is 200. Setting and deleting first check every string for
 * UTF-8 and fail without sending anything on the first bad entry.
 */
#include "client/secrets.h"

#include <string_view>

#include "base/utf8.h"
#include "model/json.h"

namespace orvex::client {
namespace {

// Send puts one of these prefixes on a transport error: a URL that cannot be parsed gets "failed
// to create request", and an unreachable host gets "request failed".
constexpr ErrorPrefixes kPrefixes{"failed to create request", "request failed",
                                  "failed to read response"};

const model::JsonField<SecretRequest> kSecretRequestFields[] = {{"name", &SecretRequest::Name},
                                                                {"value", &SecretRequest::Value}};
const model::JsonField<SecretResponse> kSecretResponseFields[] = {
    {"name", &SecretResponse::Name},
    {"value", &SecretResponse::Value},
    {"updated_at", &SecretResponse::UpdatedAt}};

// The path is appended to the base as it stands, so a base that ends in "/" gives a double slash.
std::string resourceUrl(const std::string& base) {
  return base + "/api/edge-api/v1/projects/default/secrets";
}

// Used by both POST and DELETE, which carry a JSON body. The API key header is flagged as a
// credential.
Request jsonRequest(const SecretsClient& client, std::string method, std::string body) {
  Request request;
  request.method = std::move(method);
  request.url = resourceUrl(client.URL);
  request.headers = {{"Content-Type", "application/json"},
                     {"apiKey", client.APIKey, /*credential=*/true}};
  request.body = std::move(body);
  return request;
}

// Only the error is set, so the status keeps its default of 0, the same as for a request that was
// never sent.
ApiResult serializeFailure(std::string_view prefix, std::string cause) {
  ApiResult result;
  result.error = base::Error::Wrap(prefix, base::Error(std::move(cause)));
  return result;
}

}  // namespace

SecretsClient NewSecretsClient(const std::string& apiKey, const std::string& url) {
  return SecretsClient{.APIKey = apiKey, .URL = url, .HTTPClient = HttpClient()};
}

ListSecretsResult SecretsClient::ListSecrets() {
  Request request;
  request.method = "GET";
  request.url = resourceUrl(URL);
  // No Content-Type is set because a GET carries no body here.
  request.headers = {{"apiKey", APIKey, /*credential=*/true}};
  ApiResult result = Send(HTTPClient, request, kPrefixes);
  ListSecretsResult out;
  out.status = result.status;
  out.error = std::move(result.error);
  // A transport error or any status other than 200 returns before the body is decoded, so secrets
  // stays empty. A 404 with a JSON body gives no entries and no error.
  if (out.error || out.status != 200) return out;
  auto secrets =
      model::DecodeList<SecretResponse>(result.body, "SecretResponse", kSecretResponseFields);
  if (!secrets) {
    // The status stays 200 while the error reports the decoding failure.
    out.error = base::Error::Wrap("failed to parse response", secrets.error());
  } else {
    out.secrets = std::move(*secrets);
  }
  return out;
}

// Text that is not UTF-8 would reach the instance altered (JSON can only
// carry it with replacement characters), so it is refused. The messages name
// a secret by its name or position and never quote a value.
ApiResult SecretsClient::CreateSecrets(const std::vector<SecretRequest>& secrets) {
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    // A bad name is reported by its 1-based position, because the name cannot be quoted. The
    // second entry gives "name of secret 2".
    if (!base::ValidUtf8(secrets[i].Name)) {
      return serializeFailure("failed to serialize secrets",
                              "name of secret " + std::to_string(i + 1) + " is not valid UTF-8");
    }
    if (!base::ValidUtf8(secrets[i].Value)) {
      // The name can be quoted here because it passed the check just above.
      return serializeFailure("failed to serialize secrets",
                              "value of secret '" + secrets[i].Name + "' is not valid UTF-8");
    }
  }
  return Send(HTTPClient,
              jsonRequest(*this, "POST", model::EncodeList(secrets, kSecretRequestFields)),
              kPrefixes);
}

ApiResult SecretsClient::DeleteSecrets(const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!base::ValidUtf8(names[i])) {
      return serializeFailure("failed to serialize secret names",
                              "name " + std::to_string(i + 1) + " is not valid UTF-8");
    }
  }
  return Send(HTTPClient, jsonRequest(*this, "DELETE", model::EncodeStringList(names)), kPrefixes);
}

}  // namespace orvex::client
