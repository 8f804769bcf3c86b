/*
 * Checks the log files a core::Server writes into its logs folder, by logging lines and then
 * reading the day file back or listing the folder. The tests create a server and, except for one
 * that runs without a sink, call SetupLogging before logging through spdlog or the core log
 * functions. Limits on file count and total size arrive as JSON through ApplyLoggingConfig, which
 * both prunes existing files and governs later writes. The spdlog logger is process-wide, so lines
 * logged by a test reach the sink that its server installed.
 */
#include <time.h>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "core/core_common.h"
#include "core/log.h"
#include "server/server.h"
#include "tests/core/log_test_util.h"
#include "tests/support/data_root.h"
#include "tests/support/logger_state.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::MakeFile;
using brd_test::Names;
using brd_test::ReadAll;

class ServerLoggingTest : public brd_test::DataRootTest {
 protected:

  static fs::path LogsDir() { return brd_test::DataDir() / "server" / "logs"; }

  static std::string TodaysFile() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // The name follows the local day, not UTC. tm_year counts from 1900 and tm_mon from 0, so year
    // 126, month 2, day 5 gives 2026-03-05.log.
    return fmt::format("{:04}-{:02}-{:02}.log", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday);
  }

  brd_test::ScopedLoggerState logger_state_;
};

TEST_F(ServerLoggingTest, SetupLoggingWritesDebugAndAboveAtOnce) {
  core::Server server;
  server.SetupLogging();
  EXPECT_TRUE(fs::is_directory(LogsDir()));
  spdlog::trace("[Main] trace line");
  spdlog::debug("[Main] debug line");
  core::LogInfo("[Main] info line");
  core::LogWarning("[Main] {} messages dropped", 42);

  // No flush here: every line must already be in the file.
  const std::string text = ReadAll(LogsDir() / TodaysFile());
  EXPECT_EQ(text.find("trace line"), std::string::npos);
  ASSERT_NE(text.find(",[Main] debug line\r\n"), std::string::npos) << text;
  // rfind with position 0 can match only at the start, so this tests a prefix. The file has to
  // begin with the debug line because the trace line before it was dropped.
  EXPECT_EQ(text.rfind("D,", 0), 0u);
  EXPECT_NE(text.find("\r\nI,"), std::string::npos);
  EXPECT_NE(text.find(",[Main] info line\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nW,"), std::string::npos);
  EXPECT_NE(text.find(",[Main] 42 messages dropped\r\n"), std::string::npos);
  // Level letter, comma, 25 characters of local time with its offset, comma.
  const std::string first = text.substr(0, text.find("\r\n"));
  // The indexes follow from the layout: the timestamp fills 2 to 26, so the date ends at 11, 'T'
  // is at 12, the offset's sign at 21, its colon at 24 and the closing comma at 27. This must be
  // an ASSERT, since the lines below index up to 27.
  ASSERT_GT(first.size(), 28u);
  EXPECT_EQ(first[1], ',');
  EXPECT_EQ(first[12], 'T');
  EXPECT_TRUE(first[21] == '+' || first[21] == '-') << first;
  EXPECT_EQ(first[24], ':');
  EXPECT_EQ(first[27], ',');
}

TEST_F(ServerLoggingTest, SetupLoggingTwiceKeepsOneSink) {
  core::Server server;
  server.SetupLogging();
  server.SetupLogging();
  spdlog::info("[Main] once");
  const std::string text = ReadAll(LogsDir() / TodaysFile());
  // A second sink on the same file would write the line twice, and the first and last matches
  // would then differ.
  EXPECT_EQ(text.find("once"), text.rfind("once")) << text;
}

TEST_F(ServerLoggingTest, ApplyLoggingConfig) {
  struct Case {
    const char* name;
    const char* config;
    bool ok;
    std::set<std::string> kept;  // besides today's file, which is open and stays
  };
  const std::set<std::string> all = {"2026-01-01.log", "2026-01-02.log", "2026-01-03.log"};
  // The open day file counts towards max_file_count, so 3 leaves room for the two newest old
  // files. At 2.5e2, or 250 bytes, the day file already holds five "applying" lines of more than
  // 50 bytes each, so no 100-byte file fits beside it. 4294967296 is 2^32, one past the largest
  // unsigned 32-bit value.
  const Case cases[] = {
      {"no logging section", R"({"version":"7"})", true, all},
      {"logging not an object", R"({"logging":5})", true, all},
      {"count 1 keeps only the open file", R"({"logging":{"max_file_count":1}})", true, {}},
      {"count 3", R"({"logging":{"max_file_count":3}})", true, {"2026-01-02.log", "2026-01-03.log"}},
      {"size as a whole double", R"({"logging":{"max_logs_size":2.5e2}})", true, {}},
      {"wrong type is ignored", R"({"logging":{"max_logs_size":"10","max_file_count":true}})",
       true, all},
      {"negative", R"({"logging":{"max_logs_size":-1}})", false, all},
      {"fraction", R"({"logging":{"max_logs_size":1.5}})", false, all},
      {"too large", R"({"logging":{"max_file_count":4294967296}})", false, all},
  };
  core::Server server;
  server.SetupLogging();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier rounds may have deleted these files, so each case makes the full set again.
    for (const auto& name : all) MakeFile(LogsDir() / name, 100);
    spdlog::info("[Main] applying {}", c.name);
    auto r = server.ApplyLoggingConfig(json::parse(c.config));
    EXPECT_EQ(r.has_value(), c.ok);
    std::set<std::string> expected = c.kept;
    expected.insert(TodaysFile());
    // Comparing the whole set catches a file deleted wrongly as well as one left behind.
    EXPECT_EQ(Names(LogsDir()), expected);
  }
  // The open file survived every run and still takes lines.
  spdlog::info("[Main] still here");
  EXPECT_NE(ReadAll(LogsDir() / TodaysFile()).find("still here"), std::string::npos);
}

// With a limit of one file, the old file in the sub-folder would be the first to go if pruning
// went below the logs folder. The folder itself must not turn the apply into an error either.
TEST_F(ServerLoggingTest, SubFolderInTheLogsFolderChangesNothing) {
  core::Server server;
  server.SetupLogging();
  fs::create_directories(LogsDir() / "old" / "deeper");
  MakeFile(LogsDir() / "old" / "2020-01-01.log", 100);
  spdlog::info("[Main] x");
  auto r = server.ApplyLoggingConfig(json::parse(R"({"logging":{"max_file_count":1}})"));
  EXPECT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(fs::exists(LogsDir() / "old" / "2020-01-01.log"));
  EXPECT_TRUE(fs::exists(LogsDir() / TodaysFile()));
}

// SetupLogging is not called here, so there is no sink to receive the limits, yet a negative count
// must still be refused.
TEST_F(ServerLoggingTest, ApplyWithoutSinkOnlyValidates) {
  core::Server server;
  EXPECT_TRUE(server.ApplyLoggingConfig(json::parse(R"({"logging":{"max_file_count":1}})")));
  EXPECT_FALSE(server.ApplyLoggingConfig(json::parse(R"({"logging":{"max_file_count":-5}})")));
}

// The applied limits hold while the server logs: the day file is cut to its newest lines.
TEST_F(ServerLoggingTest, AppliedLimitsHoldWhileLogging) {
  core::Server server;
  server.SetupLogging();
  // Fits beside the day file at the apply, not beside the day file grown near the limit.
  MakeFile(LogsDir() / "2026-01-01.log", 9000);
  ASSERT_TRUE(server.ApplyLoggingConfig(json::parse(R"({"logging":{"max_logs_size":20000}})")));
  EXPECT_TRUE(fs::exists(LogsDir() / "2026-01-01.log"));
  for (int line = 0; line < 2000; ++line) spdlog::info("[Main] line {:04} {}", line, std::string(50, 'x'));
  std::uintmax_t total = 0;
  for (const auto& e : fs::directory_iterator(LogsDir())) total += e.file_size();
  EXPECT_LE(total, 20000u);
  EXPECT_EQ(Names(LogsDir()), std::set<std::string>{TodaysFile()});
  EXPECT_NE(ReadAll(LogsDir() / TodaysFile()).find("[Main] line 1999 "), std::string::npos);
}

// A file that drops the section after one that set limits: the defaults hold again, not the
// limits of the file before.
TEST_F(ServerLoggingTest, ADroppedSectionGivesBackTheDefaultLimits) {
  core::Server server;
  server.SetupLogging();
  ASSERT_TRUE(server.ApplyLoggingConfig(json::parse(R"({"logging":{"max_logs_size":20000}})")));
  // Parsing succeeds without a "logging" key, and the apply has to reset the limits instead of
  // leaving the 20000 in force.
  ASSERT_TRUE(server.ApplyLoggingConfig(json::parse(R"({"version":"7"})")));
  for (int line = 0; line < 2000; ++line)
    spdlog::info("[Main] line {:04} {}", line, std::string(50, 'x'));
  std::uintmax_t total = 0;
  for (const auto& e : fs::directory_iterator(LogsDir())) total += e.file_size();
  EXPECT_GT(total, 100000u);
  EXPECT_NE(ReadAll(LogsDir() / TodaysFile()).find("[Main] line 0000 "), std::string::npos);
}

}  // namespace
