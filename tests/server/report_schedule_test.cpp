// The first history row of a report request, at set "now" values, in Europe/Berlin (clocks move
// at 02:00 and 03:00, never at midnight) and America/Havana (midnight skipped on 10 March 2024
// and repeated on 3 November 2024). Expected instants come from the system's own tools:
// `TZ=zone date -d` for ordinary local times and the transitions `zdump -v` lists for skipped
// and repeated ones.
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <date/tz.h>
#include <gtest/gtest.h>

#include "report/report_request.h"
#include "server/server.h"
#include "storage/request_range.h"
#include "tests/support/run_tool.h"

namespace {

using std::int64_t;
using namespace std::chrono;

// Expected range ends for "min" and "max", a range without a limit on that side.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Runs a tool and reads its output as one decimal number; stoll stops at the closing newline. A
// failing tool marks the test as failed and gives 0, so the remaining cases still run.
int64_t ToolNumber(const std::vector<std::string>& argv) {
  const brd_test::ToolResult r = brd_test::RunTool(argv);
  EXPECT_EQ(r.exit_code, 0) << argv.back();
  return r.exit_code == 0 ? std::stoll(r.out) : 0;
}

// "YYYY-MM-DD HH:MM:SS" read as if it were UTC: the local time's own seconds.
int64_t NaiveSeconds(const std::string& local) {
  // The result is independent of any zone: "1970-01-01 01:00:00" gives 3600. Subtracting a zone's
  // offset from it turns it into the real instant, which is how Expected handles repeated times.
  return ToolNumber({"date", "-u", "-d", local, "+%s"});
}

// The clock change of `zone` on day `day` ("YYYY-MM-DD") as `zdump -v` lists it: its instant
// and the offsets before and after it.
struct Change {
  // The first second after the change, in UTC seconds. Both offsets are seconds to add to UTC to
  // get local time, negative west of Greenwich.
  int64_t at = 0;
  int64_t offset_before = 0;
  int64_t offset_after = 0;
};
Change ZdumpChange(const std::string& zone, const std::string& day) {
  const std::string year = day.substr(0, 4);
  // The two years cut the list down to the changes of the wanted year; without them zdump would
  // list the whole range it knows.
  const brd_test::ToolResult r =
      brd_test::RunTool({"zdump", "-v", "-c", year + "," + std::to_string(std::stoi(year) + 1), zone});
  EXPECT_EQ(r.exit_code, 0);
  // Lines come in pairs: the last second before a change and the first one after it.
  std::vector<std::pair<int64_t, int64_t>> lines;  // (UT seconds, gmtoff)
  std::size_t pos = 0;
  // Walks the output line by line. For a last line without a newline, `end` is npos: substr then
  // stops at the end of the text and `pos` is set to its size, which ends the loop.
  while (pos < r.out.size()) {
    const std::size_t end = r.out.find('\n', pos);
    const std::string line = r.out.substr(pos, end - pos);
    pos = end == std::string::npos ? r.out.size() : end + 1;
    const std::size_t ut = line.find(" UT = ");
    const std::size_t off = line.find("gmtoff=");
    // Both parts are needed for a pair, so lines without a UT time or an offset are left out.
    if (ut == std::string::npos || off == std::string::npos) continue;
    // A line begins with the zone name, so what lies between it and " UT = " is the UTC time, such
    // as "Sun Mar 10 05:00:00 2024", which date can read.
    const std::string ut_text = line.substr(zone.size(), ut - zone.size());
    const int64_t ut_seconds = ToolNumber({"date", "-u", "-d", ut_text, "+%s"});
    lines.emplace_back(ut_seconds, std::stoll(line.substr(off + 7)));
  }
  // The window runs from two days before the day to two days after its midnight, because a change
  // at local midnight may fall on another date in UTC. For 2024-03-10 it is 8 March 00:00 up to,
  // but not including, 12 March 00:00.
  const int64_t day_start = NaiveSeconds(day + " 00:00:00") - 2 * 86400;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Two lines belong to one change only if they are one second apart. Without this test, the
    // line after one change could be paired with the line before the next, months later, and both
    // would show the same offset.
    if (lines[i].first == lines[i - 1].first + 1 && lines[i].first >= day_start &&
        lines[i].first < day_start + 4 * 86400)
      return {lines[i].first, lines[i - 1].second, lines[i].second};
  }
  // The zeros returned here only let the run go on; the test has already failed.
  ADD_FAILURE() << "no change of " << zone << " near " << day;
  return {};
}

// An expected instant: "2024-04-17 00:00:00" (an ordinary local time, through date), or
// "skipped 2024-03-10 00:00:00" (the instant of that day's change), "earlier …" / "later …"
// (the first or second instant of a repeated local time), "min" / "max" (open ends).
int64_t Expected(const std::string& zone, const std::string& what) {
  if (what == "min") return kMin;
  if (what == "max") return kMax;
  // An ordinary time also contains a space, so `word` is then its date, matches none of the three
  // words, and the whole text goes to date below.
  const std::size_t space = what.find(' ');
  const std::string word = what.substr(0, space);
  if (word == "skipped" || word == "earlier" || word == "later") {
    const std::string local = what.substr(space + 1);
    const Change c = ZdumpChange(zone, local.substr(0, 10));
    // The time of day plays no part here: "skipped 2024-03-31 02:30:00" in Berlin gives the change
    // itself, 01:00 UTC.
    if (word == "skipped") return c.at;
    // The first pass through a repeated time still has the old offset, the second has the new one.
    // Berlin 2024-10-27 02:30 is 00:30 UTC with 7200 seconds and 01:30 UTC with 3600.
    return NaiveSeconds(local) - (word == "earlier" ? c.offset_before : c.offset_after);
  }
  // TZ is set through env for the child process only, so the test's own zone stays as it is.
  return ToolNumber({"env", "TZ=" + zone, "date", "-d", what, "+%s"});
}

struct Case {
  const char* name;
  const char* zone;
  const char* now;  // local time of the zone
  report::Request request;
  const char* tm;  // "now": the set "now" in milliseconds; "0": zero
  // Both range ends take the words that Expected understands, or "0" for a plain zero.
  const char* from;
  const char* until;
};

// Builds a request with its default fields, then lets `fill` change what the case is about. An
// empty `fill` is skipped, so Req(0) is a default request of type 0.
report::Request Req(int type, std::function<void(report::Request&)> fill = {}) {
  report::Request r;
  r.type = type;
  if (fill) fill(r);
  return r;
}

// Holds the wall clock reading without an offset, so a skipped or repeated time can be written
// down; picking its instant is left to the code under test.
report::Request::LocalTime Local(const std::string& text) {
  return report::Request::LocalTime{seconds{NaiveSeconds(text)}};
}

TEST(MakeReportRecord, RunTimesAndRangesAcrossClockChanges) {
  // Type 0 runs at "now", 1 once at `at`, 2 repeats by number and unit, 3 is weekly, 4 monthly. A
  // repeating row covers the period ending at its run: on Wednesday 17 April 2024, weekday 3 gives
  // 24 April with a range from 17 to 24 April, since a run at today's midnight has already passed.
  // A midnight that occurs twice is taken late as the end of a weekly range and early as its
  // start, so that weekly range includes the repeated hour at either edge.
  const std::vector<Case> cases = {
      {"weekly on the same weekday runs next week", "Europe/Berlin", "2024-04-17 10:00:00",
       Req(3, [](auto& r) { r.day_of_week = 3; }), "2024-04-24 00:00:00", "2024-04-17 00:00:00",
       "2024-04-24 00:00:00"},
      {"weekly made the day before runs tomorrow", "Europe/Berlin", "2024-04-16 23:59:59",
       Req(3, [](auto& r) { r.day_of_week = 3; }), "2024-04-17 00:00:00", "2024-04-10 00:00:00",
       "2024-04-17 00:00:00"},
      {"weekday 7 is Sunday", "Europe/Berlin", "2024-04-14 08:00:00",
       Req(3, [](auto& r) { r.day_of_week = 7; }), "2024-04-21 00:00:00", "2024-04-14 00:00:00",
       "2024-04-21 00:00:00"},
      // Day 31 clamps to each month's last day, as every later run does.
      {"day 31 asked on 10 April runs 30 April", "Europe/Berlin", "2024-04-10 12:00:00",
       Req(4, [](auto& r) { r.day_of_month = 31; }), "2024-04-30 00:00:00",
       "2024-03-31 00:00:00", "2024-04-30 00:00:00"},
      {"day 31 asked on 30 April runs 31 May", "Europe/Berlin", "2024-04-30 12:00:00",
       Req(4, [](auto& r) { r.day_of_month = 31; }), "2024-05-31 00:00:00",
       "2024-04-30 00:00:00", "2024-05-31 00:00:00"},
      {"day 31 asked in January runs 29 February", "Europe/Berlin", "2024-01-31 12:00:00",
       Req(4, [](auto& r) { r.day_of_month = 31; }), "2024-02-29 00:00:00",
       "2024-01-31 00:00:00", "2024-02-29 00:00:00"},
      {"day 0 is the month's last day", "Europe/Berlin", "2024-02-10 12:00:00",
       Req(4, [](auto& r) { r.day_of_month = 0; }), "2024-02-29 00:00:00",
       "2024-01-31 00:00:00", "2024-02-29 00:00:00"},
      {"monthly on today's day runs next month", "Europe/Berlin", "2024-12-10 00:00:00",
       Req(4, [](auto& r) { r.day_of_month = 10; }), "2025-01-10 00:00:00",
       "2024-12-10 00:00:00", "2025-01-10 00:00:00"},
      {"repeat_num 0 of hours covers one hour", "Europe/Berlin", "2024-04-01 09:00:00",
       Req(2, [](auto& r) { r.repeat_num = 0; r.repeat_unit = 2; r.at = Local("2024-04-10 15:00:00"); }),
       "2024-04-10 15:00:00", "2024-04-10 14:00:00", "2024-04-10 15:00:00"},
      {"every 3 minutes", "Europe/Berlin", "2024-04-01 09:00:00",
       Req(2, [](auto& r) { r.repeat_num = 3; r.repeat_unit = 1; r.at = Local("2024-04-10 15:00:00"); }),
       "2024-04-10 15:00:00", "2024-04-10 14:57:00", "2024-04-10 15:00:00"},
      {"a last-hours range ends at the run time", "Europe/Berlin", "2024-04-09 08:00:00",
       Req(1, [](auto& r) {
         // The run lies a day after "now", which shows where the range is counted from: two hours
         // back from 15:00 on 10 April gives 13:00 that day, not a time on 9 April.
         r.at = Local("2024-04-10 15:00:00");
         r.range.type = 3; r.range.last_num = 2; r.range.last_type = 2;
       }),
       "2024-04-10 15:00:00", "2024-04-10 13:00:00", "2024-04-10 15:00:00"},
      {"once at a skipped time runs at the change", "Europe/Berlin", "2024-03-01 00:00:00",
       Req(1, [](auto& r) { r.at = Local("2024-03-31 02:30:00"); }), "skipped 2024-03-31 02:30:00",
       "min", "max"},
      {"once at a repeated time runs at its first instance", "Europe/Berlin",
       "2024-10-01 00:00:00", Req(1, [](auto& r) { r.at = Local("2024-10-27 02:30:00"); }),
       "earlier 2024-10-27 02:30:00", "min", "max"},
      {"weekly onto a skipped midnight", "America/Havana", "2024-03-06 12:00:00",
       Req(3, [](auto& r) { r.day_of_week = 0; }), "skipped 2024-03-10 00:00:00",
       "2024-03-03 00:00:00", "skipped 2024-03-10 00:00:00"},
      {"monthly onto a skipped midnight", "America/Havana", "2024-02-10 12:00:00",
       Req(4, [](auto& r) { r.day_of_month = 10; }), "skipped 2024-03-10 00:00:00",
       "2024-02-10 00:00:00", "skipped 2024-03-10 00:00:00"},
      {"weekly ending at a repeated midnight takes its later instant", "America/Havana",
       "2024-10-30 12:00:00", Req(3, [](auto& r) { r.day_of_week = 0; }),
       "later 2024-11-03 00:00:00", "2024-10-27 00:00:00", "later 2024-11-03 00:00:00"},
      {"weekly starting at a repeated midnight takes its earlier instant", "America/Havana",
       "2024-11-05 12:00:00", Req(3, [](auto& r) { r.day_of_week = 0; }), "2024-11-10 00:00:00",
       "earlier 2024-11-03 00:00:00", "2024-11-10 00:00:00"},
      {"today on the day of the repeated midnight", "America/Havana", "2024-11-03 12:00:00",
       Req(0, [](auto& r) { r.range.type = 1; }), "now", "earlier 2024-11-03 00:00:00",
       "2024-11-04 00:00:00"},
      {"yesterday from the day after", "America/Havana", "2024-11-04 12:00:00",
       Req(0, [](auto& r) { r.range.type = 2; }), "now", "earlier 2024-11-03 00:00:00",
       "2024-11-04 00:00:00"},
      {"today on the day of the skipped midnight", "America/Havana", "2024-03-10 12:00:00",
       Req(0, [](auto& r) { r.range.type = 1; }), "now", "skipped 2024-03-10 00:00:00",
       "2024-03-11 00:00:00"},
      {"the last day across the change", "America/Havana", "2024-03-10 12:00:00",
       Req(0, [](auto& r) { r.range.type = 3; r.range.last_num = 1; r.range.last_type = 3; }),
       "now", "2024-03-09 11:00:00", "2024-03-10 12:00:00"},
      {"a last-N range of another unit is empty at now", "America/Havana", "2024-06-01 12:00:00",
       Req(0, [](auto& r) { r.range.type = 3; r.range.last_type = 9; }), "now",
       "2024-06-01 12:00:00", "2024-06-01 12:00:00"},
      {"everything keeps both open ends", "America/Havana", "2024-06-01 12:00:00", Req(0), "now",
       "min", "max"},
      {"a set range keeps its open end", "America/Havana", "2024-06-01 12:00:00",
       Req(0, [](auto& r) { r.range.type = 100; r.range.from = Local("2024-05-01 08:00:00"); }),
       "now", "2024-05-01 08:00:00", "max"},
      {"an unknown type schedules nothing", "Europe/Berlin", "2024-06-01 12:00:00", Req(5), "0",
       "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fraction of a second on top: the run time of "now" is rounded down to milliseconds.
    const system_clock::time_point now =
        system_clock::time_point{seconds{Expected(c.zone, c.now)}} + microseconds{123456};
    // The server takes the time from this function, so the result depends on the case alone and
    // not on when the test runs.
    core::Server server([now] { return now; });
    const report::Record r = server.MakeReportRecord(c.request, date::locate_zone(c.zone));
    const std::string tm = c.tm;
    // Run times are compared in milliseconds and range ends in seconds. For "now" the added
    // .123456 s becomes .123; the other instants are whole seconds times 1000.
    const int64_t want_tm = tm == "now"  ? duration_cast<milliseconds>(now.time_since_epoch()).count()
                            : tm == "0" ? 0
                                        : Expected(c.zone, tm) * 1000;
    // "0" is sorted out here because Expected has no such word and would hand it to date as a
    // time.
    const int64_t want_from = std::string(c.from) == "0" ? 0 : Expected(c.zone, c.from);
    const int64_t want_until = std::string(c.until) == "0" ? 0 : Expected(c.zone, c.until);
    EXPECT_EQ(r.Tm.time_since_epoch().count(), want_tm);
    // The fraction of "now" does not reach the range ends. The last day before 10 March 12:00 in
    // Havana is 86400 real seconds, so it starts at 11:00 on 9 March: the skipped hour moves the
    // clock reading.
    EXPECT_EQ(r.RangeFrom.time_since_epoch().count(), want_from);
    EXPECT_EQ(r.RangeUntil.time_since_epoch().count(), want_until);
    // A new row starts with status 0, no messages and no info, also for a type that schedules
    // nothing.
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Request.type, c.request.type);
    EXPECT_EQ(r.Messages, 0);
    EXPECT_TRUE(r.Info.empty());
  }
}

TEST(MakeReportRecord, NoZoneThrows) {
  core::Server server;
  // A null zone is refused by the record maker and, below, by the range itself, even when request
  // and range hold only their defaults.
  EXPECT_THROW(server.MakeReportRecord(report::Request{}, nullptr), std::runtime_error);
  EXPECT_THROW(strg::RequestRange{}.GetLocalSpan(nullptr, sys_seconds{}), std::runtime_error);
}

}  // namespace
