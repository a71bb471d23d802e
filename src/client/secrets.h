// The secrets of an instance: list them, set a batch, delete a batch by name.
// All three address one collection resource under the base URL.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "client/http.h"

namespace orvex::client {

// One secret to set.
struct SecretRequest {
  std::string Name;
  std::string Value;
};

// One secret as the instance lists it: Value is the digest the instance
// reports, never the secret itself; both it and UpdatedAt are passed through
// as opaque text.
struct SecretResponse {
  std::string Name;
  std::string Value;
  std::string UpdatedAt;
};

struct ListSecretsResult {
  std::vector<SecretResponse> secrets;  // empty unless the status is 200
  long status = 0;
  std::optional<base::Error> error;
};

struct SecretsClient {
  std::string APIKey;
  std::string URL;  // the instance base URL, used verbatim
  HttpClient HTTPClient;

  // GET; the body is decoded only when the status is exactly 200.
  ListSecretsResult ListSecrets();
  // POST of the entries as a JSON array, in order, duplicates included.
  ApiResult CreateSecrets(const std::vector<SecretRequest>& secrets);
  // DELETE with the names as a JSON array, in order, duplicates included.
  ApiResult DeleteSecrets(const std::vector<std::string>& names);
};

SecretsClient NewSecretsClient(const std::string& apiKey, const std::string& url);

}  // namespace orvex::client
