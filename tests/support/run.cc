/*
 * Runs a program as a child process for tests: Run builds its environment and argument list, wires
 * stdin, stdout and stderr to pipes, polls all three until the input is written and both outputs
 * end, then reaps the child. RunOrvex points Run at the orvex binary with two ZARBEL variables
 * scrubbed unless the test sets them. TempDir owns a fresh directory under the system temp path,
 * removed with its contents on destruction.
 */
#include "support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace orvex::testing {
namespace {

std::map<std::string, std::string> CurrentEnvironment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    // Splits at the first '=' so values containing '=' survive; entries without one are dropped.
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

}  // namespace

std::string OrvexBinary() {
  if (const char* override_path = std::getenv("ORVEX_TEST_BINARY"); override_path && *override_path)
    return override_path;
#ifdef ORVEX_BINARY
  return ORVEX_BINARY;
#else
  return "orvex";
#endif
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  std::map<std::string, std::string> env;
  if (options.clean_env) {
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  } else {
    env = CurrentEnvironment();
  }
  // Unset names go first and explicit values last, so a name in both options.env and unset_env
  // ends up set.
  for (const auto& name : options.unset_env) env.erase(name);
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // Prefix entries come first, so with a prefix it is prefix[0] that is launched and the program
  // becomes one of its arguments.
  std::vector<std::string> argv_strings = options.prefix;
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends so each read sees end-of-file once the child closes its
  // own.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + program);
  }

  RunResult result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  // Empty input closes stdin at once, so a child reading it sees end-of-file instead of waiting.
  if (options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // Non-blocking writes let the loop keep draining stdout and stderr while the child is not
    // reading; a blocked write against full output pipes would stall both processes.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&result.out, &result.err};
  while (fds[0] >= 0 || fds[1] >= 0 || in_fd >= 0) {
    pollfd p[3];
    int n = 0;
    int which[3];
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) { p[n] = {fds[i], POLLIN, 0}; which[n++] = i; }
    if (in_fd >= 0) { p[n] = {in_fd, POLLOUT, 0}; which[n++] = 2; }
    if (poll(p, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < n; ++k) {
      // Any event, hang-up included, leads to a read; a read of 0 or an error other than EINTR
      // closes that stream.
      if (p[k].revents == 0) continue;
      if (which[k] == 2) {
        ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == options.input.size()) { close(in_fd); in_fd = -1; }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[which[k]], buf, sizeof buf);
      if (r > 0) {
        sinks[which[k]]->append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        close(fds[which[k]]);
        fds[which[k]] = -1;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult RunOrvex(const std::vector<std::string>& args, RunOptions options) {
  // Removed unless the test sets them, so the caller's own values never reach the binary.
  for (const char* name : {"ZARBEL_API_KEY", "ZARBEL_API_URL"})
    if (!options.env.count(name)) options.unset_env.push_back(name);
  return Run(OrvexBinary(), args, options);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvex-test-XXXXXX").string();
  // mkdtemp replaces the six X in place, so pattern ends up holding the created path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& relative, const std::string& content) const {
  std::filesystem::path p = std::filesystem::path(path_) / relative;
  // Missing parent directories are created, so relative may name a nested path.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string TempDir::Read(const std::string& relative) const {
  std::ifstream in(std::filesystem::path(path_) / relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace orvex::testing
