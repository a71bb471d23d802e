// Undoes the content coding of a downloaded bundle: Brotli (RFC 7932) and
// gzip (RFC 1952, one or more members), decoded as streams into memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/buffer.h"
#include "base/error.h"

struct BrotliDecoderStateStruct;

namespace orvex::client {

// A bundle decodes to a few megabytes; a body that inflates beyond this is
// refused instead of being allowed to take all memory.
inline constexpr size_t kMaxDecodedSize = size_t{256} << 20;

// Reads the gzip member header at the start of `data` and returns its length.
base::Result<size_t> ReadGzipHeader(std::string_view data);

// Decodes every gzip member in `data`, one after the other.
base::Result<base::Buffer> DecodeGzip(std::string_view data, size_t limit = kMaxDecodedSize);

// Decodes one Brotli stream.
base::Result<base::Buffer> DecodeBrotli(std::string_view data, size_t limit = kMaxDecodedSize);

// The same for a stream that arrives in pieces: each is decoded as it comes,
// straight into `out`, and the outcome is DecodeBrotli's for the pieces put
// together. Pieces after the end of the stream or an error are ignored.
class BrotliStream {
 public:
  // `out` must outlive the stream.
  explicit BrotliStream(base::Buffer& out, size_t limit = kMaxDecodedSize);
  ~BrotliStream();
  BrotliStream(const BrotliStream&) = delete;
  BrotliStream& operator=(const BrotliStream&) = delete;

  void Take(std::string_view piece);
  // Once every piece is taken: whether the stream decoded whole, or why not.
  base::Result<void> Finish();

 private:
  BrotliDecoderStateStruct* state_;
  size_t limit_;
  base::Buffer& out_;
  bool started_ = false;
  bool ended_ = false;  // decoded whole, or failed with error_
  std::optional<base::Error> error_;
};

}  // namespace orvex::client
