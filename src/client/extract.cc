// Extraction of a bundle: the embedded script is written to a private
// temporary file and run under Deno with the bundle on standard input.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <utility>

#include "client/download.h"
#include "client/extract_eszip_script.h"
#include "client/script_output.h"
#include "utils/subprocess.h"
#include "utils/system_error.h"
#include "utils/unique_fd.h"

namespace orvex::client {
namespace {

// The script file of one extraction: created exclusively and private to the
// owner, closed and removed on every way out.
class TempScript {
 public:
  TempScript() = default;
  ~TempScript() {
    fd_.Reset();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempScript(const TempScript&) = delete;
  TempScript& operator=(const TempScript&) = delete;

  const std::string& path() const { return path_; }

  utils::Result<void> Create() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    if (dir.back() != '/') dir += '/';
    std::random_device random;
    std::string candidate;
    for (int attempt = 0; attempt < 10000; ++attempt) {
      candidate = dir + "parse-eszip-" + std::to_string(random()) + ".ts";
      int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd >= 0) {
        fd_.Reset(fd);
        path_ = std::move(candidate);
        return {};
      }
      if (errno != EEXIST) break;
    }
    return utils::Fail(utils::PathError("open", candidate, errno));
  }

  utils::Result<void> Write(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(fd_.get(), text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return utils::Fail(utils::PathError("write", path_, n < 0 ? errno : EIO));
      text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  void Close() { fd_.Reset(); }

 private:
  utils::UniqueFd fd_;
  std::string path_;
};

}  // namespace

utils::Result<std::vector<DownloadedFile>> DownloadClient::parseEszip(std::string_view bundle) {
  // Made first so that it ends last: an interrupt that arrives while Deno
  // runs takes effect only once the script file is gone.
  utils::InterruptGuard guard;
  TempScript script;
  if (auto created = script.Create(); !created)
    return utils::Fail(utils::Error::Wrap("failed to create temporary script file", created.error()));
  if (auto written = script.Write(kExtractEszipScript); !written)
    return utils::Fail(utils::Error::Wrap("failed to write script content", written.error()));
  script.Close();

  // Deno would otherwise look for a deno.json or package.json next to the
  // script and in every directory above it, and a world-writable temporary
  // directory lets anyone plant one that maps the parser package to code of
  // their own. The script needs no configuration.
  utils::ProcessResult run = utils::RunProcess(
      {"deno", "run", "--no-config", "--allow-env", "--allow-read", script.path()}, bundle, guard);
  if (run.error) {
    return utils::Fail(
        utils::Error::Wrap("failed to execute eszip parsing", *run.error, "\nStderr: " + run.err));
  }
  auto files = DecodeScriptOutput(run.out);
  if (!files) {
    return utils::Fail(
        utils::Error::Wrap("failed to parse JSON output", files.error(), "\nOutput: " + run.out));
  }
  return files;
}

utils::Result<std::vector<DownloadedFile>> ParseESZIP(std::string_view bundle) {
  return DownloadClient{}.parseEszip(bundle);
}

}  // namespace orvex::client
