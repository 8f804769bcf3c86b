// The Storage tab's rules without windows: the preference, the calendar's selection (at most
// 14 days, only days with files), the day shade, the time-range labels in zones with whole and
// half-hour offsets, and the viewer tab each count opens.

#include "Manager/TabStorage/storage_tab_rules.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "Manager/common/date_formats.h"
#include "Manager/common/formatter.h"

namespace {

namespace json = boost::json;
using storage_tab::Day;

// The sys_days value merely turns a calendar date into a count of days since the epoch; no time
// zone takes part.
Day StDay(int y, unsigned m, unsigned d) {
  return Day{std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} /
                                   std::chrono::day{d}}
                 .time_since_epoch()};
}

// The hour is added as plain seconds and may go beyond 23: hour 30 is 06:00 on the next day, and
// 14 + 24 * 183 counted from June 1 reaches December 1 at 14:00.
std::int64_t Utc(int y, unsigned m, unsigned d, int hour) {
  return std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::year{y} /
                                                        std::chrono::month{m} /
                                                        std::chrono::day{d}}}
             .time_since_epoch()
             .count() +
         hour * 3600;
}

TEST(StorageTabRulesTest, Preference) {
  struct Case {
    const char* stored;
    bool folder;
    int mode;
    int refresh;
  };
  // Each field falls back on its own. A mode that is missing, out of range or not an integer
  // becomes 0. A refresh that is missing or not an integer becomes 1, but an integer out of range,
  // such as 9 or -1, becomes 0. The strings "1" and "3" and the doubles 1.0 and 2.0 are not
  // converted.
  const Case cases[] = {
      {R"({"mode":1,"refresh":3})", false, 1, 3},
      {R"({"mode":2})", false, 0, 1},
      {R"({"mode":-1,"refresh":5})", false, 0, 5},
      {R"({"refresh":9})", false, 0, 0},
      {R"({"refresh":-1})", false, 0, 0},
      {R"({"mode":"1","refresh":"3"})", false, 0, 1},
      {R"({"mode":1.0,"refresh":2.0})", false, 0, 1},
      {R"([1,3])", false, 0, 1},
      {"null", false, 0, 1},
      // A storage folder is never refreshed on its own.
      {R"({"mode":1,"refresh":3})", true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const storage_tab::Preference p = storage_tab::ReadPreference(json::parse(c.stored), c.folder);
    EXPECT_EQ(p.mode, c.mode);
    EXPECT_EQ(p.refresh, c.refresh);
  }
  EXPECT_EQ(storage_tab::WritePreference({1, 0}), json::parse(R"({"mode":1,"refresh":0})"));
  // The stored refresh is an index into this table and not a number of seconds: index 3 means 15
  // seconds.
  EXPECT_EQ(storage_tab::kRefreshSeconds[3], 15);
}

TEST(StorageTabRulesTest, SelectionKeepsToTheDaysWithFilesAndFourteenDays) {
  storage_tab::DaySelection selection;
  // The second argument tells whether the click extends the selection from its anchor (true) or
  // starts a new one (false).
  EXPECT_FALSE(selection.Click(StDay(2026, 3, 5), false)) << "no limits yet: nothing selectable";
  selection.SetLimits(StDay(2026, 3, 1), StDay(2026, 3, 31));
  EXPECT_FALSE(selection.Click(StDay(2026, 2, 28), false)) << "before the first day";
  EXPECT_FALSE(selection.Click(StDay(2026, 4, 1), false)) << "after the last day";
  EXPECT_TRUE(selection.Empty());
  // March 10 becomes the anchor for the extending clicks that follow.
  ASSERT_TRUE(selection.Click(StDay(2026, 3, 10), false));
  EXPECT_EQ(selection.First(), StDay(2026, 3, 10));
  EXPECT_EQ(selection.Last(), StDay(2026, 3, 10));
  // Fourteen days from the anchor are taken, a fifteenth is refused and changes nothing.
  ASSERT_TRUE(selection.Click(StDay(2026, 3, 23), true));
  // Both ends count: the 10th to the 23rd are 14 days, so the 24th would be the fifteenth.
  EXPECT_EQ(selection.Last(), StDay(2026, 3, 23));
  EXPECT_FALSE(selection.Click(StDay(2026, 3, 24), true));
  EXPECT_EQ(selection.Last(), StDay(2026, 3, 23));
  // Backwards from the anchor.
  ASSERT_TRUE(selection.Click(StDay(2026, 3, 1), true));
  // The anchor stays at the 10th and the other end moves, so 10 to 23 turns into 1 to 10 and does
  // not grow to 1 to 23.
  EXPECT_EQ(selection.First(), StDay(2026, 3, 1));
  EXPECT_EQ(selection.Last(), StDay(2026, 3, 10));
  EXPECT_TRUE(selection.Contains(StDay(2026, 3, 5)));
  EXPECT_FALSE(selection.Contains(StDay(2026, 3, 11)));
  // New limits cut the selection; a selection wholly outside goes.
  selection.SetLimits(StDay(2026, 3, 4), StDay(2026, 3, 31));
  // The selection 1 to 10 now starts at the new first day and runs from 4 to 10.
  EXPECT_EQ(selection.First(), StDay(2026, 3, 4));
  // Limits that begin on the 20th leave no day of 4 to 10, so nothing remains to be cut.
  selection.SetLimits(StDay(2026, 3, 20), StDay(2026, 3, 31));
  EXPECT_TRUE(selection.Empty());
}

TEST(StorageTabRulesTest, DayShade) {
  // A day without data stays at 0 and is not raised to the 20 % minimum that applies to days with
  // some.
  EXPECT_EQ(storage_tab::DayPercent(0, 1000), 0);
  EXPECT_EQ(storage_tab::DayPercent(10, 1000), 20) << "1 % is raised to 20 %";
  EXPECT_EQ(storage_tab::DayPercent(199, 1000), 20);
  EXPECT_EQ(storage_tab::DayPercent(500, 1000), 50);
  EXPECT_EQ(storage_tab::DayPercent(1000, 1000), 100);
  // A maximum of 0 must not lead to a division by zero.
  EXPECT_EQ(storage_tab::DayPercent(5, 0), 0);
  // The value is laid out as 0x00BBGGRR. Blue stays at 255 while green and red lose one step per
  // percent: 20 gives 235 (EB), 100 gives 155 (9B).
  EXPECT_EQ(storage_tab::DayShade(0), 0x00FFFFFFu);
  EXPECT_EQ(storage_tab::DayShade(20), 0x00FFEBEBu);
  EXPECT_EQ(storage_tab::DayShade(100), 0x00FF9B9Bu) << "RGB(155, 155, 255)";
}

TEST(StorageTabRulesTest, RangeLabels) {
  // Whole hours are written without padding, other offsets as four digits of hours and minutes.
  EXPECT_EQ(storage_tab::OffsetLabel(2 * 3600), "   [UTC+2]");
  EXPECT_EQ(storage_tab::OffsetLabel(0), "   [UTC+0]");
  EXPECT_EQ(storage_tab::OffsetLabel(-5 * 3600), "   [UTC-5]");
  EXPECT_EQ(storage_tab::OffsetLabel(5 * 3600 + 1800), "   [UTC+0530]");
  EXPECT_EQ(storage_tab::OffsetLabel(-(3 * 3600 + 1800)), "   [UTC-0330]");
  // The hour part of -1800 seconds is 0, so the minus sign has to come from the offset itself and
  // not from its hours.
  EXPECT_EQ(storage_tab::OffsetLabel(-1800), "   [UTC-0030]");

  Formatter formatter;
  formatter.SetFormats(SetupDateTimeFormats({}));  // "HH:mm"
  struct Case {
    const char* zone;
    int utc_hour;
    const char* text;
  };
  // The end is shown as the last minute inside the range: 04:00 UTC is 09:30 in Kolkata, and an
  // end of 10:30 reads 10:29. The offset is the one valid at the time of the row, so St. John's
  // needs 13:00 UTC in June (-2:30) but 14:00 in December (-3:30) to show 10:30.
  const Case cases[] = {
      {"Asia/Kolkata", 4, "09:30 \xE2\x86\x94 10:29   [UTC+0530]"},
      {"UTC", 10, "10:00 \xE2\x86\x94 10:59   [UTC+0]"},
      {"America/St_Johns", 13, "10:30 \xE2\x86\x94 11:29   [UTC-0230]"},
      {"America/St_Johns", 14 + 24 * 183, "10:30 \xE2\x86\x94 11:29   [UTC-0330]"},  // December
      {"Europe/Berlin", 8, "10:00 \xE2\x86\x94 10:59   [UTC+2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    CTabStorageDoc::RangeRow row;
    row.zone = date::locate_zone(c.zone);
    row.from = Utc(2026, 6, 1, c.utc_hour);
    row.until = row.from + 3600;
    EXPECT_EQ(storage_tab::RangeText(formatter, row), c.text);
  }
}

TEST(StorageTabRulesTest, CountTabs) {
  std::vector<CTabStorageDoc::RangeRow> ranges;
  std::vector<CTabStorageDoc::OriginatorRow> originators;
  // This refers to the two vectors and does not copy them: they are filled afterwards, and
  // clearing the ranges further down changes what CountTab sees.
  const storage_tab::LoadedRows doc{ranges, originators};
  const date::time_zone* zone = date::locate_zone("Europe/Berlin");
  // Hour 30 is 06:00 on June 2, so the last two ranges have a gap between them.
  for (int h : {8, 9, 30}) {
    CTabStorageDoc::RangeRow row;
    row.zone = zone;
    row.from = Utc(2026, 6, 1, h);  // summer: UTC+2
    row.until = row.from + 3600;
    ranges.push_back(row);
  }
  originators = {{"router-1", "Router", {}, CTabStorageDoc::OriginatorRow::kEnabled},
                         {"", "", {}, CTabStorageDoc::OriginatorRow::kDisabled},
                         {"", "", {}, CTabStorageDoc::OriginatorRow::kUnknown}};
  // The loaded range runs from the start of the first row to the end of the last, hour 30 + 1,
  // across the gap. Adding 7200 seconds turns UTC into Berlin summer time.
  const std::int64_t first = Utc(2026, 6, 1, 8) + 7200;
  const std::int64_t last_end = Utc(2026, 6, 1, 31) + 7200;
  auto local = [](std::int64_t s) { return std::chrono::local_seconds{std::chrono::seconds{s}}; };

  using storage_tab::kOriginators;
  using storage_tab::kTimeRange;
  // The level 3 total of the originators mode: level 3, all originators, the loaded range.
  auto tab = storage_tab::CountTab(doc, {kOriginators, -1, 3});
  // In the address of a count the second value is the row and the third the level; -1 means the
  // total row or all levels.
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->filter.min_severity, 3);
  EXPECT_EQ(tab->filter.max_severity, 3);
  EXPECT_TRUE(tab->filter.originators.empty());
  // Type 100 is the one that comes with an explicit from and until.
  EXPECT_EQ(tab->range.type, 100);
  EXPECT_EQ(tab->range.from, local(first));
  EXPECT_EQ(tab->range.until, local(last_end));
  // An originator's "ALL LEVELS".
  tab = storage_tab::CountTab(doc, {kOriginators, 0, -1});
  ASSERT_TRUE(tab);
  // All levels become the full severity range 0 to 7.
  EXPECT_EQ(tab->filter.min_severity, 0);
  EXPECT_EQ(tab->filter.max_severity, 7);
  EXPECT_EQ(tab->filter.originators, std::vector<std::string>{"router-1"});
  // Disabled and unknown originators carry no link.
  EXPECT_FALSE(storage_tab::CountTab(doc, {kOriginators, 1, 2}));
  EXPECT_FALSE(storage_tab::CountTab(doc, {kOriginators, 2, -1}));
  EXPECT_FALSE(storage_tab::HasLink(doc, {kOriginators, 3, -1})) << "no such row";
  // A time-range row: its own file's range.
  tab = storage_tab::CountTab(doc, {kTimeRange, 1, 6});
  ASSERT_TRUE(tab);
  // Row 1 is the range that starts at hour 9, so its own hour is opened and not the span of all
  // three rows.
  EXPECT_EQ(tab->range.from, local(Utc(2026, 6, 1, 9) + 7200));
  EXPECT_EQ(tab->range.until, local(Utc(2026, 6, 1, 10) + 7200));
  EXPECT_EQ(tab->filter.min_severity, 6);
  // Nothing loaded: the whole storage.
  ranges.clear();
  tab = storage_tab::CountTab(doc, {kOriginators, -1, -1});
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->range.type, 4);
}

}  // namespace
