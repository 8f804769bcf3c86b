#pragma once
// How much slower code runs in this build: timing limits of tests are multiplied by it, so a
// sanitizer build checks the same behaviour without failing on its own overhead.

namespace brd_test {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kTimingSlowdown = 10;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kTimingSlowdown = 3;
#else
inline constexpr int kTimingSlowdown = 1;
#endif

}  // namespace brd_test
