/*
 * Starts the local instance binary with --port 0 and reads its stdout through a pipe until the
 * startup lines give the URL and, when no key was passed, the generated key. Construction throws
 * and stops the child if those lines do not arrive in time. Stop() signals, reaps the child and
 * caches its status, so the destructor and later calls just return that status.
 */
#include "support/local_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace orvex::testing {
namespace {

std::string LocalInstanceBinary() {
  // The environment variable wins over the compiled-in path; an empty value is ignored.
  if (const char* path = std::getenv("ORVEX_LOCAL_INSTANCE_BINARY"); path && *path) return path;
#ifdef ORVEX_LOCAL_INSTANCE
  return ORVEX_LOCAL_INSTANCE;
#else
  return "orvex-local-instance";
#endif
}

// Reads from `fd` until a line feed; gives up after `timeout`.
std::string ReadLine(int fd, std::chrono::milliseconds timeout) {
  // One deadline covers the whole line, so a slow trickle of bytes still times out, and a partial
  // line is returned as it stands.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  while (line.empty() || line.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char c;
    // One byte at a time, so nothing of the next line is consumed here and lost to the next
    // ReadLine call.
    ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    line.push_back(c);
  }
  return line;
}

}  // namespace

LocalInstanceProcess::LocalInstanceProcess(LocalInstanceOptions options)
    : options_(std::move(options)) {
  std::vector<std::string> args = {LocalInstanceBinary(), "--port", "0"};
  if (!options_.key.empty()) args.insert(args.end(), {"--key", options_.key});
  if (!options_.token.empty()) args.insert(args.end(), {"--token", options_.token});
  if (!options_.data_dir.empty()) args.insert(args.end(), {"--data", options_.data_dir});
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The request log would only clutter the test output.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's copy of the write end lets a read see end-of-file once the child exits.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + args[0]);
  }
  first_line_ = ReadLine(out[0], std::chrono::seconds(20));
  const std::string prefix = "Listening on ";
  // starts_with is checked first, so back() is never reached on an empty line from a timeout or
  // early exit.
  bool started = first_line_.starts_with(prefix) && first_line_.back() == '\n';
  if (started && options_.key.empty()) {
    // The instance made up a key and prints it on the next line.
    std::string line = ReadLine(out[0], std::chrono::seconds(5));
    const std::string key_prefix = "API key: ";
    started = line.starts_with(key_prefix) && line.back() == '\n';
    // Strips the prefix and the newline: "API key: abc\n" is 13 bytes, so substr(9, 3) gives
    // "abc".
    if (started) options_.key = line.substr(key_prefix.size(), line.size() - key_prefix.size() - 1);
  }
  close(out[0]);
  if (!started) {
    Stop();
    throw std::runtime_error("local instance did not start: " + first_line_);
  }
  url_ = first_line_.substr(prefix.size(), first_line_.size() - prefix.size() - 1);
}

LocalInstanceProcess::~LocalInstanceProcess() { Stop(); }

int LocalInstanceProcess::Stop(int signal) {
  if (pid_ < 0) return status_;
  kill(pid_, signal);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // A normal exit gives its code; death by SIGTERM gives 128 + 15 = 143.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

}  // namespace orvex::testing
