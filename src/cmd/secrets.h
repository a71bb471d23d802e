// Reading the secrets file of `secrets set`.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "client/secrets.h"

namespace orvex::cmd {

// A secrets file larger than this is refused rather than read whole.
inline constexpr std::size_t kMaxSecretsFileSize = 16 << 20;

// The NAME=VALUE lines of a secrets file, in file order; blank lines and
// lines starting with "#" are skipped and a value in matching quotes loses
// them. A bad line is reported by its number only, never by its text, since
// it may hold part of a secret value (a multi-line key, a stray value).
base::Result<std::vector<client::SecretRequest>> loadSecretsFromFile(const std::string& path);

}  // namespace orvex::cmd
