// Content codings for function bodies: Brotli (RFC 7932) and gzip (RFC 1952).
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace orvex::tools {

utils::Result<std::string> BrotliEncode(std::string_view data);

// One gzip member holding `data`.
utils::Result<std::string> GzipEncode(std::string_view data);

// `data` split into `members` gzip members written back to back (a valid
// gzip stream that a decoder must read to its end to get all of `data`).
utils::Result<std::string> GzipEncodeMembers(std::string_view data, size_t members);

}  // namespace orvex::tools
