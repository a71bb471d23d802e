// Where a downloaded file lands: lexical cleaning and joining of paths, and
// writing a file named by a peer inside the output directory. The input is
// the file name. Whatever it is, nothing may be created outside the
// directory, and a file that is written is found where the joined path says.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/path.h"
#include "base/save_file.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

// The lexical properties of a cleaned path.
void CheckClean(const std::string& path) {
  FUZZ_CHECK(!path.empty());
  FUZZ_CHECK(orvex::base::CleanPath(path) == path);
  FUZZ_CHECK(path == "/" || !path.ends_with('/'));
  FUZZ_CHECK(path.find("//") == std::string::npos);
  const std::string framed = "/" + path + "/";
  FUZZ_CHECK(framed.find("/./") == std::string::npos || path == ".");
  if (path.starts_with('/')) FUZZ_CHECK(framed.find("/../") == std::string::npos);
}

// A scratch directory holding "out" (the output directory) and nothing
// else; removed when the process ends.
struct Scratch {
  Scratch() {
    // Memory-backed when possible: every run creates and removes files.
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "orvex-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    out = root + "/out";
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string root;
  std::string out;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  // Long names only make deep directory trees, which slow every run down
  // and exercise nothing new.
  if (size > 256) return 0;
  static Scratch scratch;
  const std::string name(orvex::fuzz::AsText(data, size));
  if (name.find('\0') == std::string::npos) {
    CheckClean(orvex::base::CleanPath(name));
    const std::string joined = orvex::base::JoinPath({"out", name});
    CheckClean(joined);
    // A name never replaces the directory: the join starts inside it
    // unless ".." segments lead back out.
    FUZZ_CHECK(joined == "out" || joined.starts_with("out/") || name.find("..") != std::string::npos);
  }

  std::error_code ec;
  fs::create_directory(scratch.out, ec);
  auto written = orvex::base::WriteFileInside(scratch.out, name, "fuzz");
  for (const auto& entry : fs::directory_iterator(scratch.root)) {
    FUZZ_CHECK(entry.path().filename() == "out");
  }
  if (written) {
    const std::string joined = orvex::base::JoinPath({"out", name});
    FUZZ_CHECK(joined.starts_with("out/"));
    struct stat st {};
    FUZZ_CHECK(::lstat((scratch.root + "/" + joined).c_str(), &st) == 0 && S_ISREG(st.st_mode));
  }
  fs::remove_all(scratch.out, ec);
  return 0;
}
