// orvex-local-instance: a local stand-in of a self-hosted instance's
// edge-functions API (and of the cloud Management API), for trying orvex
// offline and for end-to-end tests.
#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "local_instance/random.h"
#include "local_instance/server.h"
#include "local_instance/store.h"

namespace {

// Printed in full for -h and --help and after every usage error.
constexpr char kUsage[] =
    "Usage: orvex-local-instance [--port N] [--host ADDR] [--key KEY] [--token TOKEN] [--data "
    "DIR]\n"
    "                            [--rate BYTES]\n"
    "\n"
    "  --port N       port to listen on (default 54321; 0 picks a free port)\n"
    "  --host ADDR    address to bind (default 127.0.0.1)\n"
    "  --key KEY      the API key clients send in the apiKey header\n"
    "                 (a random one is generated and printed when absent)\n"
    "  --token TOKEN  the bearer token of the Management API stand-in under /v1/\n"
    "                 (without it every Management API request is refused)\n"
    "  --data DIR     keep the state in DIR so that it survives restarts\n"
    "                 (without it the state lives in memory)\n"
    "  --rate BYTES   send function bodies at about BYTES a second, as over a slow link\n";

struct Flags {
  int port = 54321;
  std::string host = "127.0.0.1";
  std::string key;
  std::string token;
  std::string data;
  size_t rate = 0;
};

// Exit status 2 marks a command-line error, apart from status 1 for failures after the arguments
// were accepted.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "orvex-local-instance: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

// A decimal number that makes up the whole of `text`.
template <typename T>
bool ParseWhole(const std::string& text, T& number) {
  // from_chars refuses leading blanks and a "+" sign, and reports out-of-range numbers. So
  // "8080x", " 80" and, for the unsigned rate, "-1" are all rejected.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::string name = arg;
    std::string value;
    bool has_value = false;
    // Only the "--name=value" form is split, at the first "="; otherwise the value is the next
    // argument, so "--port=0" and "--port 0" both work.
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    std::string* target = name == "--host"    ? &flags.host
                          : name == "--key"   ? &flags.key
                          : name == "--token" ? &flags.token
                          : name == "--data"  ? &flags.data
                                              : nullptr;
    // Any name other than the four string flags, --port and --rate ends the run; a bare "-x" or a
    // positional argument lands here too.
    if (target == nullptr && name != "--port" && name != "--rate")
      return UsageError("unknown argument " + arg);
    if (!has_value) {
      // A flag given as the last argument has no value to take.
      if (i + 1 == argc) return UsageError(name + " needs a value");
      value = argv[++i];
    }
    // String flags take the value as is, including an empty one.
    if (target != nullptr) {
      *target = value;
      continue;
    }
    if (name == "--rate") {
      if (!ParseWhole(value, flags.rate)) return UsageError("invalid rate " + value);
      continue;
    }
    int port = -1;
    // Port 0 is accepted here and left to Bind, whose returned port is the one printed.
    if (!ParseWhole(value, port) || port < 0 || port > 65535)
      return UsageError("invalid port " + value);
    flags.port = port;
  }
  // --host="" passes the loop above, so emptiness is checked here.
  if (flags.host.empty()) return UsageError("--host must not be empty");
  bool generated_key = flags.key.empty();
  // 24 random bytes, printed as 48 hex characters.
  if (generated_key) flags.key = orvex::instance::RandomHex(24);

  auto store = orvex::instance::Store::Open(flags.data);
  if (!store) {
    std::fprintf(stderr, "orvex-local-instance: %s\n", store.error().message().c_str());
    return 1;
  }

  // Signals are taken by sigwait below; block them before any thread starts
  // so that none of the server's threads receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Threads started later inherit this mask, so SIGINT and SIGTERM stay pending for sigwait
  // instead of interrupting a server thread.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // With SIGPIPE ignored, writing to a client that hung up returns an error rather than ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  orvex::instance::Server server(
      **store,
      {.api_key = flags.key, .token = flags.token, .log_requests = true, .body_rate = flags.rate});
  auto port = server.Bind(flags.host, flags.port);
  if (!port) {
    std::fprintf(stderr, "orvex-local-instance: %s\n", port.error().message().c_str());
    return 1;
  }
  std::atomic<bool> finished = false;
  // finished is set only after Serve returns, which is what the stop loop below waits for.
  std::thread serving([&] {
    server.Serve();
    finished = true;
  });

  // The socket listens from Bind on, so clients may connect from here.
  std::string host = flags.host.find(':') != std::string::npos ? "[" + flags.host + "]" : flags.host;
  std::printf("Listening on http://%s:%d\n", host.c_str(), *port);
  if (generated_key) std::printf("API key: %s\n", flags.key.c_str());
  // Flushed so that a process reading this output sees the address and key at once, even when
  // stdout is a pipe.
  std::fflush(stdout);

  int signal_number = 0;
  // Blocks the main thread until SIGINT or SIGTERM arrives.
  sigwait(&stop_signals, &signal_number);
  // Stop() only takes effect once the accept loop runs; repeat until it ends.
  while (!finished) {
    server.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Serve has already returned here, so the join only reaps the thread.
  serving.join();
  std::fprintf(stderr, "orvex-local-instance: stopped\n");
  return 0;
}
