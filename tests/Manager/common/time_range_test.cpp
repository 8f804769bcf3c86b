// The time range editor's rules: captions, date steps, shifts, the recent period's text and the
// range as editor values and back.

#include "Manager/common/time_range.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

#include "Manager/common/formatter.h"
#include "storage/request_range.h"

namespace {

using time_range::CivilDateTime;
using namespace std::chrono_literals;

// A time on 15 December 2026 unless another day of that month is given; the tests below compare
// against this fixed date.
CivilDateTime At(int hour, int minute, int second, unsigned day = 15) {
  return CivilDateTime::Make(2026, 12, day, hour, minute, second);
}

// The value must be valid: ToLocal returns an empty optional for an invalid one, and dereferencing
// that is undefined.
std::chrono::local_seconds Local(const CivilDateTime& value) { return *value.ToLocal(); }

TEST(TimeRangeCaption, ByType) {
  const Formatter formatter;
  struct Case {
    const char* name;
    strg::RequestRange range;
    std::string caption;
  };
  strg::RequestRange recent_minutes;
  recent_minutes.type = time_range::kRecent;
  recent_minutes.last_type = time_range::kMinutes;
  recent_minutes.last_num = 2;
  strg::RequestRange one_minute = recent_minutes;
  one_minute.last_num = 1;
  // Count and unit keep their defaults, which the caption shows as one hour.
  strg::RequestRange recent_hour;
  recent_hour.type = time_range::kRecent;
  strg::RequestRange entire;
  entire.type = time_range::kEntireStorage;
  strg::RequestRange custom;
  custom.type = time_range::kCustom;
  custom.from = Local(At(10, 0, 0));
  custom.until = Local(At(11, 0, 0));
  strg::RequestRange long_custom = custom;
  // From 10:00:00 on the 15th to 11:02:03 on the 16th is 25 h 2 min 3 s, shown as "1 day 1 hour 2
  // min 3 sec".
  long_custom.until = Local(At(11, 2, 3, 16));
  strg::RequestRange zero = custom;
  zero.until = zero.from;
  // An end before its start gets the caption of an empty range, not a negative length.
  strg::RequestRange reversed = custom;
  reversed.until = Local(At(9, 0, 0));
  strg::RequestRange open_custom;
  open_custom.type = time_range::kCustom;
  strg::RequestRange yesterday;
  yesterday.type = time_range::kYesterday;
  strg::RequestRange unknown;
  unknown.type = 7;
  const Case cases[] = {
      {"today", strg::RequestRange{}, "TODAY (1 day)"},
      {"yesterday", yesterday, "YESTERDAY (1 day)"},
      {"last hour", recent_hour, "Last 1 hour"},
      {"one minute", one_minute, "Last 1 min"},
      {"two minutes", recent_minutes, "Last 2 minutes"},
      {"entire storage", entire, "ENTIRE STORAGE"},
      {"custom hour", custom, "CUSTOM RANGE: 1 hour"},
      {"custom of several parts", long_custom, "CUSTOM RANGE: 1 day 1 hour 2 min 3 sec"},
      {"zero length", zero, "ZERO-LENGTH TIME RANGE"},
      {"end before start", reversed, "ZERO-LENGTH TIME RANGE"},
      {"unknown type", unknown, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatRangeCaption(c.range, formatter), c.caption);
  }
  // Open ends do not overflow the length.
  EXPECT_EQ(FormatRangeCaption(open_custom, formatter).rfind("CUSTOM RANGE: ", 0), 0u);
}

// A value is valid only for a real date and time in the years 100 to 9999. Make, FromLocal and
// Plus report anything else through the valid flag and do not correct it, so 24:00:00 does not
// become the next day.
TEST(TimeRangeDateTime, ValidYearsAndConversion) {
  EXPECT_FALSE(CivilDateTime::Make(99, 12, 31, 23, 59, 59).valid);
  EXPECT_FALSE(CivilDateTime::Make(10000, 1, 1).valid);
  EXPECT_TRUE(CivilDateTime::Make(100, 1, 1).valid);
  EXPECT_TRUE(CivilDateTime::Make(9999, 12, 31, 23, 59, 59).valid);
  EXPECT_FALSE(CivilDateTime::Make(2026, 2, 29).valid);
  EXPECT_TRUE(CivilDateTime::Make(2024, 2, 29).valid);
  EXPECT_FALSE(CivilDateTime::Make(2026, 1, 1, 24, 0, 0).valid);
  // A default-constructed value is invalid and has no local time.
  EXPECT_FALSE(CivilDateTime().ToLocal().has_value());

  // Wall-clock seconds since 1970 (no zone) and back, proleptic Gregorian.
  EXPECT_EQ(CivilDateTime::FromLocal(std::chrono::local_seconds{0s}),
            CivilDateTime::Make(1970, 1, 1));
  // 20802 days since 1970 times 86400, plus 38240 s for 10:37:20, is 1797331040.
  EXPECT_EQ(Local(CivilDateTime::Make(2026, 12, 15, 10, 37, 20)).time_since_epoch().count(),
            1797331040);
  // The year 100 is no leap year in the Gregorian rules, so 1 March directly follows 28 February;
  // a Julian calendar would be a day off here.
  EXPECT_EQ(Local(CivilDateTime::Make(100, 3, 1)).time_since_epoch().count(), -59006361600);
  EXPECT_EQ(CivilDateTime::FromLocal(std::chrono::local_seconds{-59006361600s}),
            CivilDateTime::Make(100, 3, 1));
  // The first and last second outside the valid years.
  EXPECT_FALSE(CivilDateTime::FromLocal(*CivilDateTime::Make(100, 1, 1).ToLocal() - 1s).valid);
  EXPECT_FALSE(CivilDateTime::FromLocal(
                   *CivilDateTime::Make(9999, 12, 31, 23, 59, 59).ToLocal() + 1s)
                   .valid);
  // The markers for open ends lie outside the valid years, so they never turn into a date by
  // accident.
  EXPECT_FALSE(CivilDateTime::FromLocal(strg::RequestRange::kOpenStart).valid);
  EXPECT_FALSE(CivilDateTime::FromLocal(strg::RequestRange::kOpenEnd).valid);
  EXPECT_FALSE(CivilDateTime::Make(9999, 12, 31, 23, 0, 0).Plus(3600).valid);
}

// Hour and five-minute steps first round down to a full unit and then move by one; day steps keep
// the time of day. From 10:37:20, five minutes back is 10:35 - 5 = 10:30 and forward is 10:35 + 5
// = 10:40, while an hour back is 10:00 - 1 h = 9:00.
TEST(TimeRangeDateTime, StepButtons) {
  const CivilDateTime d = At(10, 37, 20);
  struct Case {
    int id;
    CivilDateTime out;
  };
  const Case cases[] = {
      {time_range::kHourBack, At(9, 0, 0)},
      {time_range::kHourForward, At(11, 0, 0)},
      {time_range::kFiveMinutesBack, At(10, 30, 0)},
      {time_range::kFiveMinutesForward, At(10, 40, 0)},
      {time_range::kDayBack, At(10, 37, 20, 14)},
      {time_range::kDayForward, At(10, 37, 20, 16)},
      {time_range::kStartOfDay, At(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(time_range::ApplyDateStep(d, c.id), c.out);
  }
  // Across midnight and a month's end, and out of the calendar.
  EXPECT_EQ(time_range::ApplyDateStep(CivilDateTime::Make(2026, 12, 31, 23, 57, 0),
                                      time_range::kFiveMinutesForward),
            CivilDateTime::Make(2027, 1, 1, 0, 0, 0));
  // Two kinds of failure are kept apart: a known step that leaves the calendar returns an invalid
  // date, while an unknown ID returns no value at all.
  EXPECT_FALSE(time_range::ApplyDateStep(CivilDateTime::Make(100, 1, 1, 10, 0, 0),
                                         time_range::kDayBack)
                   ->valid);
  EXPECT_FALSE(time_range::ApplyDateStep(d, 7).has_value());
  EXPECT_FALSE(time_range::ApplyDateStep(d, -1).has_value());
  ASSERT_EQ(time_range::DateStepButtons().size(), 7u);
  EXPECT_EQ(time_range::DateStepButtons().front().id, time_range::kDayForward);
  EXPECT_EQ(time_range::DateStepButtons().back().id, time_range::kStartOfDay);
}

TEST(TimeRangeShift, ByLengthAndMenu) {
  CivilDateTime start = At(10, 0, 0);
  CivilDateTime end = At(12, 0, 0);
  // The range moves by its own length, here two hours, so the new range touches the old one. False
  // moves back, true forward.
  ASSERT_TRUE(time_range::StepRange(start, end, false));
  EXPECT_EQ(start, At(8, 0, 0));
  EXPECT_EQ(end, At(10, 0, 0));

  start = At(10, 0, 0);
  end = At(12, 0, 0);
  ASSERT_TRUE(time_range::StepRange(start, end, true));
  EXPECT_EQ(start, At(12, 0, 0));
  EXPECT_EQ(end, At(14, 0, 0));

  // The shift functions change both arguments in place, so each case sets them again.
  start = At(10, 0, 0);
  end = At(12, 0, 0);
  const std::optional<std::int64_t> fifteen = time_range::ShiftMenuAmount(2079);
  ASSERT_TRUE(fifteen.has_value());
  ASSERT_TRUE(time_range::ShiftRange(start, end, *fifteen));
  EXPECT_EQ(start, At(10, 15, 0));
  EXPECT_EQ(end, At(12, 15, 0));

  // A zero-length range stays where it is.
  start = At(10, 0, 0);
  end = start;
  // False tells the caller that nothing moved; a step by a length of zero could not move the range
  // anyway.
  EXPECT_FALSE(time_range::StepRange(start, end, false));
  EXPECT_FALSE(time_range::StepRange(start, end, true));
  EXPECT_EQ(start, At(10, 0, 0));
  EXPECT_EQ(end, At(10, 0, 0));

  // A shift that would leave the calendar moves neither end.
  start = CivilDateTime::Make(100, 1, 1, 0, 10, 0);
  end = CivilDateTime::Make(100, 1, 2);
  // Menu ID 2066 means 900 s back. The start, 0:10 on 1 January 100, would fall into the year 99,
  // while the end would still be valid at 23:45, so both results have to be known before either
  // end is written.
  EXPECT_FALSE(time_range::ShiftRange(start, end, *time_range::ShiftMenuAmount(2066)));
  EXPECT_EQ(start, CivilDateTime::Make(100, 1, 1, 0, 10, 0));
}

TEST(TimeRangeShift, MenuIds) {
  struct Case {
    int id;
    std::int64_t seconds;
  };
  // A forward ID is its backward partner plus 13 with the sign turned: 2066 is -900 and 2079 is
  // 900. The longest shift is a fixed 30 days, 2592000 s, not a calendar month.
  const Case cases[] = {
      {2066, -900},    {2067, -1800},   {2069, -7200},    {2070, -21600},   {2071, -43200},
      {2072, -86400},  {2073, -172800}, {2074, -604800},  {2075, -2592000}, {2079, 900},
      {2080, 1800},    {2082, 7200},    {2083, 21600},    {2084, 43200},    {2085, 86400},
      {2086, 172800},  {2087, 604800},  {2088, 2592000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(time_range::ShiftMenuAmount(c.id), c.seconds);
  }
  // The IDs are not contiguous: 2068 and 2081 lie inside the two runs and still have no amount, so
  // a range check on the ID would not do.
  for (const int unused : {2065, 2068, 2076, 2078, 2081, 2089, 0}) {
    SCOPED_TRACE(unused);
    EXPECT_FALSE(time_range::ShiftMenuAmount(unused).has_value());
  }
  EXPECT_EQ(time_range::ShiftMenuEntries(true).size(), 11u);
  // An entry can have an empty caption, so code that walks the list must not expect a text in each
  // one.
  EXPECT_STREQ(time_range::ShiftMenuEntries(false)[2].caption, "");
}

TEST(TimeRangeRecent, TypedText) {
  const time_range::RecentPeriod hours{time_range::kHours, 5};
  struct Case {
    const char* text;
    time_range::RecentPeriod out;
  };
  // The start is 5 hours. An exact unit word changes the unit and keeps the 5; other text changes
  // the count and keeps the unit. Leading blanks, a plus sign and text after the digits are
  // ignored, and the count is clamped to 1 to 999. Text without digits gives 1, as does "hour(s)
  // ", whose trailing blank stops it from being a unit word. A negative number ends at the top:
  // "-5" gives 999.
  const Case cases[] = {
      {"0", {time_range::kHours, 1}},
      {"1000", {time_range::kHours, 999}},
      {"-5", {time_range::kHours, 999}},
      {"-0", {time_range::kHours, 1}},
      {"abc", {time_range::kHours, 1}},
      {"", {time_range::kHours, 1}},
      {"7 days", {time_range::kHours, 7}},
      {"  +12x", {time_range::kHours, 12}},
      {"99999999999999999999", {time_range::kHours, 999}},
      {"day(s)", {time_range::kDays, 5}},
      {"minute(s)", {time_range::kMinutes, 5}},
      {"hour(s) ", {time_range::kHours, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(time_range::ApplyRecentText(c.text, hours), c.out);
  }
  // The buttons stop at the same bounds of 1 and 999 and do not wrap round.
  EXPECT_EQ(time_range::ApplyRecentButton({3, 1}, time_range::kRecentMinusButton).count, 1);
  EXPECT_EQ(time_range::ApplyRecentButton({3, 2}, time_range::kRecentMinusButton).count, 1);
  EXPECT_EQ(time_range::ApplyRecentButton({3, 999}, time_range::kRecentPlusButton).count, 999);
  EXPECT_EQ(time_range::ApplyRecentButton({3, 998}, time_range::kRecentPlusButton).count, 999);
}

TEST(TimeRangeValues, ModeLists) {
  const auto without = time_range::RangeTypes(true);
  // The size is asserted first because the entries are then read by index. Passing true leaves
  // three of the five types.
  ASSERT_EQ(without.size(), 3u);
  EXPECT_STREQ(without[0].caption, "RECENT");
  EXPECT_STREQ(without[1].caption, "ENTIRE STORAGE");
  EXPECT_STREQ(without[2].caption, "CUSTOM RANGE");
  EXPECT_EQ(without[2].type, 100);
  EXPECT_EQ(time_range::RangeTypes(false).size(), 5u);
}

TEST(TimeRangeValues, OpenEndsShowNowAndComeBackFilled) {
  const std::chrono::local_seconds now = Local(At(10, 37, 20));
  // A default range has open ends. The editor fills the end with the given now, 10:37:20, and the
  // start with one hour before it, 9:37:20.
  const time_range::RangeValues values = time_range::RangeToValues(strg::RequestRange{}, now);
  EXPECT_EQ(values.type, time_range::kToday);
  EXPECT_EQ(values.start, At(9, 37, 20));
  EXPECT_EQ(values.end, At(10, 37, 20));
  EXPECT_EQ(values.recent, (time_range::RecentPeriod{time_range::kHours, 1}));

  // Going back stores the filled ends, so an open range that passes through the editor becomes a
  // fixed one.
  const strg::RequestRange back = time_range::ValuesToRange(values);
  // Type and unit are compared as plain numbers, so renumbering the constants fails here.
  EXPECT_EQ(back.type, 1);
  EXPECT_EQ(back.last_num, 1u);
  EXPECT_EQ(back.last_type, 2);
  EXPECT_EQ(back.from, Local(At(9, 37, 20)));
  EXPECT_EQ(back.until, now);

  // Stored ends come back unchanged; a count outside the editor's bounds is clamped.
  strg::RequestRange stored;
  stored.type = time_range::kCustom;
  // A count of 0 is below the editor's lower bound and comes back as 1.
  stored.last_num = 0;
  stored.last_type = 3;
  stored.from = Local(At(1, 2, 3));
  stored.until = Local(At(4, 5, 6, 20));
  const strg::RequestRange again =
      time_range::ValuesToRange(time_range::RangeToValues(stored, now));
  EXPECT_EQ(again.from, stored.from);
  EXPECT_EQ(again.until, stored.until);
  EXPECT_EQ(again.last_num, 1u);
  EXPECT_EQ(again.last_type, 3);

  // An end outside the calendar's years is invalid and comes back open.
  stored.from = std::chrono::local_seconds{-70000000000s};
  const time_range::RangeValues far = time_range::RangeToValues(stored, now);
  EXPECT_FALSE(far.start.valid);
  EXPECT_EQ(time_range::ValuesToRange(far).from, strg::RequestRange::kOpenStart);
}

TEST(TimeRangeValues, PrefillInTheSessionZoneNotTheMachines) {
  // The machine runs on UTC; the server it manages runs on India's time (UTC+5:30).
  const char* old_tz = std::getenv("TZ");
  // The old value is copied before TZ is set, since setenv may invalidate the pointer from getenv.
  const std::string saved = old_tz != nullptr ? old_tz : "";
  setenv("TZ", "UTC", 1);
  const date::time_zone* kolkata = date::locate_zone("Asia/Kolkata");
  const auto now = date::sys_days{date::year{2026} / 12 / 15} + 10h + 37min + 20s;
  // The zone and the instant are both passed in, so the result depends neither on the clock nor on
  // TZ.
  const std::chrono::local_seconds session_now = time_range::SessionLocalNow(kolkata, now);
  const time_range::RangeValues values =
      time_range::RangeToValues(strg::RequestRange{}, session_now);
  // 10:37:20 UTC plus 5:30 is 16:07:20 in the session's zone, and the start is an hour earlier.
  // With the machine's zone the end would read 10:37:20.
  EXPECT_EQ(values.start, At(15, 7, 20));
  EXPECT_EQ(values.end, At(16, 7, 20));
  // TZ belongs to the whole process, so it is put back for later tests. If it was unset it is
  // removed again, because an empty TZ is not the same as none.
  if (old_tz != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

}  // namespace
