#pragma once
// The running system's version as one 32-bit number, in the layout the server's start line has
// always printed: major version in the low byte, minor version in the next byte, build number
// in the high word. Here the numbers are the kernel release's first three ("6.1.0" gives major
// 6, minor 1, build 0); parts that cannot be read count as 0. Any thread may call.

#include <cstdint>

namespace platform {

std::uint32_t GetOsVersion() noexcept;

}  // namespace platform
