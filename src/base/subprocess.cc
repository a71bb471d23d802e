/*
 * Runs child programs with all three standard streams on pipes whose parent ends are non-blocking,
 * and serves them all from one poll loop. Process::Start resolves and spawns the program; its
 * input buffer is filled and closed. ServePipes feeds stdin and drains stdout and stderr into
 * buffers, and Finish reaps the child and returns a ProcessResult. InterruptGuard blocks SIGPIPE,
 * plus SIGINT and SIGTERM where their action is the default, and reports those two through a
 * signalfd, so an interrupt ends the poll loop instead of the process.
 */
#include "base/subprocess.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/system_error.h"
#include "base/unique_fd.h"

extern char** environ;

namespace orvex::base {
namespace {

constexpr size_t kChunk = 1024 * 1024;
constexpr int kPipeSize = 1 << 20;

// The child's end and the parent's end of one pipe.
struct Pipe {
  UniqueFd child;
  UniqueFd parent;
};

// child_reads is true for stdin, giving the child the read end, and false for stdout and stderr.
// Both ends are close-on-exec; the spawn's dup2 onto descriptors 0 to 2 gives the child copies
// without that flag.
Result<Pipe> MakePipe(bool child_reads) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe: " + ErrnoText(errno));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  Pipe pipe{child_reads ? std::move(read_end) : std::move(write_end),
            child_reads ? std::move(write_end) : std::move(read_end)};
  // Bundles and their extracted sources run to megabytes: a larger pipe
  // means fewer wake-ups on both sides. Best effort; the default works too.
  ::fcntl(pipe.parent.get(), F_SETPIPE_SZ, kPipeSize);
  int flags = ::fcntl(pipe.parent.get(), F_GETFL);
  ::fcntl(pipe.parent.get(), F_SETFL, flags | O_NONBLOCK);
  return pipe;
}

std::string SignalText(int status) {
  int sig = WTERMSIG(status);
  const char* description = ::strsignal(sig);
  std::string name = description != nullptr ? description : "signal " + std::to_string(sig);
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  std::string text = "signal: " + name;
  if (WCOREDUMP(status)) text += " (core dumped)";
  return text;
}

std::optional<Error> StatusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return Error(SignalText(status));
  return Error("exit status unknown");
}

// Reads what `fd` has to offer straight into `sink`; closes `fd` at end of
// stream. False when no memory is left for it.
bool Drain(UniqueFd& fd, Buffer& sink) {
  while (true) {
    // Each read lands straight in up to kChunk bytes of free room in the sink, and only the count
    // actually read is committed.
    char* room = sink.Room(kChunk);
    if (room == nullptr) {
      fd.Reset();
      return false;
    }
    ssize_t n = ::read(fd.get(), room, kChunk);
    if (n > 0) {
      sink.Commit(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    fd.Reset();  // end of stream, or an error that ends it just the same
    return true;
  }
}

}  // namespace

InterruptGuard::InterruptGuard() {
  sigset_t blocked;
  sigset_t watched;
  sigemptyset(&blocked);
  sigemptyset(&watched);
  // SIGPIPE is blocked in every case, so writing to a child that closed its input gives EPIPE from
  // write, which Feed handles, instead of a signal.
  sigaddset(&blocked, SIGPIPE);
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction action {};
    // An ignored or handled signal keeps doing what it did.
    if (::sigaction(sig, nullptr, &action) == 0 && !(action.sa_flags & SA_SIGINFO) &&
        action.sa_handler == SIG_DFL) {
      sigaddset(&blocked, sig);
      sigaddset(&watched, sig);
    }
  }
  ::pthread_sigmask(SIG_BLOCK, &blocked, &original_mask_);
  // Blocked signals stay pending instead of acting, and the signalfd makes them readable for
  // ServePipes to poll; no signalfd is made when nothing is watched.
  if (!sigisemptyset(&watched)) fd_ = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
}

InterruptGuard::~InterruptGuard() {
  if (fd_ >= 0) ::close(fd_);
  // When SIGPIPE was unblocked before, one raised in the meantime is taken off with a zero-timeout
  // sigtimedwait, so restoring the mask does not deliver it.
  if (!sigismember(&original_mask_, SIGPIPE)) {
    sigset_t pending;
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    const struct timespec no_wait {};
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE))
      ::sigtimedwait(&pipe_only, nullptr, &no_wait);
  }
  // A pending SIGINT or SIGTERM is delivered here and ends the process.
  ::pthread_sigmask(SIG_SETMASK, &original_mask_, nullptr);
}

Result<std::string> LookPath(const std::string& name) {
  auto executable = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0 &&
           ::access(path.c_str(), X_OK) == 0;
  };
  const std::string quoted = fmt::format("exec: \"{}\": ", name);
  if (name.find('/') != std::string::npos) {
    if (executable(name)) return name;
    // errno from the failed stat or access names the cause; EACCES stands in when errno is 0.
    return Fail(quoted + ErrnoText(errno == 0 ? EACCES : errno));
  }
  const char* env_path = std::getenv("PATH");
  const std::string_view list = env_path != nullptr ? env_path : "";
  // Every entry, the one after a trailing ":" included; an empty list has none.
  for (size_t start = 0; !list.empty() && start <= list.size();) {
    size_t colon = std::min(list.find(':', start), list.size());
    std::string_view dir = list.substr(start, colon - start);
    start = colon + 1;
    if (dir.empty()) dir = ".";
    const bool relative = dir[0] != '/';
    const std::string candidate = fmt::format("{}/{}", dir, name);
    if (!executable(candidate)) continue;
    if (relative) return Fail(quoted + "cannot run executable found relative to current directory");
    return candidate;
  }
  return Fail(quoted + "executable file not found in $PATH");
}

Process::~Process() { Kill(); }

void Process::Kill() {
  // A pid of 0 or less means no child is left to stop, so a second Kill, such as the one from the
  // destructor, does nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

Result<std::unique_ptr<Process>> Process::Start(const std::vector<std::string>& argv,
                                                const sigset_t& child_mask) {
  auto path = LookPath(argv.at(0));
  if (!path) return Fail(path.error());
  auto in = MakePipe(true);
  auto out = MakePipe(false);
  auto err = MakePipe(false);
  for (auto* pipe : {&in, &out, &err}) {
    if (!*pipe) return Fail(pipe->error());
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in->child.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out->child.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err->child.get(), STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child gets child_mask instead of the mask blocked here; RunProcess passes the guard's
  // original mask, so the child does not start with the signals the guard blocked.
  posix_spawnattr_setsigmask(&attr, &child_mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int spawn_error = ::posix_spawn(&pid, path->c_str(), &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) return Fail("fork/exec " + *path + ": " + ErrnoText(spawn_error));

  std::unique_ptr<Process> process(new Process);
  process->pid_ = pid;
  process->in_ = std::move(in->parent);
  process->out_ = std::move(out->parent);
  process->err_ = std::move(err->parent);
  return process;
}

void Process::Feed() {
  // Writes at most kChunk bytes at a time from fed_ onward; fed_ keeps how much the pipe has taken
  // across calls.
  while (fed_ < input_.size()) {
    ssize_t n =
        ::write(in_.get(), input_.view().data() + fed_, std::min(kChunk, input_.size() - fed_));
    if (n > 0) {
      fed_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    // EPIPE and the like: the child is done with its input.
    in_.Reset();
    return;
  }
  // Stdin is closed only once every byte is in the pipe and the input was marked complete, so the
  // child then sees end of input.
  if (!input_closed_) return;
  in_.Reset();
  // Everything was copied into the pipe, so the input's memory is free.
  if (result_.out.empty()) {
    // The emptied input buffer is reused for stdout, but only while no output has arrived.
    input_.Truncate(0);
    result_.out = std::move(input_);
  }
}

ProcessResult Process::Finish() {
  // Stdin is closed before waiting, so a child still reading it sees end of input instead of
  // blocking the wait.
  in_.Reset();
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // An error recorded earlier, such as a poll failure or out of memory, wins over the exit
    // status.
    if (!result_.error) result_.error = StatusError(status);
  }
  result_.err.assign(err_text_.view());
  result_.out.ShrinkToFit();
  return std::move(result_);
}

bool ServePipes(std::span<Process* const> processes, const InterruptGuard& guard, bool block) {
  std::vector<pollfd> fds;
  fds.reserve(3 * processes.size() + 1);
  for (;;) {
    fds.clear();
    // The signalfd sits at index 0 and each process takes the next three slots, for stdin, stdout
    // and stderr, as the revents indexing below relies on. poll ignores a slot whose descriptor is
    // negative.
    fds.push_back({guard.fd(), POLLIN, 0});
    bool any_drained = false;
    for (Process* p : processes) {
      // An input that is complete ends now; one still being filled is
      // watched only while it has bytes to go.
      if (p->in_.valid() && p->input_closed_ && p->fed_ == p->input_.size()) p->Feed();
      any_drained = any_drained || p->drained();
      const bool to_feed = p->in_.valid() && p->fed_ < p->input_.size();
      fds.push_back({to_feed ? p->in_.get() : -1, POLLOUT, 0});
      fds.push_back({p->out_.get(), POLLIN, 0});
      fds.push_back({p->err_.get(), POLLIN, 0});
    }
    // In blocking mode serving ends as soon as any process reports drained(), checked before
    // polling so no further wait happens.
    if (block && any_drained) return true;
    if (::poll(fds.data(), fds.size(), block ? -1 : 0) < 0) {
      if (errno == EINTR) continue;
      // Nothing can be served any more: every child ends with this error.
      const Error failure("poll: " + ErrnoText(errno));
      for (Process* p : processes) {
        p->Kill();
        p->in_.Reset();
        p->out_.Reset();
        p->err_.Reset();
        p->result_.error = failure;
      }
      return true;
    }
    // Leave the interrupt pending for the guard.
    if (fds[0].revents != 0) return false;
    for (size_t i = 0; i < processes.size(); ++i) {
      Process* p = processes[i];
      if (fds[3 * i + 1].revents != 0) p->Feed();
      bool drained = true;
      // Any event, hang-up and error included, leads to a Drain, which reads what is there and
      // closes the stream at its end.
      if (fds[3 * i + 2].revents != 0) drained = Drain(p->out_, p->result_.out) && drained;
      if (fds[3 * i + 3].revents != 0) drained = Drain(p->err_, p->err_text_) && drained;
      // A sink that cannot grow kills the child and records "out of memory" as its error.
      if (!drained) {
        p->Kill();
        p->result_.error = Error("out of memory");
      }
    }
    if (!block) return true;
  }
}

ProcessResult RunProcess(const std::vector<std::string>& argv, std::string_view input,
                         const InterruptGuard& guard) {
  auto process = Process::Start(argv, guard.original_mask());
  if (!process) return ProcessResult{{}, {}, process.error(), false};
  if (!(*process)->input().Append(input))
    return ProcessResult{{}, {}, Error("out of memory"), false};
  (*process)->CloseInput();
  Process* const one[] = {process->get()};
  if (!ServePipes(one, guard, true)) {
    // Dropping the process stops the child.
    return ProcessResult{{}, std::string((*process)->err()), Error("interrupted"), true};
  }
  return (*process)->Finish();
}

}  // namespace orvex::base
