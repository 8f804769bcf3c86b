#pragma once
// What the storage holds, hour by hour: file sizes, the covered hour range and the message
// counters of the files' Stats tables. These never fail: an hour whose file cannot be read is
// named with why (see hour_checks.h), never answered as empty or complete. They keep no state and open their own connections; any thread may call them.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <boost/system/result.hpp>

namespace date {
class time_zone;
}

namespace strg {

struct HourSize {
  std::int32_t hour = 0;   // UTC hour number
  std::uint64_t size = 0;  // bytes
  // Why the file cannot be read, as far as a look at it and an earlier full check tell; empty
  // otherwise.
  std::string unreadable{};

  friend bool operator==(const HourSize&, const HourSize&) = default;
};

struct OriginatorCounters {
  std::int64_t originator = 0;
  std::array<std::uint64_t, 8> counters{};  // by severity

  friend bool operator==(const OriginatorCounters&, const OriginatorCounters&) = default;
};

struct HourCounters {
  std::int32_t hour = 0;
  std::vector<OriginatorCounters> originators;
  // Why the hour's file could not be read (its counters are then missing or incomplete); empty
  // for a file that was read.
  std::string unreadable;

  friend bool operator==(const HourCounters&, const HourCounters&) = default;
};

struct HourRangeCounters {
  std::int32_t from = 0;   // hour number, inclusive
  std::int32_t until = 0;  // hour number, exclusive
  std::vector<OriginatorCounters> originators;
  std::string unreadable;  // as HourCounters::unreadable

  friend bool operator==(const HourRangeCounters&, const HourRangeCounters&) = default;
};

// The size of every hour's file, ascending by hour. A legacy file counts under the hour it
// starts in; a new-style file of the same hour takes its place. Unreadable sizes are 0.
boost::system::result<void> EnumHourSizes(const std::filesystem::path& folder,
                                          std::vector<HourSize>& sizes, const date::time_zone* tz);

// The first and the last hour any file covers; (INT32_MAX, INT32_MIN) for an empty storage.
boost::system::result<std::pair<std::int32_t, std::int32_t>> GetStorageHourRange(
    const std::filesystem::path& folder, const date::time_zone* tz);

// The per-originator counters of the new-style files of the given hours, in the order asked; an
// hour without a file has no entry; an hour whose file cannot be read has one that says why in
// `unreadable`.
boost::system::result<std::vector<HourCounters>> GetCountersForHours(
    const std::filesystem::path& folder, const std::vector<std::int32_t>& hours);

// The same over new-style and legacy files: each entry carries the hours its file covers.
boost::system::result<std::vector<HourRangeCounters>> GetCountersForHours2(
    const std::filesystem::path& folder, const std::vector<std::int32_t>& hours,
    const date::time_zone* tz);

}  // namespace strg
