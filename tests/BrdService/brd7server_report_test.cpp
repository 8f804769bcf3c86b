// The report engine of the real Brd7Server program: a run killed with SIGKILL in the middle of a
// report is scheduled again by the next start and then completed.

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

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

constexpr std::int64_t kT0 = 1709287200;  // 2024-03-01T10:00:00Z

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class Brd7ServerReportTest : public brd_test::DataRootTest {};

TEST_F(Brd7ServerReportTest, KilledRunIsRescheduledAndMadeAfterTheRestart) {
  const fs::path storage = brd_test::TestRoot() / "storages" / "reports";
  {
    brd_test::ReportStorage s(storage);
    const std::int64_t o = s.AddOriginator("10.0.0.1", "alpha");
    std::vector<strg::Message> m;
    for (int i = 0; i < 400; ++i)
      m.push_back(brd_test::StoredMessage((kT0 + i) * 1000000, o, 5, "m" + std::to_string(i)));
    s.Write(m);
    // Some milliseconds per message: the run lasts long enough to be killed in the middle.
    ASSERT_TRUE(s.Index().AddNamedItem(
        "ReportTemplates", "slow",
        json::serialize(json::object{
            {"name", "slow"},
            {"collector",
             {{"cmd_pre", "CREATE TABLE t(x);"},
              {"cmds", json::array{json::object{
                           {"cmd",
                            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                            "WHERE x < 30000) INSERT INTO t SELECT count(*) FROM c"}}}}}},
            {"output", {{"body", "n={N}"}, {"filename", "slow.html"}}}})));
  }
  const fs::path out = brd_test::TestRoot() / "report-out";
  fs::create_directories(out);
  WriteText(brd_test::DataDir() / "storage" / "config" / "storage.config.json",
            json::serialize(json::object{{"dir", storage.string()}}));
  WriteText(brd_test::DataDir() / "server" / "config" / "server.config.json",
            json::serialize(json::object{
                {"version", "7"}, {"reports", {{"out_dir", out.string()}, {"refresh", 1}}}}));
  const fs::path db = brd_test::DataDir() / "reports" / "reports.db";
  auto sql = [&](const std::string& script) {
    std::string r = brd_test::RunSqlite(db, ".timeout 5000\n" + script).out;
    while (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
  };

  brd_test::ConsoleRun first(BRD_SERVER_PROGRAM, brd_test::TestRoot() / "first.out");
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] { return first.Output().find("Server started successfully.") != std::string::npos; },
      60s))
      << first.Output();
  const std::int64_t tm = (kT0 + 3600) * 1000;
  sql("INSERT INTO Records(Tm,Request,Status,RangeFrom,RangeUntil) VALUES(" + std::to_string(tm) +
      R"(,'{"type":0,"template":"slow"}',0,)" + std::to_string(kT0) + "," +
      std::to_string(kT0 + 3600) + ");");
  ASSERT_TRUE(brd_test::WaitUntil([&] { return sql("SELECT Status FROM Records;") == "2"; }, 30s))
      << first.Output();
  ASSERT_TRUE(first.Signal(SIGKILL));
  first.WaitExit(30s);
  EXPECT_EQ(sql("SELECT Status FROM Records;"), "2");

  brd_test::ConsoleRun second(BRD_SERVER_PROGRAM, brd_test::TestRoot() / "second.out");
  ASSERT_TRUE(second.Started());
  ASSERT_TRUE(brd_test::WaitUntil([&] { return sql("SELECT Status FROM Records;") == "5"; }, 120s))
      << second.Output();
  EXPECT_NE(second.Output().find("[Reports] (" + std::to_string(tm) +
                                 ") Report generation was interrupted. It is rescheduled."),
            std::string::npos)
      << second.Output();
  const fs::path file = fs::weakly_canonical(out) / std::to_string(tm) / "slow.html";
  EXPECT_EQ(sql("SELECT Info, Messages FROM Records;"), file.string() + "|400");
  EXPECT_EQ(brd_test::ReadText(file), "n=400");
  EXPECT_EQ(second.Stop(), 0) << second.Output();
}

}  // namespace
