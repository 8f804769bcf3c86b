#pragma once
// A port on 127.0.0.1 that nothing uses at the moment of asking, for a program the test starts
// with a fixed port in its configuration (one it cannot report back).
//
// The port is drawn at random below the kernel's ephemeral range. Ports that bind(0) and every
// outgoing connect() hand out come from that range, so a port taken from it and released again
// is soon the local end of some other test's client connection (curl, a forwarder, a console
// session), and the program under test then fails to bind it. Below the range only another
// test's draw can take it between the check and the program's bind: one chance in thousands.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>

namespace brd_test {

namespace free_port_detail {

// The first port of /proc/sys/net/ipv4/ip_local_port_range (Linux's default when unreadable).
inline int EphemeralFloor() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int first = 0;
  int last = 0;
  return in >> first >> last && first > 1024 ? first : 32768;
}

// Whether a socket of `type` binds 127.0.0.1:port (0: any port; the port bound is stored).
inline bool BindsOnLoopback(int type, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  socklen_t length = sizeof a;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0;
  ::close(fd);
  if (bound) port = ntohs(a.sin_port);
  return bound;
}

inline bool Free(std::uint16_t port, bool udp) {
  return BindsOnLoopback(SOCK_STREAM, port) && (!udp || BindsOnLoopback(SOCK_DGRAM, port));
}

}  // namespace free_port_detail

// A port of 127.0.0.1 free for TCP (and, with `udp`, for UDP too) a moment ago; 0 when none
// was found.
inline std::uint16_t FreePort(bool udp) {
  using namespace free_port_detail;
  constexpr int kLowest = 10000;
  const int highest = EphemeralFloor() - 1;
  if (highest - kLowest >= 1000) {
    thread_local std::mt19937 draw(std::random_device{}() ^
                                   static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> pick(kLowest, highest);
    for (int attempt = 0; attempt < 200; ++attempt) {
      const auto port = static_cast<std::uint16_t>(pick(draw));
      if (Free(port, udp)) return port;
    }
  }
  // A machine whose ephemeral range leaves no room below it: the kernel's choice.
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::uint16_t port = 0;
    if (BindsOnLoopback(SOCK_STREAM, port) && Free(port, udp)) return port;
  }
  return 0;
}

inline std::uint16_t FreeTcpPort() { return FreePort(false); }

// Free for both UDP and TCP: a syslog listener's port.
inline std::uint16_t FreeLoopbackPort() { return FreePort(true); }

// A TCP listener on 127.0.0.1:`port` that accepts nothing, as another program holding the port:
// a program told to listen there fails to bind it until Release().
class HeldTcpPort {
 public:
  explicit HeldTcpPort(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd_ >= 0 && (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                     ::listen(fd_, 4) != 0))
      Release();
  }
  ~HeldTcpPort() { Release(); }
  HeldTcpPort(const HeldTcpPort&) = delete;
  HeldTcpPort& operator=(const HeldTcpPort&) = delete;

  bool Held() const { return fd_ >= 0; }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// One row of the system's table of TCP sockets (/proc/net/tcp): its ends as the table writes
// them (hexadecimal, "0100007F" for 127.0.0.1), its state ("0A" listening) and its queues.
struct TcpRow {
  std::string local_address, remote_address, state;
  std::uint16_t local_port = 0, remote_port = 0;
  std::size_t send_queue = 0, receive_queue = 0;
};

// Calls `each` with every row of the system's table of TCP sockets.
template <class Each>
void ForEachTcpRow(Each each) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  const auto split = [](const std::string& pair, std::string& first, auto& second) {
    const std::size_t colon = pair.find(':');
    if (colon == std::string::npos) return false;
    first = pair.substr(0, colon);
    second = static_cast<std::remove_reference_t<decltype(second)>>(
        std::stoul(pair.substr(colon + 1), nullptr, 16));
    return true;
  };
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, queues, tx;
    TcpRow row;
    fields >> slot >> local >> remote >> row.state >> queues;
    if (!split(local, row.local_address, row.local_port) ||
        !split(remote, row.remote_address, row.remote_port) ||
        !split(queues, tx, row.receive_queue))
      continue;
    row.send_queue = std::stoul(tx, nullptr, 16);
    each(row);
  }
}

// The receive queues the system's table shows for the sockets on 127.0.0.1:`port`, summed:
// the listening socket's (`listening`) or those of its connections, accepted or waiting to be
// (every other state).
inline std::size_t ReceiveQueuesOn(std::uint16_t port, bool listening) {
  std::size_t total = 0;
  ForEachTcpRow([&](const TcpRow& row) {
    if (row.local_address == "0100007F" && row.local_port == port &&
        (row.state == "0A") == listening)
      total += row.receive_queue;
  });
  return total;
}

// Connections the system has completed and that wait to be accepted by the listener on
// 127.0.0.1:`port` (the receive queue the system's table shows for a listening socket).
inline std::size_t AcceptQueueLength(std::uint16_t port) { return ReceiveQueuesOn(port, true); }

// Bytes the system holds for the program that listens on 127.0.0.1:`port`, received on its
// connections and not read by it: a hung receiver that a peer wrote to has some.
inline std::size_t UnreadBytesOn(std::uint16_t port) { return ReceiveQueuesOn(port, false); }

// Bytes written on the connections to 127.0.0.1:`port` and not acknowledged by it (the send
// queues the system's table shows for the sockets whose remote end is that port, summed): a
// receiver whose program hangs with its buffer full leaves them there.
inline std::size_t UnacknowledgedBytesTo(std::uint16_t port) {
  std::size_t total = 0;
  ForEachTcpRow([&](const TcpRow& row) {
    if (row.remote_address == "0100007F" && row.remote_port == port) total += row.send_queue;
  });
  return total;
}

}  // namespace brd_test
