// Resolution of the API key and base URL: environment, then the persistent
// flags, then the .env file of the working directory.
#pragma once

#include <map>
#include <string>

#include "base/error.h"
#include "model/config.h"

namespace orvex::config {

// `keyFlag` and `urlFlag` are the values of --key and --url (empty when not given).
base::Result<model::Config> Load(const std::string& keyFlag, const std::string& urlFlag);

// The assignments of a .env file; an unreadable file gives an empty map.
std::map<std::string, std::string> loadEnvFile(const std::string& path);

// One setting by precedence: non-empty environment variable, non-empty flag, file value.
std::string getEnvVar(const std::string& name, const std::string& flagValue,
                      const std::map<std::string, std::string>& fileValues);

}  // namespace orvex::config
