#include "utils/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <ostream>

#include "base/bytes.h"
#include "base/path.h"
#include "base/system_error.h"
#include "base/unique_fd.h"

namespace orvex::utils {
namespace {

std::string Join(std::string_view dir, std::string_view name) {
  return base::CleanPath(std::string(dir) + "/" + std::string(name));
}

void Warn(std::ostream& log, const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  log << stamp << message << "\n";
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The entry names of a directory in ascending byte order.
base::Result<std::vector<std::string>> ReadDirNames(const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) return base::Fail(base::PathError("open", path, errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return base::Fail(base::PathError("readdirent", path, errno));
      break;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// From this size on a regular file's bytes stay on disk until the upload
// reads them: copying them into fresh memory would cost more than the
// upload itself, while smaller files are cheaper held.
constexpr std::size_t kLeftOnDisk = 16 * 1024;

// One file's content: read into memory, or for a large regular file, left
// on disk as it is now.
base::Result<base::Bytes> LoadContent(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return base::Fail(base::PathError("open", path, errno));
  struct stat info {};
  const bool known = ::fstat(fd.get(), &info) == 0;
  const std::size_t expected = known && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  if (known && S_ISREG(info.st_mode) && expected >= kLeftOnDisk) {
    return base::Bytes(std::make_shared<const base::DiskFile>(
        path, info.st_dev, info.st_ino, expected, info.st_mtim, info.st_ctim));
  }
  // Read straight into a buffer of the size the file has now, then keep
  // reading until the end in case it grew meanwhile.
  std::string content;
  int error = 0;
  content.resize_and_overwrite(expected, [&](char* data, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
      ssize_t n = ::read(fd.get(), data + filled, size - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
    return filled;
  });
  if (error != 0) return base::Fail(base::PathError("read", path, error));
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::PathError("read", path, errno));
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return base::Bytes(std::move(content));
}

bool Deployable(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view extension = name.substr(dot);
  return extension == ".ts" || extension == ".js" || extension == ".json";
}

}  // namespace

base::Result<std::vector<model::FileItem>> LoadFiles(const std::string& dir, std::ostream& log) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) {
    return base::Fail(base::Error::Wrap("directory does not exist or is not accessible",
                                        base::PathError("stat", dir, errno)));
  }
  if (!S_ISDIR(info.st_mode)) return base::Fail(dir + " is not a directory");

  // Depth first with an explicit stack of open directories.
  struct Frame {
    std::string path;      // as the walk names it
    std::string relative;  // relative to `dir`, empty for `dir` itself
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  auto traverse = [](base::Error cause) {
    return base::Fail(base::Error::Wrap("failed to traverse directory", std::move(cause)));
  };
  std::vector<model::FileItem> files;
  std::vector<Frame> stack;
  auto root_names = ReadDirNames(dir);
  if (!root_names) return traverse(root_names.error());
  stack.push_back(Frame{dir, "", std::move(*root_names), 0});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& name = frame.names[frame.next++];
    std::string path = Join(frame.path, name);
    std::string relative = frame.relative.empty() ? name : frame.relative + "/" + name;
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) return traverse(base::PathError("lstat", path, errno));
    if (S_ISDIR(entry.st_mode)) {
      auto names = ReadDirNames(path);
      if (!names) return traverse(names.error());
      stack.push_back(Frame{std::move(path), std::move(relative), std::move(*names),
                            0});  // `frame` dangles now
      continue;
    }
    if (!Deployable(name)) continue;
    auto content = LoadContent(path);
    if (!content) {
      Warn(log, "Warning: failed to read file " + path + ": " + content.error().message());
      continue;
    }
    files.push_back(model::FileItem{std::move(relative), std::move(*content)});
  }
  if (files.empty())
    return base::Fail("no deployable files (.ts, .js, .json) found in directory " + dir);
  return files;
}

}  // namespace orvex::utils
