/*
 * Maps a port to a program path in three steps: port to socket inodes, inode to process id, and
 * process id to executable. FindPortOwner chooses the tables and their order, and
 * FindPortOwnerInTable joins the steps for one table. Nothing is cached, so sockets and processes
 * may change or vanish between steps; a step that then fails just moves the search on.
 */
#include "platform/port_owner.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view kTcpListen = "0A";  // the state column of a listening TCP socket

// The inodes of the sockets in `table` bound to `port`, in table order. A row is
// "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...",
// the local address being HEXADDRESS:HEXPORT.
std::vector<std::string> SocketInodes(PortTable table, std::uint16_t port) {
  const char* path = nullptr;
  // UDP has no listening state, so every UDP row on the port counts. For TCP, the filter drops
  // established connections that share the listener's local port.
  bool listening_only = false;
  switch (table) {
    case PortTable::kUdp4: path = "/proc/net/udp"; break;
    case PortTable::kUdp6: path = "/proc/net/udp6"; break;
    case PortTable::kTcp4Listen: path = "/proc/net/tcp"; listening_only = true; break;
    case PortTable::kTcp6Listen: path = "/proc/net/tcp6"; listening_only = true; break;
  }
  std::vector<std::string> inodes;
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return inodes;  // the heading
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode))
      continue;
    if (listening_only && state != kTcpListen) continue;
    // Only the part after the colon matters, as any local address is accepted. The port is
    // hexadecimal: "0100007F:1F90" is port 8080.
    const std::size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    unsigned value = 0;
    const char* first = local.data() + colon + 1;
    const char* last = local.data() + local.size();
    const auto [end, ec] = std::from_chars(first, last, value, 16);
    if (ec != std::errc{} || end != last || value != port) continue;
    // Inode 0 means that no open socket file stands behind the row, so no descriptor link could
    // match it.
    if (inode != "0") inodes.push_back(std::move(inode));
  }
  return inodes;
}

// The id of a process that has a descriptor open on the socket with `inode`.
std::optional<std::uint32_t> SocketProcess(const std::string& inode) {
  // The kernel shows a socket descriptor as a link with this text, for example "socket:[12345]".
  const std::string link = "socket:[" + inode + ']';
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::optional<std::uint32_t> found;
  while (!found) {
    const dirent* entry = ::readdir(proc);
    if (entry == nullptr) break;
    std::uint32_t pid = 0;
    const std::string_view name = entry->d_name;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only entries that are numbers throughout are processes; names such as "self" or "net" are
    // skipped.
    if (ec != std::errc{} || end != name.data() + name.size()) continue;
    const std::string fd_dir = "/proc/" + std::string(name) + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (fds == nullptr) continue;  // gone, or not ours to look into
    while (const dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      char target[64];
      const std::string fd_path = fd_dir + '/' + fd->d_name;
      const ssize_t n = ::readlink(fd_path.c_str(), target, sizeof target);
      // readlink adds no terminating NUL, so the length comes from n. A target cut off at 64 bytes
      // cannot match by mistake, because the text sought is much shorter.
      if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == link) {
        found = pid;
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return found;
}

}  // namespace

std::optional<std::string> GetProcessImagePath(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(exe.c_str(), target.data(), target.size());
  // A result that fills the whole buffer may have been cut short, so it counts as a failure rather
  // than returning a partial path.
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

std::optional<std::string> FindPortOwnerInTable(PortTable table, std::uint16_t port) {
  // Several sockets can share a port, and each inode may cost a walk through all of /proc. An
  // inode without a visible process or a readable program path gives way to the next one.
  for (const std::string& inode : SocketInodes(table, port)) {
    const std::optional<std::uint32_t> pid = SocketProcess(inode);
    if (!pid) continue;
    if (auto path = GetProcessImagePath(*pid)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> FindPortOwner(bool udp, std::uint16_t port) {
  if (port == 0) return std::nullopt;
  if (udp) {
    // The IPv6 table is searched only when the IPv4 one yields no path, so an IPv4 owner wins if
    // different programs hold the port.
    if (auto path = FindPortOwnerInTable(PortTable::kUdp4, port)) return path;
    return FindPortOwnerInTable(PortTable::kUdp6, port);
  }
  if (auto path = FindPortOwnerInTable(PortTable::kTcp4Listen, port)) return path;
  return FindPortOwnerInTable(PortTable::kTcp6Listen, port);
}

}  // namespace platform
