#pragma once
// Asio types shared by the stream listener and its session kinds; for this folder's .cpp files
// only, so that Asio stays out of the headers other folders include.

#include <boost/asio/ip/tcp.hpp>

namespace syslog {

// A client socket fresh from accept, on a strand of its own, with the client's endpoint.
struct AcceptedSocket {
  boost::asio::ip::tcp::socket socket;
  boost::asio::ip::tcp::endpoint peer;
};

}  // namespace syslog
