/*
 * Checks the encoders declared in coding.h by decoding their output with the reference Brotli
 * decoder and with zlib. A passing round trip means a standard client can read the bytes. The
 * inputs are empty, binary with an embedded NUL, and many lines of text, plus one split into
 * several gzip members.
 */
#include "eszip/coding.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace orvex::tools {
namespace {

std::string BrotliDecode(const std::string& coded) {
  // The fixed 1 MiB buffer caps what BrotliDecode can return; the largest test input, about 230
  // KB, fits.
  std::string out(1 << 20, '\0');
  size_t size = out.size();
  EXPECT_EQ(BrotliDecoderDecompress(coded.size(), reinterpret_cast<const uint8_t*>(coded.data()),
                                    &size, reinterpret_cast<uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(size);
  return out;
}

// Decodes every gzip member in `coded`; returns the joined data and counts
// the members in `members`.
std::string GunzipAll(const std::string& coded, int* members) {
  std::string out;
  *members = 0;
  size_t offset = 0;
  while (offset < coded.size()) {
    z_stream stream{};
    // Adding 16 to the 15-bit window makes zlib accept only a gzip wrapper, so each member's
    // header and trailer are checked too.
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data() + offset));
    stream.avail_in = static_cast<uInt>(coded.size() - offset);
    char buffer[4096];
    int rc = Z_OK;
    while (rc == Z_OK) {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      rc = inflate(&stream, Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - stream.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    // total_in counts the bytes this member consumed, so the next pass starts at the next member's
    // header.
    offset += stream.total_in;
    inflateEnd(&stream);
    ++*members;
    // Stops after a failed member, since its total_in may not move the offset and the loop would
    // never end.
    if (rc != Z_STREAM_END) break;
  }
  return out;
}

TEST(CodingTest, RoundTripsThroughTheStandardDecoders) {
  // The explicit length 17 keeps the embedded NUL and the bytes after it.
  std::string binary("ESZIP2.3\0\x01\xff\x80 text", 17);
  std::string large;
  for (int i = 0; i < 20000; ++i) large += "line " + std::to_string(i) + "\n";
  for (const std::string& data : {std::string(), binary, large}) {
    SCOPED_TRACE(data.size());
    EXPECT_EQ(BrotliDecode(BrotliEncode(data).value()), data);
    int members = 0;
    EXPECT_EQ(GunzipAll(GzipEncode(data).value(), &members), data);
    EXPECT_EQ(members, 1);
  }
}

TEST(CodingTest, GzipMembersAreConcatenatedAndCarryAllTheData) {
  std::string data = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string coded = GzipEncodeMembers(data, 3).value();
  int members = 0;
  EXPECT_EQ(GunzipAll(coded, &members), data);
  EXPECT_EQ(members, 3);
  // Each member starts with the gzip magic bytes.
  EXPECT_EQ(coded.substr(0, 2), "\x1f\x8b");
}

}  // namespace
}  // namespace orvex::tools
