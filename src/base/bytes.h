// The content of one file as it travels through the program, without being
// copied on the way: bytes held in memory (its own, or a slice of a buffer
// that several files share, such as all the files extracted from one
// bundle), or a large file left on disk and read only while an upload is
// sent, the way curl streams a form file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace orvex::base {

// A regular file as it was when it was loaded. Its bytes are read later,
// from the file itself; a file that has changed since (written, truncated,
// replaced) is refused rather than sending other bytes than were loaded.
class DiskFile {
 public:
  DiskFile(std::string path, dev_t device, ino_t inode, std::size_t size, timespec modified,
           timespec changed)
      : path_(std::move(path)),
        device_(device),
        inode_(inode),
        size_(size),
        modified_(modified),
        changed_(changed) {}

  const std::string& path() const { return path_; }
  std::size_t size() const { return size_; }

  // The file opened for reading, provided it is still the file that was loaded.
  Result<UniqueFd> Open() const;
  // Whether the open file `fd` is still as it was loaded; to be asked once
  // its bytes have been read.
  Result<void> CheckUnchanged(int fd) const;
  // Reads up to `size` bytes at `offset` of the open file into `out`;
  // returns how many, failing when the file ends early.
  Result<std::size_t> ReadAt(int fd, std::size_t offset, char* out, std::size_t size) const;
  // All its bytes at once.
  Result<std::string> ReadAll() const;

 private:
  std::string path_;
  dev_t device_;
  ino_t inode_;
  std::size_t size_;
  timespec modified_;
  timespec changed_;
};

class Bytes {
 public:
  Bytes() = default;
  // Bytes of their own.
  Bytes(std::string text) : own_(std::move(text)) {}  // NOLINT: as a string is
  Bytes(const char* text) : own_(text) {}             // NOLINT
  // A slice of memory that `owner` keeps alive.
  Bytes(std::shared_ptr<const void> owner, std::string_view slice)
      : owner_(std::move(owner)), slice_(slice) {}
  // A file on disk.
  explicit Bytes(std::shared_ptr<const DiskFile> file) : file_(std::move(file)) {}

  std::size_t size() const { return file_ ? file_->size() : view().size(); }
  bool empty() const { return size() == 0; }
  // The file the bytes are still in, or nullptr when they are in memory.
  const DiskFile* disk() const { return file_.get(); }
  // The bytes, when they are in memory (empty for a file on disk).
  std::string_view view() const { return owner_ ? slice_ : std::string_view(own_); }

  friend bool operator==(const Bytes& a, std::string_view b) {
    return a.file_ == nullptr && a.view() == b;
  }

 private:
  std::string own_;
  std::shared_ptr<const void> owner_;
  std::string_view slice_;
  std::shared_ptr<const DiskFile> file_;
};

// All the bytes, read from disk when they are there.
inline Result<std::string> ReadAll(const Bytes& bytes) {
  if (bytes.disk() != nullptr) return bytes.disk()->ReadAll();
  return std::string(bytes.view());
}

}  // namespace orvex::base
