// Content codings for function bodies: Brotli (RFC 7932) and gzip (RFC 1952).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvex::tools {

// `quality` on Brotli's own scale: 0 (fastest) to 11 (smallest, and by far
// the slowest: tens of seconds for 20 MB of source text).
base::Result<std::string> BrotliEncode(std::string_view data, int quality = 11);

// One gzip member holding `data`.
base::Result<std::string> GzipEncode(std::string_view data);

// `data` split into `members` gzip members written back to back (a valid
// gzip stream that a decoder must read to its end to get all of `data`).
base::Result<std::string> GzipEncodeMembers(std::string_view data, size_t members);

}  // namespace orvex::tools
