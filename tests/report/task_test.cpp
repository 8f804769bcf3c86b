// Report runs over a small storage: the row's way through running to generated or failed, the
// report file in the run's own folder, the next row of a repeating report, a row deleted while
// the run reads, a server stop in the middle, and failures that leave no file.
#include "report/task.h"

#include <date/tz.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "report/records.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/report_fixture.h"
#include "tests/support/storage_index.h"
#include "tests/support/message_file_fixture.h"
#include "tests/support/short_wait.h"
#include "tests/report/report_times.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using report::Record;
using std::int64_t;

using brd_test::kT0;
using brd_test::kUs;

// A per-message command slow enough that a run over a few hundred messages outlasts a progress
// period (5 s), whatever the machine's speed is within reason.
constexpr char kSlowCmd[] =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000) "
    "INSERT INTO t SELECT count(*) FROM c";

// Fixture with a storage, a database of report rows and an output folder, all under the test's
// data root. A test writes messages and a template, schedules a row, starts a task on that row and
// then reads back the row, the log and the files. Tasks are handed the storage index and records_,
// so a test keeps its task in a local variable, which is gone before TearDown closes both.
class TaskTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    storage_ = std::make_unique<brd_test::ReportStorage>(brd_test::DataDir() / "storage");
    // Messages have to carry this number for their originator to be found in the index.
    alpha_ = storage_->AddOriginator("10.0.0.1", "alpha");
    fs::create_directories(brd_test::DataDir() / "reports");
    // A fatal failure here leaves SetUp at once; gtest then skips the test body but still runs
    // TearDown.
    ASSERT_TRUE(records_.CreateSchema(brd_test::DataDir() / "reports" / "reports.db"));
    out_ = brd_test::DataDir() / "reports" / "out";
    fs::create_directories(out_);
  }
  // Undoes SetUp in reverse: the row database and the storage are let go before the base fixture's
  // own teardown.
  void TearDown() override {
    records_.Close();
    storage_.reset();
    DataRootTest::TearDown();
  }

  void StoreTemplate(const std::string& name, const boost::json::value& t) {
    // A failing ASSERT returns from this helper only, so the test goes on and shows later failures
    // as well.
    ASSERT_TRUE(storage_->Index().AddNamedItem("ReportTemplates", name, boost::json::serialize(t)));
  }
  // A template counting the messages into t and showing the count.
  void StoreCounting(const std::string& name, const std::string& cmd = "INSERT INTO t VALUES(1)",
                     const std::string& cmd_pre = "CREATE TABLE t(x);") {
    // The extra pair of braces around the command makes "cmds" an array with one object. The file
    // name has a folder and a '|' in it, and a finished run is expected to write r_x.html straight
    // into its run folder.
    StoreTemplate(name, {{"name", name},
                         {"collector", {{"cmd_pre", cmd_pre}, {"cmds", {{{"cmd", cmd}}}}}},
                         {"output", {{"body", "n={N}"}, {"filename", "sub/r|x.html"}}}});
  }
  // Writes count messages one second apart, starting at second first, with severities going round
  // 0 to 7. 2000 messages span 33 min 20 s and so still fit the one-hour ranges used below.
  void WriteMessages(int count, int64_t first = kT0) {
    std::vector<strg::Message> m;
    for (int i = 0; i < count; ++i)
      m.push_back(brd_test::StoredMessage((first + i) * kUs, alpha_, i % 8, "m" + std::to_string(i)));
    storage_->Write(m);
  }

  // Schedules a row for the range from..until, both in seconds, with Tm asked for at the end of
  // the range. The Tm that ScheduleReport returns replaces the requested one, because Find, the
  // run folder and DeleteReport all go by it.
  Record Row(const std::string& tmpl, int64_t from, int64_t until, int type = 0) {
    Record r;
    r.Tm = Record::TimePoint{milliseconds{until * 1000}};
    r.Request.type = type;
    r.Request.template_name = tmpl;
    r.RangeFrom = sys_seconds{seconds{from}};
    r.RangeUntil = sys_seconds{seconds{until}};
    auto tm = records_.ScheduleReport(r);
    // EXPECT rather than ASSERT, since gtest's fatal asserts only compile in functions returning
    // void.
    EXPECT_TRUE(tm);
    if (tm) r.Tm = *tm;
    return r;
  }
  std::vector<Record> Rows() {
    std::vector<Record> out;
    EXPECT_TRUE(records_.LoadIfChanged(-1, 0, out));
    return out;
  }
  // Reads the rows afresh on each call, so the result is the row's state at this moment; nullopt
  // means that no row has this Tm.
  std::optional<Record> Find(const Record& r) {
    for (const Record& x : Rows())
      if (x.Tm == r.Tm) return x;
    return std::nullopt;
  }
  // Polls every 20 ms. Done() is asked once more after the loop, so a run that ends right at the
  // limit still counts as done.
  static bool WaitDone(const report::Task& t, seconds limit = seconds(60)) {
    const auto end = steady_clock::now() + limit;
    while (!t.Done() && steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(20));
    return t.Done();
  }
  // The task is created but not started. The fixed UTC zone keeps the results independent of the
  // machine's own time zone.
  std::unique_ptr<report::Task> NewTask() {
    return std::make_unique<report::Task>(storage_->Index(), records_, date::locate_zone("UTC"));
  }
  // Compares whole lines, level and "[Reports]" prefix included; part of a line is not enough.
  static bool HasLine(const brd_test::LogCapture& log, const std::string& line) {
    for (const std::string& l : log.Lines())
      if (l == line) return true;
    return false;
  }
  // Counts regular files at any depth. Folders do not count, so an empty run folder still gives 0.
  static int FilesBelow(const fs::path& p) {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(p))
      if (e.is_regular_file()) ++n;
    return n;
  }

  // Held by pointer because it can only be built once the base SetUp has run, and has to go before
  // the base TearDown.
  std::unique_ptr<brd_test::ReportStorage> storage_;
  int64_t alpha_ = -1;
  report::Records records_;
  fs::path out_;
};

TEST_F(TaskTest, GeneratesIntoTheRunFolderAndSchedulesTheNext) {
  WriteMessages(10);
  StoreCounting("count");
  const Record row = Row("count", kT0, kT0 + 3600, 2);  // every day
  // Created before Start so that lines logged early in the run are captured too.
  brd_test::LogCapture log;
  auto task = NewTask();
  task->Start(row, out_, {});
  ASSERT_TRUE(WaitDone(*task));
  const std::optional<Record> done = Find(row);
  ASSERT_TRUE(done.has_value());
  // The run folder is named after the tick count of the row's Tm, the same number that
  // DeleteReport takes.
  const fs::path file = out_ / std::to_string(row.Tm.time_since_epoch().count()) / "r_x.html";
  EXPECT_EQ(done->Status, report::kStatusGenerated);
  EXPECT_EQ(done->Info, file.string());
  EXPECT_EQ(done->Messages, 10);
  EXPECT_EQ(brd_test::ReadText(file), "n=10");
  EXPECT_TRUE(HasLine(log, "I [Reports] Report generated (count): " + file.string()));
  // The next day's row.
  const std::vector<Record> rows = Rows();
  // The first range was one hour, but the next one covers a full day: it starts where the old one
  // ended, at kT0 + 3600, and ends 86400 s later, which is also the new row's Tm.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].Status, report::kStatusScheduled);
  EXPECT_EQ(rows[1].RangeFrom, row.RangeUntil);
  EXPECT_EQ(rows[1].RangeUntil, row.RangeUntil + days{1});
  EXPECT_EQ(rows[1].Tm, Record::TimePoint{row.RangeUntil + days{1}});
}

TEST_F(TaskTest, FilterAndSeverityRestrictTheMessages) {
  WriteMessages(16);  // severities 0..7 twice
  StoreCounting("count");
  // Built by hand because Row has no parameter for filters. The returned Tm is not taken over
  // here, so Find(r) relies on the row being stored under the requested one.
  Record r;
  r.Tm = Record::TimePoint{seconds{kT0 + 3600}};
  r.Request.template_name = "count";
  // Severities 2 to 5 pass both limits, four values twice each, which gives 8. Either limit alone
  // would let 12 through, so a count of 8 shows that both were applied.
  r.Request.filter.max_severity = 5;                    // reader: 12 of 16
  r.Request.filter.filter = "{SEVERITY_NUM} >= 2";     // expression: 8 of those
  r.RangeFrom = sys_seconds{seconds{kT0}};
  r.RangeUntil = sys_seconds{seconds{kT0 + 3600}};
  ASSERT_TRUE(records_.ScheduleReport(r));
  auto task = NewTask();
  task->Start(r, out_, {});
  ASSERT_TRUE(WaitDone(*task));
  const std::optional<Record> done = Find(r);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->Status, report::kStatusGenerated) << done->Info;
  EXPECT_EQ(done->Messages, 8);
}

// A damaged hour file in the report's range, however damaged: the other hours are counted, the
// page says which file was left out, and the row is not a plain success.
TEST_F(TaskTest, UnreadableHourIsNamedOnThePageAndInTheRow) {
  StoreTemplate("count", {{"name", "count"},
                          {"collector",
                           {{"cmd_pre", "CREATE TABLE t(x);"},
                            {"cmds", {{{"cmd", "INSERT INTO t VALUES(1)"}}}}}},
                          {"output", {{"body", "<html><body>n={N}</body></html>"},
                                      {"filename", "r.html"}}}});
  constexpr int kPerHour = 1000;
  for (const brd_test::HourFault fault : brd_test::kHourFaults) {
    SCOPED_TRACE(brd_test::HourFaultName(fault));
    // Each fault starts without the hour folders of the round before, damaged file included; files
    // lying directly in the storage folder stay.
    for (const auto& e : fs::directory_iterator(storage_->Folder()))
      if (e.is_directory()) fs::remove_all(e.path());
    std::vector<strg::Message> m;
    // Steps of 3.6 s put exactly 1000 messages into each hour: message 999 lies 3596.4 s after
    // kT0, and message 1000 opens the second hour.
    for (int i = 0; i < 3 * kPerHour; ++i)
      m.push_back(brd_test::StoredMessage(kT0 * kUs + std::int64_t{i} * 3'600'000, alpha_, 6,
                                          "m" + std::to_string(i) + std::string(100, 'x')));
    storage_->Write(m);
    // Hour files go by hours since the epoch. This is the middle hour of three, so readable hours
    // lie before and after the damaged one and the run has to carry on past it.
    const fs::path bad =
        brd_test::HourFilePath(storage_->Folder(), static_cast<std::int32_t>(kT0 / 3600 + 1));
    brd_test::DamageHourFile(bad, fault);

    // Rows of earlier rounds are not deleted, and every round asks for the same Tm. The checks
    // below use the Tm that was handed back.
    const Record row = Row("count", kT0, kT0 + 3 * 3600);
    brd_test::LogCapture log;
    auto task = NewTask();
    task->Start(row, out_, {});
    ASSERT_TRUE(WaitDone(*task));
    const std::optional<Record> done = Find(row);
    ASSERT_TRUE(done.has_value());
    const fs::path file = out_ / std::to_string(row.Tm.time_since_epoch().count()) / "r.html";
    // Any status but a plain success will do here; Info has to name both the damaged file and the
    // report that was still written.
    EXPECT_NE(done->Status, report::kStatusGenerated);
    EXPECT_EQ(done->Messages, 2 * kPerHour);
    EXPECT_NE(done->Info.find(bad.string()), std::string::npos) << done->Info;
    EXPECT_NE(done->Info.find(file.string()), std::string::npos) << done->Info;
    const std::string page = brd_test::ReadText(file);
    EXPECT_NE(page.find(bad.string()), std::string::npos) << page;
    EXPECT_NE(page.find("n=2000"), std::string::npos) << page;
    // One warning for the whole run, not one for each message or read.
    EXPECT_EQ(brd_test::CountContaining(log.Lines(), "W [Reports] Report generated without "
                                                     "unreadable hours (count)"),
              1u)
        << log.Text();
  }
}

// Messages whose originator number has no row in the index (an index restored from an older
// copy) are not counted, and the page and the log say how many and of which numbers.
TEST_F(TaskTest, MessagesOfUnknownOriginatorsAreNamed) {
  StoreTemplate("count", {{"name", "count"},
                          {"collector",
                           {{"cmd_pre", "CREATE TABLE t(x);"},
                            {"cmds", {{{"cmd", "INSERT INTO t VALUES(1)"}}}}}},
                          {"output", {{"body", "<html><body>n={N}</body></html>"},
                                      {"filename", "r.html"}}}});
  std::vector<strg::Message> m;
  // i = 0, 3, ... 27 gives 10 of the 30 messages the unknown number 999; the other 20 belong to
  // alpha and are counted.
  for (int i = 0; i < 30; ++i)
    m.push_back(brd_test::StoredMessage((kT0 + i) * kUs, i % 3 == 0 ? 999 : alpha_, 6,
                                        "m" + std::to_string(i)));
  storage_->Write(m);
  const Record row = Row("count", kT0, kT0 + 3600);
  brd_test::LogCapture log;
  auto task = NewTask();
  task->Start(row, out_, {});
  ASSERT_TRUE(WaitDone(*task));
  const std::optional<Record> done = Find(row);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->Messages, 20);
  // The page and the log line must carry the same sentence, so the text is built once.
  const std::string text = "10 messages of originator numbers the storage index does not know "
                           "are not in this report: 999 (10 messages).";
  const fs::path file = out_ / std::to_string(row.Tm.time_since_epoch().count()) / "r.html";
  EXPECT_NE(brd_test::ReadText(file).find(text), std::string::npos) << brd_test::ReadText(file);
  EXPECT_TRUE(HasLine(log, "W [Reports] " + text + " (count)")) << log.Text();
}

TEST_F(TaskTest, FailuresLeaveNoFileAndNoNextRun) {
  // In the template "thousand" each message inserts the row count plus one: the first inserts 1,
  // the 999th inserts 999, and the 1000th inserts 1000, which breaks x < 1000. With 1200 messages
  // the failure comes in the middle of the run.
  WriteMessages(1200);
  // The check fails when the 1000th message inserts its row.
  StoreCounting("thousand", "INSERT INTO t VALUES((SELECT count(*) FROM t) + 1)",
                "CREATE TABLE t(x CHECK (x < 1000));");
  StoreCounting("count");
  struct Case {
    const char* name;
    std::string tmpl;
    int64_t from, until;
    std::string info_prefix;
    std::string filter = {};
  };
  const Case cases[] = {
      {"command fails at message 1000", "thousand", kT0, kT0 + 3600,
       "Failed to execute SQL command"},
      {"empty range", "count", kT0, kT0, "Failed to initialize template (count): Invalid time range"},
      {"unknown template", "none", kT0, kT0 + 3600, "Failed"},
      {"request filter that does not compile", "count", kT0, kT0 + 3600,
       "The report request's filter is not valid: ", "{SEVERITY_NUM} <= 3 and ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Type 2 repeats every day, so a successful run would add a next row; that gives the check for
    // no next run its meaning.
    Record row = Row(c.tmpl, c.from, c.until, 2);
    // Set after Row has stored the record, so the database row has no filter. The run must take
    // its request from the record given to Start for the last case to fail as expected.
    row.Request.filter.filter = c.filter;
    auto task = NewTask();
    task->Start(row, out_, {});
    ASSERT_TRUE(WaitDone(*task));
    const std::optional<Record> done = Find(row);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->Status, report::kStatusFailed);
    EXPECT_TRUE(done->Info.starts_with(c.info_prefix)) << done->Info;
    // With the failed row removed, any row still there would be a next run. It also leaves the
    // database empty for the next case.
    ASSERT_TRUE(records_.DeleteReport(row.Tm.time_since_epoch().count()));
    EXPECT_TRUE(Rows().empty()) << "no next run";
  }
  EXPECT_EQ(FilesBelow(out_), 0);
}

// A deleted row and a cancelled one both stop the run at its next progress update: no file,
// no next run; the cancelled row stays, shown cancelled. With the progress period shortened;
// the production value is checked with the other waits in tests/core.
TEST_F(TaskTest, DeletedOrCancelledRowStopsAtTheNextProgress) {
  constexpr auto kPeriod = milliseconds(500);
  // Stays in force for both cases, and is declared outside the loop so that it outlives their
  // tasks.
  const brd_test::ShortWait period(core::WaitId::ReportProgress, kPeriod);
  WriteMessages(2000);
  StoreCounting("slow", kSlowCmd);
  struct Case {
    const char* name;
    bool cancel;
  };
  for (const Case& c : {Case{"deleted", false}, Case{"cancelled", true}}) {
    SCOPED_TRACE(c.name);
    const Record row = Row("slow", kT0, kT0 + 3600, 2);
    const int64_t tm = row.Tm.time_since_epoch().count();
    brd_test::LogCapture log;
    auto task = NewTask();
    task->Start(row, out_, {});
    // Running, then the first progress object.
    const auto end = steady_clock::now() + seconds(60);
    std::optional<Record> seen;
    // Info changes to a JSON object starting with "speed" at the first progress update. Waiting
    // for it makes sure that the row is deleted or cancelled while messages are being read, not
    // before the run has begun.
    while (steady_clock::now() < end) {
      seen = Find(row);
      if (seen && seen->Info.starts_with("{\"speed\":")) break;
      std::this_thread::sleep_for(milliseconds(100));
    }
    ASSERT_TRUE(seen && seen->Info.starts_with("{\"speed\":")) << (seen ? seen->Info : "gone");
    EXPECT_EQ(seen->Status, report::kStatusRunning);
    EXPECT_GT(seen->Messages, 0);
    const auto asked = steady_clock::now();
    // Both ways change only the row in the database; the task itself is not told and has to notice
    // at its next update.
    ASSERT_TRUE(c.cancel ? records_.ChangeStatus(tm) : records_.DeleteReport(tm));
    ASSERT_TRUE(WaitDone(*task));
    // One period of 500 ms until the next update plus 1 s to wind down, so 1.5 s at most.
    EXPECT_LT(steady_clock::now() - asked, kPeriod + seconds(1));
    EXPECT_TRUE(HasLine(log, "I [Reports] Report canceled (slow)."));
    if (c.cancel) {
      ASSERT_EQ(Rows().size(), 1u);
      EXPECT_EQ(Find(row)->Status, report::kStatusCancelled);
      // Removes the cancelled row, so that the check for no rows below holds for both cases and
      // would reveal a next run.
      ASSERT_TRUE(records_.DeleteReport(tm));
    }
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(FilesBelow(out_), 0);
  }
}

TEST_F(TaskTest, ServerStopPutsTheRowBack) {
  WriteMessages(2000);
  StoreCounting("slow", kSlowCmd);
  const Record row = Row("slow", kT0, kT0 + 3600, 2);
  auto task = NewTask();
  task->Start(row, out_, {});
  const auto end = steady_clock::now() + seconds(30);
  // The stop has to hit a run that has already marked its row as running; otherwise the row would
  // still be scheduled and the checks below would prove nothing.
  while (steady_clock::now() < end && Find(row)->Status != report::kStatusRunning)
    std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(Find(row)->Status, report::kStatusRunning);
  const auto before = steady_clock::now();
  task.reset();  // stops the thread and waits for it
  // Far less than the slow command would need for the remaining messages, so the stop must break
  // into the run.
  EXPECT_LT(steady_clock::now() - before, seconds(5));
  const std::optional<Record> back = Find(row);
  ASSERT_TRUE(back.has_value());
  // The row looks as if it had never been started: scheduled, with no update time and no progress
  // text.
  EXPECT_EQ(back->Status, report::kStatusScheduled);
  EXPECT_EQ(back->Updated, sys_seconds{});
  EXPECT_TRUE(back->Info.empty());
  // The row repeats daily, but an interrupted run must not add the next day's row.
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(FilesBelow(out_), 0);
}

}  // namespace
