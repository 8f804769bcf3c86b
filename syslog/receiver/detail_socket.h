#pragma once
// Socket helpers shared by the UDP and stream listeners; for this folder's .cpp files only.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/socket_base.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

namespace syslog::detail {

// SO_RCVBUFFORCE: SO_RCVBUF is silently capped at net.core.rmem_max; a privileged process may
// go beyond it.
class ForcedReceiveBuffer {
 public:
  explicit ForcedReceiveBuffer(int value) : value_(value) {}
  template <class P> int level(const P&) const { return SOL_SOCKET; }
  template <class P> int name(const P&) const { return SO_RCVBUFFORCE; }
  template <class P> const int* data(const P&) const { return &value_; }
  template <class P> std::size_t size(const P&) const { return sizeof(value_); }

 private:
  int value_;
};

// Sets the receive buffer of a socket or acceptor. Where the kernel caps the size, the forced
// option is tried (it fails without privilege, and the capped size stays). Returns the size the
// kernel reports for the socket afterwards (the requested size when it cannot be read), or the
// error of the plain setting.
template <class Socket>
boost::system::result<std::int64_t> SetReceiveBuffer(Socket& socket, std::uint32_t size) {
  boost::system::error_code ec;
  socket.set_option(boost::asio::socket_base::receive_buffer_size(static_cast<int>(size)), ec);
  if (ec) return ec;
  // Read with getsockopt itself: Asio's get_option halves SO_RCVBUF on Linux.
  const auto reported = [&] {
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &value, &length) != 0)
      return std::int64_t{size};
    return std::int64_t{value};
  };
  std::int64_t effective = reported();
  // The kernel doubles what it grants (room for its own bookkeeping) and reports the doubled
  // size, so a reported size below twice the request means the request was capped.
  if (effective < 2 * std::int64_t{size}) {
    boost::system::error_code force_ec;
    socket.set_option(ForcedReceiveBuffer(static_cast<int>(size)), force_ec);
    if (!force_ec) effective = reported();
  }
  return effective;
}

// "address:port", IPv6 addresses in brackets.
template <class Endpoint>
std::string EndpointText(const Endpoint& ep) {
  const std::string address = ep.address().to_string();
  return (ep.address().is_v6() ? '[' + address + ']' : address) + ':' + std::to_string(ep.port());
}

}  // namespace syslog::detail
