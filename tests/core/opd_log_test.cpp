/*
 * Feeds messages with chosen time stamps straight into the day file sink and compares the files
 * left in the folder. The local zone is fixed at UTC+05:30, so the UTC times map to known local
 * dates, and a message's local date picks its file. Clean-up works on the same folder: it runs at
 * a day change with the sink's own limits, or through a direct call with limits given by the test.
 * A test flushes the sink before it reads a file back, since lines may still be buffered.
 */
#include "core/opd_log.h"

#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>

#include "core/log.h"
#include "tests/core/log_test_util.h"
#include "tests/support/data_root.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using brd_test::MakeFile;
using brd_test::Names;
using brd_test::ReadAll;
using brd_test::Utc;

class OpdLogTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    dir_ = brd_test::ProgramDataDir() / "logs";
    fs::create_directories(dir_);
  }

  // The default limits are far above what these tests write, so clean-up removes nothing unless a
  // test passes smaller ones.
  std::shared_ptr<hvxcpp::OpdLog> MakeSink(std::uint32_t max_bytes = 50000000,
                                           std::uint32_t max_files = 500) {
    auto sink = std::make_shared<hvxcpp::OpdLog>(dir_, max_bytes, max_files);
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        core::kLogPattern, spdlog::pattern_time_type::local, std::string("\r\n")));
    return sink;
  }

  // Calling the sink directly leaves out the logger and the clock: the time passed in alone
  // decides the line's stamp and its day file.
  static void Log(hvxcpp::OpdLog& sink, std::chrono::system_clock::time_point when,
                  spdlog::level::level_enum level, std::string_view text) {
    sink.log(spdlog::details::log_msg(when, spdlog::source_loc{}, "", level, text));
  }

  // As a member it is set up before SetUp runs, so the zone is in force before a sink exists.
  brd_test::ScopedTimeZone zone_{"Asia/Kolkata"};  // UTC+05:30, no daylight saving
  fs::path dir_;
};

TEST_F(OpdLogTest, LinesFollowThePatternInLocalTime) {
  auto sink = MakeSink();
  // 20:00 UTC on the 8th is already the 9th in local time.
  Log(*sink, Utc(2026, 3, 8, 20, 0, 0) + std::chrono::milliseconds(987), spdlog::level::info,
      "[Main] started");
  Log(*sink, Utc(2026, 3, 8, 20, 0, 1), spdlog::level::warn, "[Storage] slow");
  Log(*sink, Utc(2026, 3, 8, 20, 0, 2), spdlog::level::err, "[Main] caf\xc3\xa9");
  sink->flush();
  EXPECT_EQ(Names(dir_), std::set<std::string>{"2026-03-09.log"});
  // The 987 ms of the first message are cut off, not rounded up: it stays at 01:30:00. The two
  // UTF-8 bytes of the last line pass through unchanged.
  EXPECT_EQ(ReadAll(dir_ / "2026-03-09.log"),
            "I,2026-03-09T01:30:00+05:30,[Main] started\r\n"
            "W,2026-03-09T01:30:01+05:30,[Storage] slow\r\n"
            "E,2026-03-09T01:30:02+05:30,[Main] caf\xc3\xa9\r\n");

  // The bytes as an outside reader sees them: every line ends in CR LF.
  auto od = brd_test::RunTool({"od", "-c", (dir_ / "2026-03-09.log").string()});
  ASSERT_EQ(od.exit_code, 0);
  // od prints 16 bytes a row, and the match must lie within one row. The word starts at byte 82,
  // in the row from 80 to 95; changing the length of the earlier texts can split it.
  EXPECT_NE(od.out.find("s   l   o   w  \\r  \\n"), std::string::npos) << od.out;
}

TEST_F(OpdLogTest, DefaultFormatterAlsoEndsLinesWithCrLf) {
  auto sink = std::make_shared<hvxcpp::OpdLog>(dir_, 50000000, 500);
  Log(*sink, Utc(2026, 3, 8, 20, 0, 0), spdlog::level::info, "x");
  sink->flush();
  const std::string text = ReadAll(dir_ / "2026-03-09.log");
  ASSERT_GE(text.size(), 3u);
  // Only the end is compared, so the test does not depend on the default pattern's prefix.
  EXPECT_EQ(text.substr(text.size() - 3), "x\r\n");
}

TEST_F(OpdLogTest, SwitchesFileAtLocalMidnight) {
  auto sink = MakeSink();
  // Both messages fall on the same UTC day; 18:30 UTC is midnight at +05:30, so only a switch by
  // local date gives two files.
  Log(*sink, Utc(2026, 3, 9, 18, 29, 59), spdlog::level::info, "last of the 9th");
  Log(*sink, Utc(2026, 3, 9, 18, 30, 0), spdlog::level::info, "first of the 10th");
  sink->flush();
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"2026-03-09.log", "2026-03-10.log"}));
  EXPECT_EQ(ReadAll(dir_ / "2026-03-09.log"), "I,2026-03-09T23:59:59+05:30,last of the 9th\r\n");
  EXPECT_EQ(ReadAll(dir_ / "2026-03-10.log"),
            "I,2026-03-10T00:00:00+05:30,first of the 10th\r\n");
}

TEST_F(OpdLogTest, RestartOnTheSameDayAppends) {
  { std::ofstream(dir_ / "2026-03-09.log", std::ios::binary) << "I,earlier\r\n"; }
  auto sink = MakeSink();
  Log(*sink, Utc(2026, 3, 9, 6, 0, 0), spdlog::level::info, "again");
  sink->flush();
  EXPECT_EQ(ReadAll(dir_ / "2026-03-09.log"),
            "I,earlier\r\nI,2026-03-09T11:30:00+05:30,again\r\n");
}

// Clean-up walks from the greatest name down; every regular file counts, sub-folders do not.
TEST_F(OpdLogTest, CleanupKeepsTheNewestWithinSizeAndCount) {
  struct Case { const char* name; std::uint32_t max_bytes, max_files; std::set<std::string> kept; };
  const std::set<std::string> all = {"2026-01-01.log", "2026-01-02.log", "2026-01-03.log",
                                     "notes.txt", "zz-folder"};
  // Names are taken downwards as notes.txt, then the 3rd, 2nd and 1st, with running totals of 50,
  // 150, 250 and 350 bytes. A limit of 250 therefore still keeps the 2nd, while 120 is passed at
  // the 3rd and keeps only notes.txt.
  const Case cases[] = {
      {"within both limits", 1000, 10, all},
      {"size exactly reached", 350, 10, all},
      {"size passed", 250, 10, {"2026-01-02.log", "2026-01-03.log", "notes.txt", "zz-folder"}},
      {"count passed", 1000, 2, {"2026-01-03.log", "notes.txt", "zz-folder"}},
      {"once passed, older files go too", 120, 10, {"notes.txt", "zz-folder"}},
      {"zero", 0, 0, {"zz-folder"}},
  };
  // This sink never logs, so it holds no file open; that is why the zero case can empty the folder
  // of files.
  auto sink = MakeSink();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "zz-folder");
    // At 10000 bytes this file exceeds each limit in the table, so counting it would change the
    // kept names.
    MakeFile(dir_ / "zz-folder" / "inner.log", 10000);
    MakeFile(dir_ / "2026-01-01.log", 100);
    MakeFile(dir_ / "2026-01-02.log", 100);
    MakeFile(dir_ / "2026-01-03.log", 100);
    MakeFile(dir_ / "notes.txt", 50);
    EXPECT_FALSE(sink->Cleanup(c.max_bytes, c.max_files));
    EXPECT_EQ(Names(dir_), c.kept);
    EXPECT_TRUE(fs::exists(dir_ / "zz-folder" / "inner.log"));
  }
}

TEST_F(OpdLogTest, CleanupOfAMissingFolderIsNotAnError) {
  auto sink = std::make_shared<hvxcpp::OpdLog>(dir_ / "missing", 1, 1);
  // A false result means no error, although the folder was never created.
  EXPECT_FALSE(sink->Cleanup(0, 0));
}

// At a day change the new file is not there yet when the clean-up counts.
TEST_F(OpdLogTest, DayChangeCleansUpWithTheSinksOwnLimits) {
  MakeFile(dir_ / "2026-03-01.log", 10);
  MakeFile(dir_ / "2026-03-02.log", 10);
  MakeFile(dir_ / "2026-03-03.log", 10);
  // With a limit of 2 the clean-up drops only the 1st; the new day's file then makes three.
  auto sink = MakeSink(50000000, 2);
  Log(*sink, Utc(2026, 3, 9, 6, 0, 0), spdlog::level::info, "x");
  EXPECT_EQ(Names(dir_),
            (std::set<std::string>{"2026-03-02.log", "2026-03-03.log", "2026-03-09.log"}));
}

// The open file is never deleted: removing it would silently lose every later line.
TEST_F(OpdLogTest, CleanupNeverDeletesTheOpenFile) {
  MakeFile(dir_ / "2026-03-08.log", 10);
  auto sink = MakeSink();
  Log(*sink, Utc(2026, 3, 9, 6, 0, 0), spdlog::level::info, "before");
  EXPECT_FALSE(sink->Cleanup(0, 0));
  EXPECT_EQ(Names(dir_), std::set<std::string>{"2026-03-09.log"});
  // This line must land in the same file after the clean-up, which shows that the sink's stream
  // still belongs to the file seen in the folder.
  Log(*sink, Utc(2026, 3, 9, 6, 0, 1), spdlog::level::info, "after");
  sink->flush();
  EXPECT_EQ(ReadAll(dir_ / "2026-03-09.log"),
            "I,2026-03-09T11:30:00+05:30,before\r\nI,2026-03-09T11:30:01+05:30,after\r\n");
}

// A day file that cannot be opened costs its messages, and each new message tries again.
TEST_F(OpdLogTest, UnopenableFileIsRetriedByTheNextMessage) {
  fs::create_directories(dir_ / "2026-03-09.log");  // a folder where the file should be
  auto sink = MakeSink();
  Log(*sink, Utc(2026, 3, 9, 6, 0, 0), spdlog::level::info, "lost");
  // The folder is empty, so remove can delete it and the name is free for the next attempt. The
  // first message is not kept for later, so only the second is found.
  fs::remove(dir_ / "2026-03-09.log");
  Log(*sink, Utc(2026, 3, 9, 6, 0, 1), spdlog::level::info, "kept");
  sink->flush();
  EXPECT_EQ(ReadAll(dir_ / "2026-03-09.log"), "I,2026-03-09T11:30:01+05:30,kept\r\n");
}

}  // namespace
