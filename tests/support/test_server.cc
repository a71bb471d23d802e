#include "support/test_server.h"

#include <chrono>
#include <stdexcept>

#include "client/http.h"

namespace orvex::testing {

TestServer::TestServer() = default;

void TestServer::Start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  // Connections kept alive by in-process clients would hold the server's
  // workers until their idle time-out.
  client::CloseIdleConnections();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace orvex::testing
