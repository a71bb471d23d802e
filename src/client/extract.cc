// Extraction of a bundle: the embedded script is written to a private
// temporary file and run under Deno with the bundle on standard input.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <utility>

#include <nlohmann/json.hpp>

#include "client/download.h"
#include "client/extract_eszip_script.h"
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

// The script's output: a JSON array of {"name", "content"} records.
utils::Result<std::vector<DownloadedFile>> DecodeDownloadedFiles(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return utils::Fail(e.what());
  }
  std::vector<DownloadedFile> files;
  if (doc.is_null()) return files;
  if (!doc.is_array()) return utils::Fail("cannot decode " + std::string(doc.type_name()) + " into a list of files");
  for (const auto& item : doc) {
    if (!item.is_object()) return utils::Fail("cannot decode " + std::string(item.type_name()) + " into a file");
    DownloadedFile& file = files.emplace_back();
    for (const auto& [key, value] : item.items()) {
      std::string* field = nullptr;
      if (strcasecmp(key.c_str(), "name") == 0) field = &file.Name;
      if (strcasecmp(key.c_str(), "content") == 0) field = &file.Content;
      if (field == nullptr || value.is_null()) continue;
      if (!value.is_string()) return utils::Fail("cannot decode " + std::string(value.type_name()) + " into the text field " + key);
      *field = value.get<std::string>();
    }
  }
  return files;
}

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

  utils::ProcessResult run =
      utils::RunProcess({"deno", "run", "--allow-env", "--allow-read", script.path()}, bundle, guard);
  if (run.error) {
    return utils::Fail(
        utils::Error::Wrap("failed to execute eszip parsing", *run.error, "\nStderr: " + run.err));
  }
  auto files = DecodeDownloadedFiles(run.out);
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
