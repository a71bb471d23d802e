/*
 * Streams a shared 1 MiB block of zeros through zlib or Brotli, chunk by chunk, so only the coded
 * output grows in memory. Each function feeds the block repeatedly, marks the last chunk as the
 * end of the stream and returns one complete member; a size of 0 still gives a well-formed, empty
 * stream.
 */
#include "support/bombs.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace orvex::testing {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

}  // namespace

std::string GzipZeros(size_t size) {
  z_stream zs{};
  // 16 + MAX_WBITS asks zlib for a gzip wrapper rather than a zlib one; level 9 and memLevel 9
  // keep the output small.
  if (deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  const std::string zeros(kMiB, '\0');
  std::string out;
  char buffer[1 << 16];
  for (size_t left = size;;) {
    const size_t chunk = std::min(left, zeros.size());
    left -= chunk;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(chunk);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    // A completely filled buffer may mean deflate has more pending, so output is drained until a
    // call leaves room; under Z_FINISH this also flushes the trailer.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = sizeof buffer;
      rc = deflate(&zs, flush);
      out.append(buffer, sizeof buffer - zs.avail_out);
    } while (zs.avail_out == 0);
    // Z_STREAM_END only follows Z_FINISH, so the loop ends once the last chunk is coded.
    if (rc == Z_STREAM_END) break;
  }
  deflateEnd(&zs);
  return out;
}

std::string BrotliZeros(size_t size) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, 5);
  const std::string zeros(kMiB, '\0');
  std::string out;
  for (size_t left = size;;) {
    const size_t chunk = std::min(left, zeros.size());
    left -= chunk;
    size_t available_in = chunk;
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(zeros.data());
    const BrotliEncoderOperation op = left == 0 ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
    do {
      // With no caller buffer the encoder keeps its output, and BrotliEncoderTakeOutput hands it
      // over after each call.
      size_t available_out = 0;
      BrotliEncoderCompressStream(state, op, &available_in, &next_in, &available_out, nullptr, nullptr);
      size_t produced = 0;
      const uint8_t* bytes = BrotliEncoderTakeOutput(state, &produced);
      out.append(reinterpret_cast<const char*>(bytes), produced);
    } while (available_in > 0 || BrotliEncoderHasMoreOutput(state) ||
             (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(state)));
    if (left == 0) break;
  }
  BrotliEncoderDestroyInstance(state);
  return out;
}

}  // namespace orvex::testing
