#include "storage/writer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "storage/reader.h"
#include "storage/storage_files.h"
#include "tests/support/message_file_fixture.h"
#include "tests/storage/storage_test_util.h"

namespace {

namespace fs = std::filesystem;
using brd_test::Sqlite;
using brd_test::UtcMicros;
using strg::Message;

constexpr std::int64_t kHour = 3'600'000'000;

Message Msg(std::int64_t time, std::string text, std::uint8_t sev = 3, std::int64_t orig = 1) {
  return Message{time, std::move(text), "10.0.0.7", orig, sev, 4};
}

fs::path HourPath(const fs::path& storage, std::int64_t time) {
  const auto hour = static_cast<std::int32_t>(strg::FloorDiv(time, kHour));
  return storage / strg::DayFolderName(strg::FloorDiv(hour, 24)) / strg::HourFileName(hour);
}

class WriterTest : public brd_test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    fs::create_directories(folder_);
    writer_.Open(folder_);
  }

  // Everything stored, read back by the server's reader.
  std::vector<Message> ReadAll() {
    std::vector<Message> out;
    strg::Reader reader([&](Message& m) { out.push_back(m); return true; }, nullptr, "test");
    EXPECT_TRUE(reader.Open(folder_, nullptr));
    auto r = reader.Read(strg::Reader::Query{});
    EXPECT_TRUE(r.has_value());
    return out;
  }

  static void ExpectSame(const std::vector<Message>& got, const std::vector<Message>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].time, want[i].time);
      EXPECT_EQ(got[i].text, want[i].text);
      EXPECT_EQ(got[i].originator, want[i].originator);
      EXPECT_EQ(got[i].severity, want[i].severity);
      EXPECT_EQ(got[i].facility, want[i].facility);
    }
  }

  strg::Writer writer_;
};

TEST_F(WriterTest, ReaderReadsBackAcrossHourAndDay) {
  const std::int64_t t = UtcMicros(2026, 5, 7, 23, 59, 59);
  std::vector<Message> in = {Msg(t, "last of the day", 2, 5), Msg(t, "same microsecond", 6, 1),
                             Msg(t + 1, "next microsecond taken", 0, 5),
                             Msg(UtcMicros(2026, 5, 8, 0), "new day", 7, 2),
                             Msg(UtcMicros(2026, 5, 8, 1, 30), "next hour \xD0\x90", 3, 2)};
  for (const Message& m : in) ASSERT_TRUE(writer_.Write(m));
  writer_.CloseFile();

  // Equal times move on to the next free microsecond, in arrival order.
  in[1].time = t + 1;
  in[2].time = t + 2;
  ExpectSame(ReadAll(), in);

  const fs::path first = HourPath(folder_, t);
  EXPECT_EQ(first.parent_path().filename(), "U2026-05-07");
  EXPECT_TRUE(fs::exists(HourPath(folder_, UtcMicros(2026, 5, 8, 1))));
  EXPECT_EQ(Sqlite(first, "SELECT Frm FROM Syslogs LIMIT 1;"), "10.0.0.7\n");
  EXPECT_EQ(Sqlite(first, "SELECT N,Count FROM Stats ORDER BY N;"),
            "0|1\n1|0\n2|1\n3|0\n4|0\n5|0\n6|1\n7|0\n14|1\n40|1\n42|1\n");
  EXPECT_EQ(Sqlite(first, "PRAGMA journal_mode;"), "wal\n");
  EXPECT_EQ(Sqlite(first, "SELECT sql FROM sqlite_master ORDER BY rowid;"),
            "CREATE TABLE Syslogs (Tm INTEGER PRIMARY KEY,Sev INTEGER,Fac INTEGER,Orig "
            "INTEGER,Frm TEXT,Msg TEXT)\n"
            "CREATE TABLE Stats (N INTEGER PRIMARY KEY, Count INTEGER DEFAULT 0)\n"
            "CREATE INDEX ByOrig ON Syslogs (Orig)\n"
            "CREATE INDEX BySev ON Syslogs (Sev)\n"
            "CREATE INDEX ByOrigBySev ON Syslogs (Orig,Sev)\n");
  for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().string().find(".swd-new"), std::string::npos) << entry.path();
  }
}

TEST_F(WriterTest, SqliteReadsWhileWriterHoldsTheFile) {
  const std::int64_t t = UtcMicros(2026, 5, 7, 10);
  ASSERT_TRUE(writer_.Write(Msg(t, "one")));
  ASSERT_TRUE(writer_.Write(Msg(t + 5, "two")));
  ASSERT_TRUE(writer_.Commit(true));
  EXPECT_EQ(Sqlite(HourPath(folder_, t), "SELECT Msg FROM Syslogs ORDER BY Tm;"), "one\ntwo\n");
  // The writer goes on with the file the outside reader had open.
  ASSERT_TRUE(writer_.Write(Msg(t + 9, "three")));
  ASSERT_TRUE(writer_.Commit(true));
  EXPECT_EQ(Sqlite(HourPath(folder_, t), "SELECT COUNT(*) FROM Syslogs;"), "3\n");
}

TEST_F(WriterTest, LeftoverTemporaryFileIsCleanedUp) {
  const std::int64_t t = UtcMicros(2026, 5, 7, 10);
  const fs::path hour = HourPath(folder_, t);
  fs::create_directories(hour.parent_path());
  fs::path temp = hour;
  temp.replace_extension(".swd-new");
  // A crash after the tables were made leaves a temporary file the schema cannot be built in.
  Sqlite(temp, "CREATE TABLE Syslogs (x); PRAGMA journal_mode=WAL;");
  EXPECT_FALSE(writer_.Write(Msg(t, "first offer")));
  EXPECT_FALSE(fs::exists(temp));
  ASSERT_TRUE(writer_.Write(Msg(t, "first offer")));
  writer_.CloseFile();
  ExpectSame(ReadAll(), {Msg(t, "first offer")});
}

int FailCommit(void*) { return 1; }

TEST_F(WriterTest, FailedCommitLosesNoAcceptedRow) {
  const std::int64_t t = UtcMicros(2026, 5, 7, 10);
  std::vector<Message> in = {Msg(t, "a", 1), Msg(t + 1, "b", 2)};
  for (const Message& m : in) ASSERT_TRUE(writer_.Write(m));
  sqlite3_commit_hook(writer_.ConnectionForTest(), FailCommit, nullptr);
  // The idle path: a forced commit fails and the file is closed.
  EXPECT_FALSE(writer_.Commit(true));
  writer_.CloseFile();
  EXPECT_EQ(writer_.KeptRows(), 2u);

  // The write path: the commit that falls due during a write fails.
  in.push_back(Msg(t + 2, "c", 3));
  ASSERT_TRUE(writer_.Write(in.back()));  // the kept rows go in first, then c
  sqlite3_commit_hook(writer_.ConnectionForTest(), FailCommit, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(520));  // the commit interval passes
  const Message d = Msg(t + 3, "d", 4);
  EXPECT_FALSE(writer_.Write(d));
  EXPECT_EQ(writer_.KeptRows(), 3u);
  ASSERT_TRUE(writer_.Write(d));  // the caller's retry
  in.push_back(d);

  // A moved-in row whose write fails is handed back whole for the retry.
  sqlite3_commit_hook(writer_.ConnectionForTest(), FailCommit, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(520));
  Message e = Msg(t + 4, std::string(300, 'e'), 5);
  EXPECT_FALSE(writer_.Write(std::move(e)));
  EXPECT_EQ(e.text, std::string(300, 'e'));
  EXPECT_EQ(e.time, t + 4);
  in.push_back(e);
  ASSERT_TRUE(writer_.Write(std::move(e)));
  writer_.CloseFile();
  EXPECT_EQ(writer_.KeptRows(), 0u);

  ExpectSame(ReadAll(), in);
  EXPECT_EQ(Sqlite(HourPath(folder_, t), "SELECT N,Count FROM Stats WHERE Count>0 ORDER BY N;"),
            "1|1\n2|1\n3|1\n4|1\n5|1\n9|1\n10|1\n11|1\n12|1\n13|1\n");
}

TEST_F(WriterTest, TimesBehindTheLastIdContinueAfterIt) {
  // Several connections stamp and queue their messages a few microseconds out of order; a
  // burst has taken ids ahead of the clock by more than the CONSTRAINT retry limit.
  const std::int64_t t = UtcMicros(2026, 5, 7, 10);
  std::vector<Message> in;
  for (int i = 0; i < 150; ++i) in.push_back(Msg(t, "burst " + std::to_string(i)));
  in.push_back(Msg(t + 3, "stamped earlier, queued later"));
  in.push_back(Msg(t + 150, "own time already taken"));
  in.push_back(Msg(t + 2'000'000, "two seconds later"));
  in.push_back(Msg(t + 500'000, "clock stepped back"));
  in.push_back(Msg(t + 500'000, "same time again"));
  for (const Message& m : in) ASSERT_TRUE(writer_.Write(m)) << m.text;
  writer_.CloseFile();

  for (int i = 0; i < 150; ++i) in[static_cast<std::size_t>(i)].time = t + i;
  in[150].time = t + 150;
  in[151].time = t + 151;
  // in[153], more than a second behind the last id, keeps its own time; in[154] ties with it.
  in[154].time = t + 500'001;
  std::vector<Message> got = ReadAll();
  std::sort(got.begin(), got.end(), [](const Message& a, const Message& b) {
    return a.time < b.time;
  });
  std::vector<Message> want = in;
  std::sort(want.begin(), want.end(), [](const Message& a, const Message& b) {
    return a.time < b.time;
  });
  ExpectSame(got, want);
}

TEST_F(WriterTest, FullDiskLosesNoAcceptedRow) {
  const std::int64_t t = UtcMicros(2026, 5, 7, 10);
  std::vector<Message> accepted;
  ASSERT_TRUE(writer_.Write(Msg(t, "before")));
  accepted.push_back(Msg(t, "before"));
  // The file may not grow: SQLite fails an insert with SQLITE_FULL and rolls back the
  // transaction of the rows accepted so far.
  sqlite3_exec(writer_.ConnectionForTest(), "PRAGMA max_page_count=8;", nullptr, nullptr,
               nullptr);
  std::int64_t time = t + 1;
  for (;; ++time) {
    const Message m = Msg(time, std::string(2000, 'x'));
    if (!writer_.Write(m)) break;
    accepted.push_back(m);
    ASSERT_LT(time, t + 100) << "the page limit never struck";
  }
  // Space is back (a new connection has no limit): the caller offers the failed message again.
  const Message retry = Msg(time, std::string(2000, 'x'));
  bool stored = false;
  for (int i = 0; i < 3 && !stored; ++i) stored = writer_.Write(retry);
  ASSERT_TRUE(stored);
  accepted.push_back(retry);
  writer_.CloseFile();
  ExpectSame(ReadAll(), accepted);
}

TEST_F(WriterTest, StatsCountedWithoutTransaction) {
  const std::int64_t t = UtcMicros(2026, 5, 7, 10);
  ASSERT_TRUE(writer_.Write(Msg(t, "a", 5)));
  ASSERT_TRUE(writer_.Commit(true));
  // An outside transaction on the connection makes the writer's BEGIN fail.
  ASSERT_EQ(sqlite3_exec(writer_.ConnectionForTest(), "BEGIN;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_TRUE(writer_.Write(Msg(t + 1, "b", 5)));
  ASSERT_EQ(sqlite3_exec(writer_.ConnectionForTest(), "COMMIT;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_TRUE(writer_.Write(Msg(t + 2, "c", 5)));
  writer_.CloseFile();
  EXPECT_EQ(Sqlite(HourPath(folder_, t), "SELECT Count FROM Stats WHERE N IN (5,13) ORDER BY N;"),
            "3\n3\n");
  EXPECT_EQ(ReadAll().size(), 3u);
}

TEST_F(WriterTest, StatusCountersFollowTheHour) {
  const std::int64_t t = UtcMicros(2026, 5, 7, 10);
  const auto h = static_cast<std::int32_t>(t / kHour);
  ASSERT_TRUE(writer_.Write(Msg(t, "a", 2)));
  ASSERT_TRUE(writer_.Write(Msg(t + 1, "b", 2)));
  ASSERT_TRUE(writer_.Write(Msg(t + 2, "c", 7)));
  strg::Writer::Status s = writer_.GetStatus();
  EXPECT_EQ(s.status_hour, h);
  EXPECT_EQ(s.hour[2], 2u);
  EXPECT_EQ(s.hour[7], 1u);

  writer_.RollHour(h + 1);
  s = writer_.GetStatus();
  EXPECT_EQ(s.previous[2], 2u);
  EXPECT_EQ(s.hour[2], 0u);
  EXPECT_EQ(s.total[2], 2u);

  writer_.RollHour(h + 5);  // a gap: nothing was received in the hour before
  s = writer_.GetStatus();
  EXPECT_EQ(s.previous[2], 0u);
  EXPECT_EQ(s.total[7], 1u);
}

}  // namespace
