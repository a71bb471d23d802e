/*
 * Checks the gzip and Brotli decoders against the tools encoders: round trips, gzip header
 * parsing, damaged and cut-off input, the size limit, and BrotliStream fed in pieces agreeing with
 * DecodeBrotli on the whole. Errors are compared as message strings through ErrorOf, so each
 * expected text must match the decoders' wording exactly.
 */
#include "client/content_decoding.h"

#include <gtest/gtest.h>

#include <string>

#include "eszip/coding.h"

namespace orvex::client {
namespace {

// Every line has at least 10 bytes, so the text is at least 200,000 bytes, with numbers that vary
// from line to line.
std::string Sample() {
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += "line " + std::to_string(i * 7919 % 10007) + " \xc3\xa9\n";
  return text;
}

// Success maps to "no error", so one EXPECT_EQ compares outcomes of either kind.
template <typename T>
std::string ErrorOf(const base::Result<T>& result) {
  return result ? "no error" : result.error().message();
}

TEST(ContentDecodingTest, DecodesWhatTheEncodersProduce) {
  const std::string text = Sample();
  EXPECT_EQ(DecodeGzip(tools::GzipEncode(text).value()).value(), text);
  // DecodeGzip must join several members back into the original text.
  EXPECT_EQ(DecodeGzip(tools::GzipEncodeMembers(text, 5).value()).value(), text);
  EXPECT_EQ(DecodeBrotli(tools::BrotliEncode(text).value()).value(), text);
  // Even empty content has a header and a trailer to check.
  EXPECT_EQ(DecodeGzip(tools::GzipEncode("").value()).value(), "");
  EXPECT_EQ(DecodeBrotli(tools::BrotliEncode("").value()).value(), "");
}

TEST(ContentDecodingTest, ChecksTheGzipHeader) {
  const std::string gzip = tools::GzipEncode("hello").value();
  struct Case {
    std::string data;
    std::string want;
  };
  // Prefixes that match the magic so far report unexpected EOF rather than an invalid header. The
  // 12-byte case sets the header-CRC flag with stored bytes of zero, which the test expects not to
  // equal the low 16 bits of the crc32 over the first 10 bytes.
  const Case cases[] = {
      {"", "EOF"},
      {"ESZIP2.3 is not gzip", "gzip: invalid header"},
      {gzip.substr(0, 2), "unexpected EOF"},
      {gzip.substr(0, 9), "unexpected EOF"},
      // Name flag set, but the name never ends.
      {std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03name", 14), "unexpected EOF"},
      // A reserved flag bit.
      {std::string("\x1f\x8b\x08\x20\0\0\0\0\0\x03", 10) + gzip.substr(10), "gzip: invalid header"},
      // Header checksum that does not match.
      {std::string("\x1f\x8b\x08\x02\0\0\0\0\0\x03\0\0", 12), "gzip: invalid header"},
  };
  for (const Case& c : cases) {
    auto header = ReadGzipHeader(c.data);
    EXPECT_EQ(header ? "no error" : header.error().message(), c.want)
        << ::testing::PrintToString(c.data);
  }
  // The test expects the fixed 10-byte header, with no optional fields.
  EXPECT_EQ(ReadGzipHeader(gzip).value(), 10u);
}

TEST(ContentDecodingTest, RejectsDamagedStreams) {
  const std::string text = Sample();
  const std::string gzip = tools::GzipEncode(text).value();
  const std::string brotli = tools::BrotliEncode(text).value();
  std::string bad_crc = gzip;
  // The gzip trailer is the CRC32 followed by the length, four bytes each, so size-6 lands inside
  // the CRC32 and zlib's data check fails.
  bad_crc[bad_crc.size() - 6] ^= 0x55;

  EXPECT_EQ(ErrorOf(DecodeGzip(gzip.substr(0, gzip.size() / 2))), "unexpected EOF");
  // Losing one byte leaves the trailer short. Inflate then makes no progress despite having room,
  // and DecodeGzip reports that as unexpected EOF.
  EXPECT_EQ(ErrorOf(DecodeGzip(gzip.substr(0, gzip.size() - 1))), "unexpected EOF");
  EXPECT_EQ(ErrorOf(DecodeGzip(bad_crc)), "gzip: incorrect data check");
  // Bytes after a member are read as the next member's header, and 't' is not the gzip magic.
  EXPECT_EQ(ErrorOf(DecodeGzip(gzip + "trailing")), "gzip: invalid header");
  EXPECT_EQ(ErrorOf(DecodeBrotli(brotli.substr(0, brotli.size() / 2))), "unexpected EOF");
  // Only the prefix is checked, since the rest is the library's own error name.
  EXPECT_EQ(ErrorOf(DecodeBrotli("\xff\xff\xff\xff not brotli")).substr(0, 8), "brotli: ");
}

// A small body that inflates enormously must fail before it takes the memory.
TEST(ContentDecodingTest, StopsAtTheSizeLimit) {
  // Four MiB of zeros compress to little. The error message reports limit >> 20, here 1.
  const std::string zeros(4 << 20, '\0');
  const size_t limit = 1 << 20;
  const std::string want = "decoded content exceeds the limit of 1 MiB";
  EXPECT_EQ(ErrorOf(DecodeGzip(tools::GzipEncode(zeros).value(), limit)), want);
  EXPECT_EQ(ErrorOf(DecodeGzip(tools::GzipEncodeMembers(zeros, 8).value(), limit)), want);
  EXPECT_EQ(ErrorOf(DecodeBrotli(tools::BrotliEncode(zeros).value(), limit)), want);
  // Output one byte short of the limit decodes in full.
  EXPECT_EQ(DecodeGzip(tools::GzipEncode(zeros.substr(0, limit - 1)).value(), limit).value().size(),
            limit - 1);
}

// A Brotli body is decoded piece by piece as it arrives: however it is cut,
// the outcome must be the one of the whole, errors and the limit included,
// also when the output fills the limit exactly.
TEST(ContentDecodingTest, DecodesBrotliInPiecesLikeAWhole) {
  const std::string text = Sample();
  const std::string brotli = tools::BrotliEncode(text).value();
  const size_t limit = 1 << 20;
  const std::string exact = tools::BrotliEncode(std::string(limit, 'z')).value();
  const std::string over = tools::BrotliEncode(std::string(limit + 1, 'z')).value();
  std::string damaged = brotli;
  damaged[damaged.size() / 3] ^= 0x5a;
  // The streams cover whole, cut in half, damaged, trailing bytes, filling the limit exactly, one
  // byte over, empty and not Brotli at all.
  const std::string streams[] = {
      brotli, brotli.substr(0, brotli.size() / 2), damaged, brotli + "after", exact, over,
      "",     "\xff\xff\xff\xff not brotli"};
  for (const std::string& stream : streams) {
    auto whole = DecodeBrotli(stream, limit);
    // One-byte pieces put a cut at every position, while 7 and 4096 cut at uneven and larger
    // strides.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
      base::Buffer out;
      BrotliStream pieces(out, limit);
      for (size_t at = 0; at < stream.size(); at += piece)
        pieces.Take(std::string_view(stream).substr(at, piece));
      auto result = pieces.Finish();
      ASSERT_EQ(ErrorOf(result), ErrorOf(whole)) << "pieces of " << piece;
      if (whole) {
        // Content is compared only when both runs succeeded.
        ASSERT_TRUE(out.view() == whole->view()) << "pieces of " << piece;
      }
    }
  }
  // Filling the limit exactly is not an error. The limit only fails when the decoder asks for more
  // room while the output is already full.
  EXPECT_EQ(DecodeBrotli(exact, limit).value().size(), limit);
}

}  // namespace
}  // namespace orvex::client
