// The Storage tab's model: days and sizes of a listing in the session zone, the
// rows of a counter load, the originator list fetched only when its counter
// moves, failures that change nothing. Scripted interfaces where the case needs
// odd replies; hour files written by the storage writer into a storage folder
// for the zones; a scripted server for the request body.

#include "Manager/TabStorage/tab_storage_doc.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "Manager/shell/manager_impl.h"
#include "storage/index_schema.h"
#include "tests/support/data_root.h"
#include "tests/support/http_recorder.h"
#include "tests/support/message_file_fixture.h"
#include "tests/support/storage_index.h"

namespace {

namespace fs = std::filesystem;
using boost::system::error_code;
using Day = CTabStorageDoc::Day;
using Row = CTabStorageDoc::OriginatorRow;
using Counters = CTabStorageDoc::Counters;
using std::chrono::December;
using std::chrono::January;
using std::chrono::November;

// The document itself returns this code when there is no session zone. The scripted methods that
// these tests do not expect to be called answer with it too, so a stray call shows up as a
// failure.
const error_code kInvalid =
    boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
// Differs from kInvalid, so a test can tell a reply that was passed on from an error the document
// raised itself.
const error_code kDenied =
    boost::system::errc::make_error_code(boost::system::errc::permission_denied);

// Exceeds 32 bits, hence the 64-bit type for times in microseconds.
constexpr std::int64_t kMicrosPerHour = 3'600'000'000;

Day D(std::chrono::year y, std::chrono::month m, unsigned d) {
  return Day{std::chrono::sys_days{y / m / std::chrono::day{d}}.time_since_epoch()};
}

// Hour files are identified by whole hours since the epoch. The division drops minutes and
// seconds, so 23:30 belongs to the hour that starts at 23:00.
std::int32_t HourOf(std::int64_t micros) {
  return static_cast<std::int32_t>(micros / kMicrosPerHour);
}

// The pointer leads to the entry in the time zone database, so two lookups of one name can be
// compared as pointers. An unknown name throws.
const date::time_zone* Zone(const char* name) { return date::locate_zone(name); }

// IStorageStructure with replies the test sets; it records the hours it was
// asked for.
class ScriptedStructure final : public IStorageStructure {
 public:
  console::Result<console::Counter> EnumStorageFiles(console::Counter,
                                                     std::vector<strg::HourSize>& out) override {
    ++listings;
    // The list is emptied before a failure is reported, so a document that used it in spite of the
    // error would lose its days and fail the test.
    out.clear();
    if (fail) return kDenied;
    out = files;
    return 0;
  }
  console::Result<std::vector<strg::HourCounters>> GetCountersForHours(
      const std::vector<std::int32_t>&) override {
    // The document is expected to use the second form of this request, which returns ranges; a
    // call of this one makes the load fail.
    return kInvalid;
  }
  console::Result<std::vector<strg::HourRangeCounters>> GetCountersForHours2(
      const std::vector<std::int32_t>& hours) override {
    // Recorded before the failure check, so refused requests are seen as well.
    asked.push_back(hours);
    if (fail) return kDenied;
    // The scripted ranges come back whatever hours were asked for, which lets a test return an
    // hour that the listing lacks.
    return ranges;
  }

  std::vector<strg::HourSize> files;
  std::vector<strg::HourRangeCounters> ranges;
  std::vector<std::vector<std::int32_t>> asked;
  int listings = 0;
  bool fail = false;
};

// IOriginators whose list has the counter the test sets: the list comes back
// only when the caller's counter differs, as the server and the index answer.
class ScriptedOriginators final : public IOriginators {
 public:
  bool CanEditOriginators() override { return false; }
  console::Result<console::ItemId> AddOriginator(const strg::Originator&) override {
    return kInvalid;
  }
  console::Result<void> EditOriginator(const strg::Originator&) override { return kInvalid; }
  console::Result<void> SetParserForOriginators(console::ItemId,
                                                const std::vector<console::ItemId>&) override {
    return kInvalid;
  }
  console::Result<void> EnableOriginators(bool, const std::vector<console::ItemId>&) override {
    return kInvalid;
  }
  console::Result<void> DeleteOriginator(console::ItemId) override { return kInvalid; }
  console::Result<console::Counter> LoadOriginators(console::Counter known,
                                                    std::vector<strg::Originator>& out) override {
    ++loads;
    if (fail) return kDenied;
    // When the counters agree, out is left alone and the caller has to keep what it already has.
    // The number of calls and the number of lists sent are counted separately to show the
    // difference.
    if (known != counter) {
      out = list;
      ++lists_sent;
    }
    return counter;
  }
  console::Result<console::Counter> EnumOrigIdNames(console::Counter,
                                                    std::vector<strg::OriginatorIdName>&) override {
    return kInvalid;
  }

  // The index is the number by which counters refer to an originator. It is not checked for
  // repeats, so a test can add the same one twice.
  void Add(std::int64_t index, std::string id, bool enabled) {
    strg::Originator o;
    o.index = index;
    o.id = id;
    o.name = "name of " + id;
    o.enabled = enabled;
    list.push_back(o);
  }

  std::vector<strg::Originator> list;
  // Differs from the -1 a new document starts with, so the first load gets the list.
  console::Counter counter = 5;
  int loads = 0;
  int lists_sent = 0;
  bool fail = false;
};

// Counters holds one number per severity; all but the given one are zero.
Counters Level(std::size_t level, std::uint64_t n) {
  Counters c{};
  c[level] = n;
  return c;
}

class TabStorageDocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_.SetTimeZone(Zone("UTC"), "UTC");
    // Counts the notifications of the views, so a test can tell that a load reported once, or not
    // at all.
    doc_.AddView([this] { ++updates_; });
  }

  ManagerImpl manager_;  // as IManager: only its session zone
  ScriptedStructure structure_;
  ScriptedOriginators originators_;
  // Declared after the three objects it works on, so it is destroyed before them.
  CTabStorageDoc doc_{structure_, originators_, manager_};
  int updates_ = 0;
};

TEST_F(TabStorageDocTest, StartsEmptyWithItsTitle) {
  EXPECT_EQ(doc_.GetTitle(), "Storage");
  EXPECT_FALSE(doc_.has_days);
  // No load has been made yet: -1 is what the document sends first as its known counter.
  EXPECT_EQ(doc_.originators_counter, -1);
  EXPECT_EQ(doc_.total_size, 0u);
  EXPECT_TRUE(doc_.day_hours.empty());
}

TEST_F(TabStorageDocTest, ListingFoldsFilesIntoDaysAndTotals) {
  // Hour h is January 10 at 22:00 UTC. So h + 1 is still the 10th, h + 3 is the 11th at 01:00 and
  // h + 26 is the 12th at 00:00.
  const std::int32_t h = HourOf(brd_test::UtcMicros(2026, 1, 10, 22));
  // Unsorted on purpose: the document sorts by hour.
  structure_.files = {{h + 3, 400}, {h, 100}, {h + 1, 200}, {h + 26, 50}};
  ASSERT_TRUE(doc_.LoadStorageFiles());
  EXPECT_TRUE(doc_.has_days);
  EXPECT_EQ(doc_.first_day, D(std::chrono::year{2026}, January, 10));
  EXPECT_EQ(doc_.last_day, D(std::chrono::year{2026}, January, 12));
  // 100 + 200 on the first day, 400 on the second and 50 on the third; the largest day is
  // therefore 400, not the 300 of the day with two files.
  EXPECT_EQ(doc_.total_size, 750u);
  EXPECT_EQ(doc_.max_day_size, 400u);
  EXPECT_EQ(doc_.day_sizes,
            (std::map<Day, std::uint64_t>{{D(std::chrono::year{2026}, January, 10), 300},
                                          {D(std::chrono::year{2026}, January, 11), 400},
                                          {D(std::chrono::year{2026}, January, 12), 50}}));
  // Hours must be in ascending order within a day as well, not just grouped by day.
  std::vector<std::int32_t> hours;
  for (const auto& [day, hour] : doc_.day_hours) hours.push_back(hour);
  EXPECT_EQ(hours, (std::vector<std::int32_t>{h, h + 1, h + 3, h + 26}));
  // One notification for the whole listing, not one per file.
  EXPECT_EQ(updates_, 1);
}

// A file that retention removed between two listings leaves no size behind: a
// counter range of its hour shows 0, as for any hour the listing lacks.
TEST_F(TabStorageDocTest, ARemovedFileKeepsNoSize) {
  const std::int32_t h = HourOf(brd_test::UtcMicros(2026, 1, 10, 0));
  structure_.files = {{h, 100}, {h + 1, 200}};
  ASSERT_TRUE(doc_.LoadStorageFiles());
  structure_.files = {{h + 1, 200}};
  ASSERT_TRUE(doc_.LoadStorageFiles());
  EXPECT_EQ(doc_.hour_sizes, (std::map<std::int32_t, std::uint64_t>{{h + 1, 200}}));
  // The reply still has a range for the removed hour h, as it can when a file disappears between
  // two requests.
  structure_.ranges = {{h, h + 1, {}, {}}, {h + 1, h + 2, {}, {}}};
  // Starting one day before the first listed day does no harm: a day without files adds no hours.
  ASSERT_TRUE(doc_.LoadCounters(doc_.first_day - std::chrono::days{1}, doc_.last_day));
  ASSERT_EQ(doc_.range_rows.size(), 2u);
  // The size is looked up in the latest listing, so the 100 bytes of the first one must be gone.
  EXPECT_EQ(doc_.range_rows[0].size, 0u);
  EXPECT_EQ(doc_.range_rows[1].size, 200u);
}

TEST_F(TabStorageDocTest, AnEmptyListingKeepsTheRows) {
  const std::int32_t h = HourOf(brd_test::UtcMicros(2026, 1, 10, 0));
  structure_.files = {{h, 100}};
  originators_.Add(1, "a", true);
  // One message of severity 6 would do; what matters is that both tables have a row before the
  // listing turns empty.
  structure_.ranges = {{h, h + 1, {{1, Level(6, 2)}}, {}}};
  ASSERT_TRUE(doc_.LoadStorageFiles());
  ASSERT_TRUE(doc_.LoadCounters(doc_.first_day, doc_.last_day));
  structure_.files.clear();
  ASSERT_TRUE(doc_.LoadStorageFiles());
  EXPECT_FALSE(doc_.has_days);
  EXPECT_EQ(doc_.total_size, 0u);
  EXPECT_TRUE(doc_.day_hours.empty());
  EXPECT_TRUE(doc_.hour_sizes.empty());
  // Everything derived from the listing is reset, while the rows of the last counter load stay
  // until a new one replaces them.
  EXPECT_EQ(doc_.range_rows.size(), 1u);
  EXPECT_EQ(doc_.originator_rows.size(), 1u);
}

TEST_F(TabStorageDocTest, CounterRowsByOriginatorThenDisabledThenUnknown) {
  const std::int32_t h = HourOf(brd_test::UtcMicros(2026, 2, 1, 0));
  structure_.files = {{h, 1000}, {h + 1, 2000}};
  // Added out of order, 7 before 2, to show that rows follow the index and not the order of the
  // list.
  originators_.Add(7, "seven", true);
  originators_.Add(2, "two", true);
  originators_.Add(3, "three", false);
  originators_.Add(4, "four", false);
  originators_.Add(7, "seven again",
                   true);  // a repeated index: the later one counts
  // The counts are distinct powers of two, so a sum tells which entries went into it. Index 99 is
  // not in the list, and -1 stands for a record without an originator.
  structure_.ranges = {
      {h, h + 1, {{7, Level(6, 1)}, {3, Level(4, 2)}, {99, Level(3, 4)}, {-1, Level(0, 8)}}, {}},
      {h + 1, h + 2, {{2, Level(6, 16)}, {4, Level(4, 32)}, {7, Level(6, 64)}}, {}}};
  ASSERT_TRUE(doc_.LoadStorageFiles());
  ASSERT_TRUE(doc_.LoadCounters(doc_.first_day, doc_.last_day));

  ASSERT_EQ(structure_.asked.size(), 1u);
  // Both hours go out in a single request.
  EXPECT_EQ(structure_.asked[0], (std::vector<std::int32_t>{h, h + 1}));
  ASSERT_EQ(doc_.range_rows.size(), 2u);
  const auto& r0 = doc_.range_rows[0];
  // The hour is widened before the multiplication, since seconds since the epoch outgrow 32 bits
  // in 2038.
  EXPECT_EQ(r0.from, std::int64_t{h} * 3600);
  EXPECT_EQ(r0.until, std::int64_t{h + 1} * 3600);
  EXPECT_EQ(r0.zone, Zone("UTC"));
  EXPECT_EQ(r0.size, 1000u);
  // One row adds up all originators of the range: 8 at level 0, 4 at level 3, 2 at level 4 and 1
  // at level 6. In the second range level 6 holds 16 + 64 = 80.
  EXPECT_EQ(r0.counters, (Counters{8, 0, 0, 4, 2, 0, 1, 0}));
  EXPECT_EQ(doc_.range_rows[1].size, 2000u);
  EXPECT_EQ(doc_.range_rows[1].counters, (Counters{0, 0, 0, 0, 32, 0, 80, 0}));

  ASSERT_EQ(doc_.originator_rows.size(), 4u);
  const auto& rows = doc_.originator_rows;
  // Enabled originators come first, by index: 2 before 7.
  EXPECT_EQ(rows[0].id, "two");
  EXPECT_EQ(rows[0].kind, Row::kEnabled);
  EXPECT_EQ(rows[0].counters, Level(6, 16));
  EXPECT_EQ(rows[1].id, "seven again");
  EXPECT_EQ(rows[1].name, "name of seven again");
  // Index 7 appears in both ranges, 1 + 64 = 65.
  EXPECT_EQ(rows[1].counters, Level(6, 65));
  // The two disabled originators: one row of their sum.
  EXPECT_EQ(rows[2].kind, Row::kDisabled);
  EXPECT_EQ(rows[2].id, "");
  // Originators 3 and 4 together, 2 + 32 = 34.
  EXPECT_EQ(rows[2].counters, Level(4, 34));
  // An index the list lacks and a record without one: one row of unknown
  // originators.
  EXPECT_EQ(rows[3].kind, Row::kUnknown);
  EXPECT_EQ(rows[3].name, "");
  // Level 3 holds the 4 of index 99 and level 0 the 8 of index -1.
  EXPECT_EQ(rows[3].counters, (Counters{8, 0, 0, 4, 0, 0, 0, 0}));
  // The listing and the counter load each notify once.
  EXPECT_EQ(updates_, 2);
}

TEST_F(TabStorageDocTest, TheOriginatorListIsFetchedAgainOnlyWhenItsCounterMoves) {
  const std::int32_t h = HourOf(brd_test::UtcMicros(2026, 2, 1, 0));
  structure_.files = {{h, 1000}};
  structure_.ranges = {{h, h + 1, {{1, Level(6, 1)}, {2, Level(6, 2)}}, {}}};
  originators_.Add(1, "one", true);
  ASSERT_TRUE(doc_.LoadStorageFiles());
  ASSERT_TRUE(doc_.LoadCounters(doc_.first_day, doc_.last_day));
  // The counter of the reply is stored, to be sent with the next request.
  EXPECT_EQ(doc_.originators_counter, 5);
  EXPECT_EQ(originators_.lists_sent, 1);
  ASSERT_EQ(doc_.originator_rows.size(), 2u);  // 1, then 2 as unknown
  EXPECT_EQ(doc_.originator_rows[1].kind, Row::kUnknown);

  // Unchanged counter: no list, the maps stay.
  ASSERT_TRUE(doc_.LoadCounters(doc_.first_day, doc_.last_day));
  // Originators are asked about at each counter load; an unchanged counter just makes the answer
  // short.
  EXPECT_EQ(originators_.loads, 2);
  EXPECT_EQ(originators_.lists_sent, 1);
  EXPECT_EQ(doc_.enabled_originators.size(), 1u);

  // A failed load keeps the maps too.
  originators_.fail = true;
  ASSERT_TRUE(doc_.LoadCounters(doc_.first_day, doc_.last_day));
  // The load as a whole succeeds without the originators. The old counter must stay together with
  // the old maps, or a later change could be missed.
  EXPECT_EQ(doc_.originators_counter, 5);
  EXPECT_EQ(doc_.originator_rows[0].id, "one");

  // The counter moves: the new list replaces the maps.
  originators_.fail = false;
  originators_.counter = 6;
  originators_.list.clear();
  originators_.Add(2, "two", false);
  ASSERT_TRUE(doc_.LoadCounters(doc_.first_day, doc_.last_day));
  // Two lists in four loads: the unchanged one and the failed one brought none.
  EXPECT_EQ(originators_.lists_sent, 2);
  EXPECT_EQ(doc_.originators_counter, 6);
  EXPECT_TRUE(doc_.enabled_originators.empty());
  EXPECT_EQ(doc_.disabled_originators, (std::set<std::int64_t>{2}));
  // Originator 2 has turned from unknown to disabled, and 1, which the new list lacks, is now the
  // unknown one.
  ASSERT_EQ(doc_.originator_rows.size(), 2u);
  EXPECT_EQ(doc_.originator_rows[0].kind, Row::kDisabled);
  EXPECT_EQ(doc_.originator_rows[1].kind, Row::kUnknown);
}

TEST_F(TabStorageDocTest, AFailedLoadChangesNothing) {
  const std::int32_t h = HourOf(brd_test::UtcMicros(2026, 2, 1, 0));
  structure_.files = {{h, 1000}};
  structure_.ranges = {{h, h + 1, {{1, Level(6, 1)}}, {}}};
  ASSERT_TRUE(doc_.LoadStorageFiles());
  ASSERT_TRUE(doc_.LoadCounters(doc_.first_day, doc_.last_day));
  // Taken after two successful loads, so that what follows can be measured against real content
  // and not an empty document.
  const int updates = updates_;
  const int originator_loads = originators_.loads;

  structure_.fail = true;
  auto listed = doc_.LoadStorageFiles();
  ASSERT_FALSE(listed);
  // The error of the interface is passed on as it is.
  EXPECT_EQ(listed.error(), kDenied);
  auto counted = doc_.LoadCounters(doc_.first_day, doc_.last_day);
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error(), kDenied);
  EXPECT_EQ(originators_.loads,
            originator_loads);  // no originators after a failed request
  EXPECT_TRUE(doc_.has_days);
  EXPECT_EQ(doc_.total_size, 1000u);
  EXPECT_EQ(doc_.hour_sizes.size(), 1u);
  EXPECT_EQ(doc_.range_rows.size(), 1u);
  EXPECT_EQ(doc_.originator_rows.size(), 1u);
  // Views are not told about a load that failed, since there is nothing new to draw.
  EXPECT_EQ(updates_, updates);
}

TEST_F(TabStorageDocTest, WithoutASessionZoneNothingIsAsked) {
  // A null zone means that no session zone is set; days cannot be told apart without one.
  manager_.SetTimeZone(nullptr, "");
  auto listed = doc_.LoadStorageFiles();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), kInvalid);
  auto counted = doc_.LoadCounters(Day{}, Day{});
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error(), kInvalid);
  // The zone is checked before any request goes out, so neither interface sees a call.
  EXPECT_EQ(structure_.listings, 0);
  EXPECT_TRUE(structure_.asked.empty());
  EXPECT_EQ(updates_, 0);
}

TEST_F(TabStorageDocTest, AFirstDayAfterTheLastAsksForNoHours) {
  const std::int32_t h = HourOf(brd_test::UtcMicros(2026, 2, 1, 0));
  // Two files 24 hours apart give two different days, which makes the swapped arguments below a
  // reversed range.
  structure_.files = {{h, 1}, {h + 24, 1}};
  ASSERT_TRUE(doc_.LoadStorageFiles());
  structure_.ranges = {};
  ASSERT_TRUE(doc_.LoadCounters(doc_.last_day, doc_.first_day));
  // A reversed range is not an error: the request is still made, once, with an empty list of
  // hours, and the load succeeds with no rows.
  ASSERT_EQ(structure_.asked.size(), 1u);
  EXPECT_TRUE(structure_.asked[0].empty());
  EXPECT_TRUE(doc_.range_rows.empty());
  EXPECT_TRUE(doc_.originator_rows.empty());
}

// Hour files written by the storage writer into a storage folder that the
// console views.
class TabStorageZoneTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    // Base set-up runs first and base tear-down last, so the storage folder is used only in
    // between.
    DataRootTest::SetUp();
    storage_ = brd_test::ProgramDataDir() / "viewed";
    ASSERT_TRUE(strg::CreateStorage(storage_, "UTC"));
  }
  void TearDown() override {
    // The manager lets go of the folder before the base class cleans up.
    impl_.Detach();
    DataRootTest::TearDown();
  }

  // One message per listed UTC time, then the folder opened in `zone`.
  void Open(const std::vector<std::int64_t>& times, const char* zone) {
    std::vector<strg::Message> messages;
    // Each message is later counted at level 6 for originator 1.
    for (const std::int64_t t : times) messages.push_back(brd_test::StoredMessage(t, 1, "m"));
    brd_test::WriteMessages(storage_, messages);
    ASSERT_TRUE(impl_.AttachStorageFolder(storage_));
    // Set after the folder is attached, so the chosen zone is the one in force when a document
    // lists the files.
    impl_.SetTimeZone(Zone(zone), zone);
  }

  // Returns the hours in the order the document holds them, and an empty list for a day without
  // files.
  std::vector<std::int32_t> HoursOf(const CTabStorageDoc& doc, const Day& day) {
    std::vector<std::int32_t> hours;
    auto [begin, end] = doc.day_hours.equal_range(day);
    for (auto it = begin; it != end; ++it) hours.push_back(it->second);
    return hours;
  }

  fs::path storage_;
  ManagerImpl impl_;
};

TEST_F(TabStorageZoneTest, ElevenPmUtcIsTomorrowInBerlinInWinterAndTodayInUtc) {
  // 23:30 UTC is 00:30 on January 16 in Berlin, which is one hour ahead in winter.
  const std::int64_t t = brd_test::UtcMicros(2024, 1, 15, 23, 30);
  Open({t}, "Europe/Berlin");
  // The one manager serves as all three interfaces of the document.
  CTabStorageDoc berlin(impl_, impl_, impl_);
  ASSERT_TRUE(berlin.LoadStorageFiles());
  EXPECT_EQ(berlin.first_day, D(std::chrono::year{2024}, January, 16));
  EXPECT_EQ(HoursOf(berlin, D(std::chrono::year{2024}, January, 16)),
            std::vector<std::int32_t>{HourOf(t)});
  // The size of the day is that of its single file on disk.
  EXPECT_EQ(berlin.day_sizes.begin()->second,
            fs::file_size(brd_test::HourFilePath(storage_, HourOf(t))));

  // The files are the same; another zone moves the hour to another day, while its number since the
  // epoch does not change.
  impl_.SetTimeZone(Zone("UTC"), "UTC");
  CTabStorageDoc utc(impl_, impl_, impl_);
  ASSERT_TRUE(utc.LoadStorageFiles());
  EXPECT_EQ(utc.first_day, D(std::chrono::year{2024}, January, 15));
  EXPECT_EQ(utc.last_day, utc.first_day);
}

TEST_F(TabStorageZoneTest, TheFallBackDayInNewYorkHolds25Hours) {
  // Every hour from 2024-11-03 03:00 UTC (Nov 2, 23:00 EDT) to Nov 4, 05:00 UTC
  // (00:00 EST).
  std::vector<std::int64_t> times;
  for (std::int64_t t = brd_test::UtcMicros(2024, 11, 3, 3);
       t <= brd_test::UtcMicros(2024, 11, 4, 5); t += kMicrosPerHour)
    times.push_back(t + 60'000'000);
  Open(times, "America/New_York");
  CTabStorageDoc doc(impl_, impl_, impl_);
  ASSERT_TRUE(doc.LoadStorageFiles());
  const Day day = D(std::chrono::year{2024}, November, 3);
  const auto hours = HoursOf(doc, day);
  // The clock goes back at 02:00 and the hour from 01:00 to 02:00 occurs twice, so the day has 25
  // files and a fixed count of 24 would lose one.
  ASSERT_EQ(hours.size(), 25u);
  // Local midnight is 04:00 UTC under daylight time. The last hour starts at 23:00 standard time,
  // which is 04:00 UTC on the 4th.
  EXPECT_EQ(hours.front(), HourOf(brd_test::UtcMicros(2024, 11, 3, 4)));
  EXPECT_EQ(hours.back(), HourOf(brd_test::UtcMicros(2024, 11, 4, 4)));
  // The loop wrote 27 hours: one before the day, 25 in it and one after it.
  EXPECT_EQ(HoursOf(doc, day - std::chrono::days{1}).size(), 1u);
  EXPECT_EQ(HoursOf(doc, day + std::chrono::days{1}).size(), 1u);

  // The day's counters: one range row per file, one message each.
  ASSERT_TRUE(doc.LoadCounters(day, day));
  ASSERT_EQ(doc.range_rows.size(), 25u);
  for (const auto& row : doc.range_rows) {
    // The repeated hour gives two rows of ordinary length, not one of two hours.
    EXPECT_EQ(row.until - row.from, 3600);
    EXPECT_EQ(row.counters, Level(6, 1));
    EXPECT_EQ(row.zone, Zone("America/New_York"));
  }
  ASSERT_EQ(doc.originator_rows.size(),
            1u);  // originator 1 is not in the new index
  EXPECT_EQ(doc.originator_rows[0].kind, Row::kUnknown);
  EXPECT_EQ(doc.originator_rows[0].counters, Level(6, 25));
}

TEST_F(TabStorageZoneTest, AnEmptyStorageHasNoDays) {
  Open({}, "UTC");
  CTabStorageDoc doc(impl_, impl_, impl_);
  // A storage without files is a successful listing and not an error.
  ASSERT_TRUE(doc.LoadStorageFiles());
  EXPECT_FALSE(doc.has_days);
  EXPECT_EQ(doc.total_size, 0u);
  EXPECT_TRUE(doc.day_sizes.empty());
}

// Remotely, a first day after the last sends the body "[]" and leaves no rows.
TEST(TabStorageRemoteTest, AFirstDayAfterTheLastSendsAnEmptyArray) {
  brd_test::ClearTestRoot();
  brd_test::HttpRecorder peer;
  ASSERT_NE(peer.Port(), 0) << peer.Output();
  const std::int32_t h = HourOf(brd_test::UtcMicros(2026, 4, 1, 12));
  // Builds a scripted reply; headers may be left out.
  auto reply = [](std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    brd_test::RecorderReply r;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
  };
  const std::vector<brd_test::RecorderReply> attach = brd_test::AttachReplies();
  // Replies are used up in the order of the requests: three for attaching, then the file listing,
  // the counts and the originators. A change in the order of the requests needs the same change
  // here.
  peer.SetReplyScript({attach[0], attach[1], attach[2],
                       reply("[{\"hour\":" + std::to_string(h) + ",\"size\":10}]"), reply("[]"),
                       reply(R"({"ch":1,"originators":[]})")});
  ManagerImpl impl;
  ConnProps props;
  props.server = "127.0.0.1";
  props.port = peer.Port();
  props.username = "admin";
  ASSERT_TRUE(impl.AttachRemote(props)) << peer.Output();
  CTabStorageDoc doc(impl, impl, impl);
  ASSERT_TRUE(doc.LoadStorageFiles());
  // The first day is one past the last, which leaves no hour to ask for.
  ASSERT_TRUE(doc.LoadCounters(doc.last_day + std::chrono::days{1}, doc.last_day));
  EXPECT_TRUE(doc.range_rows.empty());
  EXPECT_TRUE(doc.originator_rows.empty());
  const auto requests = peer.Requests();
  // Guards the indexing below. Requests 0 to 2 belong to attaching, so the listing is number 3 and
  // the count request number 4.
  ASSERT_GE(requests.size(), 5u);
  EXPECT_EQ(requests[3].target, "/api/storage-files");
  EXPECT_EQ(requests[4].target, "/api/count-messages2");
  // The request is sent even without hours, and its body must be a valid JSON array rather than
  // empty.
  EXPECT_EQ(requests[4].body, "[]");
  // Detached before the test root is cleared, in the same order as the fixture's tear-down.
  impl.Detach();
  brd_test::ClearTestRoot();
}

}  // namespace
