/*
 * Cleans paths by their text alone, plus a directory test that asks the file system.
 */
#include "base/path.h"

#include <sys/stat.h>

#include <vector>

namespace orvex::base {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> elements;
  std::size_t start = 0;
  // The <= runs one more pass after a trailing slash; the empty element it yields is skipped.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // A ".." that cannot cancel an element is dropped at the root ("/../a" gives "/a") but kept
      // in a relative path ("../../a" stays).
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
      }
      continue;
    }
    elements.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(elements[i]);
  }
  return out.empty() ? "." : out;
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace orvex::base
