#pragma once
// What a test may need to know or change about its own process: the descriptor limit for tests
// that open thousands of sockets, and the resident memory for tests that report it.

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

namespace brd_test {

// Raises the soft descriptor limit to `wanted`, or as far as the hard limit allows; returns the
// soft limit in force afterwards.
inline std::uint64_t RaiseFdLimit(std::uint64_t wanted) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  if (r.rlim_cur < wanted) {
    rlimit raised = r;
    raised.rlim_cur = r.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, r.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
  }
  return r.rlim_cur;
}

// The process's resident memory in KiB (VmRSS), 0 when unknown.
inline std::uint64_t ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

}  // namespace brd_test
