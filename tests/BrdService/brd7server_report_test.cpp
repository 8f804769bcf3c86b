// The report engine of the real Brd7Server program: a run killed with SIGKILL in the middle of a
// report is scheduled again by the next start and then completed; a row deleted during its run
// cancels it; a collector command that fails ends the run as failed.

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/report_fixture.h"
#include "tests/support/run_tool.h"
#include "tests/support/short_wait.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

constexpr std::int64_t kT0 = 1709287200;  // 2024-03-01T10:00:00Z

// The start of the hour two hours back: a daily row over the hour from there is due now and has
// missed no period, so it runs for its own range.
std::int64_t RecentHour() {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count();
  return now / 3600 * 3600 - 7200;
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Some milliseconds per message at 30000 steps: a run over a few hundred messages lasts long
// enough to be interrupted in the middle.
std::string SlowCmd(int steps) {
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
         std::to_string(steps) + ") INSERT INTO t SELECT count(*) FROM c";
}

class Brd7ServerReportTest : public brd_test::DataRootTest {
 protected:
  // A storage of `count` messages from t0_ on, one per second, with the template `name` counting
  // them through `cmd`; the server's configuration points at it and at the output folder.
  void Prepare(int count, const std::string& name, const std::string& cmd,
               const std::string& cmd_pre = "CREATE TABLE t(x);") {
    const fs::path storage = brd_test::ProgramDataDir() / "storages" / "reports";
    {
      brd_test::ReportStorage s(storage);
      const std::int64_t o = s.AddOriginator("10.0.0.1", "alpha");
      std::vector<strg::Message> m;
      for (int i = 0; i < count; ++i)
        m.push_back(brd_test::StoredMessage((t0_ + i) * 1000000, o, 5, "m" + std::to_string(i)));
      s.Write(m);
      ASSERT_TRUE(s.Index().AddNamedItem(
          "ReportTemplates", name,
          json::serialize(json::object{
              {"name", name},
              {"collector",
               {{"cmd_pre", cmd_pre}, {"cmds", json::array{json::object{{"cmd", cmd}}}}}},
              {"output", {{"body", "n={N}"}, {"filename", name + ".html"}}}})));
    }
    out_ = brd_test::ProgramDataDir() / "report-out";
    fs::create_directories(out_);
    WriteText(brd_test::DataDir() / "storage" / "config" / "storage.config.json",
              json::serialize(json::object{{"dir", storage.string()}}));
    WriteText(brd_test::DataDir() / "server" / "config" / "server.config.json",
              json::serialize(json::object{
                  {"version", "7"}, {"reports", {{"out_dir", out_.string()}, {"refresh", 1}}}}));
  }

  // The sqlite3 shell on the server's reports.db, waiting while the server holds the file; its
  // output without the trailing newlines.
  static std::string Sql(const std::string& script) {
    const fs::path db = brd_test::DataDir() / "reports" / "reports.db";
    std::string r = brd_test::RunSqlite(db, ".timeout 5000\n" + script).out;
    while (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
  }

  // A row for the template over the first hour from t0_ (type 0: once, 2: every day); its Tm.
  std::int64_t InsertRow(const std::string& name, int type) const {
    const std::int64_t tm = (t0_ + 3600) * 1000;
    Sql("INSERT INTO Records(Tm,Request,Status,RangeFrom,RangeUntil) VALUES(" +
        std::to_string(tm) + R"(,'{"type":)" + std::to_string(type) + R"(,"template":")" + name +
        R"("}',0,)" + std::to_string(t0_) + "," + std::to_string(t0_ + 3600) + ");");
    return tm;
  }

  static bool ServerUp(const brd_test::ConsoleRun& run) {
    return brd_test::WaitUntil(
        [&] { return run.Output().find("Server started successfully.") != std::string::npos; },
        60s);
  }

  int FilesBelowOut() const {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(out_))
      if (e.is_regular_file()) ++n;
    return n;
  }

  std::int64_t t0_ = kT0;
  fs::path out_;
};

TEST_F(Brd7ServerReportTest, KilledRunIsRescheduledAndMadeAfterTheRestart) {
  ASSERT_NO_FATAL_FAILURE(Prepare(400, "slow", SlowCmd(30000)));

  brd_test::ConsoleRun first(BRD_SERVER_PROGRAM, brd_test::ProgramDataDir() / "first.out");
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(ServerUp(first)) << first.Output();
  const std::int64_t tm = InsertRow("slow", 0);
  ASSERT_TRUE(brd_test::WaitUntil([&] { return Sql("SELECT Status FROM Records;") == "2"; }, 30s))
      << first.Output();
  ASSERT_TRUE(first.Signal(SIGKILL));
  first.WaitExit(30s);
  EXPECT_EQ(Sql("SELECT Status FROM Records;"), "2");

  brd_test::ConsoleRun second(BRD_SERVER_PROGRAM, brd_test::ProgramDataDir() / "second.out");
  ASSERT_TRUE(second.Started());
  ASSERT_TRUE(brd_test::WaitUntil([&] { return Sql("SELECT Status FROM Records;") == "5"; }, 120s))
      << second.Output();
  EXPECT_NE(second.Output().find("[Reports] (" + std::to_string(tm) +
                                 ") Report generation was interrupted. It is rescheduled."),
            std::string::npos)
      << second.Output();
  const fs::path file = fs::weakly_canonical(out_) / std::to_string(tm) / "slow.html";
  EXPECT_EQ(Sql("SELECT Info, Messages FROM Records;"), file.string() + "|400");
  EXPECT_EQ(brd_test::ReadText(file), "n=400");
  EXPECT_EQ(second.Stop(), 0) << second.Output();
}

TEST_F(Brd7ServerReportTest, RowDeletedDuringTheRunCancelsIt) {
  // Tens of milliseconds per message: the run goes on for well over a progress period after
  // the delete. A daily row: deleting it must also keep its next day from being scheduled. The
  // server gets a short progress period; the production value is checked with the other waits
  // in tests/core.
  const brd_test::ShortWait period(core::WaitId::ReportProgress, 500ms);
  t0_ = RecentHour();
  ASSERT_NO_FATAL_FAILURE(Prepare(2000, "slow", SlowCmd(300000)));
  brd_test::ConsoleRun server(BRD_SERVER_PROGRAM, brd_test::ProgramDataDir() / "server.out");
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(ServerUp(server)) << server.Output();
  const std::int64_t tm = InsertRow("slow", 2);
  // Running, with its first progress written: the delete comes in the middle of the run.
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] { return Sql("SELECT Status, Info FROM Records;").starts_with("2|{\"speed\":"); }, 60s))
      << Sql("SELECT * FROM Records;") << "\n" << server.Output();
  Sql("DELETE FROM Records WHERE Tm = " + std::to_string(tm) + ";");
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        return server.Output().find("[Reports] Report canceled (slow).") != std::string::npos;
      },
      60s))
      << server.Output();
  EXPECT_EQ(server.Stop(), 0) << server.Output();
  EXPECT_EQ(Sql("SELECT count(*) FROM Records;"), "0") << "no next day";
  EXPECT_EQ(FilesBelowOut(), 0);
}

TEST_F(Brd7ServerReportTest, CommandFailingAtMessage1000EndsTheRunAsFailed) {
  // The check fails when the 1000th message inserts its row. A daily row: a failed run
  // schedules no next day.
  t0_ = RecentHour();
  ASSERT_NO_FATAL_FAILURE(Prepare(1200, "thousand",
                                  "INSERT INTO t VALUES((SELECT count(*) FROM t) + 1)",
                                  "CREATE TABLE t(x CHECK (x < 1000));"));
  brd_test::ConsoleRun server(BRD_SERVER_PROGRAM, brd_test::ProgramDataDir() / "server.out");
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(ServerUp(server)) << server.Output();
  const std::int64_t tm = InsertRow("thousand", 2);
  ASSERT_TRUE(brd_test::WaitUntil([&] { return Sql("SELECT Status FROM Records;") == "4"; }, 60s))
      << Sql("SELECT * FROM Records;") << "\n" << server.Output();
  const std::string row = Sql("SELECT Tm, Info FROM Records;");
  EXPECT_TRUE(row.starts_with(std::to_string(tm) + "|Failed to execute SQL command")) << row;
  EXPECT_NE(server.Output().find("[Reports] Failed to execute SQL command"), std::string::npos)
      << server.Output();
  EXPECT_EQ(server.Stop(), 0) << server.Output();
  EXPECT_EQ(Sql("SELECT count(*) FROM Records;"), "1") << "no next run";
  EXPECT_EQ(FilesBelowOut(), 0);
}

}  // namespace
