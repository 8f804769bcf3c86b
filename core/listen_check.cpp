/*
 * Probes an address and port by really opening, binding and closing a socket, and compares two
 * address texts under the same reading, where an empty text stands for 0.0.0.0.
 */
#include "core/listen_check.h"

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>

namespace core {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

std::string AddressText(std::string_view text) {
  return text.empty() ? std::string("0.0.0.0") : std::string(text);
}

template <class Socket, class Endpoint>
error_code BindOnce(asio::io_context& ioc, const Endpoint& endpoint, bool reuse) {
  error_code ec;
  Socket socket(ioc);
  socket.open(endpoint.protocol(), ec);
  if (ec) return ec;
  // Without this option a socket on "::" could claim the IPv4 port too, while AddressesOverlap
  // treats the two families as separate.
  if (endpoint.address().is_v6()) socket.set_option(asio::ip::v6_only(true), ec);
  if (!ec && reuse) socket.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) socket.bind(endpoint, ec);
  // The close reports into its own variable, so that a bind error held in ec still reaches the
  // caller.
  error_code ignored;
  socket.close(ignored);
  return ec;
}

}  // namespace

error_code TryBind(bool tcp, std::string_view local_ip, std::uint16_t port) {
  error_code ec;
  const asio::ip::address address = asio::ip::make_address(AddressText(local_ip), ec);
  if (ec) return ec;
  asio::io_context ioc;
  if (tcp)
    return BindOnce<asio::ip::tcp::socket>(ioc, asio::ip::tcp::endpoint(address, port), true);
  // On Linux the reuse option could let this bind succeed on a port that another UDP socket
  // already holds.
  return BindOnce<asio::ip::udp::socket>(ioc, asio::ip::udp::endpoint(address, port), false);
}

bool AddressesOverlap(std::string_view a, std::string_view b) {
  error_code ec_a, ec_b;
  const asio::ip::address x = asio::ip::make_address(AddressText(a), ec_a);
  const asio::ip::address y = asio::ip::make_address(AddressText(b), ec_b);
  if (ec_a || ec_b) return AddressText(a) == AddressText(b);
  if (x.is_v4() != y.is_v4()) return false;
  return x == y || x.is_unspecified() || y.is_unspecified();
}

}  // namespace core
