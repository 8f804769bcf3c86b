// The report engine over a small storage, with rows written by the sqlite3 shell as another
// process would and a clock the test sets: due times, the task limit, interrupted runs after a
// restart, expiry, and the start rules of Configure.
#include "report/engine.h"

#include <date/tz.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "report/output_folders.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/report_fixture.h"
#include "tests/support/run_tool.h"
#include "tests/report/report_times.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using std::int64_t;

using brd_test::kT0;
using brd_test::kUs;
constexpr int64_t kDueMs = (kT0 + 3600) * 1000;  // the rows' scheduled time

class EngineTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    storage_ = std::make_unique<brd_test::ReportStorage>(brd_test::DataDir() / "storage");
    const int64_t o = storage_->AddOriginator("10.0.0.1", "alpha");
    std::vector<strg::Message> m;
    for (int i = 0; i < 300; ++i)
      m.push_back(brd_test::StoredMessage((kT0 + i) * kUs, o, 5, "m" + std::to_string(i)));
    storage_->Write(m);
    Store("count", "INSERT INTO t VALUES(1)");
    // A command that runs until it is interrupted.
    Store("endless",
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
          "INSERT INTO t SELECT count(*) FROM c");
    // Some milliseconds per message: a run of 300 messages lasts long enough to be seen running.
    Store("slow",
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 30000) "
          "INSERT INTO t SELECT count(*) FROM c");
    fs::create_directories(brd_test::DataDir() / "reports");
    db_ = brd_test::DataDir() / "reports" / "reports.db";
    out_ = brd_test::DataDir() / "reports" / "out";
    fs::create_directories(out_);
    {
      report::Records schema;  // the file exists before rows are written into it
      ASSERT_TRUE(schema.CreateSchema(db_));
    }
    engine_ = std::make_unique<report::Engine>(storage_->Index(), [this] {
      return system_clock::time_point{milliseconds{now_ms_.load()}};
    });
  }
  void TearDown() override {
    engine_.reset();
    storage_.reset();
    DataRootTest::TearDown();
  }

  void Store(const std::string& name, const std::string& cmd) {
    const std::string t = R"({"name":")" + name +
                          R"(","collector":{"cmd_pre":"CREATE TABLE t(x);","cmds":[{"cmd":")" +
                          cmd + R"("}]},"output":{"body":"n={N}","filename":"r.html"}})";
    ASSERT_TRUE(storage_->Index().AddNamedItem("ReportTemplates", name, t));
  }
  std::string Sql(const std::string& script) {
    // The engine writes the file meanwhile: wait for its locks as a second process would.
    const brd_test::ToolResult r = brd_test::RunSqlite(db_, ".timeout 5000\n" + script);
    EXPECT_EQ(r.exit_code, 0) << script;
    return r.out;
  }
  void Insert(int64_t tm, const std::string& tmpl, int status = 0, int64_t updated = 0) {
    Sql("INSERT INTO Records(Tm,Request,Status,Updated,RangeFrom,RangeUntil) VALUES(" +
        std::to_string(tm) + ",'{\"type\":0,\"template\":\"" + tmpl + "\"}'," +
        std::to_string(status) + "," + std::to_string(updated) + "," + std::to_string(kT0) +
        "," + std::to_string(kT0 + 3600) + ");");
  }
  std::string Status(int64_t tm) {
    std::string s = Sql("SELECT Status FROM Records WHERE Tm=" + std::to_string(tm) + ";");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  bool WaitStatus(int64_t tm, const std::string& want, seconds limit = seconds(60)) {
    const auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
      if (Status(tm) == want) return true;
      std::this_thread::sleep_for(milliseconds(100));
    }
    return false;
  }
  report::EngineCfg Cfg(int max_tasks = 1, int keep = 43200) {
    report::EngineCfg c;
    c.out_dir = out_.string();
    c.refresh = 1;
    c.max_sim_tasks = max_tasks;
    c.keep_records = keep;
    return c;
  }
  bool StartEngine() { return engine_->Start(db_, date::locate_zone("UTC")); }
  static bool HasLine(const brd_test::LogCapture& log, const std::string& line) {
    for (const std::string& l : log.Lines())
      if (l == line) return true;
    return false;
  }

  std::unique_ptr<brd_test::ReportStorage> storage_;
  fs::path db_;
  fs::path out_;
  std::atomic<int64_t> now_ms_{kDueMs + 800};
  std::unique_ptr<report::Engine> engine_;
};

TEST_F(EngineTest, DueRowStartsFromTheSecondAfterItsTime) {
  ASSERT_TRUE(StartEngine());
  Insert(kDueMs, "count");
  engine_->Configure(Cfg());
  EXPECT_TRUE(engine_->IsRunning());
  // At Tm + 800 ms the present counts as Tm: two cycles pass and nothing starts.
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_EQ(Status(kDueMs), "0");
  now_ms_ = kDueMs + 1000;
  ASSERT_TRUE(WaitStatus(kDueMs, "5"));
  const fs::path file = out_ / std::to_string(kDueMs) / "r.html";
  EXPECT_EQ(Sql("SELECT Info, Messages FROM Records WHERE Tm=" + std::to_string(kDueMs) + ";"),
            file.string() + "|300\n");
  EXPECT_EQ(brd_test::ReadText(file), "n=300");
}

TEST_F(EngineTest, OneTaskAtATimeOldestFirst) {
  ASSERT_TRUE(StartEngine());
  Insert(kDueMs + 1, "slow");
  Insert(kDueMs, "slow");
  now_ms_ = kDueMs + 5000;
  engine_->Configure(Cfg(1));
  const auto end = steady_clock::now() + seconds(120);
  bool older_ran_first = false;
  bool both_running = false;
  while (steady_clock::now() < end) {
    const std::string s = Sql("SELECT group_concat(Status, ',') FROM (SELECT Status FROM Records "
                              "ORDER BY Tm);");
    if (s == "2,0\n") older_ran_first = true;
    if (s == "2,2\n") both_running = true;
    if (s == "5,5\n") break;
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(Status(kDueMs), "5");
  EXPECT_EQ(Status(kDueMs + 1), "5");
  EXPECT_TRUE(older_ran_first);
  EXPECT_FALSE(both_running);
}

TEST_F(EngineTest, InterruptedRowIsRescheduledAtStart) {
  Insert(kDueMs, "count", 2);
  brd_test::LogCapture log;
  ASSERT_TRUE(StartEngine());
  EXPECT_TRUE(HasLine(log, "W [Reports] (" + std::to_string(kDueMs) +
                               ") Report generation was interrupted. It is rescheduled."));
  EXPECT_EQ(Status(kDueMs), "0");
  now_ms_ = kDueMs + 1000;
  engine_->Configure(Cfg());
  EXPECT_TRUE(WaitStatus(kDueMs, "5"));
}

TEST_F(EngineTest, FinishedRowsExpireWithTheirFolder) {
  const int64_t now_s = (kDueMs + 800) / 1000;
  Insert(1000, "count", 5, now_s - 1);  // updated a second ago: expires with 0 days
  Insert(2000, "count", 4, now_s);      // updated this second: stays for now
  Insert(3000, "count", 3, 0);          // cancelled rows never expire
  fs::create_directories(out_ / "1000");
  fs::create_directories(out_ / "2000");
  ASSERT_TRUE(StartEngine());
  engine_->Configure(Cfg(1, 1439));
  ASSERT_TRUE(WaitStatus(1000, ""));
  EXPECT_FALSE(fs::exists(out_ / "1000"));
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(Status(2000), "4");
  now_ms_ = now_ms_ + 1000;
  ASSERT_TRUE(WaitStatus(2000, ""));
  EXPECT_FALSE(fs::exists(out_ / "2000"));
  EXPECT_EQ(Status(3000), "3");
}

TEST_F(EngineTest, ConfigureStartsOneThreadOnlyAfterStart) {
  brd_test::LogCapture log;
  engine_->Configure(Cfg());
  EXPECT_FALSE(engine_->IsRunning());
  EXPECT_TRUE(HasLine(log, "E [Reports] Cannot start report engine: reports database is not open."));
  ASSERT_TRUE(StartEngine());
  engine_->Configure(Cfg());
  engine_->Configure(Cfg());
  EXPECT_TRUE(engine_->IsRunning());
  report::EngineCfg off = Cfg();
  off.active = false;
  engine_->Configure(off);
  EXPECT_FALSE(engine_->IsRunning());
  engine_->Configure(Cfg());
  EXPECT_TRUE(engine_->IsRunning());
  engine_->Stop();
  EXPECT_FALSE(engine_->IsRunning());
  // Started again after a stop, the history is reopened.
  ASSERT_TRUE(StartEngine());
  engine_->Configure(Cfg());
  EXPECT_TRUE(engine_->IsRunning());
}

TEST_F(EngineTest, StopPutsARunningReportBack) {
  ASSERT_TRUE(StartEngine());
  Insert(kDueMs, "slow");
  now_ms_ = kDueMs + 1000;
  engine_->Configure(Cfg());
  ASSERT_TRUE(WaitStatus(kDueMs, "2"));
  engine_->Stop();
  EXPECT_EQ(Status(kDueMs), "0");
  EXPECT_FALSE(fs::exists(out_ / std::to_string(kDueMs) / "r.html"));
}

// A cancel or a delete through the engine's history (as the management API makes them)
// interrupts the query the run executes at once, though the next cycle is an hour away; a stop
// does not wait for such a query either and puts the row back.
TEST_F(EngineTest, CancelDeleteAndStopInterruptTheRunningQuery) {
  ASSERT_TRUE(StartEngine());
  struct Case {
    const char* name;
    std::function<void(int64_t)> end;
    std::string status;  // of the row afterwards; "" for no row
  };
  const Case cases[] = {
      {"cancel", [this](int64_t tm) { ASSERT_TRUE(engine_->GetRecords().ChangeStatus(tm)); },
       "3"},
      {"delete", [this](int64_t tm) { ASSERT_TRUE(engine_->GetRecords().DeleteReport(tm)); }, ""},
      {"stop", [this](int64_t) { engine_->Stop(); }, "0"},
  };
  int64_t tm = kDueMs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::LogCapture log;
    if (!engine_->GetRecords().IsOpen()) {
      ASSERT_TRUE(StartEngine());
    }
    Insert(tm, "endless");
    now_ms_ = tm + 1000;
    report::EngineCfg cfg = Cfg();
    cfg.refresh = 3600;
    engine_->Configure(cfg);
    // The engine's first cycle starts the task at once; the row is running.
    ASSERT_TRUE(WaitStatus(tm, "2"));
    const auto asked = steady_clock::now();
    c.end(tm);
    if (std::string_view(c.name) != "stop") {
      const auto end = steady_clock::now() + seconds(10);
      while (steady_clock::now() < end && !HasLine(log, "I [Reports] Report canceled (endless)."))
        std::this_thread::sleep_for(milliseconds(20));
      EXPECT_TRUE(HasLine(log, "I [Reports] Report canceled (endless)."));
    }
    EXPECT_LT(steady_clock::now() - asked, seconds(5));
    EXPECT_EQ(Status(tm), c.status);
    EXPECT_FALSE(fs::exists(out_ / std::to_string(tm) / "r.html"));
    engine_->Stop();
    ++tm;
  }
}

// Queued and overdue reports follow each other as soon as a place is free, not one per cycle:
// with one place and an hour between cycles, ten due rows all run at once after another.
TEST_F(EngineTest, TenOverdueRowsRunWithoutWaitingForCycles) {
  ASSERT_TRUE(StartEngine());
  for (int i = 0; i < 10; ++i) Insert(kDueMs - 600000 + i, "count");
  report::EngineCfg cfg = Cfg(1);
  cfg.refresh = 3600;
  engine_->Configure(cfg);
  const auto end = steady_clock::now() + seconds(60);
  std::string done;
  while (steady_clock::now() < end) {
    done = Sql("SELECT count(*) FROM Records WHERE Status=5;");
    if (done == "10\n") break;
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_EQ(done, "10\n");
}

// A repeating report that missed several periods runs once, for the latest one, says how many
// it skipped, and schedules the period after it.
TEST_F(EngineTest, MissedPeriodsRunOnceForTheLatest) {
  const int64_t t = kDueMs / 1000;  // the present second
  Sql("INSERT INTO Records(Tm,Request,Status,RangeFrom,RangeUntil) VALUES(" +
      std::to_string((t - 600) * 1000) +
      ",'{\"type\":2,\"repeat_unit\":1,\"repeat_num\":1,\"template\":\"count\"}',0," +
      std::to_string(t - 660) + "," + std::to_string(t - 600) + ");");
  brd_test::LogCapture log;
  ASSERT_TRUE(StartEngine());
  engine_->Configure(Cfg());
  ASSERT_TRUE(WaitStatus((t - 600) * 1000, "5"));
  const auto end = steady_clock::now() + seconds(10);
  while (Sql("SELECT count(*) FROM Records;") != "2\n" && steady_clock::now() < end)
    std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(Sql("SELECT RangeFrom - " + std::to_string(t) + ", RangeUntil - " +
                std::to_string(t) + ", Status FROM Records ORDER BY Tm;"),
            "-120|-60|5\n-60|0|0\n");
  EXPECT_TRUE(HasLine(log, "I [Reports] (" + std::to_string((t - 600) * 1000) +
                               ") The report missed 9 runs while the server was down; it runs "
                               "once, for the latest period."));
}

// The expiry finds a report's folder through the row's file, also after out_dir changed.
TEST_F(EngineTest, ExpiryAfterAnOutDirChangeRemovesTheOlderFolder) {
  ASSERT_TRUE(StartEngine());
  Insert(kDueMs, "count");
  now_ms_ = kDueMs + 1000;
  engine_->Configure(Cfg(1, 1439));
  ASSERT_TRUE(WaitStatus(kDueMs, "5"));
  const fs::path old_run = out_ / std::to_string(kDueMs);
  ASSERT_TRUE(fs::exists(old_run / "r.html"));

  const fs::path newer = brd_test::DataDir() / "reports" / "newer";
  fs::create_directories(newer / std::to_string(kDueMs));  // a same-named folder stays
  report::EngineCfg moved = Cfg(1, 1439);
  moved.out_dir = newer.string();
  engine_->Configure(moved);
  EXPECT_EQ(report::LoadOutputFolders(report::OutputFoldersFile(db_)),
            (std::vector<fs::path>{fs::weakly_canonical(out_), fs::weakly_canonical(newer)}));
  now_ms_ = now_ms_ + 2000;
  ASSERT_TRUE(WaitStatus(kDueMs, ""));
  // The expiry removes the row first and the folder after it.
  const auto end = steady_clock::now() + seconds(10);
  while (fs::exists(old_run) && steady_clock::now() < end)
    std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(fs::exists(old_run));
  EXPECT_TRUE(fs::exists(newer / std::to_string(kDueMs)));
}

// A file outside every known output folder, or not in its run's folder, is never the expiry's.
TEST(RunFileOf, OnlyARunFolderOfAKnownOutputFolder) {
  brd_test::ClearTestRoot();
  const fs::path out = fs::weakly_canonical(brd_test::DataDir() / "out");
  const fs::path other = fs::weakly_canonical(brd_test::DataDir() / "other");
  fs::create_directories(out / "42");
  fs::create_directories(other / "42");
  brd_test::WriteText(out / "42" / "r.html", "x");
  brd_test::WriteText(other / "42" / "r.html", "x");
  fs::create_symlink(other / "42" / "r.html", out / "42" / "link.html");
  struct Case {
    const char* name;
    std::string info;
    std::int64_t tm;
    bool found;
  };
  const Case cases[] = {
      {"the run's file", (out / "42" / "r.html").string(), 42, true},
      {"another run's folder", (out / "42" / "r.html").string(), 43, false},
      {"an unknown output folder", (other / "42" / "r.html").string(), 42, false},
      {"climbing out", (out / "42" / ".." / ".." / "other" / "42" / "r.html").string(), 42, false},
      {"a link leading out", (out / "42" / "link.html").string(), 42, false},
      {"a relative path", "42/r.html", 42, false},
      {"an error text", "Failed to write report", 42, false},
      {"empty", "", 42, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report::RunFileOf(c.info, c.tm, {out}).has_value(), c.found);
  }
  brd_test::ClearTestRoot();
}

}  // namespace
