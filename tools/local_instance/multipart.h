// A strict reader of multipart/form-data bodies (RFC 7578 over RFC 2046),
// for the deploy endpoint.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvex::instance {

struct FormPart {
  std::string name;                     // the Content-Disposition name
  std::optional<std::string> filename;  // set for file parts
  std::string content_type;             // empty when the part has none
  std::string data;
};

// The boundary named by a Content-Type header value, which must be
// multipart/form-data; fails with a message fit for a 4xx answer.
base::Result<std::string> MultipartBoundary(std::string_view content_type);

// The parts of `body`, in order. Fails on a missing or malformed delimiter,
// a part without a form-data Content-Disposition or name, a header section
// over 16 KiB, more than `max_parts` parts, or a body without its closing
// delimiter.
base::Result<std::vector<FormPart>> ParseMultipart(std::string_view body, std::string_view boundary,
                                                   size_t max_parts = 10000);

}  // namespace orvex::instance
