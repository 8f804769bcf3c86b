/*
 * Tests strg::Reader, which reads messages for a time range out of the storage folder's hour files
 * and older day folders. The first tests check the pure parts, the SQL text and the plan that
 * divides a range among files. The others write real SQLite files into a temporary folder, open a
 * Reader on it and compare what its handler receives with the rows written. A Reader has to be
 * opened before it can deliver anything, and its handler returns true to go on or false to stop.
 * Times are UTC microseconds and ranges are half-open, so adjoining files neither repeat nor lose
 * a message.
 */
#include <gtest/gtest.h>

#include <date/tz.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "core/files.h"
#include "storage/reader.h"
#include "storage/storage_files.h"
#include "tests/support/message_file_fixture.h"
#include "tests/support/sqlite_peer.h"
#include "tests/storage/storage_test_util.h"
#include "tests/support/log_capture.h"

namespace {

namespace fs = std::filesystem;
using brd_test::Row;
using brd_test::UtcMicros;
using strg::Reader;

// Lengths in microseconds, the unit of the Tm column.
constexpr std::int64_t kHour = 3'600'000'000;
constexpr std::int64_t kMinute = 60'000'000;

// Whole hours since the Unix epoch, the number HourFilePath takes to name a file. Adding 1 gives
// the next hour's file, across midnight as well.
std::int32_t HourOf(std::int64_t micros) { return static_cast<std::int32_t>(micros / kHour); }

// Pins the exact SQL for each combination of filters. Parameter numbers are fixed: ?1 and ?2 are
// the severity limits, ?3 the originator, ?4 and ?5 the time limits. Leaving out a condition
// therefore never renumbers the others.
TEST(ReaderStatements, ConditionTexts) {
  struct Case {
    const char* name;
    Reader::Query query;
    const char* messages;
    const char* largest;
  };
  const std::int64_t t = UtcMicros(2026, 5, 7, 10);
  const std::vector<std::int64_t> origs = {4};
  // A limit that excludes nothing produces no condition: severity 0 or 7, a start of 0, an end of
  // INT64_MAX. Equal severity limits collapse into Sev=?1. The query for the largest time ignores
  // severity and originator on purpose, since it has to cover rows the filters hide.
  const Case cases[] = {
      {"all severities", {t, t + kHour, std::nullopt, 0, 7},
       "SELECT Tm,Sev,Fac,Orig,Msg FROM Syslogs WHERE Tm>=?4 AND Tm<?5 ORDER BY Tm;",
       "SELECT MAX(Tm) FROM Syslogs WHERE Tm>=?4 AND Tm<?5;"},
      {"one severity", {t, t + kHour, std::nullopt, 3, 3},
       "SELECT Tm,Sev,Fac,Orig,Msg FROM Syslogs WHERE Tm>=?4 AND Tm<?5 AND Sev=?1 ORDER BY Tm;",
       "SELECT MAX(Tm) FROM Syslogs WHERE Tm>=?4 AND Tm<?5;"},
      {"up to a maximum", {t, t + kHour, std::nullopt, 0, 4},
       "SELECT Tm,Sev,Fac,Orig,Msg FROM Syslogs WHERE Tm>=?4 AND Tm<?5 AND Sev<=?2 ORDER BY Tm;",
       "SELECT MAX(Tm) FROM Syslogs WHERE Tm>=?4 AND Tm<?5;"},
      {"from a minimum", {t, t + kHour, std::nullopt, 2, 7},
       "SELECT Tm,Sev,Fac,Orig,Msg FROM Syslogs WHERE Tm>=?4 AND Tm<?5 AND Sev>=?1 ORDER BY Tm;",
       "SELECT MAX(Tm) FROM Syslogs WHERE Tm>=?4 AND Tm<?5;"},
      {"originators and both severities", {t, t + kHour, origs, 2, 5},
       "SELECT Tm,Sev,Fac,Orig,Msg FROM Syslogs WHERE Tm>=?4 AND Tm<?5 AND Orig=?3 AND "
       "Sev>=?1 AND Sev<=?2 ORDER BY Tm;",
       "SELECT MAX(Tm) FROM Syslogs WHERE Tm>=?4 AND Tm<?5;"},
      {"no upper bound", {t, INT64_MAX, std::nullopt, 0, 7},
       "SELECT Tm,Sev,Fac,Orig,Msg FROM Syslogs WHERE Tm>=?4 ORDER BY Tm;",
       "SELECT MAX(Tm) FROM Syslogs WHERE Tm>=?4;"},
      {"no lower bound", {0, t, std::nullopt, 0, 7},
       "SELECT Tm,Sev,Fac,Orig,Msg FROM Syslogs WHERE Tm<?5 ORDER BY Tm;",
       "SELECT MAX(Tm) FROM Syslogs WHERE Tm<?5;"},
      {"unbounded", {0, INT64_MAX, std::nullopt, 0, 7},
       "SELECT Tm,Sev,Fac,Orig,Msg FROM Syslogs ORDER BY Tm;", "SELECT MAX(Tm) FROM Syslogs;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(strg::MessageStatementSql(c.query), c.messages);
    EXPECT_EQ(strg::LargestStatementSql(c.query), c.largest);
  }
}

// A range from 10:30 to 11:30 over two hour files gives 10:30 to 11:00 from the first and 11:00 to
// 11:30 from the second. The end of one segment equals the start of the next, which works because
// the end is exclusive.
TEST(ReaderPlan, SplitsTheRangeAtFileBoundaries) {
  const std::int64_t h10 = UtcMicros(2026, 5, 7, 10);
  const std::vector<Reader::FileSpan> spans = {{"a/10.swd", h10, h10 + kHour, true},
                                               {"a/11.swd", h10 + kHour, h10 + 2 * kHour, true}};
  Reader::Query q;
  q.from = h10 + 30 * kMinute;
  q.until = h10 + 90 * kMinute;
  const auto segments = Reader::PlanReads(q, spans);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].path, "a/10.swd");
  EXPECT_EQ(segments[0].from, q.from);
  EXPECT_EQ(segments[0].until, h10 + kHour);
  EXPECT_EQ(segments[1].path, "a/11.swd");
  EXPECT_EQ(segments[1].from, h10 + kHour);
  EXPECT_EQ(segments[1].until, q.until);
}

// Where a legacy file and a new-style file cover the same hour, the new-style one wins. The legacy
// file is then read in pieces around it, so it appears several times in the plan, and the segments
// stay in time order.
TEST(ReaderPlan, LegacyFileIsReadAroundNewStyleHours) {
  const std::int64_t day = UtcMicros(2019, 5, 1, 0);
  const std::vector<Reader::FileSpan> spans = {
      {"legacy.swd", day, day + 24 * kHour, false},
      {"h05.swd", day + 5 * kHour, day + 6 * kHour, true},
      {"h07.swd", day + 7 * kHour, day + 8 * kHour, true}};
  Reader::Query q;
  q.from = day + 4 * kHour;
  q.until = day + 9 * kHour;
  const auto segments = Reader::PlanReads(q, spans);
  struct Want {
    const char* path;
    std::int64_t from, until;
  };
  const Want want[] = {{"legacy.swd", day + 4 * kHour, day + 5 * kHour},
                       {"h05.swd", day + 5 * kHour, day + 6 * kHour},
                       {"legacy.swd", day + 6 * kHour, day + 7 * kHour},
                       {"h07.swd", day + 7 * kHour, day + 8 * kHour},
                       {"legacy.swd", day + 8 * kHour, day + 9 * kHour}};
  // Fatal, because the loop below indexes want by the number of segments.
  ASSERT_EQ(segments.size(), std::size(want));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(segments[i].path, want[i].path);
    EXPECT_EQ(segments[i].from, want[i].from);
    EXPECT_EQ(segments[i].until, want[i].until);
  }
}

// Gives each test an existing storage folder and a ReadAll helper that gathers the delivered
// messages in got_, where Times and the tests look at them.
class ReaderTest : public brd_test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // Reader::Open refuses a folder that does not exist.
    fs::create_directories(folder_);
  }

  // Rows of one hour: one a minute, severities and originators mixed so that neither follows
  // the time order.
  static std::vector<Row> HourRows(std::int64_t hour_start, const std::string& tag) {
    std::vector<Row> rows;
    for (int i = 0; i < 60; ++i) {
      // The 7 extra microseconds keep rows off the exact minute. Severities run 0, 5, 2, 7, 4, 1,
      // 6, 3 and repeat, and originators run 1, 2, 3, so row 1 is at minute 1 with severity 5 and
      // originator 2.
      rows.push_back({hour_start + i * kMinute + 7, (i * 5) % 8, 1 + (i * 7) % 3,
                      tag + std::to_string(i)});
    }
    return rows;
  }

  // Reads with a fresh reader collecting every message; the reader's log goes to the process
  // logger.
  boost::system::result<Reader::ReadResult> ReadAll(const Reader::Query& q,
                                                    const date::time_zone* tz = nullptr) {
    // Without this, a test that reads twice would see the messages of both reads together.
    got_.clear();
    Reader reader([this](strg::Message& m) { got_.push_back(m); return true; },
                  spdlog::default_logger_raw(), "Test");
    // A non-fatal check, because gtest's fatal assertions cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(reader.Open(folder_, tz));
    return reader.Read(q);
  }

  std::vector<std::int64_t> Times() const {
    std::vector<std::int64_t> times;
    for (const strg::Message& m : got_) times.push_back(m.time);
    return times;
  }

  // The warning lines of a capture.
  static std::vector<std::string> Warnings(const brd_test::LogCapture& log) {
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines()) {
      // Captured lines begin with the level letter; rfind with position 0 tests for the prefix
      // without searching the rest of the line.
      if (line.rfind("W ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  // Messages of the latest ReadAll call, in the order of delivery.
  std::vector<strg::Message> got_;
};

TEST_F(ReaderTest, ReadsInTimeOrderAcrossHourFilesAndADayBoundary) {
  const std::int64_t h23 = UtcMicros(2026, 5, 7, 23);
  const std::int64_t h00 = h23 + kHour;  // 2026-05-08 00:00
  std::vector<Row> rows = HourRows(h23, "a");
  const std::vector<Row> next = HourRows(h00, "b");
  const fs::path first = brd_test::HourFilePath(folder_, HourOf(h23));
  brd_test::WriteMessageFile(first, rows);
  brd_test::WriteMessageFile(brd_test::HourFilePath(folder_, HourOf(h00)), next);
  rows.insert(rows.end(), next.begin(), next.end());

  struct Case {
    const char* name;
    std::optional<std::vector<std::int64_t>> originators;
    std::uint8_t min, max;
  };
  // An absent originator list means no filter, whereas an empty list matches nothing. The list {3,
  // 1} is deliberately out of order, as delivery has to follow time and not the order of the list.
  const Case cases[] = {
      {"everything", std::nullopt, 0, 7},
      {"two originators", std::vector<std::int64_t>{3, 1}, 0, 7},
      {"no originator", std::vector<std::int64_t>{}, 0, 7},
      {"severity range", std::nullopt, 2, 5},
      {"one severity", std::nullopt, 3, 3},
      {"originator and severities", std::vector<std::int64_t>{2}, 1, 6},
  };
  Reader::Query q;
  // Starting and ending in the middle of an hour makes both files be read in part: minutes 30 to
  // 59 of the first and 0 to 29 of the second.
  q.from = h23 + 30 * kMinute;
  q.until = h00 + 30 * kMinute;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    q.originators = c.originators;
    q.min_severity = c.min;
    q.max_severity = c.max;
    std::vector<std::int64_t> want;
    // Works out the expected times from the written rows with plain comparisons, independently of
    // the SQL under test. The rows are already in time order, so the result needs no sorting.
    for (const Row& r : rows) {
      const bool orig_ok =
          !c.originators || std::count(c.originators->begin(), c.originators->end(), r.orig) > 0;
      if (r.tm >= q.from && r.tm < q.until && orig_ok && r.sev >= c.min && r.sev <= c.max) {
        want.push_back(r.tm);
      }
    }
    auto result = ReadAll(q);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(Times(), want);
    // The time order costs no sort: SQLite walks the rows in key order for every filter.
    EXPECT_EQ(brd_test::Sqlite(first, "EXPLAIN QUERY PLAN " + strg::MessageStatementSql(q))
                  .find("TEMP B-TREE"),
              std::string::npos);
    // The largest time covers the whole range read, whatever the filters let through.
    EXPECT_EQ(result->largest, h00 + 29 * kMinute + 7);
    EXPECT_TRUE(result->completed);
  }
  // Every column arrives.
  q = {};
  q.from = h23;
  // The first row lies at h23 + 7 and the end is exclusive, so 8 is the smallest end that includes
  // it. The next row is a minute later, which leaves exactly one message.
  q.until = h23 + 8;
  ASSERT_TRUE(ReadAll(q));
  ASSERT_EQ(got_.size(), 1u);
  EXPECT_EQ(got_[0].text, "a0");
  EXPECT_EQ(got_[0].severity, 0);
  EXPECT_EQ(got_[0].originator, 1);
  EXPECT_EQ(got_[0].facility, 1);
  // The statement does not select the Frm column, so this field stays empty.
  EXPECT_TRUE(got_[0].from.empty());
}

TEST_F(ReaderTest, HandlerStopsTheRead) {
  const std::int64_t h = UtcMicros(2026, 5, 7, 10);
  brd_test::WriteMessageFile(brd_test::HourFilePath(folder_, HourOf(h)), HourRows(h, "a"));
  brd_test::WriteMessageFile(brd_test::HourFilePath(folder_, HourOf(h) + 1),
                             HourRows(h + kHour, "b"));
  int calls = 0;
  // Returns false on the third call. That message still counts as handed over, and no further one
  // may follow, from this file or the next.
  Reader reader([&](strg::Message&) { return ++calls < 3; }, nullptr, "Test");
  ASSERT_TRUE(reader.Open(folder_, nullptr));
  auto result = reader.Read({h, h + 2 * kHour, std::nullopt, 0, 7});
  ASSERT_TRUE(result);
  EXPECT_EQ(calls, 3);
  // Stopping by the handler is a success, not an error; completed is what tells the caller that
  // the range was not read to its end.
  EXPECT_FALSE(result->completed);
}

// The reader hands every row over in the same message object: whatever a handler did with the
// previous one (moved it away, changed it), each message arrives whole and carries nothing of
// the one before, a long text followed by a short one included.
TEST_F(ReaderTest, EachMessageArrivesWholeWhateverTheHandlerDidWithThePreviousOne) {
  const std::int64_t h = UtcMicros(2026, 5, 7, 10);
  const std::string long_text(5000, 'L');  // past a page: SQLite copies it out of overflow pages
  const std::vector<Row> rows = {{h + 1, 1, 1, long_text}, {h + 2, 2, 2, "short"},
                                 {h + 3, 3, 3, "null text"}, {h + 4, 4, 1, "blob text"},
                                 {h + 5, 5, 2, ""},          {h + 6, 6, 3, "last"}};
  const fs::path file = brd_test::HourFilePath(folder_, HourOf(h));
  brd_test::WriteMessageFile(file, rows);
  // WriteMessageFile stores Msg as text, so the NULL and the blob are put in afterwards with the
  // shell, addressed by their unique times.
  brd_test::Sqlite(file, "UPDATE Syslogs SET Msg=NULL WHERE Tm=" + std::to_string(h + 3) + ";");
  brd_test::Sqlite(file, "UPDATE Syslogs SET Msg=X'6869' WHERE Tm=" + std::to_string(h + 4) + ";");

  std::vector<strg::Message> got;
  Reader reader(
      [&](strg::Message& m) {
        // Moves the text away and then writes to the same object, the worst a handler may do. If
        // the reader did not set every field again for the next row, the added words would show up
        // in the following message.
        got.push_back(std::move(m));
        m.from = "left behind by the handler";
        m.text += "left behind by the handler";
        return true;
      },
      nullptr, "Test");
  ASSERT_TRUE(reader.Open(folder_, nullptr));
  ASSERT_TRUE(reader.Read({h, h + kHour, std::nullopt, 0, 7}));
  // A value that is no text (NULL, a blob) reads as an empty text, as before.
  const std::vector<std::string> want = {long_text, "short", "", "", "", "last"};
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].time, rows[i].tm);
    EXPECT_EQ(got[i].text, want[i]);
    EXPECT_EQ(got[i].severity, rows[i].sev);
    EXPECT_EQ(got[i].originator, rows[i].orig);
    EXPECT_TRUE(got[i].from.empty());
  }
}

// Each unusable path has to give exactly one error line and leave the reader closed.
TEST_F(ReaderTest, OpenChecksTheFolder) {
  ASSERT_TRUE(core::WriteFileData(folder_ / "file", "x", core::WriteMode::Overwrite));
  struct Case {
    const char* name;
    fs::path path;
    const char* line;
  };
  const Case cases[] = {
      {"blank", fs::path(), "E [Test] Storage folder path is blank."},
      {"missing", folder_ / "gone", "E [Test] Storage folder does not exist."},
      {"a file", folder_ / "file", "E [Test] Storage folder path is invalid: not a folder."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::LogCapture log;
    Reader reader([](strg::Message&) { return true; }, spdlog::default_logger_raw(), "Test");
    EXPECT_FALSE(reader.Open(c.path, nullptr));
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line});
    // A reader that is not open reads nothing.
    auto result = reader.Read({});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->largest, 0);
  }
  brd_test::LogCapture log;
  Reader reader([](strg::Message&) { return true; }, spdlog::default_logger_raw(), "Test");
  // The path is given with a redundant dot and a trailing separator; the log line shows it in
  // canonical form, along with the zone's name.
  EXPECT_TRUE(reader.Open(folder_ / "." / "", date::locate_zone("Europe/Berlin")));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"D [Test] Storage has been opened: " +
                                                  fs::weakly_canonical(folder_).string() +
                                                  " (tz=Europe/Berlin)"});
}

// The bad file lies between two good hours, which shows that the reader goes on past it instead of
// ending there.
TEST_F(ReaderTest, FileThatIsNoMessageFileIsSkippedWithAWarning) {
  const std::int64_t h = UtcMicros(2026, 5, 7, 10);
  struct Case {
    const char* name;
    bool sqlite;  // a SQLite database without the Syslogs table, else plain text
  };
  for (const Case& c : {Case{"not SQLite", false}, Case{"no Syslogs table", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    brd_test::WriteMessageFile(brd_test::HourFilePath(folder_, HourOf(h)), HourRows(h, "a"));
    const fs::path bad = brd_test::HourFilePath(folder_, HourOf(h) + 1);
    if (c.sqlite) {
      brd_test::Sqlite(bad, "CREATE TABLE Other (x);");
    } else {
      // The content must not be empty, because SQLite accepts a file of zero length as a valid
      // empty database.
      ASSERT_TRUE(core::WriteFileData(bad, std::string(5000, 'x'), core::WriteMode::Overwrite));
    }
    brd_test::WriteMessageFile(brd_test::HourFilePath(folder_, HourOf(h) + 2),
                               HourRows(h + 2 * kHour, "c"));
    brd_test::LogCapture log;
    auto result = ReadAll({h, h + 3 * kHour, std::nullopt, 0, 7});
    ASSERT_TRUE(result) << result.error().message();
    // 60 rows from the first hour and 60 from the third. The largest time comes from the third as
    // well, so a caller that resumes after it moves past the skipped hour.
    EXPECT_EQ(got_.size(), 120u);
    const std::vector<std::int64_t> times = Times();
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_EQ(result->largest, h + 2 * kHour + 59 * kMinute + 7);
    EXPECT_TRUE(result->completed);
    // Both kinds of bad file give the same warning, although the one without a Syslogs table is a
    // proper SQLite database.
    EXPECT_EQ(Warnings(log), std::vector<std::string>{"W [Test] Skipping unreadable storage file " +
                                                    bad.string() + ": file is not a database"});
  }
}

// A locked file, unlike an unreadable one, ends the read with an error. Skipping it would let the
// caller move its position past messages that become readable a moment later.
TEST_F(ReaderTest, FileLockedByAnotherProcessEndsTheReadWithBusy) {
  const std::int64_t h = UtcMicros(2026, 5, 7, 10);
  brd_test::WriteMessageFile(brd_test::HourFilePath(folder_, HourOf(h)), HourRows(h, "a"));
  const fs::path locked = brd_test::HourFilePath(folder_, HourOf(h) + 1);
  brd_test::WriteMessageFile(locked, HourRows(h + kHour, "b"));
  brd_test::WriteMessageFile(brd_test::HourFilePath(folder_, HourOf(h) + 2),
                             HourRows(h + 2 * kHour, "c"));
  brd_test::SqlitePeer peer(locked);
  ASSERT_TRUE(peer.Running());
  // The shell waits while our lock probe holds the file for a moment. In WAL mode only the
  // exclusive locking mode keeps readers out.
  ASSERT_TRUE(peer.Send(".timeout 5000\nPRAGMA locking_mode=EXCLUSIVE;\nBEGIN EXCLUSIVE;\n"));
  // Send only passes text to the shell. Without this wait the read could start before the lock is
  // taken and succeed.
  ASSERT_TRUE(brd_test::WaitForReadLock(locked));

  brd_test::LogCapture log;
  auto result = ReadAll({h, h + 3 * kHour, std::nullopt, 0, 7});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().category(), strg::SqliteErrCat());
  // SQLite's extended result codes keep the primary code in the low byte, so the mask accepts any
  // variant of busy.
  EXPECT_EQ(result.error().value() & 0xFF, strg::kSqliteBusy);
  EXPECT_EQ(got_.size(), 60u);  // the first hour only; nothing past the locked file
  EXPECT_TRUE(Warnings(log).empty());

  // Once the other process lets go, the same read delivers everything.
  ASSERT_TRUE(peer.Send("COMMIT;\n"));
  // In exclusive locking mode a COMMIT does not give up the file lock; closing the connection
  // does, so the shell has to finish before the second read.
  ASSERT_TRUE(peer.Finish());
  auto again = ReadAll({h, h + 3 * kHour, std::nullopt, 0, 7});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(got_.size(), 180u);
}

TEST_F(ReaderTest, FollowsAWriterAppendingToTheFile) {
  const std::int64_t h = UtcMicros(2026, 5, 7, 10);
  const fs::path file = brd_test::HourFilePath(folder_, HourOf(h));
  // Creates the table with no rows, so the writer can insert at once and the reader finds a valid
  // file from its first read.
  brd_test::WriteMessageFile(file, {});
  constexpr int kRows = 400;
  brd_test::SqlitePeer writer(file);
  ASSERT_TRUE(writer.Running());
  ASSERT_TRUE(writer.Send(".timeout 5000\n"));
  // Writes from a second thread while the loop below reads. Each INSERT commits by itself, so a
  // read can fall between any two rows. Times rise by 1000 microseconds per row, which means no
  // row is ever added behind one that is already visible.
  auto sending = std::async(std::launch::async, [&] {
    bool ok = true;
    for (int i = 0; i < kRows && ok; ++i) {
      ok = writer.Send("INSERT INTO Syslogs (Tm,Sev,Fac,Orig,Frm,Msg) VALUES (" +
                       std::to_string(h + i * 1000) + "," + std::to_string(i % 8) +
                       ",1,1,'x','m" + std::to_string(i) + "');\n");
    }
    return ok;
  });

  // Read as a feature does: from the saved position on, moving it only after complete reads.
  std::set<std::int64_t> seen;
  int reads = 0;
  std::int64_t position = h;
  std::int64_t last_in_read = 0;
  Reader reader(
      [&](strg::Message& m) {
        EXPECT_GE(m.time, position);
        EXPECT_GT(m.time, last_in_read);  // each read delivers in time order
        last_in_read = m.time;
        seen.insert(m.time);
        return true;
      },
      nullptr, "Test");
  ASSERT_TRUE(reader.Open(folder_, nullptr));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (static_cast<int>(seen.size()) < kRows && std::chrono::steady_clock::now() < deadline) {
    // Order is checked within one read, so the mark is reset for each; across reads the check
    // against position takes over.
    last_in_read = 0;
    auto result = reader.Read({position, h + kHour, std::nullopt, 0, 7});
    ++reads;
    // The position stays where it was, so the next attempt covers the same range. Messages
    // delivered before the error may come again, and the set absorbs the repeats.
    if (!result) continue;  // the writer held the file for longer than the retries; try again
    ASSERT_TRUE(result->completed);
    // The start of a range is inclusive, so adding 1 avoids reading the last row again. A largest
    // of 0 means the range held no rows yet, and using it would throw the position back to 1.
    if (result->largest != 0) position = result->largest + 1;
  }
  ASSERT_EQ(sending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(sending.get());
  EXPECT_TRUE(writer.Finish());
  // With 400 distinct times expected, a skipped message makes the set too small. The last time is
  // h + 399000.
  EXPECT_EQ(static_cast<int>(seen.size()), kRows);
  EXPECT_EQ(*seen.rbegin(), h + (kRows - 1) * 1000);
  // A single read would mean the writer had finished beforehand, and following it would not have
  // been tested.
  EXPECT_GT(reads, 1);
}

TEST_F(ReaderTest, LegacyFoldersAcrossAClockChange) {
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  // Local 31 March 2019 had 23 hours: from 23:00 UTC the day before to 22:00 UTC.
  const std::int64_t day_start = UtcMicros(2019, 3, 30, 23);
  const std::int64_t day_end = UtcMicros(2019, 3, 31, 22);
  const fs::path legacy_dir = folder_ / "2019-03-31";
  fs::create_directories(legacy_dir);
  std::vector<Row> legacy;
  // A row each half hour over the 23 hours gives 46 rows.
  for (std::int64_t t = day_start; t < day_end; t += 30 * kMinute) {
    legacy.push_back({t, 3, 1, "legacy"});
  }
  // The folder is named after the local date. Without an hpf file in it, this one file stands for
  // the whole local day, as the span checked below shows.
  brd_test::WriteMessageFile(legacy_dir / "2019-03-31-00.swd", legacy);
  // A new-style file for 05:00 UTC takes that hour from the legacy file.
  const std::int64_t h05 = UtcMicros(2019, 3, 31, 5);
  brd_test::WriteMessageFile(brd_test::HourFilePath(folder_, HourOf(h05)),
                             {{h05 + 10 * kMinute, 3, 1, "new"}, {h05 + 40 * kMinute, 3, 1, "new"}});

  const auto spans = Reader::CollectFileSpans(folder_, berlin, 1, INT64_MAX);
  // The legacy span comes first, ordered by its start, and is 23 hours long instead of 24. It is
  // not cut for the new-style hour; that happens later, when the reads are planned.
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_FALSE(spans[0].new_style);
  EXPECT_EQ(spans[0].begin, day_start);
  EXPECT_EQ(spans[0].end, day_end);

  auto result = ReadAll({1, INT64_MAX, std::nullopt, 0, 7}, berlin);
  ASSERT_TRUE(result) << result.error().message();
  std::vector<std::int64_t> want;
  for (const Row& r : legacy) {
    // Leaves out the legacy rows at 05:00 and 05:30 UTC, which the new-style file hides. The two
    // new rows at 05:10 and 05:40 take their place, so the total is 46 again.
    if (HourOf(r.tm) != HourOf(h05)) want.push_back(r.tm);
  }
  want.push_back(h05 + 10 * kMinute);
  want.push_back(h05 + 40 * kMinute);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Times(), want);
  for (const strg::Message& m : got_) {
    EXPECT_EQ(m.text, HourOf(m.time) == HourOf(h05) ? "new" : "legacy");
  }
  // The last legacy row is at 21:30 UTC, half an hour before the local day ends.
  EXPECT_EQ(result->largest, day_end - 30 * kMinute);

  // Without a time zone the legacy folders are not read at all.
  ASSERT_TRUE(ReadAll({1, INT64_MAX, std::nullopt, 0, 7}, nullptr));
  // Just the two rows of the new-style file, whose hour is given in UTC and needs no zone.
  EXPECT_EQ(got_.size(), 2u);
}

TEST_F(ReaderTest, LegacyHourFilesStartAndEndAroundClockChanges) {
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  // One hour per file. Local 02:00 on 31 March does not exist; on 27 October it came twice.
  for (const char* dir : {"2019-03-31", "2019-10-27"}) {
    fs::create_directories(folder_ / dir);
    // The hpf file holds the number of hours per file. With 1 in it, the last part of a file name
    // is a single local hour.
    ASSERT_TRUE(core::WriteFileData(folder_ / dir / "hpf", "1\n", core::WriteMode::Overwrite));
  }
  // The files hold no rows: a span comes from the folder name, the file name and the hpf value,
  // not from the messages.
  brd_test::WriteMessageFile(folder_ / "2019-03-31" / "2019-03-31-03.swd", {});
  brd_test::WriteMessageFile(folder_ / "2019-10-27" / "2019-10-27-02.swd", {});
  const auto spans = Reader::CollectFileSpans(folder_, berlin, INT64_MIN, INT64_MAX);
  ASSERT_EQ(spans.size(), 2u);
  // 03:00 CEST on 31 March: 01:00 UTC to 02:00 UTC.
  EXPECT_EQ(spans[0].begin, UtcMicros(2019, 3, 31, 1));
  EXPECT_EQ(spans[0].end, UtcMicros(2019, 3, 31, 2));
  // 02:00 on 27 October starts at its first occurrence and ends at 03:00 CET.
  EXPECT_EQ(spans[1].begin, UtcMicros(2019, 10, 27, 0));
  // The span is two hours long in UTC, from 00:00 to 02:00, because the local hour from 02:00 to
  // 03:00 ran twice, first in CEST and then in CET. Both passes belong to the same file.
  EXPECT_EQ(spans[1].end, UtcMicros(2019, 10, 27, 2));
}

}  // namespace
