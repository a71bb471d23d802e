// The deploy benchmark's sink: accepts one connection at a time on
// 127.0.0.1, reads the request head and its Content-Length body into
// nothing, and answers 201. Prints its port first.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main() {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0, so bind takes any free one; getsockname below reads which one it got.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 8) != 0)
    return 1;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("%d\n", ntohs(address.sin_port));
  // With stdout on a pipe, the port would otherwise stay buffered while accept blocks.
  std::fflush(stdout);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    std::string head;
    long long remaining = -1;
    for (;;) {
      // Reads small pieces until the head is complete, then the whole buffer for the body, whose
      // bytes are dropped.
      ssize_t n = recv(client, buffer.data(), remaining < 0 ? 4096 : buffer.size(), 0);
      if (n <= 0) break;
      if (remaining < 0) {
        head.append(buffer.data(), n);
        std::size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        std::size_t at = head.find("\r\nContent-Length: ");
        if (at == std::string::npos) at = head.find("\r\ncontent-length: ");
        long long total = at == std::string::npos ? 0 : std::atoll(head.c_str() + at + 18);
        // Body bytes that arrived with the head already count; 18 is the length of the matched
        // header prefix. E.g. Content-Length 100, head.size() 80, end 50: 26 body bytes came, 74
        // remain.
        remaining = total - static_cast<long long>(head.size() - end - 4);
      } else {
        remaining -= n;
      }
      if (remaining <= 0) break;
    }
    constexpr char reply[] =
        "HTTP/1.1 201 Created\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    // With MSG_NOSIGNAL, a peer that has closed makes send fail instead of raising SIGPIPE; the
    // array's final NUL is not sent.
    send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
    close(client);
  }
}
