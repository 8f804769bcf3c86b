#pragma once
// The program that holds a port a listener could not bind, for the log line and the failed
// status record.

#include <cstdint>
#include <optional>
#include <string>

namespace syslog {

// The full path of the program of the first process found that holds `port`: UDP sockets for
// a UDP listener, listening TCP sockets for a TCP or TLS one. Nothing for port 0 or when no
// readable program holds it.
std::optional<std::string> FindPortOwner(bool udp, std::uint16_t port);

}  // namespace syslog
