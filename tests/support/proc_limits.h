#pragma once
// What a test may need to know or change about its own process: the descriptor limit for tests
// that open thousands of sockets, its open descriptors, and the resident memory for tests that
// report it.

#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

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

// Descriptors of this process that point below `dir`.
inline std::size_t OpenBelow(const std::filesystem::path& dir) {
  std::size_t n = 0;
  const std::string prefix = std::filesystem::weakly_canonical(dir).string() + "/";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    const std::filesystem::path target = std::filesystem::read_symlink(e.path(), link_ec);
    if (!link_ec && target.string().starts_with(prefix)) ++n;
  }
  return n;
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
