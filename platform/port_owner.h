#pragma once
// Which program holds a local port: the kernel's socket tables (/proc/net) give the socket
// inodes bound to the port, and the descriptor links under /proc/<pid>/fd lead to the process
// that has such a socket open. Every failure gives nothing: the caller falls back on its error.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

enum class PortTable {
  kUdp4,        // /proc/net/udp
  kUdp6,        // /proc/net/udp6
  kTcp4Listen,  // /proc/net/tcp, listening sockets only
  kTcp6Listen,  // /proc/net/tcp6, listening sockets only
};

// The full program path of the first process found that holds `port` (any local address):
// for UDP the IPv4 table, then the IPv6 one; for TCP the listening sockets of the IPv4 table,
// then of the IPv6 one. Port 0 gives nothing.
std::optional<std::string> FindPortOwner(bool udp, std::uint16_t port);

// One table searched, rows in the kernel's order; the first row whose socket belongs to a
// process with a readable program path wins.
std::optional<std::string> FindPortOwnerInTable(PortTable table, std::uint16_t port);

// The full path of the program `pid` runs; nothing for pid 0, a process gone, or one whose
// program link this process may not read.
std::optional<std::string> GetProcessImagePath(std::uint32_t pid);

}  // namespace platform
