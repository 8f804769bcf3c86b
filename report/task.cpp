#include "report/task.h"

#include <date/tz.h>

#include <stdexcept>

#include "storage/index.h"
#include "storage/storage_stats.h"

namespace report {

namespace {

using std::int64_t;
using namespace std::chrono;

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMicrosPerHour = 3600 * kMicrosPerSecond;

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Years 1 to 9999: the zone's calendar arithmetic stays inside its types there.
constexpr int64_t kFirstCalendarSecond = -62135596800;
constexpr int64_t kLastCalendarSecond = 253402300799;

bool InCalendar(int64_t s) { return s >= kFirstCalendarSecond && s <= kLastCalendarSecond; }

seconds OffsetAt(const date::time_zone* tz, sys_seconds t) {
  if (tz == nullptr || !InCalendar(t.time_since_epoch().count())) return seconds{0};
  return tz->get_info(t).offset;
}

// A local midnight as a UTC instant: a midnight that clocks jump over is the instant of the
// jump; one that occurs twice is the later one.
sys_seconds MidnightToSys(const date::time_zone* tz, date::local_days day) {
  const date::local_seconds local{day};
  const date::local_info info = tz->get_info(local);
  switch (info.result) {
    case date::local_info::nonexistent:
      return info.first.end;
    case date::local_info::ambiguous:
      return sys_seconds{local.time_since_epoch() - info.second.offset};
    default:
      return sys_seconds{local.time_since_epoch() - info.first.offset};
  }
}

date::local_days LocalDay(const date::time_zone* tz, sys_seconds t) {
  return floor<date::days>(tz->to_local(t));
}

}  // namespace

int64_t LocalSeconds(const date::time_zone* tz, int64_t micros) {
  const sys_seconds t{seconds{FloorDiv(micros, kMicrosPerSecond)}};
  int64_t local = 0;
  if (__builtin_add_overflow(t.time_since_epoch().count(), OffsetAt(tz, t).count(), &local))
    return t.time_since_epoch().count();
  return local;
}

RunRange ResolveOpenRange(const date::time_zone* tz, const std::filesystem::path& storage,
                          int64_t from, int64_t until, system_clock::time_point now) {
  RunRange r{from, until, 0, 0};
  const bool open_from = from == kOpenFrom;
  const bool open_until = until == kOpenUntil;
  if (open_from || open_until) {
    auto hours = strg::GetStorageHourRange(storage, tz);
    // An empty storage answers (INT32_MAX, INT32_MIN): no files, like a failed listing.
    if (hours && hours->first <= hours->second) {
      if (open_from) r.from = int64_t{hours->first} * kMicrosPerHour;
      if (open_until) r.until = (int64_t{hours->second} + 1) * kMicrosPerHour;
    } else {
      const int64_t now_us = duration_cast<microseconds>(now.time_since_epoch()).count();
      if (open_from) r.from = now_us;
      if (open_until) r.until = (open_from ? now_us : std::max(now_us, r.from)) + kMicrosPerHour;
    }
  }
  r.local_from = LocalSeconds(tz, r.from);
  r.local_until = LocalSeconds(tz, r.until);
  return r;
}

std::optional<std::vector<int64_t>> MakeOriginatorFilter(strg::Index& index,
                                                         const strg::FilterRules& filter) {
  if (!filter.group.empty()) {
    auto members = index.GetGroupOriginators(filter.group);
    if (!members) return std::vector<int64_t>{};
    return std::move(*members);
  }
  if (filter.originators.empty()) return std::nullopt;
  std::vector<strg::OriginatorIdName> all;
  std::vector<int64_t> out;
  if (!index.EnumOrigIdNames(-1, all)) return out;
  for (const std::string& id : filter.originators) {
    for (const strg::OriginatorIdName& o : all) {
      if (o.id == id) {
        out.push_back(o.index);
        break;
      }
    }
  }
  return out;
}

std::optional<Record> NextRecord(const Record& r, const date::time_zone* tz) {
  const Request& q = r.Request;
  if (q.type < 2 || q.type > 4) return std::nullopt;
  if (r.RangeUntil == sys_seconds::max()) return std::nullopt;
  const int64_t u = r.RangeUntil.time_since_epoch().count();
  int64_t next = 0;
  if (q.type == 2) {
    const int64_t unit = q.repeat_unit == 1 ? 60 : q.repeat_unit == 2 ? 3600 : 86400;
    int64_t step = 0;
    if (__builtin_mul_overflow(int64_t{std::max(q.repeat_num, 1)}, unit, &step) ||
        __builtin_add_overflow(u, step, &next))
      return std::nullopt;  // saturates at the open end: no meaningful next run
  } else {
    if (tz == nullptr)
      throw std::runtime_error("zoned_time constructed with a time zone pointer == nullptr");
    if (!InCalendar(u)) return std::nullopt;
    const date::local_days day = LocalDay(tz, r.RangeUntil);
    date::local_days target;
    if (q.type == 3) {
      target = day + date::days{7};
    } else {
      const date::year_month_day ymd{day};
      const date::year_month ym = date::year_month{ymd.year(), ymd.month()} + date::months{1};
      const date::day last = date::year_month_day_last{ym.year(), date::month_day_last{ym.month()}}.day();
      const date::day d = (q.day_of_month <= 0 || static_cast<unsigned>(q.day_of_month) >
                                                      static_cast<unsigned>(last))
                              ? last
                              : date::day{static_cast<unsigned>(q.day_of_month)};
      target = date::local_days{ym.year() / ym.month() / d};
    }
    next = MidnightToSys(tz, target).time_since_epoch().count();
  }
  // Past year 9999 no local time exists to run at (and Tm in milliseconds would soon not fit).
  if (!InCalendar(next)) return std::nullopt;
  if (tz == nullptr)
    throw std::runtime_error("zoned_time constructed with a time zone pointer == nullptr");

  Record n = r;
  n.Info.clear();
  n.Messages = 0;
  n.Status = kStatusScheduled;
  n.Updated = sys_seconds{};
  n.RangeFrom = r.RangeUntil;
  n.RangeUntil = sys_seconds{seconds{next}};
  n.Tm = Record::TimePoint{milliseconds{next * 1000}};
  n.Request.at = Request::LocalTime{seconds{next} + OffsetAt(tz, n.RangeUntil)};
  return n;
}

std::string CleanReportFileName(std::string_view name) {
  const std::size_t slash = name.find_last_of("\\/");
  std::string out(slash == std::string_view::npos ? name : name.substr(slash + 1));
  for (char& c : out)
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
  // A name that is no file of its own would write over the run's folder or its parent.
  if (out.empty() || out == "." || out == "..") return "report.html";
  return out;
}

}  // namespace report
