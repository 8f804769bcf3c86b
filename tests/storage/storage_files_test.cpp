/*
 * Checks how storage folders and message files are named, found and placed in time. Names are
 * built from hours and days since 1970, and the scans turn names on disk back into those numbers
 * through a callback. The scan tests lay out a temporary folder with valid and near-miss entries
 * and compare what the callback collected. The last test converts hours on the local clock to UTC,
 * including those that a clock change skips or repeats.
 */
#include <gtest/gtest.h>

#include <date/tz.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "core/files.h"
#include "storage/storage_files.h"
#include "tests/support/message_file_fixture.h"
#include "tests/storage/storage_test_util.h"

namespace {

namespace fs = std::filesystem;
using brd_test::UtcMicros;

TEST(StorageNames, NewStyleNames) {
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  // Dividing by the microseconds in an hour gives the hours since 1970, here 20580 days * 24 + 13
  // = 493933, which fits 32 bits easily.
  const std::int32_t hour_2026 = static_cast<std::int32_t>(UtcMicros(2026, 5, 7, 13) / 3'600'000'000);
  // Counts before 1970 are negative and have to round down: hour -1 is hour 23 of day -1, not an
  // hour of day 0.
  const Case cases[] = {
      {"hour 0", strg::HourFileName(0), "U1970-01-01-00.swd"},
      {"hour before 1970", strg::HourFileName(-1), "U1969-12-31-23.swd"},
      {"hour in 2026", strg::HourFileName(hour_2026), "U2026-05-07-13.swd"},
      {"day 0", strg::DayFolderName(0), "U1970-01-01"},
      {"day before 1970", strg::DayFolderName(-1), "U1969-12-31"},
      {"leap day", strg::DayFolderName(strg::DaysFromCivil(2024, 2, 29)), "U2024-02-29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  // A day past the end of its month counts on into the next month.
  EXPECT_EQ(strg::DaysFromCivil(2023, 2, 31), strg::DaysFromCivil(2023, 3, 3));
}

class StorageScanTest : public brd_test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    fs::create_directories(folder_);
  }
  void Dir(const std::string& rel) { fs::create_directories(folder_ / rel); }
  void File(const std::string& rel) {
    // The scans go by name and kind of entry, so a single byte is enough content.
    ASSERT_TRUE(core::WriteFileData(folder_ / rel, "x", core::WriteMode::Overwrite));
  }
};

TEST_F(StorageScanTest, NewStyleScansTakeOnlyWellFormedEntries) {
  Dir("U2026-05-07");
  Dir("u2026-05-08");     // the platform matched names ignoring case
  Dir("U2026-13-01");     // month 13
  Dir("U1899-01-01");     // year out of range
  Dir("U2026-05-07x");    // longer than the pattern
  File("U2026-05-09");    // not a folder
  Dir("2026-05-10");      // legacy, not new-style
  File("U2026-05-07/U2026-05-07-13.swd");
  File("U2026-05-07/U2026-05-07-13.swd-wal");  // the journal beside a message file
  Dir("U2026-05-07/U2026-05-07-14.swd");       // a folder is no message file
  File("U2026-05-07/U2026-05-07-25.swd");      // hour taken as written: the next day's 01:00

  std::vector<std::int32_t> days;
  ASSERT_TRUE(strg::EnumDayDirs(folder_, [&](const strg::DirEntry& e) {
    days.push_back(e.day);
    EXPECT_TRUE(e.find_data->is_directory());
  }));
  // The order in which a directory lists its entries is not fixed, so the results are sorted
  // before they are compared.
  std::sort(days.begin(), days.end());
  EXPECT_EQ(days, (std::vector<std::int32_t>{strg::DaysFromCivil(2026, 5, 7),
                                             strg::DaysFromCivil(2026, 5, 8)}));

  std::vector<std::int32_t> hours;
  ASSERT_TRUE(strg::EnumHourFiles(folder_ / "U2026-05-07", ".swd",
                                  [&](const strg::FileEntry& e) { hours.push_back(e.hour); }));
  std::sort(hours.begin(), hours.end());
  const std::int32_t day = strg::DaysFromCivil(2026, 5, 7);
  // The hour counts from 1970, not from midnight. The name ending in 25 gives day * 24 + 25, an
  // hour of 8 May, although the file lies in the folder of 7 May.
  EXPECT_EQ(hours, (std::vector<std::int32_t>{day * 24 + 13, day * 24 + 25}));

  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
  // The day comes from the folder and the hour from the file name, so the second pair keeps 7 May
  // beside an hour of the 8th. The folder of 8 May is empty and causes no call.
  ASSERT_TRUE(strg::EnumDirsFiles(folder_, ".swd", [&](const strg::DirFileEntry& e) {
    pairs.emplace_back(e.day, e.hour);
    EXPECT_EQ(e.dir_data->path().filename(), "U2026-05-07");
  }));
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs, (std::vector<std::pair<std::int32_t, std::int32_t>>{{day, day * 24 + 13},
                                                                       {day, day * 24 + 25}}));
}

TEST_F(StorageScanTest, LegacyScansCheckTheCalendar) {
  Dir("2019-03-31");
  Dir("2019-02-29");  // no such day in 2019
  Dir("2020-02-29");
  Dir("U2019-03-30");  // new-style
  File("2019-04-01");  // not a folder
  File("2019-03-31/2019-03-31-00.swd");
  File("2019-03-31/2019-03-31-23.swd");
  File("2019-03-31/2019-03-31-24.swd");  // hour out of range
  File("2019-03-31/2019-03-30-06.swd");  // another date in the name: reported as written
  // The hpf file gives the hours per file for its folder. Its 6 is read despite the line end and
  // is handed on with each file found there.
  ASSERT_TRUE(core::WriteFileData(folder_ / "2019-03-31" / "hpf", "6\r\n",
                                  core::WriteMode::Overwrite));

  std::vector<std::int32_t> days;
  ASSERT_TRUE(strg::EnumLegacyDayDirs(folder_,
                                      [&](const strg::LegacyDirEntry& e) { days.push_back(e.day); }));
  std::sort(days.begin(), days.end());
  EXPECT_EQ(days, (std::vector<std::int32_t>{strg::DaysFromCivil(2019, 3, 31),
                                             strg::DaysFromCivil(2020, 2, 29)}));

  std::vector<std::tuple<std::int32_t, std::int32_t, int>> files;
  ASSERT_TRUE(strg::EnumLegacyDirsFiles(folder_, ".swd", [&](const strg::LegacyDirFileEntry& e) {
    files.emplace_back(e.day, e.hour, e.hours_per_file);
  }));
  std::sort(files.begin(), files.end());
  const std::int32_t d = strg::DaysFromCivil(2019, 3, 31);
  // The hour here is the hour of the day, unlike the count since 1970 in the new-style scans. The
  // file named 2019-03-30-06 appears under the folder's day, 31 March, and the one with hour 24 is
  // left out.
  EXPECT_EQ(files, (std::vector<std::tuple<std::int32_t, std::int32_t, int>>{
                       {d, 0, 6}, {d, 6, 6}, {d, 23, 6}}));
}

TEST_F(StorageScanTest, EmptyFolderIsNoCallsAndMissingFolderIsAnError) {
  int calls = 0;
  EXPECT_TRUE(strg::EnumDayDirs(folder_, [&](const strg::DirEntry&) { ++calls; }));
  EXPECT_EQ(calls, 0);
  auto missing = strg::EnumDayDirs(folder_ / "gone", [&](const strg::DirEntry&) { ++calls; });
  ASSERT_FALSE(missing);
  // The error carries the system's code, so a caller can tell a missing folder from an empty one,
  // which succeeds without calls.
  EXPECT_EQ(missing.error().value(), ENOENT);
}

TEST_F(StorageScanTest, HoursPerFile) {
  struct Case {
    const char* name;
    const char* content;  // null: no hpf file
    int want;
  };
  // Blanks and a plus sign before the number and other text after it are accepted: " 12\r\n" gives
  // 12 and "+3abc" gives 3. A value outside 1 to 24, a text without a number and a missing file
  // all give 24, one file for the whole day.
  const Case cases[] = {
      {"six", "6", 6},           {"trailing line end", " 12\r\n", 12},
      {"sign and tail", "+3abc", 3}, {"zero", "0", 24},
      {"too many", "25", 24},    {"not a number", "x", 24},
      {"negative", "-6", 24},    {"beyond int", "99999999999", 24},
      {"missing", nullptr, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each row keeps an hpf file of an earlier row from reaching the "missing" case.
    const fs::path dir = folder_ / c.name;
    fs::create_directories(dir);
    if (c.content != nullptr) {
      ASSERT_TRUE(core::WriteFileData(dir / "hpf", c.content, core::WriteMode::Overwrite));
    }
    EXPECT_EQ(strg::ReadHoursPerFile(dir), c.want);
  }
}

TEST(LocalHoursToUtc, GapsAndOverlaps) {
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  // Counts hours on the local clock as if each day had 24, so the result is a wall-clock label and
  // not elapsed time. The zone comes in only with the conversion under test.
  const auto local_hours = [](int y, int m, int d, int h) {
    return std::int64_t{strg::DaysFromCivil(y, m, d)} * 24 + h;
  };
  struct Case {
    const char* name;
    std::int64_t local;
    bool latest;
    std::int64_t want;
  };
  // The flag changes the result only in the overlap, where 02:00 is 00:00 UTC at +2 and 01:00 UTC
  // at +1. In the gap both choices give the instant of the jump.
  const Case cases[] = {
      {"winter", local_hours(2019, 1, 10, 12), false, UtcMicros(2019, 1, 10, 11)},
      {"summer", local_hours(2019, 7, 10, 12), true, UtcMicros(2019, 7, 10, 10)},
      // 02:00 on 31 March 2019 does not exist: the clocks jumped at 01:00 UTC.
      {"gap, earliest", local_hours(2019, 3, 31, 2), false, UtcMicros(2019, 3, 31, 1)},
      {"gap, latest", local_hours(2019, 3, 31, 2), true, UtcMicros(2019, 3, 31, 1)},
      // 02:00 on 27 October 2019 happened twice: at 00:00 and at 01:00 UTC.
      {"overlap, earliest", local_hours(2019, 10, 27, 2), false, UtcMicros(2019, 10, 27, 0)},
      {"overlap, latest", local_hours(2019, 10, 27, 2), true, UtcMicros(2019, 10, 27, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(strg::LocalHoursToUtcMicros(*berlin, c.local, c.latest), c.want);
  }
}

}  // namespace
