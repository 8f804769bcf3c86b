#pragma once
// What the system tells of a TCP connection's progress toward its peer, for the syslog
// forwarder: a unit of its own because the kernel's full connection record is declared in a
// header that cannot share a unit with the C library's older copy.

#include <cstdint>
#include <optional>

namespace feature::detail {

struct TcpProgress {
  // Bytes of the connection the peer has acknowledged since it was made.
  std::uint64_t bytes_acked = 0;
  // The receive window the peer advertised last (bytes); nullopt when the system does not say.
  std::optional<std::uint32_t> peer_window;
  // False once the connection is closed (a reset, a time-out): the send queue is gone then.
  bool open = false;
};

// The progress of the TCP socket `fd`; nullopt when the system cannot say.
std::optional<TcpProgress> ReadTcpProgress(int fd);

}  // namespace feature::detail
