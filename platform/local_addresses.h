#pragma once
// The machine's own IP addresses, as the adapter list of the original design gave them.

#include <string>
#include <vector>

namespace platform {

// The numeric texts of the unicast IPv4 and IPv6 addresses of every interface that is up and
// running, in the kernel's order, duplicates included. An IPv6 text carries no zone ("%eth0").
// Failure to list the interfaces gives an empty list.
std::vector<std::string> LocalInterfaceAddresses();

}  // namespace platform
