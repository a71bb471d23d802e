// A real HTTP server on 127.0.0.1 for tests: routes are cpp-httplib
// handlers; the server listens on a free port from construction until
// destruction.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace orvex::testing {

class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Register routes before calling Start().
  httplib::Server& server() { return server_; }
  void Start();
  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace orvex::testing
