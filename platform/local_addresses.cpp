#include "platform/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>

namespace platform {
namespace {

struct IfAddrsFree {
  void operator()(ifaddrs* p) const noexcept { ::freeifaddrs(p); }
};

}  // namespace

std::vector<std::string> LocalInterfaceAddresses() {
  std::vector<std::string> out;
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return out;
  const std::unique_ptr<ifaddrs, IfAddrsFree> list(raw);
  for (const ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
    // IFF_RUNNING is the operational state: an interface switched on without a carrier is
    // not "up" for the addresses a listener may use.
    if (a->ifa_addr == nullptr || (a->ifa_flags & IFF_UP) == 0 ||
        (a->ifa_flags & IFF_RUNNING) == 0)
      continue;
    char text[INET6_ADDRSTRLEN] = {};
    const void* addr = nullptr;
    const int family = a->ifa_addr->sa_family;
    if (family == AF_INET) {
      addr = &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
    } else if (family == AF_INET6) {
      addr = &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr;
    } else {
      continue;
    }
    if (::inet_ntop(family, addr, text, sizeof text) != nullptr) out.emplace_back(text);
  }
  return out;
}

}  // namespace platform
