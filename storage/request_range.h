#pragma once
// The time range of a report or view request.

#include <chrono>
#include <cstdint>
#include <utility>

#include <boost/system/result.hpp>

namespace date {
class time_zone;
}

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

  // The start and end of the range in local seconds of `zone`, for the UTC time `now`: type 1
  // today, 2 yesterday (local midnight to local midnight), 3 the last `last_num` units of
  // `last_type` (1 minutes, 2 hours, 3 days) up to now, where another unit gives now for both;
  // 4 no start and no end (the smallest and largest 64-bit values); any other type `from` and
  // `until` as they are. A null zone throws std::runtime_error, whatever the type.
  std::pair<std::int64_t, std::int64_t> GetLocalSpan(const date::time_zone* zone,
                                                     std::chrono::sys_seconds now) const;

  // The range as instants: microseconds since 1970-01-01 UTC of its start and end, the span of
  // GetLocalSpan at `now` converted from wall-clock time in `zone`. A local time that a clock
  // change skips becomes the instant of the change; one that it repeats is the earlier instant
  // for the start and the later one for the end, so the range covers the whole repeated hour.
  // Type 4 and open ends give the smallest and the largest 64-bit values. Type 4 needs no zone;
  // any other type without a zone fails with the generic error 22.
  boost::system::result<std::pair<std::int64_t, std::int64_t>> Resolve(
      const date::time_zone* zone, std::chrono::sys_seconds now) const;
  // Resolve at the system clock's current second.
  boost::system::result<std::pair<std::int64_t, std::int64_t>> Resolve(
      const date::time_zone* zone) const;

  friend bool operator==(const RequestRange&, const RequestRange&) = default;
};

}  // namespace strg
