// A request's range as the instants the viewer reads between, in a zone with clock changes.

#include <date/tz.h>
#include <gtest/gtest.h>

#include <boost/system/errc.hpp>
#include <chrono>
#include <limits>

#include "storage/request_range.h"

namespace {

using std::chrono::hours;
using std::chrono::local_days;
using std::chrono::local_seconds;
using std::chrono::minutes;
using std::chrono::sys_days;
using std::chrono::sys_seconds;
using std::chrono::year;

// An open end resolves to one of these limits, so a range without ends spans the whole 64-bit
// scale of microseconds.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Microseconds of a UTC time.
std::int64_t Micros(sys_seconds t) { return t.time_since_epoch().count() * 1000000; }

// Utc and Local take the same calendar fields but return different clock types, so the compiler
// refuses a wall-clock time where an instant is expected.
sys_seconds Utc(std::chrono::year_month_day d, int h, int m = 0) {
  return sys_days{d} + hours{h} + minutes{m};
}
local_seconds Local(std::chrono::year_month_day d, int h, int m = 0) {
  return local_days{d} + hours{h} + minutes{m};
}

// In the table below, type 1 is today, 2 yesterday, 3 the last last_num units, 4 the entire
// storage and 100 the time between two ends. The units in last_type are 1 for minutes, 2 for hours
// and 3 for days.
strg::RequestRange Range(int type, std::uint32_t last_num = 1, int last_type = 2) {
  strg::RequestRange r;
  r.type = type;
  r.last_num = last_num;
  r.last_type = last_type;
  return r;
}
strg::RequestRange Between(local_seconds from, local_seconds until) {
  strg::RequestRange r = Range(100);
  r.from = from;
  r.until = until;
  return r;
}

// Berlin: UTC+1 in winter, +2 in summer; in 2026 the clocks go forward on 29 March at 02:00
// (to 03:00) and back on 25 October at 03:00 (to 02:00).
TEST(RequestRangeResolve, BerlinTable) {
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  const auto jul15 = year{2026} / 7 / 15;
  const auto mar29 = year{2026} / 3 / 29;
  const auto oct25 = year{2026} / 10 / 25;
  const sys_seconds summer_now = Utc(jul15, 10, 30);  // 12:30 local
  struct Case {
    const char* name;
    strg::RequestRange range;
    sys_seconds now;
    std::int64_t from;
    std::int64_t until;
  };
  // Today runs from one local midnight to the next, and each midnight takes its own offset. On 29
  // March the start is 23:00 UTC the day before (+1) and the end 22:00 UTC (+2), which makes 23
  // hours; on 25 October the same rule gives 25.
  const Case cases[] = {
      {"today", Range(1), summer_now, Micros(Utc(year{2026} / 7 / 14, 22)), Micros(Utc(jul15, 22))},
      {"yesterday", Range(2), summer_now, Micros(Utc(year{2026} / 7 / 13, 22)),
       Micros(Utc(year{2026} / 7 / 14, 22))},
      {"today of 23 hours", Range(1), Utc(mar29, 12), Micros(Utc(year{2026} / 3 / 28, 23)),
       Micros(Utc(mar29, 22))},
      {"today of 25 hours", Range(1), Utc(oct25, 12), Micros(Utc(year{2026} / 10 / 24, 22)),
       Micros(Utc(oct25, 23))},
      {"last 3 hours", Range(3, 3, 2), summer_now, Micros(summer_now - hours{3}),
       Micros(summer_now)},
      {"last 90 minutes", Range(3, 90, 1), summer_now, Micros(summer_now - minutes{90}),
       Micros(summer_now)},
      // The start takes the offset of its own instant (+1), the end that of now (+2).
      {"last 2 days over the change", Range(3, 2, 3), Utc(year{2026} / 3 / 30, 12),
       Micros(Utc(year{2026} / 3 / 28, 12)), Micros(Utc(year{2026} / 3 / 30, 12))},
      {"last of an unknown unit", Range(3, 5, 9), summer_now, Micros(summer_now),
       Micros(summer_now)},
      {"entire storage", Range(4), summer_now, kMin, kMax},
      {"between", Between(Local(year{2026} / 1 / 10, 8), Local(year{2026} / 1 / 10, 9)), summer_now,
       Micros(Utc(year{2026} / 1 / 10, 7)), Micros(Utc(year{2026} / 1 / 10, 8))},
      {"between, open ends", Range(100), summer_now, kMin, kMax},
      {"unknown type as between",
       [&] {
         // Between sets the type to 100, so it is changed afterwards. The ends are used just as
         // they would be for 100.
         strg::RequestRange r = Between(Local(jul15, 0), Local(jul15, 1));
         r.type = 7;
         return r;
       }(),
       summer_now, Micros(Utc(year{2026} / 7 / 14, 22)), Micros(Utc(year{2026} / 7 / 14, 23))},
      // 02:00 to 03:00 on 29 March does not exist: both ends become the change, 01:00 UTC.
      {"gap", Between(Local(mar29, 2, 30), Local(mar29, 2, 45)), summer_now, Micros(Utc(mar29, 1)),
       Micros(Utc(mar29, 1))},
      // 02:00 to 03:00 on 25 October happens twice: the start is its first pass (+2), the end
      // its second (+1), so the range holds both.
      {"ambiguous hour", Between(Local(oct25, 2, 30), Local(oct25, 2, 45)), summer_now,
       Micros(Utc(oct25, 0, 30)), Micros(Utc(oct25, 1, 45))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = c.range.Resolve(berlin, c.now);
    // Stops before got is dereferenced and prints the reason for the failure.
    ASSERT_TRUE(got) << got.error().message();
    // For the last days a day is 24 hours of real time: 48 hours before 12:00 UTC on 30 March is
    // 12:00 UTC on the 28th, which is 13:00 in Berlin although now is 14:00 there.
    EXPECT_EQ(got->first, c.from);
    EXPECT_EQ(got->second, c.until);
  }
}

TEST(RequestRangeResolve, NoZoneIsError22ExceptForTheEntireStorage) {
  const auto invalid = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
  // Type 100 fails here even though both its ends are open and would need no conversion. Only type
  // 4, checked below, does without a zone.
  for (int type : {1, 2, 3, 100}) {
    SCOPED_TRACE(type);
    const auto got = Range(type).Resolve(nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), invalid);
  }
  const auto all = Range(4).Resolve(nullptr);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::pair{kMin, kMax}));
}

TEST(RequestRangeResolve, TodayHoldsTheSystemClocksNow) {
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  const auto before = std::chrono::system_clock::now();
  // Without a second argument the range is taken from the system clock; the table above passes a
  // fixed now to get fixed results.
  const auto got = Range(1).Resolve(berlin);
  ASSERT_TRUE(got);
  // The tick of system_clock differs between platforms, so it is converted to the microseconds
  // that Resolve returns.
  const std::int64_t now_us =
      std::chrono::duration_cast<std::chrono::microseconds>(before.time_since_epoch()).count();
  EXPECT_LE(got->first, now_us);
  EXPECT_GT(got->second, now_us);
  // The limits of 23 and 25 hours let the test pass on the days of the clock changes too.
  EXPECT_GE(got->second - got->first, std::int64_t{23} * 3600 * 1000000);
  EXPECT_LE(got->second - got->first, std::int64_t{25} * 3600 * 1000000);
}

}  // namespace
