// The report engine of the real Brd7Server program: a run killed with SIGKILL in the middle of a
// report is scheduled again by the next start and then completed; a row deleted during its run
// cancels it; a collector command that fails ends the run as failed; a cancel through the
// management API and a server stop interrupt a long query at once; a page past its bound fails
// the run, and a large report file is served without the server holding it.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/core_common.h"
#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/free_port.h"
#include "tests/support/http_client.h"
#include "tests/support/processes.h"
#include "tests/support/report_fixture.h"
#include "tests/support/run_tool.h"
#include "tests/support/short_wait.h"
#include "users_db/users_database.h"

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

// The processor time (user and system) a process has used, from /proc/PID/stat.
std::chrono::milliseconds CpuTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::chrono::milliseconds(0);
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // After the name: state is field 3, utime field 14, stime field 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return std::chrono::milliseconds((utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK));
}

// The processor time `pid` uses during the next `span`.
std::chrono::milliseconds CpuDuring(pid_t pid, std::chrono::milliseconds span) {
  const auto before = CpuTime(pid);
  std::this_thread::sleep_for(span);
  return CpuTime(pid) - before;
}

// A line "KEY:  N kB" of /proc/PID/status in KiB: VmRSS now, VmHWM the peak.
std::uint64_t StatusKiB(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word) {
    if (word == key + ":") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

// A query that runs until it is interrupted.
constexpr char kEndlessQuery[] =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c;";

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
               const std::string& cmd_pre = "CREATE TABLE t(x);",
               const std::string& body = "n={N}") {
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
              {"output", {{"body", body}, {"filename", name + ".html"}}}})));
    }
    out_ = brd_test::ProgramDataDir() / "report-out";
    fs::create_directories(out_);
    WriteText(brd_test::DataDir() / "storage" / "config" / "storage.config.json",
              json::serialize(json::object{{"dir", storage.string()}}));
    WriteText(brd_test::DataDir() / "server" / "config" / "server.config.json",
              json::serialize(json::object{
                  {"version", "7"}, {"reports", {{"out_dir", out_.string()}, {"refresh", 1}}}}));
  }

  // The management API on a free port of 127.0.0.1 beside the "/reports" settings Prepare wrote.
  void TurnOnApi() {
    api_port_ = brd_test::FreeLoopbackPort();
    WriteText(brd_test::DataDir() / "server" / "config" / "server.config.json",
              json::serialize(json::object{
                  {"version", "7"},
                  {"ui", {{"active", true}, {"local_ip", "127.0.0.1"}, {"port", api_port_}}},
                  {"reports", {{"out_dir", out_.string()}, {"refresh", 1}}}}));
  }

  // An Operator's session in a cookie jar, once the started server answers.
  std::unique_ptr<brd_test::CookieJar> OperatorSession(const brd_test::ConsoleRun& server) {
    {
      users::Database db;
      EXPECT_TRUE(db.Open(core::GetUsersDbFile(false), true));
      EXPECT_TRUE(db.AddUser({"op", "op", "Operator"}, "op-pw"));
    }
    auto jar = std::make_unique<brd_test::CookieJar>(
        api_port_, (brd_test::ProgramDataDir() / "cookies.txt").string());
    EXPECT_TRUE(brd_test::WaitUntil([&] { return jar->Login("op", "op-pw") == 200; }, 30s))
        << server.Output();
    return jar;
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
  std::int64_t InsertRow(const std::string& name, int type, int later_ms = 0) const {
    const std::int64_t tm = (t0_ + 3600) * 1000 + later_ms;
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
  std::uint16_t api_port_ = 0;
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

// A cancel through the management API interrupts the report's running SQL (a cmd_pre that
// would run for ever): the server's processor goes idle within the 5 s the API promises, the row
// stays cancelled.
TEST_F(Brd7ServerReportTest, CancelInterruptsTheRunningQuery) {
  ASSERT_NO_FATAL_FAILURE(
      Prepare(10, "endless", "INSERT INTO t VALUES(1)", std::string("CREATE TABLE t(x);") +
                                                            kEndlessQuery));
  TurnOnApi();
  brd_test::ConsoleRun server(BRD_SERVER_PROGRAM, brd_test::ProgramDataDir() / "server.out");
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(ServerUp(server)) << server.Output();
  auto jar = OperatorSession(server);

  // Far below one processor's second: a busy machine gives the query a small share.
  const auto busy = [&] { return CpuDuring(server.Pid(), 1000ms) > 50ms; };
  const std::int64_t tm = InsertRow("endless", 0);
  ASSERT_TRUE(brd_test::WaitUntil([&] { return Sql("SELECT Status FROM Records;") == "2"; }, 30s))
      << server.Output();
  ASSERT_TRUE(busy()) << "the query runs";
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(jar->Call("PUT", "/api/report?tm=" + std::to_string(tm), R"({"cancel":true})").status,
            204);
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        return server.Output().find("[Reports] Report canceled (endless).") != std::string::npos;
      },
      10s))
      << server.Output();
  const auto stopped_after = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(stopped_after, 5s);
  EXPECT_LT(CpuDuring(server.Pid(), 2000ms), 100ms) << "idle after the cancel";
  EXPECT_EQ(Sql("SELECT Status FROM Records WHERE Tm = " + std::to_string(tm) + ";"), "3");
  EXPECT_EQ(server.Stop(30s), 0) << server.Output();
  EXPECT_EQ(FilesBelowOut(), 0);
}

// A server stop while a report's query runs ends the server at once (the units give it 60 s)
// and puts the row back for the next start.
TEST_F(Brd7ServerReportTest, StopInterruptsTheRunningQuery) {
  ASSERT_NO_FATAL_FAILURE(
      Prepare(10, "endless", "INSERT INTO t VALUES(1)", std::string("CREATE TABLE t(x);") +
                                                            kEndlessQuery));
  brd_test::ConsoleRun server(BRD_SERVER_PROGRAM, brd_test::ProgramDataDir() / "server.out");
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(ServerUp(server)) << server.Output();
  const auto busy = [&] { return CpuDuring(server.Pid(), 1000ms) > 50ms; };
  const std::int64_t again = InsertRow("endless", 0, 1);
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] { return Sql("SELECT Status FROM Records WHERE Tm = " + std::to_string(again) + ";") ==
                   "2"; },
      30s))
      << server.Output();
  ASSERT_TRUE(busy()) << "the query runs";
  const auto stop_asked = std::chrono::steady_clock::now();
  EXPECT_EQ(server.Stop(30s), 0) << server.Output();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_asked, 10s);
  EXPECT_EQ(Sql("SELECT Status FROM Records WHERE Tm = " + std::to_string(again) + ";"), "0")
      << "runs again after the next start";
  EXPECT_EQ(FilesBelowOut(), 0);
}

// A page whose query block repeats its row a million times breaks the page's bound: the run
// fails naming it, and the server never holds the 100 MB page. A report file of 64 MiB (every
// byte value, so every escape) is served as one JSON string, byte for byte what a JSON writer
// makes of it, while the server's memory grows by far less than the file.
TEST_F(Brd7ServerReportTest, PageBoundAndStreamedReportFile) {
  ASSERT_NO_FATAL_FAILURE(Prepare(
      1, "million", "INSERT INTO t VALUES(1)", "CREATE TABLE t(x);",
      "<table>{{EXECUTE WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
      "1000000) SELECT x, 'a row of the report of some length' FROM c}}<tr><td>{0}</td><td>{1}"
      "</td></tr>\n{{END}}</table>"));
  TurnOnApi();
  // The file of a generated report, as a run leaves it.
  const std::int64_t big_tm = (t0_ + 7200) * 1000;
  const fs::path big = fs::weakly_canonical(out_) / std::to_string(big_tm) / "big.html";
  std::string data(64 << 20, '\0');
  std::mt19937 random(166);
  for (char& c : data) c = static_cast<char>(random() & 0xFF);
  WriteText(big, data);

  brd_test::ConsoleRun server(BRD_SERVER_PROGRAM, brd_test::ProgramDataDir() / "server.out");
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(ServerUp(server)) << server.Output();
  auto jar = OperatorSession(server);
  // Finished just now: the engine's expiry leaves it.
  const std::int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  Sql("INSERT INTO Records(Tm,Request,Status,RangeFrom,RangeUntil,Updated,Info) VALUES(" +
      std::to_string(big_tm) + R"(,'{"type":0,"template":"million"}',5,)" + std::to_string(t0_) +
      "," + std::to_string(t0_ + 3600) + "," + std::to_string(now_s) + ",'" + big.string() +
      "');");

  const std::uint64_t before_kib = StatusKiB(server.Pid(), "VmRSS");
  const fs::path reply = brd_test::ProgramDataDir() / "reply.json";
  const brd_test::ToolResult got = brd_test::RunTool(
      {"curl", "-sS", "-b", (brd_test::ProgramDataDir() / "cookies.txt").string(), "-o",
       reply.string(), "-w", "%{http_code}",
       "http://127.0.0.1:" + std::to_string(api_port_) +
           "/api/report-file?tm=" + std::to_string(big_tm)},
      60s);
  EXPECT_EQ(got.out, "200") << got.exit_code;
  const std::uint64_t peak_kib = StatusKiB(server.Pid(), "VmHWM");
  EXPECT_LT(peak_kib, before_kib + 16 * 1024) << "before " << before_kib << " KiB";
  EXPECT_TRUE(brd_test::ReadText(reply) == json::serialize(json::string(data)))
      << fs::file_size(reply) << " bytes";
  fs::remove(reply);

  const std::int64_t tm = InsertRow("million", 0);
  const std::string status_sql =
      "SELECT Status FROM Records WHERE Tm = " + std::to_string(tm) + ";";
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        const std::string status = Sql(status_sql);
        return status == "4" || status == "5";
      },
      120s))
      << server.Output();
  EXPECT_EQ(Sql(status_sql), "4") << "failed, not generated";
  const std::string info = Sql("SELECT Info FROM Records WHERE Tm = " + std::to_string(tm) + ";");
  EXPECT_EQ(info,
            "Failed to generate report (million): the page grows past 16777216 bytes with the rows "
            "of its query block 1, more than a report's page may hold");
  const std::uint64_t after_kib = StatusKiB(server.Pid(), "VmHWM");
  EXPECT_LT(after_kib, before_kib + 96 * 1024) << "before " << before_kib << " KiB";
  EXPECT_FALSE(fs::exists(out_ / std::to_string(tm)));
  EXPECT_EQ(server.Stop(), 0) << server.Output();
}

}  // namespace
