// Runs orvex-local-instance as a child process on a free port of 127.0.0.1
// for end-to-end tests; stopped (SIGTERM) and reaped on destruction.
#pragma once

#include <sys/types.h>

#include <string>

namespace orvex::testing {

struct LocalInstanceOptions {
  std::string key = "local-test-key";  // empty: let the instance make one up
  std::string token = "";     // the Management API token; empty: none
  std::string data_dir = "";  // empty: state in memory
};

class LocalInstanceProcess {
 public:
  // Starts the instance and waits for its "Listening on" line; throws
  // std::runtime_error when it does not come up.
  explicit LocalInstanceProcess(LocalInstanceOptions options = {});
  ~LocalInstanceProcess();
  LocalInstanceProcess(const LocalInstanceProcess&) = delete;
  LocalInstanceProcess& operator=(const LocalInstanceProcess&) = delete;

  const std::string& url() const { return url_; }  // "http://127.0.0.1:<port>"
  const std::string& key() const { return options_.key; }  // given or generated
  const std::string& first_line() const { return first_line_; }
  // Sends `signal` and waits; returns the exit status (128 + signal when
  // killed by one). Later calls return the same status.
  int Stop(int signal = 15 /* SIGTERM */);

 private:
  LocalInstanceOptions options_;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string url_;
  std::string first_line_;
};

}  // namespace orvex::testing
