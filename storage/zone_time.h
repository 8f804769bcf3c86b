#pragma once
// Local wall-clock seconds of a time zone and UTC seconds, both ways: the one place where a
// local time that a clock change skips or repeats is given its instant. The storage supervisor,
// the archives, the report scheduling and the request ranges all convert through it.
// Seconds before year 1 or after year 9999 take the zone's offset at that end of the calendar
// (the zone database has no rules beyond it); results saturate instead of overflowing.

#include <cstdint>

namespace date {
class time_zone;
}

namespace strg {

// Which instant a repeated local time (one that a clock change puts back) stands for.
enum class RepeatedTime { kEarlier, kLater };

// The UTC second of a local second in `zone`. A local time inside a gap is the instant of the
// change (the end of the earlier period); a repeated one is its earlier or later instant.
std::int64_t LocalToUtc(const date::time_zone& zone, std::int64_t local_seconds, RepeatedTime pick);

// The zone's UTC offset in seconds at a UTC second.
std::int64_t UtcOffsetAt(const date::time_zone& zone, std::int64_t utc_seconds);

// The local second of a UTC second (saturating).
std::int64_t UtcToLocal(const date::time_zone& zone, std::int64_t utc_seconds);

}  // namespace strg
