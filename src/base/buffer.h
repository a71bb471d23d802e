// A byte buffer for contents of megabytes that grow as they arrive (a
// decoded body, a child's output). Its memory is address space reserved
// ahead and backed by the system only where bytes are written, so growing
// never copies what it holds and every page is taken once; on these
// machines each fresh page costs more than the bytes written into it, so
// a buffer that has grown past a megabyte, or is told that it will, asks
// for large pages.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace orvex::base {

class Buffer {
 public:
  Buffer() = default;
  ~Buffer();
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // A buffer holding a copy of `bytes`.
  static Result<Buffer> Of(std::string_view bytes);

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char* data() { return data_; }

  // The content is expected to reach `n` bytes (a hint, such as a peer's
  // Content-Length). One of a megabyte or more then gets large pages from
  // its first byte: otherwise its first megabytes would be taken in small
  // pages before it is known to be large.
  void Expect(std::size_t n);

  // Room for at least `n` more bytes at the end, to be written and then
  // added with Commit; nullptr when no more memory can be had.
  char* Room(std::size_t n);
  void Commit(std::size_t n) { size_ += n; }
  // Appends `bytes`; false when no more memory can be had.
  bool Append(std::string_view bytes);
  // Keeps the first `n` bytes (n <= size()).
  void Truncate(std::size_t n) { size_ = n; }
  // Gives back the address space beyond what is held, in place: a buffer
  // kept for long (the files of one function until they are deployed)
  // then reserves no more than it uses.
  void ShrinkToFit();

  friend bool operator==(const Buffer& a, std::string_view b) { return a.view() == b; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // reserved, not necessarily backed
  bool large_pages_ = false;  // asked for
  bool expect_large_ = false;
};

}  // namespace orvex::base
