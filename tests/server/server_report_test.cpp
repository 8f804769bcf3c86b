// The report engine inside the server: started with the server, configured from "/reports",
// running a due report written into the history by the sqlite3 shell, stopped with the server.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "server/server.h"
#include "storage/index.h"
#include "tests/server/server_test_util.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"
#include "tests/support/logger_state.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono;
using brd_test::ExpectInOrder;
using brd_test::WaitForLines;

class ServerReportTest : public brd_test::DataRootTest {
 protected:
  // The server goes before the base class tears down, so no report thread is still working under
  // the data root by then.
  void TearDown() override {
    server_.reset();
    DataRootTest::TearDown();
  }
  static fs::path Db() { return brd_test::DataDir() / "reports" / "reports.db"; }
  // Runs a script in the sqlite3 shell against the database that the live server also uses; the
  // timeout lets the shell wait up to 5 seconds for a lock. Trailing newlines are cut so that a
  // result can be compared directly, "5\n" as "5".
  static std::string Sql(const std::string& script) {
    const brd_test::ToolResult r = brd_test::RunSqlite(Db(), ".timeout 5000\n" + script);
    EXPECT_EQ(r.exit_code, 0) << script;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  brd_test::ScopedLoggerState logger_state_;
  brd_test::LogCapture log_;
  // Declared after the capture, so the log lines of the server's construction and destruction are
  // captured too.
  std::unique_ptr<core::Server> server_ = std::make_unique<core::Server>();
};

TEST_F(ServerReportTest, DueReportRunsAndEngineStopsWithTheServer) {
  const fs::path out = brd_test::TestRoot() / "report-out";
  fs::create_directories(out);
  brd_test::WriteText(brd_test::ServerConfigPath(),
                      json::serialize(json::object{
                          {"version", "7"},
                          {"reports", {{"out_dir", out.string()}, {"refresh", 1}}}}));
  ASSERT_TRUE(server_->StartServer());
  EXPECT_TRUE(server_->ReportEngineRunning());
  // The template goes into the storage index, which is reached through the started server, and it
  // has to exist before the record that names it is inserted.
  ASSERT_TRUE(server_->StorageIndex().AddNamedItem(
      "ReportTemplates", "empty",
      R"({"name":"empty","output":{"body":"n={N}","filename":"e.html"}})"));

  const std::int64_t now_s = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  // Tm is in milliseconds while the range columns are in seconds. Two seconds in the past makes
  // the report due at once.
  const std::int64_t tm = (now_s - 2) * 1000;
  Sql("INSERT INTO Records(Tm,Request,Status,RangeFrom,RangeUntil) VALUES(" + std::to_string(tm) +
      R"(,'{"type":0,"template":"empty"}',0,)" + std::to_string(now_s - 3600) + "," +
      std::to_string(now_s) + ");");
  const auto end = steady_clock::now() + seconds(30);
  // Polls until the status reads 5. On a timeout the loop just ends, and the comparison below
  // fails showing the status and info found.
  while (steady_clock::now() < end && Sql("SELECT Status FROM Records;") != "5")
    std::this_thread::sleep_for(milliseconds(100));
  // The report lands in a folder named after the record's Tm, inside the canonical form of
  // out_dir. The Info column holds this path, and the shell separates columns with '|'.
  const fs::path file = fs::weakly_canonical(out) / std::to_string(tm) / "e.html";
  EXPECT_EQ(Sql("SELECT Status, Info FROM Records;"), "5|" + file.string());
  EXPECT_EQ(brd_test::ReadText(file), "n=0");

  server_->Stop();
  EXPECT_FALSE(server_->ReportEngineRunning());
  ExpectInOrder(log_.Lines(), {"D [Reports] Report engine started.",
                               "I [Reports] Report generated (empty): " + file.string(),
                               "D [Reports] Report engine stopped.",
                               "I [Main] <<< Server stopped."});
}

TEST_F(ServerReportTest, InactiveSectionStopsTheThread) {
  ASSERT_TRUE(server_->StartServer());
  EXPECT_TRUE(server_->ReportEngineRunning());
  brd_test::WriteText(brd_test::ServerConfigPath(),
                      json::serialize(json::object{{"version", "7"},
                                                   {"reports", {{"active", false}}}}));
  // The running server picks the edit up on its own, so the test waits for the stop line before it
  // asks for the engine's state.
  ASSERT_TRUE(WaitForLines(log_, "D [Reports] Report engine stopped."));
  EXPECT_FALSE(server_->ReportEngineRunning());
}

}  // namespace
