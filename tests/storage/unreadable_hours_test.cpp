// An hour the storage lists and cannot read, whatever the cause (a damaged head, damaged pages
// in the middle, damaged pages of the counters' table, a cut file, a removed file, a file the
// account may not read), is named as unreadable by every path that answers for it: the reader
// that pages, counts and reports use (it names the file), the reader of exporters (it stops
// there or names it), both counters and the list of hour files. The healthy hours around it
// are answered complete.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "storage/hour_checks.h"
#include "storage/reader.h"
#include "storage/storage_stats.h"
#include "tests/storage/storage_test_util.h"
#include "tests/support/message_file_fixture.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using brd_test::Row;

constexpr std::int64_t kHourUs = 3'600'000'000;
constexpr int kPerHour = 1000;

enum class Damage { Head, MiddlePages, StatsPages, Cut, Removed, ModeNone };

struct DamageRow {
  const char* name;
  Damage damage;
};

void Overwrite(const fs::path& path, std::uint64_t at, std::size_t bytes) {
  std::mt19937 random(7);
  std::string noise(bytes, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
}

void PrintTo(const DamageRow& row, std::ostream* out) { *out << row.name; }

class UnreadableHourTest : public brd_test::StorageTest,
                           public ::testing::WithParamInterface<DamageRow> {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    fs::create_directories(folder_);
    first_ = static_cast<std::int32_t>(brd_test::UtcMicros(2026, 12, 18, 0) / kHourUs);
    for (int i = 0; i < 3; ++i) {
      std::vector<Row> rows;
      const std::int64_t start = std::int64_t{first_ + i} * kHourUs;
      for (int n = 0; n < kPerHour; ++n)
        rows.push_back({start + n * 1000, n % 8, 1 + n % 3,
                        "message " + std::to_string(n) + " " + std::string(120, 'x')});
      brd_test::WriteMessageFile(brd_test::HourFilePath(folder_, first_ + i), rows);
    }
    // As the server does once its storage is open.
    strg::WatchStorageHours(folder_);
    (void)strg::Reader::CollectFileSpans(folder_, nullptr, 0, INT64_MAX);
  }
  void TearDown() override {
    strg::WatchStorageHours({});
    std::error_code ignored;
    fs::permissions(Damaged(), fs::perms::owner_read | fs::perms::owner_write, ignored);
    StorageTest::TearDown();
  }
  fs::path Damaged() const { return brd_test::HourFilePath(folder_, first_ + 1); }

  void Apply(Damage damage) {
    const fs::path path = Damaged();
    const std::uint64_t size = fs::file_size(path);
    const std::uint64_t page =
        std::stoull(brd_test::Sqlite(path, "PRAGMA page_size;"));
    switch (damage) {
      case Damage::Head:
        Overwrite(path, 0, 100);
        break;
      case Damage::MiddlePages:
        Overwrite(path, size / 2 / page * page, 8192);
        break;
      case Damage::StatsPages: {
        const std::uint64_t root =
            std::stoull(brd_test::Sqlite(path, "SELECT rootpage FROM sqlite_master WHERE "
                                               "name='Stats';"));
        Overwrite(path, (root - 1) * page, page);
        break;
      }
      case Damage::Cut:
        fs::resize_file(path, size / 2);
        break;
      case Damage::Removed:
        fs::remove(path);
        break;
      case Damage::ModeNone:
        fs::permissions(path, fs::perms::none);
        break;
    }
  }
  std::int32_t first_ = 0;
};

TEST_P(UnreadableHourTest, EveryPathNamesTheHour) {
  const DamageRow row = GetParam();
  Apply(row.damage);
  // A file of mode 000 keeps out the service account, not root, whose permission bypass would
  // read it: run as root, the paths read as "nobody", owner of the storage folder as the
  // account is of its own.
  std::optional<brd_test::AsNobody> as_account;
  if (row.damage == Damage::ModeNone && ::geteuid() == 0) {
    brd_test::OpenFoldersToOthers(folder_);
    for (const auto& entry : fs::recursive_directory_iterator(folder_))
      ASSERT_EQ(::lchown(entry.path().c_str(), brd_test::kNobodyId, brd_test::kNobodyId), 0);
    ASSERT_EQ(::chown(folder_.c_str(), brd_test::kNobodyId, brd_test::kNobodyId), 0);
    as_account.emplace();
    const int fd = ::open(Damaged().c_str(), O_RDONLY);
    if (fd >= 0) ::close(fd);
    ASSERT_LT(fd, 0) << "the account cannot read the hour";
  }
  const fs::path damaged = fs::weakly_canonical(Damaged());

  // Pages, counts and reports: the healthy hours whole, the damaged one named (or, when only
  // the counters' pages were hit, its messages whole).
  {
    std::map<std::int32_t, int> per_hour;
    strg::Reader reader(
        [&](strg::Message& m) {
          ++per_hour[static_cast<std::int32_t>(m.time / kHourUs)];
          return true;
        },
        nullptr, "Test");
    reader.SkipUnreadableFiles(true);
    ASSERT_TRUE(reader.Open(folder_, nullptr));
    auto read = reader.Read({});
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(per_hour[first_], kPerHour);
    EXPECT_EQ(per_hour[first_ + 2], kPerHour);
    if (per_hour[first_ + 1] != kPerHour) {
      ASSERT_EQ(read->unreadable.size(), 1u) << per_hour[first_ + 1] << " read";
      EXPECT_EQ(fs::weakly_canonical(read->unreadable[0].path), damaged);
    }
  }
  // Exporters: the read stops at the hour (to try again later) or names it; never passes it.
  {
    int read_count = 0;
    strg::Reader reader([&](strg::Message&) { return ++read_count > 0; }, nullptr, "Export");
    ASSERT_TRUE(reader.Open(folder_, nullptr));
    auto read = reader.Read({});
    if (!read) {
      ASSERT_TRUE(reader.FailedSegment().has_value());
      EXPECT_EQ(fs::weakly_canonical(reader.FailedSegment()->path), damaged);
    } else if (read_count != 3 * kPerHour) {
      ASSERT_EQ(read->unreadable.size(), 1u) << read_count << " read";
      EXPECT_EQ(fs::weakly_canonical(read->unreadable[0].path), damaged);
    }
  }
  // Both counters: the damaged hour has an entry that says why, the others count in full.
  const std::vector<std::int32_t> hours = {first_, first_ + 1, first_ + 2};
  const auto counting = std::chrono::steady_clock::now();
  auto counters = strg::GetCountersForHours(folder_, hours);
  const auto counted = std::chrono::steady_clock::now() - counting;
  ASSERT_TRUE(counters);
  ASSERT_EQ(counters->size(), 3u);
  auto counters2 = strg::GetCountersForHours2(folder_, hours, nullptr);
  ASSERT_TRUE(counters2);
  ASSERT_EQ(counters2->size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::uint64_t total = 0;
    for (const auto& o : (*counters)[i].originators)
      for (std::uint64_t n : o.counters) total += n;
    std::uint64_t total2 = 0;
    for (const auto& o : (*counters2)[i].originators)
      for (std::uint64_t n : o.counters) total2 += n;
    EXPECT_EQ((*counters)[i].hour, first_ + i);
    EXPECT_EQ((*counters2)[i].from, first_ + i);
    if (i == 1) {
      EXPECT_FALSE((*counters)[i].unreadable.empty()) << total << " counted";
      EXPECT_FALSE((*counters2)[i].unreadable.empty()) << total2 << " counted";
    } else {
      EXPECT_EQ((*counters)[i].unreadable, "");
      EXPECT_EQ(total, static_cast<std::uint64_t>(kPerHour));
      EXPECT_EQ((*counters2)[i].unreadable, "");
      EXPECT_EQ(total2, static_cast<std::uint64_t>(kPerHour));
    }
  }
  // The list of hour files: named too (what the counts found is remembered).
  std::vector<strg::HourSize> sizes;
  ASSERT_TRUE(strg::EnumHourSizes(folder_, sizes, nullptr));
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes[0].unreadable, "");
  EXPECT_EQ(sizes[1].hour, first_ + 1);
  EXPECT_NE(sizes[1].unreadable, "");
  EXPECT_EQ(sizes[2].unreadable, "");
  if (row.damage == Damage::ModeNone) {
    // Said as the account's own read is refused.
    EXPECT_EQ((*counters)[1].unreadable, "Permission denied");
    EXPECT_EQ(sizes[1].unreadable, "Permission denied");
  }
  std::printf("%s: counters say \"%s\"; the list says \"%s\"; the first count of the three "
              "hours (each file checked once) took %.1f ms\n",
              row.name, (*counters)[1].unreadable.c_str(), sizes[1].unreadable.c_str(),
              std::chrono::duration<double, std::milli>(counted).count());
}

INSTANTIATE_TEST_SUITE_P(
    Damages, UnreadableHourTest,
    ::testing::Values(DamageRow{"Head", Damage::Head}, DamageRow{"MiddlePages", Damage::MiddlePages},
                      DamageRow{"StatsPages", Damage::StatsPages}, DamageRow{"Cut", Damage::Cut},
                      DamageRow{"Removed", Damage::Removed},
                      DamageRow{"ModeNone", Damage::ModeNone}),
    [](const ::testing::TestParamInfo<DamageRow>& info) { return std::string(info.param.name); });

}  // namespace
