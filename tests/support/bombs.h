// Compression bombs for tests: a small coded body that decodes to `size`
// zero bytes, built as a stream so the zeros are never held in memory.
#pragma once

#include <cstddef>
#include <string>

namespace orvex::testing {

// One gzip member.
std::string GzipZeros(std::size_t size);
// One Brotli stream.
std::string BrotliZeros(std::size_t size);

}  // namespace orvex::testing
