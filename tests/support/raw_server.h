// A one-connection TCP server on 127.0.0.1 that records the request bytes
// exactly as they arrive and answers with fixed bytes, then closes: for
// replies that a real HTTP server would never send (a body that breaks off,
// garbage instead of a status line).
#pragma once

#include <mutex>
#include <string>
#include <thread>

namespace orvex::testing {

class RawServer {
 public:
  // `reply` is written once the request's headers and Content-Length body
  // have arrived; the connection is closed right after it.
  explicit RawServer(std::string reply);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"
  // The request bytes received so far.
  std::string request() const;

 private:
  void Serve();

  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::string request_;
  std::thread thread_;
};

}  // namespace orvex::testing
