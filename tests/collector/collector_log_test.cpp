/*
 * Checks the collector's log files on disk: how they are named and filled, and how the limits on
 * their number and total size are kept. OpenLog gets a fixed start time that becomes the file
 * name, lines then go through spdlog's global functions, and ApplyLoggingConfig sets the limits.
 * The tests judge the outcome by the names and contents found in the log folder.
 */
#include "collector/collector.h"

#include <time.h>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "tests/core/log_test_util.h"
#include "tests/support/data_root.h"
#include "tests/support/logger_state.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::MakeFile;
using brd_test::Names;
using brd_test::ReadAll;

class CollectorLogTest : public brd_test::DataRootTest {
 protected:
  static fs::path LogsDir() { return brd_test::DataDir() / "collector" / "logs"; }

  // spdlog's default logger belongs to the whole process, so what a test changes in it has to be
  // undone for the next one.
  brd_test::ScopedLoggerState logger_state_;
};

TEST_F(CollectorLogTest, OneFilePerStartSecond) {
  {
    // Each collector has its own block and is gone before the next one opens its log. The second
    // uses the same second as the first and must add to that file, not empty it.
    core::Collector first;
    ASSERT_TRUE(first.OpenLog(1765584000));
    spdlog::info("[Main] first start");
    spdlog::trace("[Main] never written");
    spdlog::debug("[Main] debug is written");
  }
  {
    core::Collector same_second;
    ASSERT_TRUE(same_second.OpenLog(1765584000));
    spdlog::info("[Main] same second");
  }
  {
    core::Collector next;
    ASSERT_TRUE(next.OpenLog(1765584001));
    spdlog::warn("[Main] next start");
  }
  EXPECT_EQ(Names(LogsDir()), (std::set<std::string>{"1765584000.log", "1765584001.log"}));
  // No flush: every line is in the file at once.
  const std::string first = ReadAll(LogsDir() / "1765584000.log");
  EXPECT_EQ(first.find("never written"), std::string::npos);
  // The pattern runs over the line end into the next line's level letter. It thus checks the CRLF
  // ending and that the debug line follows directly, with no trace line between.
  EXPECT_NE(first.find(",[Main] first start\r\nD,"), std::string::npos) << first;
  EXPECT_NE(first.find(",[Main] debug is written\r\nI,"), std::string::npos) << first;
  EXPECT_NE(first.find(",[Main] same second\r\n"), std::string::npos) << first;
  // The file begins with the warning's level letter, so nothing is written ahead of the first
  // line.
  EXPECT_EQ(ReadAll(LogsDir() / "1765584001.log").rfind("W,", 0), 0u);
}

TEST_F(CollectorLogTest, LogThatCannotBeOpenedLeavesTheConsoleOnly) {
  fs::create_directories(LogsDir() / "1765584000.log");  // a folder where the file should be
  core::Collector collector;
  EXPECT_FALSE(collector.OpenLog(1765584000));
  // The limits can be applied even though no log file is open.
  EXPECT_TRUE(collector.ApplyLoggingConfig(json::parse(R"({"logging":{"max_file_count":1}})")));
}

TEST_F(CollectorLogTest, ApplyLoggingConfigPrunesTheFolder) {
  struct Case { const char* name; const char* config; bool ok; std::set<std::string> kept; };
  // The open log has the highest number and is therefore the newest of the six.
  const std::set<std::string> all = {"1765000001.log", "1765000002.log", "1765000003.log",
                                     "1765000004.log", "1765000005.log", "1765584000.log"};
  const Case cases[] = {
      {"no logging section", R"({"version":"7"})", true, all},
      {"count 3", R"({"logging":{"max_file_count":3}})", true,
       {"1765000004.log", "1765000005.log", "1765584000.log"}},
      {"size below the newest file", R"({"logging":{"max_logs_size":10}})", true,
       {"1765584000.log"}},
      {"count 0 still keeps the newest", R"({"logging":{"max_file_count":0}})", true,
       {"1765584000.log"}},
      {"negative fails", R"({"logging":{"max_file_count":-1}})", false, all},
  };
  core::Collector collector;
  ASSERT_TRUE(collector.OpenLog(1765584000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases have deleted some of these files, so they are made anew each time. The open
    // log is left out because the collector is writing to it.
    for (const auto& name : all)
      if (name != "1765584000.log") MakeFile(LogsDir() / name, 100);
    // Makes the open log alone larger than the 10-byte limit of the size case, which must still
    // keep it.
    spdlog::info("[Main] {}", std::string(200, 'x'));
    EXPECT_EQ(collector.ApplyLoggingConfig(json::parse(c.config)).has_value(), c.ok);
    EXPECT_EQ(Names(LogsDir()), c.kept);
  }
}

// The applied limits hold while the collector logs, not only at the apply.
TEST_F(CollectorLogTest, AppliedLimitsHoldWhileLogging) {
  core::Collector collector;
  ASSERT_TRUE(collector.OpenLog(1765584000));
  ASSERT_TRUE(collector.ApplyLoggingConfig(json::parse(R"({"logging":{"max_logs_size":20000}})")));
  // The message text is 67 characters, so the lines come to at least 134,000 bytes, far over the
  // limit of 20,000. The total can only stay below it if old output is removed during the logging.
  for (int line = 0; line < 2000; ++line) spdlog::info("[Main] line {:04} {}", line, std::string(50, 'x'));
  std::uintmax_t total = 0;
  std::string newest;
  for (const auto& e : fs::directory_iterator(LogsDir())) {
    total += e.file_size();
    newest = std::max(newest, e.path().filename().string());
  }
  EXPECT_LE(total, 20000u);
  // The last line must be in the file with the highest name, so room was made by giving up old
  // lines and not new ones.
  EXPECT_NE(ReadAll(LogsDir() / newest).find("[Main] line 1999 "), std::string::npos);
}

}  // namespace
