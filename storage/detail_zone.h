#pragma once
// For supervisor.cpp and archives.cpp only: local times of a zone as UTC instants.

#include <chrono>
#include <cstdint>

#include <date/tz.h>

namespace strg::detail {

// The UTC second of a local time by the earliest rule: a local time in a gap is the instant of
// the transition (the end of the earlier period); an ambiguous one is its earlier instant.
inline std::int64_t LocalToUtcEarliest(const date::time_zone& zone, std::int64_t local_seconds) {
  const date::local_seconds local{std::chrono::seconds{local_seconds}};
  const date::local_info info = zone.get_info(local);
  if (info.result == date::local_info::nonexistent) {
    return info.first.end.time_since_epoch().count();
  }
  return local_seconds - info.first.offset.count();
}

// The zone's UTC offset in seconds at a UTC second.
inline std::int64_t OffsetAt(const date::time_zone& zone, std::int64_t utc_seconds) {
  const date::sys_seconds t{std::chrono::seconds{utc_seconds}};
  return zone.get_info(t).offset.count();
}

}  // namespace strg::detail
