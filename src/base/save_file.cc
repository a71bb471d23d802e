/*
 * Writes files named by outside input strictly inside a directory. WriteFileInside reduces the
 * name to segments that stay inside and walks them from a directory descriptor with mkdirat and
 * openat under O_NOFOLLOW. It then hands the last segment to a TempSibling, which creates a
 * randomly named file, writes and closes it, and renames it over the target; its destructor
 * unlinks the file when no rename happened.
 */
#include "base/save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/path.h"
#include "base/random.h"
#include "base/system_error.h"
#include "base/unique_fd.h"

namespace orvex::base {
namespace {

// Splits at every "/", keeping the empty segments of doubled or leading slashes; a trailing slash
// adds none, since the loop stops once nothing is left.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return segments;
}

// The segments of `name` below the directory it is joined to, or an empty
// list when the name does not stay strictly inside it.
std::vector<std::string_view> InsideSegments(std::string_view name) {
  std::vector<std::string_view> kept;
  // openat reads the name as a C string, so a NUL byte would cut it short; any name holding one is
  // refused.
  if (name.find('\0') != std::string_view::npos) return kept;
  for (std::string_view segment : Segments(name)) {
    if (segment.empty() || segment == ".") continue;
    if (segment != "..") {
      kept.push_back(segment);
      continue;
    }
    // Unlike CleanPath, a ".." with nothing to cancel rejects the whole name: "a/../../x" pops a,
    // then finds the list empty.
    if (kept.empty()) return kept;  // above the directory
    kept.pop_back();
  }
  return kept;  // empty when the name is the directory itself
}

// A temporary file in a directory, removed unless it was renamed away.
class TempSibling {
 public:
  explicit TempSibling(int dir_fd) : dir_fd_(dir_fd) {}
  ~TempSibling() {
    fd_.Reset();
    // name_ is cleared only by a successful rename, so a temporary left by a failed write or
    // rename is removed here.
    if (!name_.empty()) ::unlinkat(dir_fd_, name_.c_str(), 0);
  }
  TempSibling(const TempSibling&) = delete;
  TempSibling& operator=(const TempSibling&) = delete;

  // Returns the errno of a failed creation, 0 on success.
  int Create() {
    // O_EXCL makes an existing name fail with EEXIST instead of opening that file; a new random
    // name is then tried, at most 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = ".orvex-" + std::to_string(RandomNumber()) + ".tmp";
      int fd = ::openat(dir_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0644);
      if (fd >= 0) {
        fd_.Reset(fd);
        name_ = std::move(name);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  // Returns the errno of a failed write or close, 0 on success.
  int WriteAndClose(std::string_view content) {
    while (!content.empty()) {
      ssize_t n = ::write(fd_.get(), content.data(), content.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      content.remove_prefix(static_cast<size_t>(n));
    }
    return ::close(fd_.Release()) == 0 ? 0 : errno;
  }

  // Returns the errno of a failed rename, 0 on success.
  int RenameTo(const std::string& target) {
    if (::renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str()) != 0) return errno;
    name_.clear();
    return 0;
  }

 private:
  int dir_fd_;
  UniqueFd fd_;
  std::string name_;
};

}  // namespace

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined.append(part);
  }
  // Cleaning runs once on the joined string, so a ".." in a later part cancels an earlier one:
  // {"hello", ".."} gives ".".
  return joined.empty() ? joined : CleanPath(joined);
}

Result<void> MakeDirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", path, ENOTDIR));
  }
  size_t end = path.find_last_not_of('/');
  // Trailing slashes are skipped before the parent is found, so "a/b/" has parent "a". A slash at
  // index 0 means the parent is the root, which is not created.
  size_t slash = end == std::string::npos ? std::string::npos : path.rfind('/', end);
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = MakeDirAll(path.substr(0, slash), mode); !parent) return parent;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", path, err));
  }
  return {};
}

Result<void> WriteFileInside(const std::string& dir, std::string_view name,
                             std::string_view content) {
  std::vector<std::string_view> segments = InsideSegments(name);
  if (segments.empty()) return Fail("name does not lie inside the function directory");

  std::string shown = dir;  // the path so far, for error texts
  UniqueFd parent(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return Fail(PathError("open", shown, errno));
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    std::string segment(segments[i]);
    shown = JoinPath({shown, segment});
    // An existing entry is accepted here; the O_NOFOLLOW open that follows fails when it is a link
    // or not a directory.
    if (::mkdirat(parent.get(), segment.c_str(), 0755) != 0 && errno != EEXIST)
      return Fail(PathError("mkdir", shown, errno));
    UniqueFd child(
        ::openat(parent.get(), segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.valid()) return Fail(PathError("open", shown, errno));
    parent = std::move(child);
  }
  std::string base(segments.back());
  shown = JoinPath({shown, base});

  TempSibling temp(parent.get());
  if (int err = temp.Create()) return Fail(PathError("open", shown, err));
  if (int err = temp.WriteAndClose(content)) return Fail(PathError("write", shown, err));
  if (int err = temp.RenameTo(base)) return Fail(PathError("rename", shown, err));
  return {};
}

}  // namespace orvex::base
