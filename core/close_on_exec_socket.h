#pragma once
// Sockets whose descriptors are close-on-exec from the moment they exist. Asio opens and
// accepts without the flag; marking the descriptor afterwards leaves a moment in which a
// program that another thread starts inherits it (and holds, say, a listening port or a
// client's connection open after we closed ours). These make the descriptor with the flag.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace core {

// Opens `socket` (a socket or an acceptor, closed) for `protocol`, as its open() would.
template <class Socket>
void OpenCloseOnExec(Socket& socket, const typename Socket::protocol_type& protocol,
                     boost::system::error_code& ec) {
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) {
    ec.assign(errno, boost::system::system_category());
    return;
  }
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
}

// Accepts one waiting client of the listening `acceptor` into a socket on `executor`, and
// its address into `peer` when given. Never blocks: with no client waiting (one that left
// between the wait and the accept), `ec` is boost::asio::error::would_block and the caller
// waits again. For an acceptor's async_wait(wait_read) handler.
template <class Executor>
boost::asio::ip::tcp::socket AcceptCloseOnExec(boost::asio::ip::tcp::acceptor& acceptor,
                                               const Executor& executor,
                                               boost::asio::ip::tcp::endpoint* peer,
                                               boost::system::error_code& ec) {
  boost::asio::ip::tcp::socket socket(executor);
  ec.clear();
  if (!acceptor.non_blocking()) {  // a waiting client may leave before the accept
    acceptor.non_blocking(true, ec);
    if (ec) return socket;
  }
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  int fd = -1;
  do fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&address), &length,
                    SOCK_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    ec = errno == EAGAIN || errno == EWOULDBLOCK
             ? boost::system::error_code(boost::asio::error::would_block)
             : boost::system::error_code(errno, boost::system::system_category());
    return socket;
  }
  const auto protocol =
      address.ss_family == AF_INET6 ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4();
  socket.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return socket;
  }
  if (peer != nullptr && length <= peer->capacity()) {
    peer->resize(length);
    std::memcpy(peer->data(), &address, length);
  }
  return socket;
}

}  // namespace core
