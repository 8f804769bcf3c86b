// The first history row of a report request: when it runs and which messages it covers.
// Local times are those of the server's zone; every conversion to UTC goes through
// strg::LocalToUtc, where a skipped local time is the instant of the clock change and a repeated
// one is its earlier instant for a start (a run time, a range's start) and its later instant for
// an end.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include <date/date.h>

#include "report/report_request.h"
#include "server/report_schedule.h"
#include "storage/request_range.h"
#include "storage/zone_time.h"

namespace core {

namespace {

using std::int64_t;
using namespace std::chrono;

constexpr int64_t kSecondsPerDay = 86400;

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

int64_t Start(const date::time_zone& zone, int64_t local) {
  return strg::LocalToUtc(zone, local, strg::RepeatedTime::kEarlier);
}
int64_t End(const date::time_zone& zone, int64_t local) {
  return strg::LocalToUtc(zone, local, strg::RepeatedTime::kLater);
}

// Days since 1970-01-01 of the first day of a month; the month may lie outside 1 to 12.
int64_t FirstOfMonth(int64_t year, int64_t month) {
  year += FloorDiv(month - 1, 12);
  month = FloorMod(month - 1, 12) + 1;
  const date::sys_days d = date::year{static_cast<int>(year)} /
                           date::month{static_cast<unsigned>(month)} / date::day{1};
  return d.time_since_epoch().count();
}

// Day `wanted` of a month (which may lie outside 1 to 12), clamped to the month: 0 or a day
// past its end is its last day.
int64_t DayInMonth(int64_t year, int64_t month, int64_t wanted) {
  const int64_t length = FirstOfMonth(year, month + 1) - FirstOfMonth(year, month);
  return (wanted <= 0 || wanted > length) ? length : wanted;
}

// The message range of a type 0 or 1 request in UTC seconds; open ends keep their sentinels.
// `run_time` (a type 1 request's run time) moves a "last N units" range so that it ends there.
void SetMessageRange(report::Record& r, const date::time_zone& zone, sys_seconds now,
                     std::optional<int64_t> run_time) {
  const strg::RequestRange& range = r.Request.range;
  auto [from, until] = range.GetLocalSpan(&zone, now);
  constexpr int64_t kOpenFrom = strg::RequestRange::kOpenStart.time_since_epoch().count();
  constexpr int64_t kOpenUntil = strg::RequestRange::kOpenEnd.time_since_epoch().count();
  if (range.type != 4) {
    if (from != kOpenFrom) from = Start(zone, from);
    if (until != kOpenUntil) until = End(zone, until);
    if (run_time && range.type == 3) {
      from += *run_time - until;
      until = *run_time;
    }
  }
  r.RangeFrom = sys_seconds{seconds{from}};
  r.RangeUntil = sys_seconds{seconds{until}};
}

}  // namespace

report::Record MakeReportRecord(const report::Request& request, const date::time_zone* zone,
                                system_clock::time_point now) {
  if (zone == nullptr)
    throw std::runtime_error("zoned_time constructed with a time zone pointer == nullptr");
  const sys_seconds now_s = floor<seconds>(now);
  report::Record r;
  r.Request = request;
  r.RangeFrom = sys_seconds{};
  r.RangeUntil = sys_seconds{};

  const auto set_time = [&r](int64_t seconds_since_epoch) {
    r.Tm = report::Record::TimePoint{milliseconds{seconds_since_epoch * 1000}};
  };
  const int64_t at = request.at.time_since_epoch().count();
  const int64_t local_today = FloorDiv(strg::UtcToLocal(*zone, now_s.time_since_epoch().count()),
                                       kSecondsPerDay);
  switch (request.type) {
    case 0:
      r.Tm = floor<milliseconds>(now);
      SetMessageRange(r, *zone, now_s, std::nullopt);
      break;
    case 1: {
      const int64_t run = Start(*zone, at);
      set_time(run);
      SetMessageRange(r, *zone, now_s, run);
      break;
    }
    case 2: {
      const int64_t run = Start(*zone, at);
      const int64_t unit = request.repeat_unit == 1   ? 60
                           : request.repeat_unit == 2 ? 3600
                                                      : kSecondsPerDay;
      set_time(run);
      r.RangeUntil = sys_seconds{seconds{run}};
      r.RangeFrom = sys_seconds{seconds{run - int64_t{std::max(request.repeat_num, 1)} * unit}};
      break;
    }
    case 3: {
      // 1970-01-01 (day 0) was a Thursday; weekdays count from Sunday = 0.
      const int64_t weekday = FloorMod(local_today + 4, 7);
      int64_t target = request.day_of_week & 0xFF;
      if (target == 7) target = 0;
      int64_t ahead = FloorMod(target - weekday, 7);
      if (ahead == 0) ahead = 7;  // always after today
      const int64_t day = local_today + ahead;
      const int64_t until = End(*zone, day * kSecondsPerDay);
      r.RangeUntil = sys_seconds{seconds{until}};
      r.RangeFrom = sys_seconds{seconds{Start(*zone, (day - 7) * kSecondsPerDay)}};
      set_time(until);
      break;
    }
    case 4: {
      const date::year_month_day today{date::sys_days{date::days{local_today}}};
      const int64_t wanted = request.day_of_month & 0xFF;
      int64_t year = static_cast<int>(today.year());
      int64_t month = static_cast<unsigned>(today.month());
      if (static_cast<unsigned>(today.day()) >= DayInMonth(year, month, wanted)) ++month;
      // The same rule as every later run: a day of 0 or past the month's end is its last day.
      const int64_t day = FirstOfMonth(year, month) + DayInMonth(year, month, wanted) - 1;
      const int64_t day_before =
          FirstOfMonth(year, month - 1) + DayInMonth(year, month - 1, wanted) - 1;
      const int64_t until = End(*zone, day * kSecondsPerDay);
      r.RangeUntil = sys_seconds{seconds{until}};
      r.RangeFrom = sys_seconds{seconds{Start(*zone, day_before * kSecondsPerDay)}};
      set_time(until);
      break;
    }
    default:
      break;
  }
  return r;
}

}  // namespace core
