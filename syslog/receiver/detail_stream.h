#pragma once
// Asio types shared by the stream listener and its session kinds; for this folder's .cpp files
// only, so that Asio stays out of the headers other folders include.

#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace syslog {

// A client socket fresh from accept, on a strand of its own, with the client's endpoint.
struct AcceptedSocket {
  boost::asio::ip::tcp::socket socket;
  boost::asio::ip::tcp::endpoint peer;
};

// The TCP socket under a session's stream (a TLS stream's lowest layer).
using SessionSocket = boost::asio::ip::tcp::socket::lowest_layer_type;

// Cancels the socket's pending operations (they complete with operation_aborted); a failure
// is logged as the client `session_name`'s. On the session's strand.
void CancelSessionSocket(SessionSocket& socket, std::string_view session_name);

// Shuts the socket down both ways and closes it. Errors are ignored: the session is over and
// the peer may already be gone.
void CloseSessionSocket(SessionSocket& socket);

}  // namespace syslog
