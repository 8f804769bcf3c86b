/*
 * Checks a store of report rows in an SQLite file while a second party works on the same file: the
 * sqlite3 shell, a peer process holding a lock, or a second store object. A test opens the file
 * with CreateSchema, writes through one side and reads back through the other, so that the stored
 * columns and the returned records are compared separately. Reloading hangs on one number:
 * triggers raise a counter for each changed row, and a caller passes the last value it saw to
 * learn whether its list is stale. The fixture supplies the clock, which makes "now" and the day
 * filter exact to the nanosecond.
 */
#include "report/records.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/system/errc.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "storage/sqlite_stmt.h"
#include "tests/support/sqlite_peer.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tests/support/unprivileged.h"

namespace {

using namespace std::chrono_literals;
using boost::system::error_code;
using report::Record;
using std::chrono::milliseconds;

// Both ends of the 64-bit range serve as row times and as range limits, so arithmetic that wraps
// or a conversion that clamps shows up in the results.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kWeekMs = 7 * 86400000LL;
// 2024-05-01 08:30:00 UTC in milliseconds.
constexpr std::int64_t kMay1Ms = 1714552200000;

// The other fields keep their defaults, which several tests rely on, for example when they compare
// the stored JSON of a record with no request set.
Record At(std::int64_t tm, int status = report::kStatusScheduled) {
  Record r;
  r.Tm = Record::TimePoint{milliseconds{tm}};
  r.Status = status;
  return r;
}

// The count is in the unit of Tm itself, milliseconds, so Ms(At(x)) gives x back without rounding.
std::int64_t Ms(const Record& r) { return r.Tm.time_since_epoch().count(); }

std::vector<std::int64_t> Tms(const std::vector<Record>& rows) {
  std::vector<std::int64_t> out;
  for (const Record& r : rows) out.push_back(Ms(r));
  return out;
}

// Members are destroyed in reverse order: records_ goes before now_ns_, so the clock lambda it
// holds never reads a dead member. Keep that order when adding fields.
class RecordsTest : public brd_test::DataRootTest {
 protected:
  // Only the folder is made here. The database file is left to the test, since some need it
  // created by a peer, filled with text or empty before the first CreateSchema.
  void SetUp() override {
    DataRootTest::SetUp();
    std::filesystem::create_directories(brd_test::DataDir() / "reports");
    db_ = brd_test::DataDir() / "reports" / "reports.db";
  }

  // The sqlite3 shell as the other process on the file; its output.
  std::string Sql(std::string_view script) {
    // db_ is read at the moment of the call, so a test that assigns another path moves the shell
    // to that file too. A failed script fails the test but does not stop it.
    const brd_test::ToolResult r = brd_test::RunSqlite(db_, script);
    EXPECT_EQ(r.exit_code, 0) << script;
    return r.out;
  }

  // The failure value is -2 because -1 is a real answer: it is what comes back when the counter
  // row is missing.
  std::int64_t Load(std::int64_t known, std::int32_t days, std::vector<Record>& out) {
    auto r = records_.LoadIfChanged(known, days, out);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : -2;
  }

  // Takes nanoseconds, not the milliseconds used for row times, so that steps below one 100-ns
  // tick can be tested. Multiply a row time by 1000000 first.
  void SetNow(std::int64_t ns) { now_ns_ = ns; }

  std::filesystem::path db_;
  // Atomic because some tests use the store from several threads while the clock lambda reads this
  // value.
  std::atomic<std::int64_t> now_ns_{kMay1Ms * 1000000};
  // The lambda reads now_ns_ anew on each call, so SetNow takes effect on a store that is already
  // open.
  report::Records records_{[this] {
    return std::chrono::system_clock::time_point{std::chrono::nanoseconds{now_ns_.load()}};
  }};
};

TEST_F(RecordsTest, NewFileHasTheTablesAndTriggersAndNoRows) {
  ASSERT_TRUE(records_.CreateSchema(db_));
  // SQLite keeps the text of a CREATE statement as it was written, so this also pins spacing: even
  // a harmless reformatting of the schema script fails here.
  EXPECT_EQ(Sql(".schema"),
            "CREATE TABLE Changes(Type TEXT PRIMARY KEY, Counter INTEGER DEFAULT 0);\n"
            "CREATE TABLE Records( Tm INTEGER PRIMARY KEY, Request TEXT, Updated INTEGER DEFAULT "
            "0, Status INTEGER DEFAULT 0, RangeFrom INTEGER, RangeUntil INTEGER, Messages INTEGER "
            "DEFAULT 0, Info TEXT);\n"
            "CREATE TRIGGER RecordsT1 AFTER INSERT ON Records FOR EACH ROW BEGIN  UPDATE Changes "
            "SET Counter = Counter+1 WHERE Type = 'Records';END;\n"
            "CREATE TRIGGER RecordsT2 AFTER UPDATE ON Records FOR EACH ROW BEGIN  UPDATE Changes "
            "SET Counter = Counter+1 WHERE Type = 'Records';END;\n"
            "CREATE TRIGGER RecordsT3 AFTER DELETE ON Records FOR EACH ROW BEGIN  UPDATE Changes "
            "SET Counter = Counter+1 WHERE Type = 'Records';END;\n");
  // One row is put in beforehand so that the check for an empty list proves that the load cleared
  // it. Passing -1 differs from the counter 0 and so forces the read.
  std::vector<Record> rows(1);
  EXPECT_EQ(Load(-1, 0, rows), 0);
  EXPECT_TRUE(rows.empty());
  // A second open of the same file changes nothing in it.
  ASSERT_TRUE(records_.CreateSchema(db_));
  EXPECT_EQ(Sql("SELECT Type, Counter FROM Changes;"), "Records|0\n");
}

TEST_F(RecordsTest, ChangesOfAnotherProcessMoveTheCounterAndReload) {
  ASSERT_TRUE(records_.CreateSchema(db_));
  std::vector<Record> rows;
  ASSERT_EQ(Load(-1, 0, rows), 0);
  // Rows whose request is not a JSON object are left out without an error.
  Sql("INSERT INTO Records(Tm,Request,Status,RangeFrom,RangeUntil,Messages,Info) VALUES"
      "(1714552200000,'{\"type\":1,\"template\":\"t\"}',5,-9223372036854775808,"
      "9223372036854775807,42,'/r/out.html'),"
      "(1714552200001,'[1]',0,0,0,0,NULL),(1714552200002,NULL,0,0,0,0,NULL),"
      "(1714552200003,'not json',0,0,0,0,NULL),(1714552200004,7,0,0,0,0,NULL);");
  // The insert trigger runs for each row, so one statement with five rows moves the counter from 0
  // to 5. The four rows left out of the list count as well: the counter tells of changes in the
  // table, not of the number of loaded records.
  const std::int64_t inserted = Load(0, 0, rows);
  EXPECT_EQ(inserted, 5);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Ms(rows[0]), kMay1Ms);
  EXPECT_EQ(rows[0].Status, report::kStatusGenerated);
  EXPECT_EQ(rows[0].Request.type, 1);
  EXPECT_EQ(rows[0].Request.template_name, "t");
  // The stored JSON has no range at all; 4 is the default that a missing key leaves in place.
  EXPECT_EQ(rows[0].Request.range.type, 4);
  // The extreme limits must come back bit for bit, not clamped or scaled into a finer unit, which
  // would overflow.
  EXPECT_EQ(rows[0].RangeFrom.time_since_epoch().count(), kMin);
  EXPECT_EQ(rows[0].RangeUntil.time_since_epoch().count(), kMax);
  EXPECT_EQ(rows[0].Updated.time_since_epoch().count(), 0);
  EXPECT_EQ(rows[0].Messages, 42);
  EXPECT_EQ(rows[0].Info, "/r/out.html");

  // The same counter again: the caller's list is not touched.
  std::vector<Record> mine(2);
  mine[0].Info = "caller's own";
  EXPECT_EQ(Load(inserted, 0, mine), inserted);
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].Info, "caller's own");

  Sql("UPDATE Records SET Messages=43 WHERE Tm=1714552200000;");
  const std::int64_t updated = Load(inserted, 0, rows);
  EXPECT_EQ(updated, inserted + 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Messages, 43);

  Sql("DELETE FROM Records;");
  // All five rows are deleted, the unreadable ones included, and each fires the delete trigger: 6
  // becomes 11. The delete needs no WHERE for that, as SQLite visits the rows one by one when a
  // table has triggers.
  EXPECT_EQ(Load(updated, 0, rows), updated + 5);
  EXPECT_TRUE(rows.empty());
}

TEST_F(RecordsTest, AnotherFileWithTheSameCounterIsReadAfresh) {
  ASSERT_TRUE(records_.CreateSchema(db_));
  Sql("INSERT INTO Records(Tm,Request,Status,RangeFrom,RangeUntil) VALUES"
      "(1714552200000,'{\"template\":\"a\"}',5,0,0);");
  std::vector<Record> rows;
  ASSERT_EQ(Load(-1, 0, rows), 1);
  ASSERT_EQ(rows.size(), 1u);

  // A recreated or other file whose counter has come to the same number.
  const std::filesystem::path first = db_;
  // The same store object is now opened on a second file. Both files have had one insert, so both
  // counters stand at 1, and rows still holds "a" from the first. Only a real read of the new file
  // can turn it into "b".
  db_ = brd_test::DataDir() / "reports" / "other.db";
  ASSERT_TRUE(records_.CreateSchema(db_));
  Sql("INSERT INTO Records(Tm,Request,Status,RangeFrom,RangeUntil) VALUES"
      "(1714552300000,'{\"template\":\"b\"}',4,0,0);");
  ASSERT_EQ(Load(-1, 0, rows), 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Request.template_name, "b");
  db_ = first;
}

TEST_F(RecordsTest, WithoutTheCounterRowEveryCallReloads) {
  ASSERT_TRUE(records_.CreateSchema(db_));
  ASSERT_TRUE(records_.ScheduleReport(At(kMay1Ms)));
  Sql("DELETE FROM Changes;");
  // The known value -1 equals the returned -1, yet the rows must be read: without a counter,
  // equality says nothing about changes. A new empty list in each round shows that the second call
  // reads too.
  for (int round = 0; round < 2; ++round) {
    std::vector<Record> rows;
    EXPECT_EQ(Load(-1, 0, rows), -1);
    EXPECT_EQ(Tms(rows), std::vector<std::int64_t>{kMay1Ms});
  }
  // The trigger's UPDATE finds no counter row and changes nothing, but the insert itself succeeds.
  // The empty object is a valid request, and the result comes ordered by time, so 5 stands first.
  Sql("INSERT INTO Records(Tm,Request) VALUES(5,'{}');");
  std::vector<Record> rows;
  EXPECT_EQ(Load(-1, 0, rows), -1);
  EXPECT_EQ(Tms(rows), (std::vector<std::int64_t>{5, kMay1Ms}));
}

TEST_F(RecordsTest, SchedulingFindsTheNextFreeMillisecond) {
  ASSERT_TRUE(records_.CreateSchema(db_));
  SetNow(kMay1Ms * 1000000 + 999999);  // a whole millisecond plus a fraction: the fraction goes
  // A time of 0 asks for the current time. The three calls share the same "now", so the first gets
  // it and the next two move on by one millisecond each.
  Record r = At(0);
  r.Request.template_name = "#Daily";
  r.RangeFrom = std::chrono::sys_seconds{std::chrono::seconds{kMin}};
  r.RangeUntil = std::chrono::sys_seconds{std::chrono::seconds{1714552200}};
  std::vector<std::int64_t> used;
  for (int i = 0; i < 3; ++i) {
    auto tm = records_.ScheduleReport(r);
    ASSERT_TRUE(tm) << tm.error().message();
    used.push_back(tm->time_since_epoch().count());
  }
  EXPECT_EQ(used, (std::vector<std::int64_t>{kMay1Ms, kMay1Ms + 1, kMay1Ms + 2}));
  // A wanted time that is taken moves past every taken one; a free one is kept.
  EXPECT_EQ(records_.ScheduleReport(At(kMay1Ms + 1))->time_since_epoch().count(), kMay1Ms + 3);
  EXPECT_EQ(records_.ScheduleReport(At(kMay1Ms + 10, 2))->time_since_epoch().count(),
            kMay1Ms + 10);
  // The JSON carries each default explicitly and in a fixed order. The status is stored as passed,
  // 2 in the second row, and an empty Info becomes NULL, which is the final 1 in both lines.
  EXPECT_EQ(Sql("SELECT Tm,Status,Request,RangeFrom,RangeUntil,Updated,Messages,Info IS NULL "
                "FROM Records WHERE Tm=1714552200000 OR Tm=1714552200010;"),
            "1714552200000|0|{\"type\":0,\"repeat_unit\":3,\"repeat_num\":1,\"day_of_week\":0,"
            "\"day_of_month\":1,\"filter\":{\"version\":\"7\",\"min_severity\":0,"
            "\"max_severity\":7,\"group\":\"\",\"filter\":\"\",\"originators\":[]},"
            "\"range\":{\"type\":4,\"last_num\":1,\"last_type\":2},\"template\":\"#Daily\","
            "\"at\":\"1970-01-01T00:00:00\"}|-9223372036854775808|1714552200|0|0|1\n"
            "1714552200010|2|{\"type\":0,\"repeat_unit\":3,\"repeat_num\":1,\"day_of_week\":0,"
            "\"day_of_month\":1,\"filter\":{\"version\":\"7\",\"min_severity\":0,"
            "\"max_severity\":7,\"group\":\"\",\"filter\":\"\",\"originators\":[]},"
            "\"range\":{\"type\":4,\"last_num\":1,\"last_type\":2},\"template\":\"\","
            "\"at\":\"1970-01-01T00:00:00\"}|0|0|0|0|1\n");
}

TEST_F(RecordsTest, SchedulingAtTheLastMillisecondFailsInsteadOfWrapping) {
  ASSERT_TRUE(records_.CreateSchema(db_));
  ASSERT_TRUE(records_.ScheduleReport(At(kMax)));
  // The wanted time is taken and one more would wrap to the smallest value, which is a free key.
  // The call must report the overflow and leave the single row alone.
  auto tm = records_.ScheduleReport(At(kMax));
  ASSERT_FALSE(tm);
  EXPECT_EQ(tm.error(), boost::system::errc::value_too_large);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM Records;"), "1\n");
}

TEST_F(RecordsTest, ConcurrentSchedulingNeverReusesATime) {
  ASSERT_TRUE(records_.CreateSchema(db_));
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // The threads share one store object and all want the same millisecond, so each call but the
  // first has to search past rows that other threads are adding.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        if (!records_.ScheduleReport(At(kMay1Ms))) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // 4 times 25 calls give 100 rows, and the first and last time lie 99 apart. As Tm is the primary
  // key, the times have neither a gap nor a repeat.
  EXPECT_EQ(Sql("SELECT COUNT(*), MIN(Tm), MAX(Tm) FROM Records;"),
            "100|1714552200000|1714552200099\n");
}

// The console and the server each hold a connection to the file: a free time found by one must
// not be taken by the other before the insert, or the later REPLACE wipes the other's new row.
TEST_F(RecordsTest, TwoConnectionsSchedulingNeverOverwriteEachOther) {
  ASSERT_TRUE(records_.CreateSchema(db_));
  report::Records other{[this] {
    return std::chrono::system_clock::time_point{std::chrono::nanoseconds{now_ns_.load()}};
  }};
  ASSERT_TRUE(other.CreateSchema(db_));
  constexpr int kEach = 150;
  // Each thread appends to its own list, so the lists need no lock and are joined only after both
  // threads have ended.
  std::vector<std::int64_t> used[2];
  auto run = [&](report::Records& records, std::vector<std::int64_t>& out) {
    for (int i = 0; i < kEach; ++i) {
      // A busy failure is allowed under this contention; a lost row is not.
      if (auto tm = records.ScheduleReport(At(kMay1Ms))) out.push_back(tm->time_since_epoch().count());
    }
  };
  std::thread a([&] { run(records_, used[0]); });
  std::thread b([&] { run(other, used[1]); });
  a.join();
  b.join();
  std::vector<std::int64_t> all = used[0];
  all.insert(all.end(), used[1].begin(), used[1].end());
  // Busy failures are tolerated, so without this check a run in which no call succeeded would
  // pass.
  ASSERT_GT(all.size(), 0u);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a time was handed out twice";
  // The row count must equal the number of successes: fewer rows would mean one was overwritten,
  // more would mean a failed call left its row behind.
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM Records;"), std::to_string(all.size()) + "\n");
}

TEST_F(RecordsTest, RescheduleIsAllOrNothing) {
  ASSERT_TRUE(records_.CreateSchema(db_));
  ASSERT_TRUE(records_.ScheduleReport(At(kMay1Ms)));

  // The old row cannot go: nothing changes, the new row is not left behind as a second one.
  Sql("CREATE TRIGGER keep BEFORE DELETE ON Records BEGIN SELECT RAISE(ABORT,'kept'); END;");
  // A move writes the new row and removes the old one. Had the two steps been committed
  // separately, the blocked delete would leave both 1714552200000 and 1715157000000 in the table.
  auto refused = records_.RescheduleReport(kMay1Ms, At(kMay1Ms + kWeekMs));
  ASSERT_FALSE(refused);
  EXPECT_EQ(Sql("SELECT Tm FROM Records;"), std::to_string(kMay1Ms) + "\n");

  // The new row cannot go in: the old one stays.
  Sql("DROP TRIGGER keep;"
      "CREATE TRIGGER no_insert BEFORE INSERT ON Records BEGIN SELECT RAISE(ABORT,'no'); END;");
  ASSERT_FALSE(records_.RescheduleReport(kMay1Ms, At(kMay1Ms + kWeekMs)));
  EXPECT_EQ(Sql("SELECT Tm FROM Records;"), std::to_string(kMay1Ms) + "\n");

  Sql("DROP TRIGGER no_insert;");
  auto moved = records_.RescheduleReport(kMay1Ms, At(kMay1Ms + kWeekMs));
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->time_since_epoch().count(), kMay1Ms + kWeekMs);
  EXPECT_EQ(Sql("SELECT Tm FROM Records;"), std::to_string(kMay1Ms + kWeekMs) + "\n");
  // The old time is free again and the connection is outside any transaction.
  EXPECT_EQ(records_.ScheduleReport(At(kMay1Ms))->time_since_epoch().count(), kMay1Ms);
}

TEST_F(RecordsTest, DayFilterKeepsRowsToTheTick) {
  ASSERT_TRUE(records_.CreateSchema(db_));
  // The rows are the far past, one millisecond more than a week old, a week old to the
  // millisecond, now, and the far future. The two extremes would upset a filter that computes an
  // age by subtraction.
  for (const std::int64_t tm : {kMin, kMay1Ms - kWeekMs - 1, kMay1Ms - kWeekMs, kMay1Ms, kMax}) {
    ASSERT_TRUE(records_.ScheduleReport(At(tm)));
  }
  std::vector<Record> rows;
  SetNow(kMay1Ms * 1000000);
  // The known value stays -1 in these calls because moving the clock or changing the number of
  // days does not touch the counter; passing the last value would leave the list as it was.
  Load(-1, 7, rows);
  EXPECT_EQ(Tms(rows), (std::vector<std::int64_t>{kMay1Ms - kWeekMs, kMay1Ms, kMax}));
  SetNow(kMay1Ms * 1000000 + 99);  // still the same 100-ns tick
  Load(-1, 7, rows);
  EXPECT_EQ(Tms(rows), (std::vector<std::int64_t>{kMay1Ms - kWeekMs, kMay1Ms, kMax}));
  SetNow(kMay1Ms * 1000000 + 100);  // one tick later: exactly seven days have passed
  Load(-1, 7, rows);
  EXPECT_EQ(Tms(rows), (std::vector<std::int64_t>{kMay1Ms, kMax}));
  // Zero days switches the filter off, so even the row at the smallest time is returned.
  Load(-1, 0, rows);
  EXPECT_EQ(rows.size(), 5u);
}

// Scheduled and running reports are cancelled; a running task then finds it can no longer
// write the row and stops. Finished rows and missing ones stay as they are.
TEST_F(RecordsTest, CancelStopsScheduledAndRunningReportsOnly) {
  ASSERT_TRUE(records_.CreateSchema(db_));
  // The status is added to the time to keep the rows apart: they lie at +0, +2 and +5, which the
  // checks below use to address them.
  for (const int status : {report::kStatusScheduled, report::kStatusRunning,
                           report::kStatusGenerated}) {
    ASSERT_TRUE(records_.ScheduleReport(At(kMay1Ms + status, status)));
  }
  std::vector<Record> rows;
  const std::int64_t before = Load(-1, 0, rows);
  // A finished row and a time with no row both answer with success, so the result alone does not
  // tell whether anything was cancelled.
  for (const std::int64_t tm : {kMay1Ms + 5, std::int64_t{12345}}) {
    EXPECT_TRUE(records_.ChangeStatus(tm)) << tm;
  }
  std::vector<Record> mine(1);
  EXPECT_EQ(Load(before, 0, mine), before);  // no row changed
  EXPECT_EQ(mine.size(), 1u);

  ASSERT_TRUE(records_.ChangeStatus(kMay1Ms));
  ASSERT_TRUE(records_.ChangeStatus(kMay1Ms + 2));
  EXPECT_TRUE(records_.ChangeStatus(kMay1Ms));  // already cancelled: nothing to do
  // Only two of the three calls changed a row. The repeated one must not write the same status
  // again, as that would fire the update trigger and make readers reload for nothing.
  EXPECT_EQ(Load(before, 0, rows), before + 2);
  EXPECT_EQ(Sql("SELECT Tm, Status FROM Records;"),
            "1714552200000|3\n1714552200002|3\n1714552200005|5\n");

  // The task's progress or result no longer reaches a cancelled row.
  Record progress = At(kMay1Ms + 2, report::kStatusRunning);
  progress.Info = R"({"speed":10})";
  // The result has two layers: the outer one says whether the database call worked, the inner one
  // whether a row was there to be written. A running task has to look at the inner one to know it
  // should stop.
  auto set = records_.SetResult(progress);
  ASSERT_TRUE(set);
  EXPECT_FALSE(*set);
  EXPECT_EQ(Sql("SELECT Status, Info IS NULL FROM Records WHERE Tm=1714552200002;"), "3|1\n");
}

// A console user of the data folder's group opens the server's reports.db and schedules; one
// who may only read it opens it too and reads, and only writes fail.
TEST_F(RecordsTest, AGroupMemberSchedulesAndAReaderOpensReadOnly) {
  constexpr gid_t kGroup = 4242;
  const mode_t umask_before = ::umask(007);  // the services' umask
  auto created = records_.CreateSchema(db_);
  ::umask(umask_before);
  ASSERT_TRUE(created);
  ASSERT_TRUE(records_.ScheduleReport(At(kMay1Ms)));
  records_.Close();
  struct stat st {};
  ASSERT_EQ(::stat(db_.c_str(), &st), 0);
  // SQLite's usual creation mode is 0644, which this umask would cut to 0640 and so shut the group
  // out of writing. 0660 shows that the store provides for group access itself.
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  const std::filesystem::path folder = db_.parent_path();
  brd_test::OpenFoldersToOthers(db_);
  ASSERT_EQ(::chown(folder.c_str(), 0, kGroup), 0);
  // The group needs write access to the folder as well as the file, because SQLite creates its
  // journal beside the database. The set-group-ID bit gives such new files the folder's group.
  ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
  ASSERT_EQ(::chown(db_.c_str(), 0, kGroup), 0);
  {
    // The identity applies to this block only; the chmod after it needs the owner's rights again.
    brd_test::AsNobody member(kGroup);
    report::Records console;
    auto opened = console.CreateSchema(db_);
    ASSERT_TRUE(opened) << opened.error().message();
    auto tm = console.ScheduleReport(At(kMay1Ms + 1));
    ASSERT_TRUE(tm) << tm.error().message();
    std::vector<Record> rows;
    ASSERT_TRUE(console.LoadIfChanged(-1, 0, rows));
    EXPECT_EQ(Tms(rows), (std::vector<std::int64_t>{kMay1Ms, kMay1Ms + 1}));
  }
  // The group keeps read access and loses write access. Opening must still succeed, so
  // CreateSchema may not insist on writing to a file that already has its tables.
  ASSERT_EQ(::chmod(db_.c_str(), 0640), 0);
  {
    brd_test::AsNobody reader(kGroup);
    report::Records console;
    auto opened = console.CreateSchema(db_);
    ASSERT_TRUE(opened) << opened.error().message();
    std::vector<Record> rows;
    ASSERT_TRUE(console.LoadIfChanged(-1, 0, rows));
    EXPECT_EQ(rows.size(), 2u);
    auto tm = console.ScheduleReport(At(kMay1Ms + 2));
    ASSERT_FALSE(tm);
    EXPECT_EQ(tm.error(), strg::MakeSqliteError(8)) << tm.error().message();  // read-only
  }
}

TEST_F(RecordsTest, ResultsInfoModifyAndDelete) {
  ASSERT_TRUE(records_.CreateSchema(db_));
  ASSERT_TRUE(records_.ScheduleReport(At(kMay1Ms)));
  ASSERT_TRUE(records_.ScheduleReport(At(kMay1Ms + 1)));

  Record done = At(kMay1Ms, report::kStatusGenerated);
  done.Updated = std::chrono::sys_seconds{std::chrono::seconds{1714552260}};
  done.Messages = 9;
  done.Info = "/r/Daily 2024-05-01.html";
  auto set = records_.SetResult(done);
  ASSERT_TRUE(set);
  EXPECT_TRUE(*set);
  EXPECT_EQ(records_.LoadInfo(kMay1Ms), "/r/Daily 2024-05-01.html");
  // An empty string stands for each case without a finished report: a scheduled or failed row, a
  // NULL Info, and even a locked database. Callers can't tell these apart.
  EXPECT_EQ(records_.LoadInfo(kMay1Ms + 1), "");  // scheduled, not generated
  EXPECT_EQ(Sql("SELECT Updated, Status, Messages, Info FROM Records WHERE Tm=1714552200000;"),
            "1714552260|5|9|/r/Daily 2024-05-01.html\n");

  // For a failed report Info holds the error text, so LoadInfo must not return it as if it were
  // the path of a report.
  done.Status = report::kStatusFailed;
  done.Info = "disk full";
  ASSERT_TRUE(records_.SetResult(done));
  EXPECT_EQ(records_.LoadInfo(kMay1Ms), "");
  Sql("UPDATE Records SET Status=5, Info=NULL WHERE Tm=1714552200000;");
  EXPECT_EQ(records_.LoadInfo(kMay1Ms), "");

  // The record says generated, but the row ends with status 0: modifying a report puts it back to
  // scheduled and takes only the request and the range from the caller.
  Record changed = At(kMay1Ms + 1, report::kStatusGenerated);
  changed.Request.template_name = "x";
  changed.RangeFrom = std::chrono::sys_seconds{std::chrono::seconds{100}};
  changed.RangeUntil = std::chrono::sys_seconds{std::chrono::seconds{200}};
  ASSERT_TRUE(records_.ModifyReport(changed));
  EXPECT_EQ(Sql("SELECT Status, json_extract(Request,'$.template'), RangeFrom, RangeUntil "
                "FROM Records WHERE Tm=1714552200001;"),
            "0|x|100|200\n");
  EXPECT_TRUE(records_.ModifyReport(At(777)));  // no such row: still a success

  ASSERT_TRUE(records_.DeleteReport(kMay1Ms));
  // Deleting a missing row counts as success, so two users removing the same report get no error.
  EXPECT_TRUE(records_.DeleteReport(kMay1Ms));
  set = records_.SetResult(done);
  ASSERT_TRUE(set);
  EXPECT_FALSE(*set);  // deleted meanwhile
  EXPECT_EQ(Sql("SELECT Tm FROM Records;"), "1714552200001\n");
}

TEST_F(RecordsTest, ExclusiveLockOfAnotherProcessFailsWithBusyUntilItCommits) {
  ASSERT_TRUE(records_.CreateSchema(db_));
  ASSERT_TRUE(records_.ScheduleReport(At(kMay1Ms)));
  Record generated = At(kMay1Ms, report::kStatusGenerated);
  generated.Info = "/r/a.html";
  ASSERT_TRUE(records_.SetResult(generated));

  struct Op {
    const char* name;
    std::function<error_code()> run;
  };
  // The operations return different value types; this reduces each to its error code, with the
  // empty code for success, so that one loop can run them all.
  auto code = [](const auto& r) { return r ? error_code{} : r.error(); };
  std::vector<Record> rows;
  // The order matters for the second pass: the row at +9 is scheduled, modified, cancelled and
  // finally deleted, which leaves just the first row for the count at the end.
  const Op ops[] = {
      {"LoadIfChanged", [&] { return code(records_.LoadIfChanged(-1, 0, rows)); }},
      {"ScheduleReport", [&] { return code(records_.ScheduleReport(At(kMay1Ms + 9))); }},
      {"ModifyReport", [&] { return code(records_.ModifyReport(At(kMay1Ms + 9))); }},
      {"ChangeStatus", [&] { return code(records_.ChangeStatus(kMay1Ms + 9)); }},
      {"SetResult", [&] { return code(records_.SetResult(generated)); }},
      {"DeleteReport", [&] { return code(records_.DeleteReport(kMay1Ms + 9)); }},
  };

  brd_test::SqlitePeer peer(db_);
  ASSERT_TRUE(peer.Running());
  ASSERT_TRUE(peer.Send("BEGIN EXCLUSIVE;\n"));
  // Send only hands the text to the peer. Without waiting for the lock to show, the operations
  // could run before BEGIN EXCLUSIVE and succeed.
  ASSERT_TRUE(brd_test::WaitForReadLock(db_));
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    EXPECT_EQ(op.run(), strg::MakeSqliteError(strg::kSqliteBusy));
  }
  // LoadInfo has no way to report an error, so the lock looks like a report without a file here;
  // after the commit the same call returns the path.
  EXPECT_EQ(records_.LoadInfo(kMay1Ms), "");

  ASSERT_TRUE(peer.Send("COMMIT;\n"));
  ASSERT_TRUE(peer.Finish());
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    EXPECT_EQ(op.run(), error_code{});
  }
  EXPECT_EQ(records_.LoadInfo(kMay1Ms), "/r/a.html");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM Records;"), "1\n");
}

// A file whose schema script failed the first time gets its tables at the next open.
TEST_F(RecordsTest, AFileLeftWithoutTablesHealsAtTheNextOpen) {
  {
    brd_test::SqlitePeer peer(db_);
    ASSERT_TRUE(peer.Running());
    // The unrelated table makes this a valid, non-empty database without the store's tables, so a
    // check for the file's existence or size would not notice that they are missing.
    ASSERT_TRUE(peer.Send("CREATE TABLE Other(a INTEGER);\nBEGIN EXCLUSIVE;\n"));
    ASSERT_TRUE(brd_test::WaitForReadLock(db_));
    auto first = records_.CreateSchema(db_);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), strg::MakeSqliteError(strg::kSqliteBusy));
    std::vector<Record> rows;
    EXPECT_FALSE(records_.LoadIfChanged(-1, 0, rows));  // left closed
    ASSERT_TRUE(peer.Send("COMMIT;\n"));
    ASSERT_TRUE(peer.Finish());
  }
  // The failed attempt must leave no part of the schema behind.
  EXPECT_EQ(Sql("SELECT name FROM sqlite_master;"), "Other\n");
  ASSERT_TRUE(records_.CreateSchema(db_));
  // The filter hides the index SQLite creates by itself for the text primary key of Changes.
  EXPECT_EQ(Sql("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%';"),
            "table|Other\ntable|Changes\ntable|Records\ntrigger|RecordsT1\n"
            "trigger|RecordsT2\ntrigger|RecordsT3\n");
  std::vector<Record> rows;
  EXPECT_EQ(Load(-1, 0, rows), 0);

  // An empty file, as a crash before the first write leaves it.
  records_.Close();
  std::filesystem::remove(db_);
  { std::ofstream(db_).flush(); }
  // SQLite accepts a file of zero bytes as an empty database, so the next open can create the
  // tables in it.
  ASSERT_EQ(std::filesystem::file_size(db_), 0u);
  ASSERT_TRUE(records_.CreateSchema(db_));
  ASSERT_TRUE(records_.ScheduleReport(At(kMay1Ms)));
  // The new file starts its own count, so a single insert gives 1 whatever the removed file had
  // reached.
  EXPECT_EQ(Load(-1, 0, rows), 1);
}

TEST_F(RecordsTest, AFileThatIsNoDatabaseIsRefusedAndKept) {
  const std::string text = "not a database, but someone's notes\n";
  { std::ofstream(db_) << text; }
  auto opened = records_.CreateSchema(db_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), strg::MakeSqliteError(26));  // not a database
  std::vector<Record> rows;
  EXPECT_FALSE(records_.LoadIfChanged(-1, 0, rows));
  // The refusal must come before any write: the file keeps its text byte for byte and is not
  // replaced by a new database.
  EXPECT_EQ(brd_test::ReadText(db_), text);
}

TEST_F(RecordsTest, AFailedReloadReadsTheRowsAgainNextTime) {
  ASSERT_TRUE(records_.CreateSchema(db_));
  ASSERT_TRUE(records_.ScheduleReport(At(kMay1Ms)));
  std::vector<Record> rows;
  const std::int64_t seen = Load(-1, 0, rows);
  ASSERT_EQ(rows.size(), 1u);

  // The counter moves while the rows cannot be read.
  Sql("ALTER TABLE Records RENAME TO Parked;"
      "UPDATE Changes SET Counter = Counter+1 WHERE Type='Records';");
  auto failed = records_.LoadIfChanged(seen, 0, rows);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), strg::MakeSqliteError(1));

  // The rows are back under the same counter: the caller still gets them.
  Sql("ALTER TABLE Parked RENAME TO Records;");
  // The counter is still the 2 seen by the failed call. Had the store noted it as delivered at
  // that point, this call would take the rows for unchanged and the caller would miss them.
  EXPECT_EQ(Load(seen, 0, rows), seen + 1);
  EXPECT_EQ(Tms(rows), std::vector<std::int64_t>{kMay1Ms});
}

}  // namespace
