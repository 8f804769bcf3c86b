/*
 * Checks the path from log files to diagnostic mail: text is split into lines, read from a byte
 * offset, filtered to the W, E and C levels, put under headings and handed to a send callback. The
 * collect functions keep their position between calls in JSON state files, so the tests steer them
 * by appending to logs, cutting them or rewriting the state. A saved offset points at the last
 * line break consumed, which makes the expected numbers exact. The first collect over existing
 * logs only sets the position, so a line expected back has to be appended after it.
 */
#include "core/log_watcher.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/core_common.h"
#include "core/files.h"
#include "core/log_reader.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next call reads it. Binary mode keeps the offsets equal to the lengths written.
void Append(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SplitLines, Table) {
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t end;
    std::vector<std::string> lines;
  };
  // The returned end is the index of the last line break character: 1 for the unterminated case, 5
  // for the two CR LF pairs. Text without a break gives 0 and no lines, so a half-written line
  // stays unread.
  const Case cases[] = {
      {"empty", "", 0, {}},
      {"no break", "abc", 0, {}},
      {"unterminated last line", "a\nbc", 1, {"a"}},
      {"CR LF pairs", "a\r\nb\r\n", 5, {"a", "b"}},
      {"empty runs skipped", "\n\nx\r", 3, {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The entry already present shows that lines are appended to the vector, not put in place of
    // its contents.
    std::vector<std::string> lines{"kept"};
    EXPECT_EQ(core::SplitLines(c.text, lines), c.end);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(lines, expected);
  }
}

class LogWatcherTest : public brd_test::DataRootTest {
 protected:
  // The state file and the reader name this day as a number without dashes: 2026-05-13 becomes
  // 20260513.
  fs::path ServerLog(std::string_view day) {
    return core::GetServerLogsDir(true) / (std::string(day) + ".log");
  }
  fs::path CollectorLog(std::string_view number) {
    return core::GetCollectorLogsDir(true) / (std::string(number) + ".log");
  }
  // Parsing throws on a missing or empty file, so the state must have been saved before this is
  // called.
  boost::json::value State(std::string_view name) {
    return boost::json::parse(ReadText(core::GetServerStateDir() / std::string(name)));
  }
};

TEST_F(LogWatcherTest, ReadersRereadAnUnterminatedLineWhole) {
  Append(ServerLog("2026-05-13"), "W one\r\nI two\r\nE par");
  std::vector<std::string> lines;
  auto offset = logs::LoadServerLog(lines, 20260513, 0);
  ASSERT_TRUE(offset);
  EXPECT_EQ(lines, (std::vector<std::string>{"W one", "I two"}));
  EXPECT_EQ(*offset, 13u);  // the LF before "E par"

  Append(ServerLog("2026-05-13"), "tial\r\n");
  lines.clear();
  // Reading resumes on the LF at 13, which only closes an empty run and adds no line; the two
  // halves after it then come out as one line.
  offset = logs::LoadServerLog(lines, 20260513, *offset);
  ASSERT_TRUE(offset);
  EXPECT_EQ(lines, (std::vector<std::string>{"E partial"}));

  Append(CollectorLog("17"), "C down\n");
  lines.clear();
  EXPECT_EQ(*logs::LoadCollectorLog(lines, 17, 0), 6u);
  EXPECT_EQ(lines, (std::vector<std::string>{"C down"}));

  auto missing = logs::LoadServerLog(lines, 20260514, 0);
  ASSERT_FALSE(missing);
  // 2 is ENOENT: a day without a file is reported as an error, not as an empty list.
  EXPECT_EQ(missing.error().value(), 2);
}

TEST_F(LogWatcherTest, FirstCollectPositionsAtTheEnd) {
  Append(ServerLog("2026-05-12"), "W old\r\n");
  Append(ServerLog("2026-05-13"), "W older\r\nE old\r\n");
  // This name is as long as a date but is none, so it must not be taken for the newest file. The
  // 13th wins, with its last LF at byte 15.
  Append(ServerLog("notadate12"), "W other\r\n");
  Append(CollectorLog("3"), "W old\r\n");
  EXPECT_EQ(core::LogWatcher::CollectServerLines(), "");
  EXPECT_EQ(core::LogWatcher::CollectCollectorLines(), "");
  EXPECT_EQ(boost::json::serialize(State("server_logs.state.json")),
            R"({"offset":15,"file":20260513})");
  EXPECT_EQ(boost::json::serialize(State("collector_logs.state.json")),
            R"({"offset":6,"file":3})");

  Append(ServerLog("2026-05-13"), "I info\r\nW new\r\nE half");
  EXPECT_EQ(core::LogWatcher::CollectServerLines(), "W new\r\n");
  Append(ServerLog("2026-05-13"), " done\r\n");
  EXPECT_EQ(core::LogWatcher::CollectServerLines(), "E half done\r\n");
  EXPECT_EQ(core::LogWatcher::CollectServerLines(), "");
}

// With no log present the saved file number is 0, so the first day file counts as newer and is
// read from its start. Positioning at its end here would lose the first warning.
TEST_F(LogWatcherTest, NoLogsYetStartsAtFileZero) {
  EXPECT_EQ(core::LogWatcher::CollectServerLines(), "");
  EXPECT_EQ(boost::json::serialize(State("server_logs.state.json")), R"({"offset":0,"file":0})");
  Append(ServerLog("2026-05-13"), "W first\r\n");
  EXPECT_EQ(core::LogWatcher::CollectServerLines(), "W first\r\n");
}

TEST_F(LogWatcherTest, MidnightReadsTheOldFileRestThenTheNewFile) {
  Append(ServerLog("2026-05-13"), "I start\r\n");
  ASSERT_EQ(core::LogWatcher::CollectServerLines(), "");
  Append(ServerLog("2026-05-13"), "W before midnight\r\n");
  Append(ServerLog("2026-05-14"), "C after midnight\r\nI fine\r\n");
  EXPECT_EQ(core::LogWatcher::CollectServerLines(),
            "W before midnight\r\nC after midnight\r\n");
  EXPECT_EQ(boost::json::serialize(State("server_logs.state.json")),
            R"({"offset":25,"file":20260514})");
}

// A log cut at its size limit starts again shorter than the saved offset: its new lines are
// mailed at once, not only after the file grew back past the old offset.
TEST_F(LogWatcherTest, FileCutBelowTheSavedOffsetIsReadFromItsStart) {
  struct Case {
    const char* name;
    fs::path file;
    std::string (*collect)();
  };
  const Case cases[] = {
      {"server", ServerLog("2026-05-13"), &core::LogWatcher::CollectServerLines},
      {"collector", CollectorLog("4"), &core::LogWatcher::CollectCollectorLines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Append(c.file, "I a rather long line that the position moves past\r\nI and another\r\n");
    ASSERT_EQ(c.collect(), "");
    // The two lines leave the offset at 65, while the text written next has only 17 bytes, so
    // reading on from 65 would find nothing.
    fs::resize_file(c.file, 0);
    Append(c.file, "E after the cut\r\n");
    EXPECT_EQ(c.collect(), "E after the cut\r\n");
    EXPECT_EQ(c.collect(), "");
    Append(c.file, "W next\r\n");
    EXPECT_EQ(c.collect(), "W next\r\n");
  }
}

// A failed mail is itself logged as an error. If that line were mailed, each failure would give
// the next round something to send and fail on again.
TEST_F(LogWatcherTest, OwnMailFailuresAreNotMailed) {
  Append(ServerLog("2026-05-13"), "I start\r\n");
  ASSERT_EQ(core::LogWatcher::CollectServerLines(), "");
  Append(ServerLog("2026-05-13"),
         "E [Main] Failed to send diagnostic email: connection refused\r\nE real\r\n");
  EXPECT_EQ(core::LogWatcher::CollectServerLines(), "E real\r\n");
}

TEST_F(LogWatcherTest, BadStateValuesReadAsDefaults) {
  Append(ServerLog("2026-05-13"), "W old\r\n");
  ASSERT_TRUE(core::WriteFileData(core::GetServerStateDir() / "server_logs.state.json",
                                  R"({"offset":-5,"file":"x"})", core::WriteMode::Overwrite));
  // File -1: a first positioning, nothing mailed.
  EXPECT_EQ(core::LogWatcher::CollectServerLines(), "");
  ASSERT_TRUE(core::WriteFileData(core::GetServerStateDir() / "server_logs.state.json",
                                  R"({"offset":2.0,"file":20260513})",
                                  core::WriteMode::Overwrite));
  // A start at byte 2 sees the first line as "old", which has no level letter and is dropped. A
  // start at 0 would return "W old" as well, so the result tells the two apart.
  Append(ServerLog("2026-05-13"), "W new\r\n");
  EXPECT_EQ(core::LogWatcher::CollectServerLines(), "W new\r\n");
}

TEST_F(LogWatcherTest, UnsavedStateMailsNothing) {
  brd_test::LogCapture log;
  const fs::path path = brd_test::ProgramDataDir() / "missing" / "s.json";
  // The folder does not exist, so a write would fail: success here means that an unchanged
  // position is not written at all.
  EXPECT_TRUE(core::LogWatcher::SaveState(path, 1, 2, 1, 2, "server"));  // unchanged
  EXPECT_FALSE(core::LogWatcher::SaveState(path, 1, 3, 1, 2, "server"));
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_TRUE(log.Lines().back().starts_with("E [Main] Failed to save server log watcher state (" +
                                             path.string() + "). Error: "));
}

TEST(LogWatcherBody, Parts) {
  const std::string rule(80, '=');
  EXPECT_EQ(core::LogWatcher::BuildBody("", ""), "");
  EXPECT_EQ(core::LogWatcher::BuildBody("W c\r\n", ""),
            "Syslog Collector Diagnostic Records:\r\n" + rule + "\r\nW c\r\n");
  EXPECT_EQ(core::LogWatcher::BuildBody("", "E s\r\n"),
            "Syslog Server Diagnostic Records:\r\n" + rule + "\r\nE s\r\n");
  // The collector part comes first. The two extra line breaks stand only between two filled parts,
  // and an empty part loses its heading along with its lines.
  EXPECT_EQ(core::LogWatcher::BuildBody("W c\r\n", "E s\r\n"),
            "Syslog Collector Diagnostic Records:\r\n" + rule + "\r\nW c\r\n\r\n\r\n" +
                "Syslog Server Diagnostic Records:\r\n" + rule + "\r\nE s\r\n");
}

TEST_F(LogWatcherTest, ThreadMailsOnlyNewLines) {
  brd_test::LogCapture log;
  Append(ServerLog("2026-05-13"), "W old server line\r\n");
  Append(CollectorLog("1"), "E old collector line\r\n");
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> mails;
  // Declared after the mutex, condition variable and list that the callback uses, so it is
  // destroyed before them, also when an ASSERT leaves the test early.
  core::LogWatcher watcher;
  watcher.Start(
      [&](const std::string& to, const std::string& subject, const std::string& body) {
        std::lock_guard lock(m);
        mails.push_back(to + "|" + subject + "|" + body);
        cv.notify_all();
        // A text returned by the callback is taken as the reason for a failed send and ends up in
        // the log line checked below.
        return std::string("mailbox full");
      },
      "ops@example.com", 100ms);
  // The catch-up has run once both state files exist.
  const fs::path state = core::GetServerStateDir() / "server_logs.state.json";
  const auto until = std::chrono::steady_clock::now() + 5s;
  // The new line must be written after the first positioning. Written sooner, it would count as
  // old and no mail would come. The deadline keeps a watcher that saves nothing from hanging the
  // test.
  while (!fs::exists(state) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  Append(ServerLog("2026-05-13"), "W new server line\r\n");
  std::unique_lock lock(m);
  // The mail may arrive before this wait begins; the predicate is tested first, so a notification
  // already sent is not missed.
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return !mails.empty(); }));
  EXPECT_EQ(mails.front(), "ops@example.com|Brindle Diagnostic Records|"
                           "Syslog Server Diagnostic Records:\r\n" +
                               std::string(80, '=') + "\r\nW new server line\r\n");
  // The callback locks the same mutex. Holding it while Stop waits for a running callback would
  // block both threads.
  lock.unlock();
  watcher.Stop();
  bool logged = false;
  for (const std::string& line : log.Lines())
    logged = logged || line == "E [Main] Failed to send diagnostic email: mailbox full";
  EXPECT_TRUE(logged);
  EXPECT_EQ(mails.size(), 1u);
}

}  // namespace
