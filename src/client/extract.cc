// Extraction of a bundle: the embedded script is written to a private
// temporary file and run under Deno with the bundle on standard input.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// Deno keeps a transpiled copy of every script path it runs, and rows in its
// code-cache databases, for good. A fresh name per run would grow the
// user's Deno cache with every extraction; so the name comes from a small
// pool fixed for this user and this script text, and Deno finds its entry
// again (and overwrites it) the next time. The pool's digits are not
// secret and need not be: what keeps other users out is that the file is
// created exclusively (a name someone else holds, or a link planted there,
// is skipped) with mode 0600 in a sticky temporary directory. Only when
// every pooled name is in use (more extractions at once than the pool
// holds) does the name become random.
constexpr int kPooledNames = 16;

// FNV-1a over the user id, the script and the slot, then a 64-bit
// finaliser so that nearby slots give unrelated numbers. The user id and
// the script are the same for every slot and every extraction: they are
// hashed once.
uint64_t PooledNumber(int slot) {
  auto mix = [](uint64_t hash, std::string_view bytes) {
    for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ULL;
    return hash;
  };
  static const uint64_t kUserAndScript =
      mix(mix(0xcbf29ce484222325ULL, std::to_string(::getuid()) + "\n"), kExtractEszipScript);
  uint64_t hash = mix(kUserAndScript, "\n" + std::to_string(slot));
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  hash ^= hash >> 33;
  return hash;
}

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

  // Tries the pooled names in order, then random ones.
  base::Result<void> Create() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    if (dir.back() != '/') dir += '/';
    std::string candidate;
    for (int attempt = 0; attempt < kPooledNames + 10000; ++attempt) {
      const uint64_t number = attempt < kPooledNames ? PooledNumber(attempt) : base::RandomNumber();
      candidate = dir + "parse-eszip-" + std::to_string(number) + ".ts";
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
  std::optional<base::Error> failed;  // why it could not start
  base::Buffer unused;                // takes the bundle of one that could not start
  bool closed = false;                // the whole bundle is in
  std::unique_ptr<base::Process> process;

  base::Buffer& input() { return process ? process->input() : unused; }
  bool ended() const { return closed && (failed || process->drained()); }
};

// Writes the script and starts Deno, whose input is still to come.
base::Result<void> Begin(Extraction& extraction, const sigset_t& child_mask) {
  TempScript& script = extraction.script;
  if (auto created = script.Create(); !created)
    return base::Fail(base::Error::Wrap("failed to create temporary script file", created.error()));
  if (auto written = script.Write(kExtractEszipScript); !written)
    return base::Fail(base::Error::Wrap("failed to write script content", written.error()));
  script.Close();
  auto process = base::Process::Start(DenoArguments(script.path()), child_mask);
  if (!process) return base::Fail(ExecutionError(process.error(), ""));
  extraction.process = std::move(*process);
  return {};
}

// The files of an ended extraction.
base::Result<std::vector<DownloadedFile>> End(Extraction& extraction) {
  if (extraction.failed) return base::Fail(*extraction.failed);
  base::ProcessResult run = extraction.process->Finish();
  if (run.error) return base::Fail(ExecutionError(*run.error, run.err));
  auto output = std::make_shared<base::Buffer>(std::move(run.out));
  auto files = DecodeScriptOutput(output);
  if (!files) {
    return base::Fail(base::Error::Wrap("failed to parse JSON output", files.error(),
                                        "\nOutput: " + std::string(output->view())));
  }
  return files;
}

}  // namespace

std::vector<std::string> PooledScriptNames() {
  std::vector<std::string> names;
  for (int slot = 0; slot < kPooledNames; ++slot)
    names.push_back("parse-eszip-" + std::to_string(PooledNumber(slot)) + ".ts");
  return names;
}

base::Result<std::vector<DownloadedFile>> DownloadClient::parseEszip(std::string_view bundle) {
  auto copy = base::Buffer::Of(bundle);
  if (!copy) return base::Fail(ExecutionError(copy.error(), ""));
  return extract(std::move(*copy));
}

base::Result<std::vector<DownloadedFile>> DownloadClient::extract(base::Buffer bundle) {
  DenoExtractor alone(1);
  alone.Start(0) = std::move(bundle);
  alone.Close(0);
  return std::move(alone.WaitForOne().files);
}

base::Result<std::vector<DownloadedFile>> ParseESZIP(std::string_view bundle) {
  return DownloadClient{}.parseEszip(bundle);
}

bool Extractor::Receive(std::size_t id, const std::function<bool(const BodySink&)>& fetch) {
  bool started = false;
  const BodySink sink = [&]() -> base::Buffer& {
    started = true;
    return Start(id);
  };
  if (fetch(sink)) {
    Close(id);
    return true;
  }
  if (started) Abort(id);
  return false;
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

base::Buffer& DenoExtractor::Start(std::size_t id) {
  if (!guard_) guard_.emplace();
  auto running = std::make_unique<Running>();
  running->id = id;
  if (auto begun = Begin(running->extraction, guard_->original_mask()); !begun)
    running->extraction.failed = begun.error();
  running_.push_back(std::move(running));
  return running_.back()->extraction.input();
}

DenoExtractor::Running* DenoExtractor::Find(std::size_t id) {
  for (auto& running : running_)
    if (running->id == id) return running.get();
  return nullptr;
}

void DenoExtractor::Close(std::size_t id) {
  Running* running = Find(id);
  if (running == nullptr) return;
  running->extraction.closed = true;
  if (running->extraction.process) running->extraction.process->CloseInput();
}

void DenoExtractor::Abort(std::size_t id) {
  // Dropping it kills and reaps its process and removes its script.
  std::erase_if(running_, [id](const auto& running) { return running->id == id; });
  if (running_.empty()) guard_.reset();
}

void DenoExtractor::Collect() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (!(*it)->extraction.ended()) {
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
    const base::Process* process = running->extraction.process.get();
    stopped.push_back({running->id, base::Fail(ExecutionError(base::Error("interrupted"),
                                                              process ? process->err() : ""))});
  }
  running_.clear();
  // Normally the end of this process: the signal is delivered here.
  guard_.reset();
  for (auto& result : stopped) ready_.push_back(std::move(result));
}

std::vector<base::Process*> DenoExtractor::Processes() const {
  std::vector<base::Process*> processes;
  for (const auto& running : running_)
    if (running->extraction.process) processes.push_back(running->extraction.process.get());
  return processes;
}

ExtractionResult DenoExtractor::WaitForOne() {
  Collect();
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
  if (!guard_) return;
  if (!base::ServePipes(Processes(), *guard_, false)) Interrupted();
}

}  // namespace orvex::client
