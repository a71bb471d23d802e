// Runs a program found through PATH, without a shell, with its standard
// input fed from memory and its standard output and error captured whole.
#pragma once

#include <signal.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/buffer.h"
#include "base/error.h"
#include "base/unique_fd.h"

namespace orvex::base {

// For its lifetime, holds back SIGINT and SIGTERM (those whose action is
// still the default) and SIGPIPE. An interrupt that arrives meanwhile stays
// pending and is reported through fd(); it takes its normal effect when the
// guard ends, after the objects made later in the same scope have cleaned
// up. A SIGPIPE raised by writing to a child that stopped reading is
// discarded. Signals are masked for the calling thread only, which is the
// whole process while a child runs: orvex runs nothing else meanwhile.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // Becomes readable once an interrupt is pending; -1 when none is watched.
  int fd() const { return fd_; }
  // The signal mask in force before the guard, for child processes.
  const sigset_t& original_mask() const { return original_mask_; }

 private:
  sigset_t original_mask_;
  int fd_ = -1;
};

struct ProcessResult {
  Buffer out;       // everything the child wrote to standard output
  std::string err;  // everything it wrote to standard error
  // Why the run failed, worded like Go's os/exec:
  //   exec: "deno": executable file not found in $PATH
  //   fork/exec /usr/bin/deno: permission denied
  //   exit status 1
  //   signal: killed
  std::optional<Error> error;
  // Set when an interrupt arrived; the child has then been killed and reaped.
  bool interrupted = false;
};

// The path at which `name` would be run, looked up like Go's exec.LookPath:
// a name with a "/" is taken as it is, otherwise each PATH entry is tried
// (an empty entry meaning the working directory) for an executable regular
// file. One found through a relative entry is refused.
Result<std::string> LookPath(const std::string& name);

// A started child whose standard input is fed from memory and whose
// standard output and error are captured whole. Its pipes are served by
// ServePipes, so that one loop can serve several children at once. A child
// still running when its Process is dropped is killed and reaped, so that
// no early return leaves a process behind.
class Process {
 public:
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts argv[0], looked up like LookPath, with `argv`, the inherited
  // environment and the signal mask `child_mask`. Its standard input is
  // what the caller puts into input(), fed as the pipe takes it, and ends
  // after CloseInput.
  static Result<std::unique_ptr<Process>> Start(const std::vector<std::string>& argv,
                                                const sigset_t& child_mask);

  // Bytes appended here go to the child. Once the input is closed and
  // written to the pipe, and if no output has come yet, its memory takes
  // the output: a child that reads everything before it answers (a bundle
  // in, its files out) costs no fresh memory for its answer.
  Buffer& input() { return input_; }
  // No more input: the child's standard input ends once what is in input()
  // has been written to it.
  void CloseInput() { input_closed_ = true; }

  // True once the input is closed and fed (or refused) and both outputs
  // have ended.
  bool drained() const { return input_closed_ && !in_.valid() && !out_.valid() && !err_.valid(); }
  // What the child wrote to standard error so far.
  std::string_view err() const { return err_text_.view(); }

  // Waits for the exit of a drained child; what it wrote and how it ended.
  ProcessResult Finish();

 private:
  friend bool ServePipes(std::span<Process* const> processes, const InterruptGuard& guard,
                         bool block);
  Process() = default;
  void Kill();
  // Feeds the input as far as the pipe takes it; ends it when complete.
  void Feed();

  pid_t pid_ = -1;
  Buffer input_;
  size_t fed_ = 0;
  bool input_closed_ = false;
  Buffer err_text_;
  UniqueFd in_;
  UniqueFd out_;
  UniqueFd err_;
  ProcessResult result_;
};

// Feeds the children's inputs and drains their outputs as far as the pipes
// allow. With `block` it returns once at least one of them is drained (at
// once if one already is); otherwise it serves what is ready and returns.
// Returns false, leaving the interrupt pending, when one is pending on
// `guard`.
bool ServePipes(std::span<Process* const> processes, const InterruptGuard& guard, bool block);

// Runs argv[0] with `argv` and the inherited environment, feeds `input` to
// its standard input and then closes it, and drains its standard output and
// error at the same time, so no pipe fills up whatever the sizes. Returns
// once the child has exited and both outputs have ended. A child that exits
// before reading all of its input is not an error in itself.
ProcessResult RunProcess(const std::vector<std::string>& argv, std::string_view input,
                         const InterruptGuard& guard);

}  // namespace orvex::base
