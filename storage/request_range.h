#pragma once
// The time range of a report or view request.

#include <chrono>
#include <cstdint>

namespace strg {

struct RequestRange {
  using TimePoint = std::chrono::local_seconds;  // local wall-clock seconds
  static constexpr TimePoint kOpenStart{std::chrono::seconds::min()};
  static constexpr TimePoint kOpenEnd{std::chrono::seconds::max()};

  int type = 1;
  std::uint32_t last_num = 1;
  int last_type = 2;
  TimePoint from = kOpenStart;  // kOpenStart: no start
  TimePoint until = kOpenEnd;   // kOpenEnd: no end
  friend bool operator==(const RequestRange&, const RequestRange&) = default;
};

}  // namespace strg
