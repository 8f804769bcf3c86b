/*
 * Parses the leading dotted numbers of the kernel release and packs them into one integer.
 */
#include "platform/os_version.h"

#include <sys/utsname.h>

#include <charconv>
#include <cstring>

namespace platform {

std::uint32_t GetOsVersion() noexcept {
  utsname info{};
  if (::uname(&info) != 0) return 0;
  std::uint32_t parts[3] = {0, 0, 0};
  const char* p = info.release;
  const char* end = p + std::strlen(p);
  for (std::uint32_t& part : parts) {
    auto [next, ec] = std::from_chars(p, end, part);
    // A failed parse leaves this part at 0.
    if (ec != std::errc()) break;
    p = next;
    if (p == end || *p != '.') break;
    ++p;
  }
  // For example, "5.15.90" gives 0x005A0F05.
  return (parts[0] & 0xFFu) | ((parts[1] & 0xFFu) << 8) | ((parts[2] & 0xFFFFu) << 16);
}

}  // namespace platform
