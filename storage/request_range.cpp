#include "storage/request_range.h"

#include <boost/system/errc.hpp>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "storage/zone_time.h"

namespace strg {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

constexpr std::int64_t kMicrosPerSecond = 1000000;

// Seconds as microseconds, saturating: the open ends' sentinels stay the smallest and the
// largest values instead of overflowing.
std::int64_t SecondsToMicros(std::int64_t s) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(s, kMicrosPerSecond, &out))
    return s < 0 ? std::numeric_limits<std::int64_t>::min()
                 : std::numeric_limits<std::int64_t>::max();
  return out;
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

boost::system::result<std::pair<std::int64_t, std::int64_t>> RequestRange::Resolve(
    const date::time_zone* zone, std::chrono::sys_seconds now) const {
  if (type == 4)
    return std::pair{std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max()};
  // The caller is the UI thread: no zone is an error value, never an exception.
  if (zone == nullptr)
    return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
  const auto [local_from, local_until] = GetLocalSpan(zone, now);
  const std::int64_t from = LocalToUtc(*zone, local_from, RepeatedTime::kEarlier);
  const std::int64_t until = LocalToUtc(*zone, local_until, RepeatedTime::kLater);
  return std::pair{SecondsToMicros(from), SecondsToMicros(until)};
}

boost::system::result<std::pair<std::int64_t, std::int64_t>> RequestRange::Resolve(
    const date::time_zone* zone) const {
  return Resolve(zone,
                 std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

}  // namespace strg
