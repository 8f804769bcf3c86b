#pragma once
// Checks made before a listener's settings are written: whether the address and port can be
// bound now, and whether two listeners' addresses would share a port.

#include <cstdint>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace core {

// Binds a socket to `local_ip` ("" is every IPv4 address) and `port` as a listener of that
// protocol would (TCP with the reuse-address option, UDP without), and closes it at once. The
// error of the address text, the open or the bind; none when the listener could be created.
boost::system::error_code TryBind(bool tcp, std::string_view local_ip, std::uint16_t port);

// True when listeners on `a` and `b` with one port would collide: the same address, or one of
// them every address of the other's family ("", "0.0.0.0", "::"). Texts that are no address
// compare as written.
bool AddressesOverlap(std::string_view a, std::string_view b);

}  // namespace core
