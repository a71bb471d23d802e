// Shows the outcome of an API call: the status code and the body, the body
// pretty-printed when it is one JSON value and printed as received otherwise.
#pragma once

#include <iosfwd>
#include <string_view>

namespace orvex::utils {

void PrintResponse(std::ostream& out, long status, std::string_view body);

}  // namespace orvex::utils
