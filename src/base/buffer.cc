#include "base/buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace orvex::base {
namespace {

// Reserving address space is free: start with plenty, so that most
// contents never need the buffer to move.
constexpr std::size_t kFirstReservation = std::size_t{64} << 20;
constexpr std::size_t kPage = 4096;
// The size from which a content is worth large pages.
constexpr std::size_t kLargeContent = std::size_t{1} << 20;

std::size_t PageRound(std::size_t n) { return (n + kPage - 1) / kPage * kPage; }

}  // namespace

Buffer::~Buffer() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

Buffer::Buffer(Buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      large_pages_(std::exchange(other.large_pages_, false)),
      expect_large_(std::exchange(other.expect_large_, false)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    large_pages_ = std::exchange(other.large_pages_, false);
    expect_large_ = std::exchange(other.expect_large_, false);
  }
  return *this;
}

Result<Buffer> Buffer::Of(std::string_view bytes) {
  Buffer buffer;
  if (!buffer.Append(bytes)) return Fail("out of memory");
  return buffer;
}

void Buffer::Expect(std::size_t n) { expect_large_ = n >= kLargeContent; }

char* Buffer::Room(std::size_t n) {
  if (data_ == nullptr || capacity_ - size_ < n) {
    if (n > SIZE_MAX / 4 - size_) return nullptr;
    const std::size_t wanted = PageRound(std::max({size_ + n, 2 * capacity_, kFirstReservation}));
    void* grown;
    if (data_ == nullptr) {
      grown = ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    } else {
      // The pages move with their mapping: nothing is copied.
      grown = ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
    }
    if (grown == MAP_FAILED) return nullptr;
    data_ = static_cast<char*>(grown);
    capacity_ = wanted;
  }
  if (!large_pages_ && (size_ >= kLargeContent || expect_large_)) {
    // With 4 KiB pages a content of megabytes takes thousands of faults,
    // the larger part of what receiving it costs here; 2 MiB pages, where
    // the system grants them, take a few. Small contents, the most common,
    // keep small pages, which cost them less. The advice covers the whole
    // mapping, so that it stays one mapping that can grow in place, and it
    // moves with it; pages already in use keep their size.
    ::madvise(data_, capacity_, MADV_HUGEPAGE);
    large_pages_ = true;
  }
  return data_ + size_;
}

void Buffer::ShrinkToFit() {
  if (data_ == nullptr) return;
  const std::size_t wanted = PageRound(std::max<std::size_t>(size_, 1));
  if (wanted >= capacity_) return;
  if (::mremap(data_, capacity_, wanted, 0) == MAP_FAILED) return;
  capacity_ = wanted;
}

bool Buffer::Append(std::string_view bytes) {
  if (bytes.empty()) return true;
  char* room = Room(bytes.size());
  if (room == nullptr) return false;
  std::memcpy(room, bytes.data(), bytes.size());
  Commit(bytes.size());
  return true;
}

}  // namespace orvex::base
