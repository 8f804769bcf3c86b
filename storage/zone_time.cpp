/*
 * Converts between a zone's local seconds and UTC seconds by asking the date library for the
 * offset in force. The clamped time only selects the offset; the arithmetic uses the caller's own
 * value.
 */
#include "storage/zone_time.h"

#include <algorithm>
#include <chrono>

#include <date/tz.h>

namespace strg {

namespace {

// 0001-01-01T00:00:00 and 9999-12-31T23:59:59: the zone's calendar arithmetic stays inside its
// types there, whatever the offset.
constexpr std::int64_t kFirstCalendarSecond = -62135596800;
constexpr std::int64_t kLastCalendarSecond = 253402300799;

std::int64_t ToCalendar(std::int64_t s) {
  // The one-day margin leaves room for the offset the library applies to a value at either end.
  return std::clamp(s, kFirstCalendarSecond + 86400, kLastCalendarSecond - 86400);
}

std::int64_t SaturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Subtracting a positive number can only overflow downwards, a negative one only upwards.
  if (__builtin_sub_overflow(a, b, &out)) return b > 0 ? INT64_MIN : INT64_MAX;
  return out;
}

}  // namespace

std::int64_t LocalToUtc(const date::time_zone& zone, std::int64_t local_seconds,
                        RepeatedTime pick) {
  const std::int64_t in_calendar = ToCalendar(local_seconds);
  const date::local_info info =
      zone.get_info(date::local_seconds{std::chrono::seconds{in_calendar}});
  switch (info.result) {
    case date::local_info::nonexistent:
      // If clocks jump from 02:00 (+1 h) to 03:00 (+2 h), 02:30 yields 01:00 UTC, as does every
      // local time in that gap.
      return info.first.end.time_since_epoch().count();
    case date::local_info::ambiguous:
      return SaturatingSub(local_seconds, pick == RepeatedTime::kEarlier
                                              ? info.first.offset.count()
                                              : info.second.offset.count());
    default:
      return SaturatingSub(local_seconds, info.first.offset.count());
  }
}

std::int64_t UtcOffsetAt(const date::time_zone& zone, std::int64_t utc_seconds) {
  const date::sys_seconds t{std::chrono::seconds{ToCalendar(utc_seconds)}};
  return zone.get_info(t).offset.count();
}

std::int64_t UtcToLocal(const date::time_zone& zone, std::int64_t utc_seconds) {
  // Subtracting the negated offset adds it with the same saturation.
  return SaturatingSub(utc_seconds, -UtcOffsetAt(zone, utc_seconds));
}

}  // namespace strg
