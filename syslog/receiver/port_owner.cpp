/*
 * Passes the receiver's port-owner lookup to the platform layer, arguments and result unchanged.
 */
#include "syslog/receiver/port_owner.h"

#include "platform/port_owner.h"

namespace syslog {

std::optional<std::string> FindPortOwner(bool udp, std::uint16_t port) {
  return platform::FindPortOwner(udp, port);
}

}  // namespace syslog
