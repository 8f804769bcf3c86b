#pragma once
// Formatting of receive times for the printer's time parts; kept apart so it can be tested
// without an enclosure. Not for use outside this folder.

#include <cstdint>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace syslog::detail {

enum class TimePrecision { Seconds, Milliseconds, Microseconds };

// Appends `micros` (since 1970 UTC) rounded to `precision` (ties to even) and formatted with
// the date library's conversions in `zone`, or in UTC when `zone` is null. Appends nothing when
// formatting fails.
void AppendReceiveTime(std::string& out, std::int64_t micros, const date::time_zone* zone,
                       TimePrecision precision, std::string_view format);

// The same through the date library's own formatting for every conversion; AppendReceiveTime
// formats the common conversions itself and must give the same text.
void AppendReceiveTimeWithLibrary(std::string& out, std::int64_t micros,
                                  const date::time_zone* zone, TimePrecision precision,
                                  std::string_view format);

// Appends the "%Q" count: for UTC (null zone) the microseconds as they are; for a zone, the
// local time rounded to the second, in microseconds.
void AppendReceiveCount(std::string& out, std::int64_t micros, const date::time_zone* zone);

}  // namespace syslog::detail
