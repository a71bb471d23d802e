// Undoes the content coding of a downloaded bundle: Brotli (RFC 7932) and
// gzip (RFC 1952, one or more members), decoded as streams into memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "utils/buffer.h"
#include "utils/error.h"

namespace orvex::client {

// A bundle decodes to a few megabytes; a body that inflates beyond this is
// refused instead of being allowed to take all memory.
inline constexpr size_t kMaxDecodedSize = size_t{256} << 20;

// Reads the gzip member header at the start of `data` and returns its length.
utils::Result<size_t> ReadGzipHeader(std::string_view data);

// Decodes every gzip member in `data`, one after the other.
utils::Result<utils::Buffer> DecodeGzip(std::string_view data, size_t limit = kMaxDecodedSize);

// Decodes one Brotli stream.
utils::Result<utils::Buffer> DecodeBrotli(std::string_view data, size_t limit = kMaxDecodedSize);

}  // namespace orvex::client
