#include "storage/request_range.h"

#include <cstdint>
#include <stdexcept>

#include "storage/zone_time.h"

namespace strg {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> RequestRange::GetLocalSpan(
    const date::time_zone* zone, std::chrono::sys_seconds now) const {
  if (zone == nullptr)
    throw std::runtime_error("zoned_time constructed with a time zone pointer == nullptr");
  const std::int64_t now_s = now.time_since_epoch().count();
  const std::int64_t local_now = UtcToLocal(*zone, now_s);
  const std::int64_t midnight = FloorDiv(local_now, kSecondsPerDay) * kSecondsPerDay;
  switch (type) {
    case 1:
      return {midnight, midnight + kSecondsPerDay};
    case 2:
      return {midnight - kSecondsPerDay, midnight};
    case 3: {
      std::int64_t unit = 0;
      switch (last_type) {
        case 1: unit = 60; break;
        case 2: unit = 3600; break;
        case 3: unit = kSecondsPerDay; break;
        default: return {local_now, local_now};
      }
      // last_num is at most 2^32 - 1, so the length stays far inside 64 bits; the start takes
      // the offset in force at that instant, not the one of now.
      const std::int64_t start = now_s - std::int64_t{last_num} * unit;
      return {UtcToLocal(*zone, start), local_now};
    }
    case 4:
      return {kOpenStart.time_since_epoch().count(), kOpenEnd.time_since_epoch().count()};
    default:
      return {from.time_since_epoch().count(), until.time_since_epoch().count()};
  }
}

}  // namespace strg
