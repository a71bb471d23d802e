// Several bundle extractions at once, each by its own Deno process, for the
// bulk commands: a bundle is handed over as soon as it is fetched and its
// files come back when its process ends, while the caller fetches the next.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/buffer.h"
#include "base/error.h"
#include "base/subprocess.h"
#include "client/download.h"

namespace orvex::client {

// The outcome of one extraction, under the id it was started with. The
// errors are those of ParseESZIP.
struct ExtractionResult {
  std::size_t id = 0;
  base::Result<std::vector<DownloadedFile>> files;
};

// Extractions under way, as the transfer flow sees them; tests stand in
// their own. An extraction starts before its bundle is in: the bundle is
// written into the buffer that Start returns while it arrives, and the
// extraction reads it from there as it comes.
class Extractor {
 public:
  virtual ~Extractor() = default;
  // How many may run at once.
  virtual std::size_t capacity() const = 0;
  // Started and not yet handed back by WaitForOne or dropped by Abort.
  virtual std::size_t pending() const = 0;
  // Starts an extraction; its bundle goes into the buffer returned, which
  // stays valid until Close or Abort. One that cannot start takes the
  // bundle all the same and is handed back, after Close, by WaitForOne
  // with its error.
  virtual base::Buffer& Start(std::size_t id) = 0;
  // The whole bundle is in.
  virtual void Close(std::size_t id) = 0;
  // The bundle will not come whole: the extraction is stopped and dropped,
  // and nothing of it is handed back.
  virtual void Abort(std::size_t id) = 0;
  // Waits until one of the pending extractions has ended and hands it back.
  // Only to be called while pending() > 0 and every one is closed.
  virtual ExtractionResult WaitForOne() = 0;
  // Lets the running ones go on without waiting: for a caller that waits on
  // something else meanwhile (a fetch).
  virtual void Serve() = 0;

  // Runs `fetch`, which writes a bundle into the sink it is given:
  // extraction `id` starts when the sink is first asked for its buffer. When
  // `fetch` returns true the bundle is whole and the extraction is closed;
  // when it returns false, one that had started is aborted. Returns what
  // `fetch` returned.
  bool Receive(std::size_t id, const std::function<bool(const BodySink&)>& fetch);
};

// How many extractions run at once: the processors this process may run
// on, at most 8.
std::size_t ExtractionSlots();

// The names that extraction scripts take in the temporary directory, in
// the order they are tried, before falling back to random ones.
std::vector<std::string> PooledScriptNames();

// The real extractions: one Deno process each, all served by one poll loop
// on the calling thread. While any runs, SIGINT and SIGTERM are held back;
// one that arrives stops every process and removes every script file before
// it takes its normal effect.
class DenoExtractor final : public Extractor {
 public:
  explicit DenoExtractor(std::size_t capacity);
  ~DenoExtractor() override;

  std::size_t capacity() const override { return capacity_; }
  std::size_t pending() const override { return running_.size() + ready_.size(); }
  base::Buffer& Start(std::size_t id) override;
  void Close(std::size_t id) override;
  void Abort(std::size_t id) override;
  ExtractionResult WaitForOne() override;
  void Serve() override;

 private:
  struct Running;
  Running* Find(std::size_t id);
  std::vector<base::Process*> Processes() const;
  // Collects every drained process into ready_.
  void Collect();
  // After an interrupt: stops everything, then lets the signal take effect.
  void Interrupted();

  std::size_t capacity_;
  // Declared first so that it ends last, after every process and script.
  std::optional<base::InterruptGuard> guard_;
  std::vector<std::unique_ptr<Running>> running_;
  std::deque<ExtractionResult> ready_;
};

}  // namespace orvex::client
