#pragma once
// A syslog peer on the loopback without a child process: a port that was free a moment ago and
// single datagrams sent to it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>

namespace brd_test {

// A port of 127.0.0.1 that was free for both UDP and TCP a moment ago; 0 when none was found.
inline std::uint16_t FreeLoopbackPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool bound = ::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool udp_free = bound && ::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(udp);
    ::close(tcp);
    if (udp_free) return ntohs(a.sin_port);
  }
  return 0;
}

// Sends one datagram to 127.0.0.1:port; false when it could not be sent.
inline bool SendUdp(std::uint16_t port, std::string_view text) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool sent = ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to),
                             sizeof to) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return sent;
}

}  // namespace brd_test
