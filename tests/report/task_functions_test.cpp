// The pure parts of a report run: the engine's settings reader, the next row of a repeating
// report (checked against date(1) in zones with skipped and repeated midnights), the resolution
// of open range ends from the storage, the originator restriction and the file name.
#include <date/tz.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "report/engine_cfg_json.h"
#include "report/task.h"
#include "tests/support/data_root.h"
#include "tests/support/report_fixture.h"
#include "tests/support/run_tool.h"
#include "tests/report/report_times.h"

namespace {

using std::int64_t;
using namespace std::chrono;

// `date` under TZ=zone: the UTC seconds of a local time text, or the local "%F %T" of seconds.
int64_t DateSeconds(const std::string& zone, const std::string& text) {
  const brd_test::ToolResult r =
      brd_test::RunTool({"env", "TZ=" + zone, "date", "-d", text, "+%s"});
  EXPECT_EQ(r.exit_code, 0) << zone << " " << text;
  // A failed run is recorded above and yields 0, because std::stoll throws on text without a
  // number; on success it stops at the newline after the digits.
  return r.exit_code == 0 ? std::stoll(r.out) : 0;
}

std::string DateLocal(const std::string& zone, int64_t s) {
  const brd_test::ToolResult r = brd_test::RunTool(
      {"env", "TZ=" + zone, "date", "-d", "@" + std::to_string(s), "+%F %T"});
  EXPECT_EQ(r.exit_code, 0);
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

report::EngineCfg ReadCfg(std::string_view text) {
  return boost::json::value_to<report::EngineCfg>(boost::json::parse(text));
}

TEST(EngineCfgReader, Table) {
  struct Case {
    const char* name;
    const char* json;
    bool active;
    int32_t max_sim;
    int32_t keep;
    int64_t refresh;
    std::vector<std::string> dirs;
    std::string out_dir;
  };
  // Rows sit on and just outside the limits: max_sim_tasks takes 1 to 9, keep_records 1 to
  // 14398560 and refresh 1 to 86400. A value outside is dropped, not clamped, so max_sim_tasks 10
  // gives the default 1 and not 9. include_dirs is all or nothing: ["a",1] leaves the list as it
  // was instead of keeping "a".
  const Case cases[] = {
      {"not an object keeps defaults", "[1]", true, 1, 43200, 5, {}, ""},
      {"all taken",
       R"({"active":false,"max_sim_tasks":9,"keep_records":1439,"refresh":86400,
           "include_dirs":["/a","b"],"out_dir":"/r"})",
       false, 9, 1439, 86400, {"/a", "b"}, "/r"},
      {"above range keeps defaults",
       R"({"max_sim_tasks":10,"keep_records":14398561,"refresh":86401})", true, 1, 43200, 5, {},
       ""},
      {"below range keeps defaults", R"({"max_sim_tasks":0,"keep_records":0,"refresh":0})", true,
       1, 43200, 5, {}, ""},
      {"limits taken", R"({"max_sim_tasks":1,"keep_records":14398560,"refresh":1})", true, 1,
       14398560, 1, {}, ""},
      {"wrong types keep defaults",
       R"({"active":1,"max_sim_tasks":"3","refresh":5.0,"out_dir":7,"include_dirs":"x"})", true,
       1, 43200, 5, {}, ""},
      {"unsigned beyond int64 keeps default", R"({"refresh":18446744073709551615})", true, 1,
       43200, 5, {}, ""},
      {"a list with a non-string keeps the list", R"({"include_dirs":["a",1]})", true, 1, 43200,
       5, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const report::EngineCfg cfg = ReadCfg(c.json);
    EXPECT_EQ(cfg.active, c.active);
    EXPECT_EQ(cfg.max_sim_tasks, c.max_sim);
    EXPECT_EQ(cfg.keep_records, c.keep);
    EXPECT_EQ(cfg.refresh, c.refresh);
    EXPECT_EQ(cfg.include_dirs, c.dirs);
    EXPECT_EQ(cfg.out_dir, c.out_dir);
  }
}

TEST(EngineCfgReader, ReportDataLimits) {
  struct Case {
    const char* name;
    const char* json;
    int32_t max_mb;
    int32_t memory_mb;
  };
  const Case cases[] = {
      {"defaults", "{}", 1024, 64},
      {"taken", R"({"max_report_data_mb":1,"report_data_memory_mb":65536})", 1, 65536},
      {"upper limits", R"({"max_report_data_mb":1048576,"report_data_memory_mb":1})", 1048576, 1},
      {"out of range keeps defaults", R"({"max_report_data_mb":0,"report_data_memory_mb":65537})",
       1024, 64},
      {"wrong types keep defaults", R"({"max_report_data_mb":"9","report_data_memory_mb":2.0})",
       1024, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const report::EngineCfg cfg = ReadCfg(c.json);
    EXPECT_EQ(cfg.max_report_data_mb, c.max_mb);
    EXPECT_EQ(cfg.report_data_memory_mb, c.memory_mb);
  }
}

// Builds a finished run whose Info, Messages and Updated differ from the defaults, so a test can
// tell that NextRecord cleared them instead of copying the old row.
report::Record Repeating(int type, int unit, int num, int dom, int64_t until) {
  report::Record r;
  r.Tm = report::Record::TimePoint{milliseconds{until * 1000 - 3600000}};
  r.Status = report::kStatusGenerated;
  r.Info = "/out/x.html";
  r.Messages = 12;
  r.Updated = sys_seconds{seconds{until + 60}};
  r.RangeFrom = sys_seconds{seconds{until - 3600}};
  r.RangeUntil = sys_seconds{seconds{until}};
  r.Request.type = type;
  r.Request.repeat_unit = unit;
  r.Request.repeat_num = num;
  r.Request.day_of_month = dom;
  r.Request.template_name = "#daily";
  return r;
}

// Old and expected new ends as date(1) input texts in the zone; an offset picks one of a
// repeated local time, and a skipped midnight is expected at the first time after the jump.
TEST(NextRecord, TableAgainstDate) {
  struct Case {
    const char* name;
    const char* zone;
    // Type 2 adds num units of elapsed time, with unit 1 for minutes, 2 for hours and 3 for days
    // of 24 hours. Types 3 and 4 step along the local calendar to a midnight, a week on or in the
    // next month, where dom gives the day for type 4.
    int type, unit, num, dom;
    const char* old_end;
    const char* new_end;
  };
  // From 01:00 in Berlin, which is 00:00 UTC, 90 minutes lead to 01:30 UTC, shown by the summer
  // clock as 03:30. Monthly runs go to the following month even if the day is still ahead in the
  // current one: 15 March with day 0 gives 30 April, not 31 March. In Havana the midnight of 3
  // November occurs twice: weekly and monthly runs take the later one at -0500, while 24 elapsed
  // hours reach the earlier one at -0400.
  const Case cases[] = {
      {"every 90 minutes across the spring jump", "Europe/Berlin", 2, 1, 90, 1,
       "2024-03-31 01:00", "2024-03-31 03:30"},
      {"every 0 days counts as 1, elapsed time", "Europe/Berlin", 2, 3, 0, 1, "2024-03-30 12:00",
       "2024-03-31 13:00"},
      {"every -3 hours counts as 1", "Europe/Berlin", 2, 2, -3, 1, "2024-10-27 02:30 +0200",
       "2024-10-27 02:30 +0100"},
      {"weekly from midnight", "Europe/Berlin", 3, 3, 1, 1, "2024-03-04 00:00",
       "2024-03-11 00:00"},
      {"weekly from 10:30 across the jump", "Europe/Berlin", 3, 3, 1, 1, "2024-03-27 10:30",
       "2024-04-03 00:00"},
      {"monthly 31 in a leap February", "Europe/Berlin", 4, 3, 1, 31, "2024-01-15 08:00",
       "2024-02-29 00:00"},
      {"monthly 0 is the last day", "Europe/Berlin", 4, 3, 1, 0, "2024-03-15 00:00",
       "2024-04-30 00:00"},
      {"monthly December to January", "Europe/Berlin", 4, 3, 1, 5, "2024-12-20 00:00",
       "2025-01-05 00:00"},
      {"monthly 31 in April", "Europe/Berlin", 4, 3, 1, 31, "2024-03-31 00:00",
       "2024-04-30 00:00"},
      {"weekly onto a skipped midnight", "America/Havana", 3, 3, 1, 1, "2024-03-03 00:00",
       "2024-03-10 01:00"},
      {"monthly onto a skipped midnight", "America/Havana", 4, 3, 1, 10, "2024-02-10 00:00",
       "2024-03-10 01:00"},
      {"weekly onto a repeated midnight: the later", "America/Havana", 3, 3, 1, 1,
       "2024-10-27 00:00", "2024-11-03 00:00 -0500"},
      {"monthly onto a repeated midnight: the later", "America/Havana", 4, 3, 1, 3,
       "2024-10-03 12:00", "2024-11-03 00:00 -0500"},
      {"daily into a repeated midnight: elapsed time", "America/Havana", 2, 3, 1, 1,
       "2024-11-02 00:00", "2024-11-03 00:00 -0400"},
      {"weekly from the later midnight", "America/Havana", 3, 3, 1, 1, "2024-11-03 00:00 -0500",
       "2024-11-10 00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const date::time_zone* tz = date::locate_zone(c.zone);
    // Both ends come from date(1), so the expected time does not rest on the zone library whose
    // zone NextRecord is given.
    const int64_t old_end = DateSeconds(c.zone, c.old_end);
    const int64_t new_end = DateSeconds(c.zone, c.new_end);
    const report::Record old = Repeating(c.type, c.unit, c.num, c.dom, old_end);
    const std::optional<report::Record> next = report::NextRecord(old, tz);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->RangeUntil.time_since_epoch().count(), new_end)
        << DateLocal(c.zone, next->RangeUntil.time_since_epoch().count());
    // Consecutive ranges join without gap or overlap: the new one starts where the old one ended.
    EXPECT_EQ(next->RangeFrom, old.RangeUntil);
    EXPECT_EQ(next->Tm.time_since_epoch().count(), new_end * 1000);
    // Request.at is wall-clock time without a zone. Rewrapped as date::local_seconds it is
    // formatted as it stands, with no zone conversion, for comparison with what date prints in the
    // zone.
    EXPECT_EQ(date::format("%F %T", date::local_seconds{next->Request.at.time_since_epoch()}),
              DateLocal(c.zone, new_end));
    EXPECT_EQ(next->Status, report::kStatusScheduled);
    EXPECT_TRUE(next->Info.empty());
    EXPECT_EQ(next->Messages, 0);
    EXPECT_EQ(next->Updated, sys_seconds{});
    EXPECT_EQ(next->Request.template_name, "#daily");
    EXPECT_EQ(next->Request.type, c.type);
  }
}

// Day 31 follows each month's length, run after run: never a month skipped or a day drifted.
TEST(NextRecord, Day31AcrossThreeMonths) {
  const char* zone = "Europe/Berlin";
  const date::time_zone* tz = date::locate_zone(zone);
  report::Record r = Repeating(4, 3, 1, 31, DateSeconds(zone, "2024-01-31 00:00"));
  for (const char* expected : {"2024-02-29 00:00", "2024-03-31 00:00", "2024-04-30 00:00"}) {
    SCOPED_TRACE(expected);
    std::optional<report::Record> next = report::NextRecord(r, tz);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->RangeUntil.time_since_epoch().count(), DateSeconds(zone, expected));
    // Feeding each result back in is the point: if the day came from the previous end, 29 February
    // would lead to 29 March instead of 31 March.
    r = *next;
  }
}

TEST(NextRecord, NoNextRun) {
  const date::time_zone* tz = date::locate_zone("Europe/Berlin");
  struct Case {
    const char* name;
    report::Record r;
  };
  const int64_t t = 1709251200;
  report::Record open = Repeating(2, 3, 1, 1, t);
  open.RangeUntil = sys_seconds::max();
  // Types 0 and 1 run once and 5 is no repeating type, so none has a successor. Ten seconds short
  // of 253402300799, a step of one day or to the next month passes the calendar's end, which gives
  // no record, not a clipped date.
  const Case cases[] = {
      {"once now", Repeating(0, 3, 1, 1, t)},
      {"once at", Repeating(1, 3, 1, 1, t)},
      {"type 5", Repeating(5, 3, 1, 1, t)},
      {"open end", open},
      {"saturating sum", Repeating(2, 3, 1, 1, std::numeric_limits<int64_t>::max() - 10)},
      {"beyond the calendar", Repeating(2, 3, 1, 1, 253402300799 - 10)},
      {"monthly beyond the calendar", Repeating(4, 3, 1, 1, 253402300799 - 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(report::NextRecord(c.r, tz).has_value());
  }
}

TEST(NextRecord, WithoutZoneThrows) {
  for (int type : {2, 3, 4}) {
    SCOPED_TRACE(type);
    try {
      (void)report::NextRecord(Repeating(type, 3, 1, 1, 1709251200), nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      // The wording is that of the date library, so a release of it with a different message would
      // fail here.
      EXPECT_STREQ(e.what(), "zoned_time constructed with a time zone pointer == nullptr");
    }
  }
}

using brd_test::kUs;
constexpr int64_t kDay = 1709251200;  // 2024-03-01T00:00:00Z

// Gives each test its own storage object under the data root. The base set-up runs before the
// storage is created, and the storage is released before the base tears down.
class OpenRangeTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    storage_ = std::make_unique<brd_test::ReportStorage>(brd_test::DataDir() / "storage");
  }
  void TearDown() override {
    storage_.reset();
    DataRootTest::TearDown();
  }
  std::unique_ptr<brd_test::ReportStorage> storage_;
};

TEST_F(OpenRangeTest, OnlyOpenEndsComeFromTheStorage) {
  // The stored messages lie at 08:00:00 and 10:59:59 on kDay, so an open end resolves to 11:00,
  // the next full hour and also one second past the last message.
  const int64_t o = storage_->AddOriginator("h1", "host one");
  storage_->Write({brd_test::StoredMessage((kDay + 8 * 3600) * kUs, o, 5, "a"),
                   brd_test::StoredMessage((kDay + 10 * 3600 + 3599) * kUs, o, 5, "b")});
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  // Five days after the messages, so an end taken from the clock instead of the storage would be
  // noticed.
  const auto now = system_clock::time_point{seconds{kDay + 86400 * 5}};
  const std::filesystem::path folder = storage_->Folder();
  struct Case {
    const char* name;
    int64_t from, until, want_from, want_until;
  };
  // A given end is kept exactly: 09:30 moves neither to a full hour nor to a message, and the
  // closed range of 5 to 7 seconds comes back unchanged though it holds no message.
  const Case cases[] = {
      {"both open", report::kOpenFrom, report::kOpenUntil, (kDay + 8 * 3600) * kUs,
       (kDay + 11 * 3600) * kUs},
      {"open end", (kDay + 9 * 3600 + 1800) * kUs, report::kOpenUntil,
       (kDay + 9 * 3600 + 1800) * kUs, (kDay + 11 * 3600) * kUs},
      {"open start", report::kOpenFrom, (kDay + 9 * 3600) * kUs, (kDay + 8 * 3600) * kUs,
       (kDay + 9 * 3600) * kUs},
      {"closed stays", 5 * kUs, 7 * kUs, 5 * kUs, 7 * kUs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const report::RunRange r = report::ResolveOpenRange(berlin, folder, c.from, c.until, now);
    EXPECT_EQ(r.from, c.want_from);
    EXPECT_EQ(r.until, c.want_until);
    // Berlin is UTC+1 in March.
    EXPECT_EQ(r.local_from, c.want_from / kUs + 3600);
    // Local ends are in seconds, the others in microseconds: 11:00 UTC gives kDay + 12 * 3600. The
    // closed row lies in January 1970, when Berlin was also at UTC+1, so one offset fits all rows.
    EXPECT_EQ(r.local_until, c.want_until / kUs + 3600);
  }
}

TEST_F(OpenRangeTest, EmptyOrMissingStorageGivesTheNextHour) {
  // The 250 microseconds show that the fallback starts at the exact time and is not rounded to a
  // second or an hour.
  const auto now = system_clock::time_point{seconds{kDay} + microseconds{250}};
  const int64_t now_us = kDay * kUs + 250;
  for (const std::filesystem::path& folder : {storage_->Folder(), brd_test::DataDir() / "missing"}) {
    SCOPED_TRACE(folder.string());
    const report::RunRange r = report::ResolveOpenRange(
        nullptr, folder, report::kOpenFrom, report::kOpenUntil, now);
    EXPECT_EQ(r.from, now_us);
    EXPECT_EQ(r.until, now_us + 3600 * kUs);
    EXPECT_EQ(r.local_from, kDay);
    const report::RunRange e =
        report::ResolveOpenRange(nullptr, folder, 3 * kUs, report::kOpenUntil, now);
    EXPECT_EQ(e.from, 3 * kUs);
    EXPECT_EQ(e.until, now_us + 3600 * kUs);
  }
}

TEST_F(OpenRangeTest, OriginatorFilter) {
  const int64_t a = storage_->AddOriginator("a", "A");
  const int64_t b = storage_->AddOriginator("b", "B");
  strg::Group g;
  g.name = "both";
  g.originators = {a, b};
  ASSERT_TRUE(storage_->Index().AddGroup(g));
  using V = std::optional<std::vector<int64_t>>;
  struct Case {
    const char* name;
    std::string group;
    std::vector<std::string> ids;
    // nullopt means no restriction, an empty list means that nothing matches; mixing them up would
    // let a misspelt group name report on everything.
    V want;
  };
  // A group takes precedence: with group both and id a the answer is still {a, b}. Names map to
  // numbers in the order listed, so {b, zz, a} gives {b, a}.
  const Case cases[] = {
      {"nothing named: no restriction", "", {}, std::nullopt},
      {"group", "both", {"a"}, V{{a, b}}},
      {"unknown group matches nothing", "none", {}, V{std::vector<int64_t>{}}},
      {"ids in list order, unknown left out", "", {"b", "zz", "a"}, V{{b, a}}},
      {"only unknown ids match nothing", "", {"zz"}, V{std::vector<int64_t>{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    strg::FilterRules f;
    f.group = c.group;
    f.originators = c.ids;
    EXPECT_EQ(report::MakeOriginatorFilter(storage_->Index(), f), c.want);
  }
}

TEST(CleanReportFileName, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Only what follows the last slash or backslash stays, then each of | < > : " ? * becomes an
  // underscore: the second input is cut to r<1>:"?*.html and ends as r_1_____.html. If nothing is
  // left, or just one or two dots, the name is report.html.
  const Case cases[] = {{"sub/a|b.html", "a_b.html"},
                        {"x\\y\\r<1>:\"?*.html", "r_1_____.html"},
                        {"report-20240301.html", "report-20240301.html"},
                        {"../..", "report.html"}, {"a/", "report.html"}, {".", "report.html"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(report::CleanReportFileName(c.in), c.out);
  }
}

TEST(RangeLengthSeconds, HalvesToEven) {
  struct Case {
    std::int64_t from;
    std::int64_t until;
    std::int64_t seconds;
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Microseconds are rounded to whole seconds with ties to the even one: 0.5 gives 0, while 1.5
  // and 2.5 both give 2, and 500001 already rounds up to 1. A reversed range counts as 0. In the
  // last row the difference does not fit in int64, and 518400 is expected instead of a wrapped
  // value.
  const Case cases[] = {{0, 0, 0},           {5, 1, 0},         {0, 499999, 0},
                        {0, 500000, 0},      {0, 500001, 1},    {0, 1500000, 2},
                        {0, 2500000, 2},     {0, 3600000000, 3600},
                        {-kMax, kMax, 518400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.until));
    EXPECT_EQ(report::RangeLengthSeconds(c.from, c.until), c.seconds);
  }
}

}  // namespace
