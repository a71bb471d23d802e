#include "client/content_decoding.h"

#include <brotli/decode.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

namespace orvex::client {
namespace {

constexpr size_t kChunk = 256 * 1024;

// Header flags (RFC 1952, 2.3.1).
constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr uint8_t kFlagsReserved = 0xe0;

base::Error InvalidHeader() { return base::Error("gzip: invalid header"); }
base::Error UnexpectedEof() { return base::Error("unexpected EOF"); }
base::Error TooLarge(size_t limit) {
  return base::Error("decoded content exceeds the limit of " + std::to_string(limit >> 20) +
                     " MiB");
}

// Room for the next piece of output, or why there is none.
base::Result<std::pair<char*, size_t>> Grow(base::Buffer& out, size_t limit) {
  if (out.size() >= limit) return base::Fail(TooLarge(limit));
  size_t room = std::min(kChunk, limit - out.size());
  char* at = out.Room(room);
  if (at == nullptr) return base::Fail("out of memory");
  return std::pair(at, room);
}

// Brotli's ring buffer holds the stream's window, megabytes, and is
// written all over: it gets large pages, as base::Buffer does, while the
// decoder's small tables stay with malloc. Each block carries its size in
// front, for Release.
constexpr size_t kBlockHeader = 64;  // keeps the decoder's blocks aligned
constexpr size_t kLargeBlock = size_t{1} << 20;
constexpr size_t kLargePage = size_t{2} << 20;

// A large block is mapped in whole large pages.
size_t MappedSize(size_t size) {
  return (size + kBlockHeader + kLargePage - 1) / kLargePage * kLargePage;
}

void* Allocate(void*, size_t size) {
  if (size > SIZE_MAX / 2) return nullptr;
  void* block;
  if (size >= kLargeBlock) {
    block = ::mmap(nullptr, MappedSize(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (block == MAP_FAILED) return nullptr;
    ::madvise(block, MappedSize(size), MADV_HUGEPAGE);
  } else {
    block = std::malloc(size + kBlockHeader);
    if (block == nullptr) return nullptr;
  }
  *static_cast<size_t*>(block) = size;
  return static_cast<char*>(block) + kBlockHeader;
}

void Release(void*, void* address) {
  if (address == nullptr) return;
  char* block = static_cast<char*>(address) - kBlockHeader;
  const size_t size = *reinterpret_cast<size_t*>(block);
  if (size >= kLargeBlock)
    ::munmap(block, MappedSize(size));
  else
    std::free(block);
}

}  // namespace

base::Result<size_t> ReadGzipHeader(std::string_view data) {
  if (data.empty()) return base::Fail("EOF");
  auto byte = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
  if (data.size() < 10) {
    // A short prefix that is right so far is a cut-off header, not a wrong one.
    const uint8_t magic[3] = {0x1f, 0x8b, 8};
    for (size_t i = 0; i < std::min<size_t>(data.size(), 3); ++i)
      if (byte(i) != magic[i]) return base::Fail(InvalidHeader());
    return base::Fail(UnexpectedEof());
  }
  if (byte(0) != 0x1f || byte(1) != 0x8b || byte(2) != 8) return base::Fail(InvalidHeader());
  const uint8_t flags = byte(3);
  if (flags & kFlagsReserved) return base::Fail(InvalidHeader());
  size_t pos = 10;
  if (flags & kFlagExtra) {
    if (data.size() < pos + 2) return base::Fail(UnexpectedEof());
    pos += 2 + (byte(pos) | (size_t{byte(pos + 1)} << 8));
    if (data.size() < pos) return base::Fail(UnexpectedEof());
  }
  for (uint8_t field : {kFlagName, kFlagComment}) {
    if (!(flags & field)) continue;
    size_t end = data.find('\0', pos);
    if (end == std::string_view::npos) return base::Fail(UnexpectedEof());
    pos = end + 1;
  }
  if (flags & kFlagHeaderCrc) {
    if (data.size() < pos + 2) return base::Fail(UnexpectedEof());
    uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(pos));
    if ((crc & 0xffff) != (byte(pos) | (uint32_t{byte(pos + 1)} << 8)))
      return base::Fail(InvalidHeader());
    pos += 2;
  }
  return pos;
}

base::Result<base::Buffer> DecodeGzip(std::string_view data, size_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return base::Fail("gzip: out of memory");
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);

  base::Buffer out;
  // Decoded, the content is at least about as long.
  out.Expect(data.size());
  size_t pos = 0;  // start of the input not yet handed to zlib
  while (true) {
    // zlib checks the header as well; reading it here first gives a
    // damaged member the same error as a damaged first header.
    if (auto header = ReadGzipHeader(data.substr(pos)); !header) return base::Fail(header.error());
    int ret = Z_OK;
    while (ret != Z_STREAM_END) {
      if (zs.avail_in == 0 && pos < data.size()) {
        size_t len = std::min<size_t>(data.size() - pos, UINT_MAX);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
        zs.avail_in = static_cast<uInt>(len);
        pos += len;
      }
      auto room = Grow(out, limit);
      if (!room) return base::Fail(room.error());
      zs.next_out = reinterpret_cast<Bytef*>(room->first);
      zs.avail_out = static_cast<uInt>(room->second);
      ret = inflate(&zs, Z_NO_FLUSH);
      out.Commit(room->second - zs.avail_out);
      if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR)
        return base::Fail(std::string("gzip: ") + (zs.msg != nullptr ? zs.msg : "corrupt input"));
      if (ret == Z_MEM_ERROR) return base::Fail("gzip: out of memory");
      // With room for output, no progress means the input ran out.
      if (ret == Z_BUF_ERROR) return base::Fail(UnexpectedEof());
    }
    // Whatever zlib has not consumed belongs to the next member.
    pos -= zs.avail_in;
    zs.avail_in = 0;
    if (pos == data.size()) return out;
    inflateReset(&zs);
  }
}

base::Result<base::Buffer> DecodeBrotli(std::string_view data, size_t limit) {
  base::Buffer out;
  // Decoded, the content is at least about as long.
  out.Expect(data.size());
  BrotliStream stream(out, limit);
  stream.Take(data);
  if (auto decoded = stream.Finish(); !decoded) return base::Fail(decoded.error());
  return out;
}

BrotliStream::BrotliStream(base::Buffer& out, size_t limit)
    : state_(BrotliDecoderCreateInstance(&Allocate, &Release, nullptr)), limit_(limit), out_(out) {
  if (state_ == nullptr) {
    ended_ = true;
    error_ = base::Error("brotli: out of memory");
  }
}

BrotliStream::~BrotliStream() {
  if (state_ != nullptr) BrotliDecoderDestroyInstance(state_);
}

void BrotliStream::Take(std::string_view piece) {
  if (ended_) return;
  size_t avail_in = piece.size();
  auto next_in = reinterpret_cast<const uint8_t*>(piece.data());
  // The limit is judged whenever the decoder asks for room, as at the
  // start; new input alone may still end the stream without more output.
  bool wants_room = !started_;
  started_ = true;
  while (true) {
    if (wants_room && out_.size() >= limit_) {
      ended_ = true;
      error_ = TooLarge(limit_);
      return;
    }
    const size_t room = std::min(kChunk, limit_ - out_.size());
    uint8_t none = 0;
    auto next_out = &none;
    if (room > 0) {
      next_out = reinterpret_cast<uint8_t*>(out_.Room(room));
      if (next_out == nullptr) {
        ended_ = true;
        error_ = base::Error("out of memory");
        return;
      }
    }
    size_t avail_out = room;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out_.Commit(room - avail_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        ended_ = true;
        return;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        wants_room = true;
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return;
      case BROTLI_DECODER_RESULT_ERROR:
        break;
    }
    // The library names the fault, e.g. "PADDING_2": shown as "brotli: padding 2".
    std::string detail = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_));
    for (char& c : detail)
      c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ended_ = true;
    error_ = base::Error("brotli: " + detail);
    return;
  }
}

base::Result<void> BrotliStream::Finish() {
  if (!started_) Take({});
  if (error_) return base::Fail(*error_);
  if (!ended_) return base::Fail(UnexpectedEof());
  return {};
}

}  // namespace orvex::client
