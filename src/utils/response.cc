/*
 * Prints the status, then the body pretty-printed on the following lines when ParseJson accepts
 * it, or raw on the same line otherwise.
 */
#include "utils/response.h"

#include <ostream>

#include "model/json.h"

namespace orvex::utils {

void PrintResponse(std::ostream& out, long status, std::string_view body) {
  out << "Response status code: " << status << "\n";
  auto value = model::ParseJson(body);
  if (!value) {
    out << "Response content: " << body << "\n";
    return;
  }
  out << "Response content:\n" << model::EncodeIndented(*value) << "\n";
}

}  // namespace orvex::utils
