// Runs a program found through PATH, without a shell, with its standard
// input fed from memory and its standard output and error captured whole.
#pragma once

#include <signal.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace orvex::utils {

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
  std::string out;  // everything the child wrote to standard output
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

// Runs argv[0] with `argv` and the inherited environment, feeds `input` to
// its standard input and then closes it, and drains its standard output and
// error at the same time, so no pipe fills up whatever the sizes. Returns
// once the child has exited and both outputs have ended. A child that exits
// before reading all of its input is not an error in itself.
ProcessResult RunProcess(const std::vector<std::string>& argv, std::string_view input,
                         const InterruptGuard& guard);

}  // namespace orvex::utils
