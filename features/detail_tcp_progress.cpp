#include "features/detail_tcp_progress.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace feature::detail {
namespace {

// The kernel's state of a closed connection (TCP_CLOSE; its list of states is not in this
// header).
constexpr unsigned kTcpClose = 7;

}  // namespace

std::optional<TcpProgress> ReadTcpProgress(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  // An older system fills a shorter record: what it leaves out is unknown.
  const auto has = [size](std::size_t offset, std::size_t field) {
    return static_cast<std::size_t>(size) >= offset + field;
  };
  if (!has(offsetof(tcp_info, tcpi_bytes_acked), sizeof info.tcpi_bytes_acked))
    return std::nullopt;
  TcpProgress progress;
  progress.bytes_acked = info.tcpi_bytes_acked;
  progress.open = info.tcpi_state != kTcpClose;
  if (has(offsetof(tcp_info, tcpi_snd_wnd), sizeof info.tcpi_snd_wnd))
    progress.peer_window = info.tcpi_snd_wnd;
  return progress;
}

}  // namespace feature::detail
