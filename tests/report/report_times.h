#pragma once
// The times the report tests build their messages and schedules around.

#include <cstdint>

namespace brd_test {

inline constexpr std::int64_t kT0 = 1709287200;  // 2024-03-01T10:00:00Z, in seconds
inline constexpr std::int64_t kUs = 1000000;     // microseconds per second

}  // namespace brd_test
