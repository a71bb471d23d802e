// Extraction of a bundle: the embedded script is written to a private
// temporary file and run under Deno with the bundle on standard input.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/random.h"
#include "base/subprocess.h"
#include "base/system_error.h"
#include "base/unique_fd.h"
#include "client/download.h"
#include "client/extract_eszip_script.h"
#include "client/extraction.h"
#include "client/script_output.h"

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

  base::Result<void> Create() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    if (dir.back() != '/') dir += '/';
    std::string candidate;
    for (int attempt = 0; attempt < 10000; ++attempt) {
      candidate = dir + "parse-eszip-" + std::to_string(base::RandomNumber()) + ".ts";
      int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd >= 0) {
        fd_.Reset(fd);
        path_ = std::move(candidate);
        return {};
      }
      if (errno != EEXIST) break;
    }
    return base::Fail(base::PathError("open", candidate, errno));
  }

  base::Result<void> Write(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(fd_.get(), text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return base::Fail(base::PathError("write", path_, n < 0 ? errno : EIO));
      text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  void Close() { fd_.Reset(); }

 private:
  base::UniqueFd fd_;
  std::string path_;
};

// Deno would otherwise look for a deno.json or package.json next to the
// script and in every directory above it, and a world-writable temporary
// directory lets anyone plant one that maps the parser package to code of
// their own. The script needs no configuration.
std::vector<std::string> DenoArguments(const std::string& script) {
  return {"deno", "run", "--no-config", "--allow-env", "--allow-read", script};
}

base::Error ExecutionError(const base::Error& cause, std::string_view err) {
  return base::Error::Wrap("failed to execute eszip parsing", cause,
                            "\nStderr: " + std::string(err));
}

// One extraction under way: its script file and the Deno process. The
// process is declared last so that it is stopped before the script file
// goes.
struct Extraction {
  TempScript script;
  // The output checked while Deno was still ending, once it looked whole.
  std::optional<CompactForm> checked;
  bool check_tried = false;
  std::unique_ptr<base::Process> process;
};

// Writes the script and starts Deno on `bundle`.
base::Result<void> Begin(Extraction& extraction, base::Buffer bundle,
                          const sigset_t& child_mask) {
  TempScript& script = extraction.script;
  if (auto created = script.Create(); !created)
    return base::Fail(
        base::Error::Wrap("failed to create temporary script file", created.error()));
  if (auto written = script.Write(kExtractEszipScript); !written)
    return base::Fail(base::Error::Wrap("failed to write script content", written.error()));
  script.Close();
  auto process = base::Process::Start(DenoArguments(script.path()), std::move(bundle), child_mask);
  if (!process) return base::Fail(ExecutionError(process.error(), ""));
  extraction.process = std::move(*process);
  // Deno takes a while to end after its answer: the answer is checked then
  // rather than after. Once only, so a child that keeps writing costs one
  // more check at the end at most.
  extraction.process->WatchOutput([&extraction](std::string_view out) {
    if (extraction.check_tried || !out.ends_with("]\n")) return;
    extraction.check_tried = true;
    extraction.checked = CheckCompactForm(out);
  });
  return {};
}

// The files of a drained extraction.
base::Result<std::vector<DownloadedFile>> End(Extraction& extraction) {
  base::ProcessResult run = extraction.process->Finish();
  if (run.error) return base::Fail(ExecutionError(*run.error, run.err));
  auto output = std::make_shared<base::Buffer>(std::move(run.out));
  auto files = DecodeScriptOutput(output, extraction.checked);
  if (!files) {
    return base::Fail(base::Error::Wrap("failed to parse JSON output", files.error(),
                                          "\nOutput: " + std::string(output->view())));
  }
  return files;
}

}  // namespace

base::Result<std::vector<DownloadedFile>> DownloadClient::parseEszip(std::string_view bundle) {
  auto copy = base::Buffer::Of(bundle);
  if (!copy) return base::Fail(ExecutionError(copy.error(), ""));
  return extract(std::move(*copy));
}

base::Result<std::vector<DownloadedFile>> DownloadClient::extract(base::Buffer bundle) {
  DenoExtractor alone(1);
  alone.Start(0, std::move(bundle));
  return std::move(alone.WaitForOne().files);
}

base::Result<std::vector<DownloadedFile>> ParseESZIP(std::string_view bundle) {
  return DownloadClient{}.parseEszip(bundle);
}

std::size_t ExtractionSlots() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::clamp<std::size_t>(static_cast<std::size_t>(CPU_COUNT(&set)), 1, 8);
}

struct DenoExtractor::Running {
  std::size_t id;
  Extraction extraction;
};

DenoExtractor::DenoExtractor(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)) {}

DenoExtractor::~DenoExtractor() = default;

void DenoExtractor::Start(std::size_t id, base::Buffer bundle) {
  if (!guard_) guard_.emplace();
  auto running = std::make_unique<Running>();
  running->id = id;
  if (auto begun = Begin(running->extraction, std::move(bundle), guard_->original_mask()); !begun) {
    running.reset();
    ready_.push_back({id, base::Fail(begun.error())});
    if (running_.empty()) guard_.reset();
    return;
  }
  running_.push_back(std::move(running));
}

void DenoExtractor::Collect() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (!(*it)->extraction.process->drained()) {
      ++it;
      continue;
    }
    ready_.push_back({(*it)->id, End((*it)->extraction)});
    it = running_.erase(it);
  }
  if (running_.empty()) guard_.reset();
}

void DenoExtractor::Interrupted() {
  std::vector<ExtractionResult> stopped;
  for (auto& running : running_) {
    stopped.push_back(
        {running->id, base::Fail(ExecutionError(base::Error("interrupted"),
                                                 running->extraction.process->err()))});
  }
  running_.clear();
  // Normally the end of this process: the signal is delivered here.
  guard_.reset();
  for (auto& result : stopped) ready_.push_back(std::move(result));
}

std::vector<base::Process*> DenoExtractor::Processes() const {
  std::vector<base::Process*> processes;
  for (const auto& running : running_) processes.push_back(running->extraction.process.get());
  return processes;
}

ExtractionResult DenoExtractor::WaitForOne() {
  while (ready_.empty()) {
    if (!base::ServePipes(Processes(), *guard_, true)) {
      Interrupted();
      break;
    }
    Collect();
  }
  ExtractionResult result = std::move(ready_.front());
  ready_.pop_front();
  return result;
}

void DenoExtractor::Serve() {
  if (running_.empty()) return;
  if (!base::ServePipes(Processes(), *guard_, false)) Interrupted();
}

}  // namespace orvex::client
