/*
 * Reads a DiskFile's bytes from the file itself and refuses a file that no longer matches what was
 * recorded when it was loaded. Open compares the file right after opening it. ReadAll fills a
 * buffer of the recorded size through repeated ReadAt calls, then compares once more, so a change
 * made during the read is caught as well.
 */
#include "base/bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_error.h"

namespace orvex::base {
namespace {

bool Same(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

Result<UniqueFd> DiskFile::Open() const {
  // Non-blocking, so that a FIFO put in the file's place cannot hang the upload.
  UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return Fail(PathError("open", path_, errno));
  if (auto same = CheckUnchanged(fd.get()); !same) return Fail(same.error());
  return fd;
}

// Device, inode, type, size and both timestamps must all match; a file that grew is refused just
// as one that shrank.
Result<void> DiskFile::CheckUnchanged(int fd) const {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return Fail(PathError("stat", path_, errno));
  if (now.st_dev != device_ || now.st_ino != inode_ || !S_ISREG(now.st_mode) ||
      static_cast<std::size_t>(now.st_size) != size_ || !Same(now.st_mtim, modified_) ||
      !Same(now.st_ctim, changed_)) {
    return Fail(path_ + " changed after it was loaded");
  }
  return {};
}

Result<std::size_t> DiskFile::ReadAt(int fd, std::size_t offset, char* out,
                                     std::size_t size) const {
  for (;;) {
    ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(PathError("read", path_, errno));
    // Zero bytes while some are still wanted means the file ends before its recorded size.
    if (n == 0 && size > 0) return Fail(path_ + " changed after it was loaded");
    return static_cast<std::size_t>(n);
  }
}

Result<std::string> DiskFile::ReadAll() const {
  auto fd = Open();
  if (!fd) return Fail(fd.error());
  std::string out(size_, '\0');
  for (std::size_t done = 0; done < out.size();) {
    auto n = ReadAt(fd->get(), done, out.data() + done, out.size() - done);
    if (!n) return Fail(n.error());
    done += *n;
  }
  if (auto same = CheckUnchanged(fd->get()); !same) return Fail(same.error());
  return out;
}

}  // namespace orvex::base
