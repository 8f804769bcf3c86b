/*
 * Checks how a storage folder is summed up by hour: which hours it covers, how large each hour's
 * file is, and how many messages each originator left per severity. Apart from the empty-folder
 * test, the tests write message files into the fixture's folder and then run the strg functions on
 * it. Two layouts are mixed: new-style files for one UTC hour each, and legacy files in folders
 * named for local days, which count when a time zone is passed. The 2019 clock-change days pin
 * down where a legacy file starts and ends in UTC hours.
 */
#include <gtest/gtest.h>

#include <date/tz.h>

#include <climits>
#include <vector>

#include "core/files.h"
#include "storage/storage_files.h"
#include "storage/storage_stats.h"
#include "tests/support/message_file_fixture.h"
#include "tests/storage/storage_test_util.h"

namespace {

namespace fs = std::filesystem;
using brd_test::Row;
using brd_test::UtcMicros;

constexpr std::int64_t kHourUs = 3'600'000'000;

// For non-negative input the division rounds down, so every moment within an hour gives the same
// number.
std::int32_t HourNumber(std::int64_t micros) { return static_cast<std::int32_t>(micros / kHourUs); }

// Severities cycle through 0 to 7, so 3 rows get 0, 1 and 2. Rows lie 1000 µs apart: even 2000 of
// them span under two seconds and stay in the starting hour.
std::vector<Row> Rows(std::int64_t start, std::int64_t originator, int count) {
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i) rows.push_back({start + i * 1000, i % 8, originator, "m"});
  return rows;
}

class StorageStatsTest : public brd_test::StorageTest {
 protected:
  // The base SetUp has to run first, as it gives folder_ its value.
  void SetUp() override {
    StorageTest::SetUp();
    fs::create_directories(folder_);
  }
};

TEST_F(StorageStatsTest, EmptyStorage) {
  auto range = strg::GetStorageHourRange(folder_, date::locate_zone("Europe/Berlin"));
  ASSERT_TRUE(range);
  // With no files the range comes back inverted, first above second, which no real range can be.
  EXPECT_EQ(range->first, INT32_MAX);
  EXPECT_EQ(range->second, INT32_MIN);
  // The stale entry shows that the call replaces the vector's content instead of appending to it.
  std::vector<strg::HourSize> sizes = {{1, 2}};
  ASSERT_TRUE(strg::EnumHourSizes(folder_, sizes, nullptr));
  EXPECT_TRUE(sizes.empty());
}

TEST_F(StorageStatsTest, CountersOfNewStyleHours) {
  const std::int32_t h = HourNumber(UtcMicros(2026, 5, 7, 10));
  const fs::path counted = brd_test::HourFilePath(folder_, h);
  // Writing an empty message file first creates the Stats table that the SQL then fills by hand.
  // Its keys pack originator * 8 + severity: 11 is 1 * 8 + 3, 13 is 1 * 8 + 5 and 16 is 2 * 8 + 0.
  // Key 3 lies below 8 and yields no originator in the result.
  brd_test::WriteMessageFile(counted, {});
  // Originator 1 at severities 3 and 5, then originator 2 at severity 0.
  brd_test::Sqlite(counted, "DELETE FROM Stats; INSERT INTO Stats VALUES (3,9),(11,4),(13,6),(16,2);");
  brd_test::WriteMessageFile(brd_test::HourFilePath(folder_, h + 1), {});  // totals only
  ASSERT_TRUE(core::WriteFileData(brd_test::HourFilePath(folder_, h + 2), "not a database",
                                  core::WriteMode::Overwrite));

  // The hours are asked for out of order, and the entries come back in the order of the request,
  // not sorted.
  auto counters = strg::GetCountersForHours(folder_, {h + 1, h + 2, h, h + 3});
  ASSERT_TRUE(counters);
  // An hour without a file has no entry; one whose file cannot be read says so.
  ASSERT_EQ(counters->size(), 3u);
  EXPECT_EQ((*counters)[0].hour, h + 1);
  EXPECT_TRUE((*counters)[0].originators.empty());
  EXPECT_TRUE((*counters)[0].unreadable.empty());
  EXPECT_EQ((*counters)[1].hour, h + 2);
  EXPECT_TRUE((*counters)[1].originators.empty());
  EXPECT_EQ((*counters)[1].unreadable, "file is not a database");
  EXPECT_EQ((*counters)[2].hour, h);
  EXPECT_TRUE((*counters)[2].unreadable.empty());
  const auto& origs = (*counters)[2].originators;
  ASSERT_EQ(origs.size(), 2u);
  EXPECT_EQ(origs[0].originator, 1);
  EXPECT_EQ(origs[0].counters, (std::array<std::uint64_t, 8>{0, 0, 0, 4, 0, 6, 0, 0}));
  EXPECT_EQ(origs[1].originator, 2);
  EXPECT_EQ(origs[1].counters, (std::array<std::uint64_t, 8>{2, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(StorageStatsTest, LegacyDaysAcrossClockChanges) {
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  // Local 31 March 2019 lasted 23 hours from 23:00 UTC; local 27 October 25 hours from 22:00.
  const std::int32_t march = HourNumber(UtcMicros(2019, 3, 30, 23));
  const std::int32_t october = HourNumber(UtcMicros(2019, 10, 26, 22));
  for (const char* day : {"2019-03-31", "2019-10-27"}) fs::create_directories(folder_ / day);
  // This legacy file and the new-style one below start at the same hour. Their originators, 5 and
  // 7, tell which of the two was counted.
  brd_test::WriteMessageFile(folder_ / "2019-03-31" / "2019-03-31-00.swd",
                             Rows(march * kHourUs, 5, 2000));
  brd_test::WriteMessageFile(folder_ / "2019-10-27" / "2019-10-27-00.swd",
                             Rows(october * kHourUs, 6, 10));
  // New-style files: one for the hour the March legacy file starts in, one later that day.
  const fs::path new_start = brd_test::HourFilePath(folder_, march);
  brd_test::WriteMessageFile(new_start, Rows(march * kHourUs, 7, 1));
  brd_test::WriteMessageFile(brd_test::HourFilePath(folder_, march + 6),
                             Rows((march + 6) * kHourUs, 8, 1));

  std::vector<strg::HourSize> sizes;
  ASSERT_TRUE(strg::EnumHourSizes(folder_, sizes, berlin));
  // Four files give three entries: for the shared March hour the new-style file wins and the
  // legacy one is left out.
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes[0].hour, march);
  EXPECT_EQ(sizes[0].size, std::uint64_t{fs::file_size(new_start)});
  EXPECT_EQ(sizes[1].hour, march + 6);
  EXPECT_EQ(sizes[2].hour, october);
  EXPECT_EQ(sizes[2].size,
            std::uint64_t{fs::file_size(folder_ / "2019-10-27" / "2019-10-27-00.swd")});

  auto range = strg::GetStorageHourRange(folder_, berlin);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, march);
  // The range's end is inclusive: a 25-hour day starting at october has october + 24 as its last
  // hour. The until field further down is exclusive, hence october + 25 there.
  EXPECT_EQ(range->second, october + 24);

  // march + 1 falls inside the legacy March day, but no file starts at that hour, so it gets no
  // entry.
  auto counters = strg::GetCountersForHours2(folder_, {october, march, march + 1}, berlin);
  ASSERT_TRUE(counters);
  ASSERT_EQ(counters->size(), 2u);
  EXPECT_EQ((*counters)[0].from, october);
  EXPECT_EQ((*counters)[0].until, october + 25);
  ASSERT_EQ((*counters)[0].originators.size(), 1u);
  EXPECT_EQ((*counters)[0].originators[0].originator, 6);
  EXPECT_EQ((*counters)[1].from, march);
  EXPECT_EQ((*counters)[1].until, march + 1);
  ASSERT_EQ((*counters)[1].originators.size(), 1u);
  EXPECT_EQ((*counters)[1].originators[0].originator, 7);

  // Without the zone only the new-style files count.
  ASSERT_TRUE(strg::EnumHourSizes(folder_, sizes, nullptr));
  EXPECT_EQ(sizes.size(), 2u);
  counters = strg::GetCountersForHours2(folder_, {october}, nullptr);
  ASSERT_TRUE(counters);
  EXPECT_TRUE(counters->empty());
}

TEST_F(StorageStatsTest, LegacyFileWithoutANewStyleFileCoversItsDay) {
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  const std::int32_t march = HourNumber(UtcMicros(2019, 3, 30, 23));
  fs::create_directories(folder_ / "2019-03-31");
  brd_test::WriteMessageFile(folder_ / "2019-03-31" / "2019-03-31-00.swd",
                             Rows(march * kHourUs, 5, 3));
  auto counters = strg::GetCountersForHours2(folder_, {march}, berlin);
  ASSERT_TRUE(counters);
  ASSERT_EQ(counters->size(), 1u);
  // With no new-style file at the same hour, the legacy file answers for its whole local day, 23
  // hours because the clocks went forward.
  EXPECT_EQ((*counters)[0].until - (*counters)[0].from, 23);
  EXPECT_EQ((*counters)[0].originators.at(0).counters,
            (std::array<std::uint64_t, 8>{1, 1, 1, 0, 0, 0, 0, 0}));
}

}  // namespace
