// The benchmarks' measuring tool. Three ways to call it:
//
//   measure OUT PROGRAM ARGS...
//       runs PROGRAM and appends one record of it to the file OUT; exits
//       with its status.
//   deno ARGS...   (a link named "deno" put first on the PATH)
//       runs $REAL_DENO with ARGS and appends one record to $DENO_TIMES.
//   measure --interleave RUNS CMD1... -- CMD2... [-- ...]
//       runs the commands in turn, RUNS rounds, with standard input and
//       output on /dev/null, and prints per command the medians of wall
//       time (ms), CPU time (ms) and minor page faults.
//
// A record is one line "start_ns end_ns cpu_us minflt maxrss_kb": start and
// end on the system-wide monotonic clock (so that records of processes
// running side by side show their overlap), the CPU time (user + system)
// and the minor page faults of the process and every descendant it waited
// for, and the peak resident memory of the largest of them. The shim's
// record counts the shim itself too, so that the caller's usage less the
// shim's is the caller's own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

long long NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

long long CpuUs(const rusage& usage) {
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec +
         usage.ru_stime.tv_usec;
}

// Runs `args` (argv style, null-terminated) and waits; -1 when it could
// not be started.
int RunChild(char** args, rusage* usage, int stdio_fd = -1) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (stdio_fd >= 0) {
      dup2(stdio_fd, 0);
      dup2(stdio_fd, 1);
      dup2(stdio_fd, 2);
    }
    execv(args[0], args);
    _exit(127);
  }
  int status = 0;
  while (wait4(pid, &status, 0, usage) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

void Append(const char* path, long long start, long long end, long long cpu_us, long minflt,
            long maxrss_kb) {
  char line[160];
  int n = std::snprintf(line, sizeof line, "%lld %lld %lld %ld %ld\n", start, end, cpu_us, minflt,
                        maxrss_kb);
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  // One write() with O_APPEND: records of processes running side by side
  // never interleave.
  if (fd < 0 || write(fd, line, n) != n) std::perror(path);
  if (fd >= 0) close(fd);
}

std::string Resolve(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

int Shim(char** argv) {
  const char* real = std::getenv("REAL_DENO");
  const char* out = std::getenv("DENO_TIMES");
  if (real == nullptr || out == nullptr) {
    std::fputs("deno shim: REAL_DENO and DENO_TIMES must be set\n", stderr);
    return 127;
  }
  // The shim never runs itself: that would start an endless chain.
  char* resolved = realpath(real, nullptr);
  char* self = realpath("/proc/self/exe", nullptr);
  bool loops = resolved == nullptr || self == nullptr || std::string(resolved) == self;
  std::free(resolved);
  std::free(self);
  if (loops) return 127;
  std::string program = real;
  argv[0] = program.data();
  rusage child{};
  long long start = NowNs();
  int status = RunChild(argv, &child);
  long long end = NowNs();
  rusage own{};
  rusage children{};
  getrusage(RUSAGE_SELF, &own);
  getrusage(RUSAGE_CHILDREN, &children);
  Append(out, start, end, CpuUs(own) + CpuUs(children), own.ru_minflt + children.ru_minflt,
         std::max(own.ru_maxrss, children.ru_maxrss));
  return status;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int Interleave(int argc, char** argv) {
  int runs = std::atoi(argv[2]);
  std::vector<std::vector<char*>> commands(1);
  for (int i = 3; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      commands.emplace_back();
    } else {
      commands.back().push_back(argv[i]);
    }
  }
  std::vector<std::string> programs;
  for (auto& command : commands) {
    if (command.empty()) return 2;
    programs.push_back(Resolve(command[0]));
  }
  for (size_t i = 0; i < commands.size(); ++i) {
    commands[i][0] = programs[i].data();
    commands[i].push_back(nullptr);
  }
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  std::vector<std::vector<double>> wall(commands.size()), cpu(commands.size()),
      faults(commands.size());
  for (int round = 0; round < runs; ++round) {
    for (size_t i = 0; i < commands.size(); ++i) {
      rusage usage{};
      long long start = NowNs();
      int status = RunChild(commands[i].data(), &usage, devnull);
      long long end = NowNs();
      if (status != 0) {
        std::fprintf(stderr, "measure: %s ended with status %d\n", commands[i][0], status);
        return 1;
      }
      wall[i].push_back((end - start) / 1e6);
      cpu[i].push_back(CpuUs(usage) / 1e3);
      faults[i].push_back(usage.ru_minflt);
    }
  }
  for (size_t i = 0; i < commands.size(); ++i)
    std::printf("%.4f %.4f %.0f\n", Median(wall[i]), Median(cpu[i]), Median(faults[i]));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = argv[0];
  if (name == "deno" || name.ends_with("/deno")) return Shim(argv);
  if (argc >= 4 && std::string(argv[1]) == "--interleave") return Interleave(argc, argv);
  if (argc < 3) {
    std::fputs("usage: measure OUT PROGRAM ARGS... | measure --interleave RUNS CMD -- CMD...\n",
               stderr);
    return 2;
  }
  std::string program = Resolve(argv[2]);
  argv[2] = program.data();
  rusage usage{};
  long long start = NowNs();
  int status = RunChild(argv + 2, &usage);
  long long end = NowNs();
  if (status < 0) {
    std::perror("measure: fork");
    return 127;
  }
  Append(argv[1], start, end, CpuUs(usage), usage.ru_minflt, usage.ru_maxrss);
  return status;
}
