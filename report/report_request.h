#pragma once
// A report request and the report history row that carries it through scheduling and generation.

#include <chrono>
#include <cstdint>
#include <string>

#include "storage/filter_rules.h"
#include "storage/request_range.h"

namespace report {

// Report statuses as stored in the history; 1 is not used.
inline constexpr int kStatusScheduled = 0;
inline constexpr int kStatusRunning = 2;
inline constexpr int kStatusCancelled = 3;
inline constexpr int kStatusFailed = 4;
inline constexpr int kStatusGenerated = 5;

struct Request {
  using LocalTime = std::chrono::local_seconds;  // a local time of the server's time zone

  static strg::RequestRange DefaultRange() {
    strg::RequestRange r;
    r.type = 4;  // everything
    return r;
  }

  // 0 once now; 1 once at `at`; 2 at `at` and then every `repeat_num` `repeat_unit`s;
  // 3 weekly on `day_of_week`; 4 monthly on `day_of_month`.
  int type = 0;
  int repeat_unit = 3;  // 1 minutes, 2 hours, anything else days
  int repeat_num = 1;   // below 1 counts as 1
  int day_of_week = 0;  // 0 Sunday to 6 Saturday; 7 is Sunday too
  int day_of_month = 1;
  strg::FilterRules filter;
  strg::RequestRange range = DefaultRange();  // message range of a type 0 or 1 request
  std::string template_name;  // JSON "template"; a leading "#" names an installed template
  LocalTime at{};             // 1970-01-01T00:00:00 local by default

  friend bool operator==(const Request&, const Request&) = default;
};

// One row of the report history.
struct Record {
  using TimePoint = std::chrono::sys_time<std::chrono::milliseconds>;

  TimePoint Tm{};  // scheduled time; the row's identity
  int Status = kStatusScheduled;
  ::report::Request Request;
  std::chrono::sys_seconds RangeFrom{};   // seconds::min(): no start
  std::chrono::sys_seconds RangeUntil{};  // seconds::max(): no end
  std::chrono::sys_seconds Updated{};     // 0: never
  std::int64_t Messages = 0;
  std::string Info;  // error text, output file path, or the progress object while running

  friend bool operator==(const Record&, const Record&) = default;
};

}  // namespace report
