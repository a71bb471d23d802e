#pragma once

#include <string>

namespace orvex::model {

// The resolved settings of one instance; both fields are non-empty.
struct Config {
  std::string APIKey;
  std::string APIUrl;
};

}  // namespace orvex::model
