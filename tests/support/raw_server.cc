/*
 * Listens on a kernel-chosen loopback port and serves one connection on a background thread: it
 * reads until the headers and any Content-Length body are in, copying the bytes into request_
 * under mutex_ after every read, then writes reply_ and closes. The destructor shuts the listener
 * down to end a pending poll, then joins the thread.
 */
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace orvex::testing {

RawServer::RawServer(std::string reply) : reply_(std::move(reply)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("raw server: cannot listen on 127.0.0.1");
  }
  // Port 0 in the bind let the kernel choose; getsockname read the choice back.
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

RawServer::~RawServer() {
  ::shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
}

std::string RawServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string RawServer::request() const {
  std::lock_guard lock(mutex_);
  return request_;
}

void RawServer::Serve() {
  // Poll so that the destructor's shutdown ends a wait for a client that
  // never comes.
  pollfd waiting{listener_, POLLIN, 0};
  if (::poll(&waiting, 1, 10000) <= 0 || (waiting.revents & POLLIN) == 0) return;
  int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  std::string received;
  char buffer[65536];
  for (;;) {
    std::size_t end = received.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::size_t body = 0;
      std::size_t at = received.find("\r\nContent-Length: ");
      if (at != std::string::npos && at < end)
        body = std::strtoul(received.c_str() + at + 18, nullptr, 10);
      // With the blank line found at 100 and Content-Length 5, the request is complete at 109
      // bytes.
      if (received.size() >= end + 4 + body) break;
    }
    pollfd readable{client, POLLIN, 0};
    if (::poll(&readable, 1, 10000) <= 0) break;
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
    std::lock_guard lock(mutex_);
    request_ = received;
  }
  for (std::size_t sent = 0; sent < reply_.size();) {
    // MSG_NOSIGNAL keeps a client that already hung up from raising SIGPIPE in the test process.
    ssize_t n = ::send(client, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(client, SHUT_RDWR);
  ::close(client);
}

}  // namespace orvex::testing
