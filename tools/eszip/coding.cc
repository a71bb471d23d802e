/*
 * Compression helpers that turn a string into Brotli, gzip or multi-member gzip bytes and return a
 * base::Result carrying either the encoded bytes or a failure text. Each encoder sizes its output
 * buffer for the worst case, compresses in a single call and then shrinks the buffer to the bytes
 * actually written.
 */
#include "eszip/coding.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <climits>
#include <memory>

namespace orvex::tools {

base::Result<std::string> BrotliEncode(std::string_view data, int quality) {
  // Zero means the input is too large to bound. On success, `size` is the buffer's capacity going
  // in and the written length coming out.
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) return base::Fail("brotli: input too large");
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return base::Fail("brotli: encoding failed");
  }
  out.resize(size);
  return out;
}

base::Result<std::string> GzipEncode(std::string_view data) {
  // Keeps the size within zlib's uInt for the avail_in cast below.
  if (data.size() > UINT_MAX / 2) return base::Fail("gzip: input too large");
  z_stream stream{};
  // Window bits 15 + 16 asks zlib for a gzip header and trailer.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return base::Fail("gzip: encoder initialisation failed");
  }
  // deflateEnd runs on every return after a successful init, including the failure on deflate.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, deflateEnd);
  // deflateBound gives the worst-case deflate size; the 32 extra bytes are headroom for the gzip
  // header and trailer.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // A single Z_FINISH call must finish the whole stream; anything other than Z_STREAM_END counts
  // as failure.
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) return base::Fail("gzip: encoding failed");
  out.resize(stream.total_out);
  return out;
}

base::Result<std::string> GzipEncodeMembers(std::string_view data, size_t members) {
  // Zero or one member yields a single ordinary gzip stream.
  if (members <= 1) return GzipEncode(data);
  std::string out;
  size_t step = data.size() / members;
  for (size_t i = 0; i < members; ++i) {
    size_t begin = i * step;
    // The last member takes the remainder. For 10 bytes in 3 members, step is 3 and the members
    // cover [0,3), [3,6) and [6,10).
    size_t length = i + 1 == members ? data.size() - begin : step;
    auto member = GzipEncode(data.substr(begin, length));
    if (!member) return member;
    // The gzip members are simply concatenated into one output.
    out += *member;
  }
  return out;
}

}  // namespace orvex::tools
