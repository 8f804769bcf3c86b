// Scheduled reports as the console handles them: locally on the reports.db and the output
// files of a data folder the real Brd7Server made (rows checked with the sqlite3 shell),
// remotely through the real server object's API (rows compared with what curl lists), replies
// the real server never gives from a scripted peer, and report files handed to a stand-in
// desktop opener.

#include <date/tz.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Manager/shell/manager_impl.h"
#include "core/core_common.h"
#include "report/report_request_json.h"
#include "storage/sqlite_stmt.h"
#include "tests/Manager/shell/dispatch_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/http_client.h"
#include "tests/support/result_checks.h"
#include "tests/support/run_tool.h"
#include "tests/support/stand_in_opener.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::error_code;
using std::chrono::seconds;

constexpr std::int64_t kOpenFrom = std::numeric_limits<std::int64_t>::min();
// The two int64 extremes mark a range with no bounds. As decimal text they are
// -9223372036854775808 and 9223372036854775807, which is what the sqlite3 shell prints, so whole
// rows can be compared as strings.
constexpr std::int64_t kOpenUntil = std::numeric_limits<std::int64_t>::max();

// Milliseconds since the Unix epoch, the unit of Tm. Bounded RangeFrom and RangeUntil values are
// in seconds instead, so the two must not be mixed.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Every row of reports.db as "Tm|Status|RangeFrom|RangeUntil", in Tm order.
std::vector<std::string> StoredReportRows() {
  // The timeout lets the shell wait up to ten seconds for a lock, since the server or the console
  // may hold reports.db at that moment.
  const auto r = brd_test::RunSqlite(
      core::GetReportsDbFile(),
      ".timeout 10000\nselect Tm,Status,RangeFrom,RangeUntil from Records order by Tm;");
  // A non-fatal check, because gtest's fatal assertions need a function that returns void.
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> rows;
  std::istringstream lines(r.out);
  // getline drops the line ends, and empty output gives an empty vector, so an empty table simply
  // compares as no rows.
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  return rows;
}

// Builds the line the sqlite3 shell prints in its default list mode, with a bar between columns.
// The order has to match the select in StoredReportRows: Tm 5 with status 3 starts as "5|3|".
std::string RowText(std::int64_t tm, int status, std::int64_t from, std::int64_t until) {
  return std::to_string(tm) + "|" + std::to_string(status) + "|" + std::to_string(from) + "|" +
         std::to_string(until);
}

// Changes reports.db behind the console's back. The fatal assertion leaves this helper alone, so a
// calling test goes on after a failed script but is still marked as failed.
void ReportsSql(const std::string& script) {
  const auto r = brd_test::RunSqlite(core::GetReportsDbFile(), ".timeout 10000\n" + script);
  ASSERT_EQ(r.exit_code, 0) << script << "\n" << r.out;
}

// Makes an SQL string literal by doubling each single quote: it's becomes 'it''s', and an empty
// text becomes ''.
std::string SqlText(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// A history row as the engine leaves it: a request, a status, an info text, an open range.
void InsertReportRow(std::int64_t tm, int status, const std::string& info = "") {
  // The row is written by the shell and not by ScheduleReport, so list, cancel and delete tests
  // start from data that the code under test did not produce and can choose any Tm and status.
  ReportsSql("insert into Records(Tm,Request,Status,RangeFrom,RangeUntil,Info) values(" +
             std::to_string(tm) + ",'{}'," + std::to_string(status) + "," +
             std::to_string(kOpenFrom) + "," + std::to_string(kOpenUntil) + "," + SqlText(info) +
             ");");
}

// A generated report's file in its run folder <out>/<tm>/, as the engine writes it.
fs::path WriteReportFile(const fs::path& out, std::int64_t tm, const std::string& name,
                         const std::string& text) {
  // The run folder is named after the row's Tm in plain decimal, so Tm 1700 gives
  // <out>/1700/<name>. The delete test relies on this link between row and folder.
  const fs::path file = out / std::to_string(tm) / name;
  brd_test::WriteText(file, text);
  // Resolving links and dot parts gives a path that can be compared as text with the argument the
  // opener receives.
  return fs::weakly_canonical(file);
}

fs::path ServerConfigJson() { return core::GetServerConfigDir(false) / "server.config.json"; }

// A run at a whole minute ten days from now, as a local time of `zone`, and its UTC instant.
struct FutureRun {
  // A wall-clock reading without a zone, as a request carries it; tm below is the instant it means
  // in the zone given to RunInTenDays.
  std::chrono::local_seconds at;
  std::int64_t tm;  // milliseconds
};
// Goes from UTC to the zone's local time and back again, so that `at` and `tm` describe the same
// run. A positive extra_minutes gives a later run, which the tests use to move a report.
FutureRun RunInTenDays(const date::time_zone* zone, int extra_minutes = 0) {
  // Cut to the whole minute so the run has no seconds part. Tm then divides by 1000 without a
  // remainder, which the range check in seconds depends on.
  const auto now = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
  const date::sys_seconds sys = now + std::chrono::hours(240) + std::chrono::minutes(extra_minutes);
  const auto local = zone->to_local(sys);
  FutureRun run;
  // The date library and std::chrono have separate local time types, so the value is carried
  // across as a plain duration since the epoch.
  run.at = std::chrono::local_seconds{local.time_since_epoch()};
  // A local time in the hour repeated at a clock change means two instants, and the earlier one is
  // taken. If `sys` lies in the second pass of such an hour, tm is an hour before it, so tm is
  // computed from `at` and not copied from `sys`. The factor 1000 turns seconds into milliseconds.
  run.tm = zone->to_sys(date::local_seconds{run.at.time_since_epoch()}, date::choose::earliest)
               .time_since_epoch()
               .count() *
           1000;
  return run;
}

// A request for one run at a given local time. The remote test replaces the template name, because
// the real server accepts a report only for a template it has.
report::Request OnceAt(std::chrono::local_seconds at) {
  report::Request r;
  r.type = 1;
  r.at = at;
  r.template_name = "#Daily Summary";
  return r;
}

// What the desktop hooks saw: the boxes, the names a Save-as proposed; the Save-as answers with
// `save_to` / the proposed name, or cancels when `save_to` is empty.
struct ReportDesktop {
  struct Box {
    std::string title, message, keyword;
  };
  std::vector<Box> boxes;
  std::vector<std::string> proposed;
  fs::path save_to;

  // The lambdas capture this object by pointer, so it has to stay in place for as long as the
  // console may call the hooks.
  DesktopHooks Hooks() {
    DesktopHooks h;
    h.error_box = [this](const std::string& t, const std::string& m, const std::string& k) {
      boxes.push_back({t, m, k});
    };
    h.save_as = [this](const std::string& name) -> std::optional<fs::path> {
      // Recorded before the cancel test, so a cancelled Save-as is counted as well; the remote
      // open test relies on this when it expects four proposals.
      proposed.push_back(name);
      if (save_to.empty()) return std::nullopt;
      return save_to / name;
    };
    // The console's own opening function is kept here, so the tests cover the launch itself and
    // catch it with StandInOpener further down.
    h.open_document = OpenWithDesktop;
    return h;
  }
};

// Local mode beside the real server.
class ReportsLocalTest : public brd_test::ManagerLocalTest {
 protected:
  void SetUp() override {
    brd_test::ManagerLocalTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone; without this check the
    // hooks would be set on a console that was not brought up.
    if (HasFatalFailure()) return;
    impl_.SetDesktopHooks(desktop_.Hooks());
  }
  IReports& R() { return impl_; }
  // Run times are made in the zone the console itself uses, since a request holds a local time and
  // the expected Tm is right only if both sides read it in the same zone.
  const date::time_zone* Zone() { return static_cast<IManager&>(impl_).GetTimeZone(); }
  // Stops the server: its report engine then leaves the rows alone and it no longer watches
  // server.config.json, so a test may write any configuration.
  void StopServer() { programs_.server.reset(); }

  // Target of the hooks set in SetUp; the tests read the recorded boxes from it.
  ReportDesktop desktop_;
};

// One continuous scenario: each step works on the rows the step before left behind, so the steps
// cannot be reordered or dropped on their own.
TEST_F(ReportsLocalTest, EachOperationChangesTheServersRows) {
  const IReports::Access access = R().GetReportAccess();
  EXPECT_TRUE(access.can_delete && access.can_modify && access.can_schedule);
  ASSERT_NE(Zone(), nullptr);
  const FutureRun run = RunInTenDays(Zone());

  auto tm = R().ScheduleReport(OnceAt(run.at));
  ASSERT_TRUE(tm) << tm.error().message();
  EXPECT_EQ(*tm, run.tm);
  EXPECT_EQ(StoredReportRows(),
            std::vector<std::string>{RowText(run.tm, 0, kOpenFrom, kOpenUntil)});
  // The same time again goes to the next free millisecond.
  auto second = R().ScheduleReport(OnceAt(run.at));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, run.tm + 1);

  std::vector<report::Record> rows;
  // The counter -1 matches no current list, so the rows are read in full, and 0 days sets no age
  // limit.
  auto counter = R().LoadReportRecords(-1, 0, rows);
  ASSERT_TRUE(counter) << counter.error().message();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Tm.time_since_epoch().count(), run.tm);
  EXPECT_EQ(rows[0].Request.template_name, "#Daily Summary");
  EXPECT_EQ(rows[1].Tm.time_since_epoch().count(), run.tm + 1);

  // The same time with the last two hours: changed in place, the range ends at the run.
  report::Request last_hours = OnceAt(run.at);
  // These three fields together ask for the last two hours, so the stored range should be 2 * 3600
  // = 7200 seconds long.
  last_hours.range.type = 3;
  last_hours.range.last_num = 2;
  last_hours.range.last_type = 2;
  auto same = R().ModifyReport(run.tm, last_hours);
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(*same, run.tm);
  // Tm is in milliseconds and a bounded range in seconds. The expected row keeps run.tm as its key
  // and runs from run_s - 7200 to run_s.
  const std::int64_t run_s = run.tm / 1000;
  EXPECT_EQ(StoredReportRows(),
            (std::vector<std::string>{RowText(run.tm, 0, run_s - 7200, run_s),
                                      RowText(run.tm + 1, 0, kOpenFrom, kOpenUntil)}));

  // A later time moves the row.
  const FutureRun later = RunInTenDays(Zone(), 30);
  // The move returns the new Tm. The moved row now sorts behind the row at run.tm + 1, so the
  // expected order changes too.
  auto moved = R().ModifyReport(run.tm, OnceAt(later.at));
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(*moved, later.tm);
  EXPECT_EQ(StoredReportRows(),
            (std::vector<std::string>{RowText(run.tm + 1, 0, kOpenFrom, kOpenUntil),
                                      RowText(later.tm, 0, kOpenFrom, kOpenUntil)}));

  // Cancelling keeps the row and sets its status to 3. later.tm is the highest Tm stored, so the
  // row is the last one.
  ASSERT_TRUE(R().CancelReport(later.tm));
  EXPECT_EQ(StoredReportRows().back(), RowText(later.tm, 3, kOpenFrom, kOpenUntil));

  ASSERT_TRUE(R().DeleteReport(run.tm + 1, true));
  EXPECT_EQ(StoredReportRows(),
            std::vector<std::string>{RowText(later.tm, 3, kOpenFrom, kOpenUntil)});

  // As soon as possible is a new time: the old row goes, the new one is stored at about now.
  const std::int64_t before = NowMs();
  // A default request has no time of its own. The returned Tm is bracketed by the clock read
  // before and after the call instead of being compared with one value.
  auto asap = R().ModifyReport(later.tm, report::Request{});
  ASSERT_TRUE(asap) << asap.error().message();
  EXPECT_GE(*asap, before);
  EXPECT_LE(*asap, NowMs());
  const auto after = StoredReportRows();
  ASSERT_EQ(after.size(), 1u);
  // The Tm prefix alone is compared, because the server is still running here and may already have
  // changed the status of a row that is due.
  EXPECT_TRUE(after[0].starts_with(std::to_string(*asap) + "|")) << after[0];
}

TEST_F(ReportsLocalTest, HistoryListByCounterAndDays) {
  StopServer();
  const std::int64_t now = NowMs();
  const std::int64_t day = 86400000;
  // Four days and one day back and one day ahead: a three-day limit has to fall between the first
  // two, and the future row shows that the limit looks backwards.
  const std::int64_t old_tm = now - 4 * day, recent_tm = now - day, future_tm = now + day;
  InsertReportRow(old_tm, 5, "old");
  InsertReportRow(recent_tm, 4, "failed");
  InsertReportRow(future_tm, 0);

  auto tms = [](const std::vector<report::Record>& rows) {
    std::vector<std::int64_t> out;
    for (const report::Record& r : rows) out.push_back(r.Tm.time_since_epoch().count());
    return out;
  };
  std::vector<report::Record> all;
  auto counter = R().LoadReportRecords(-1, 0, all);
  ASSERT_TRUE(counter) << counter.error().message();
  EXPECT_EQ(tms(all), (std::vector<std::int64_t>{old_tm, recent_tm, future_tm}));
  EXPECT_EQ(all[1].Status, 4);
  EXPECT_EQ(all[1].Info, "failed");

  struct Case {
    const char* name;
    bool same_counter;
    std::int32_t days;
    std::vector<std::int64_t> want;  // the caller's vector afterwards
  };
  // A Tm that none of the inserted rows has. Finding it afterwards proves that the caller's vector
  // was left alone.
  const std::int64_t kept = 42;
  const Case cases[] = {
      {"days 0: every row", false, 0, {old_tm, recent_tm, future_tm}},
      {"days 3: the four-day-old row is left out, the future one kept",
       false,
       3,
       {recent_tm, future_tm}},
      {"same counter: the vector is untouched", true, 0, {kept}},
      {"same counter, days 3: untouched too", true, 3, {kept}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<report::Record> rows(1);
    rows[0].Tm = report::Record::TimePoint{std::chrono::milliseconds{kept}};
    // Passing the counter of the last load says the caller is up to date, so no rows are delivered
    // whatever `days` is; -1 forces a read. Nothing is written between the cases, so the returned
    // counter stays the same.
    auto got = R().LoadReportRecords(c.same_counter ? *counter : -1, c.days, rows);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, *counter);
    EXPECT_EQ(tms(rows), c.want);
  }
}

TEST_F(ReportsLocalTest, CancelChangesOnlyScheduledAndRunningRows) {
  StopServer();
  struct Case {
    const char* name;
    int status;
    int want;
  };
  // A running row is cancelled as the server cancels it: its task stops at its next update.
  const Case cases[] = {{"scheduled", 0, 3},
                        {"running", 2, 3},
                        {"cancelled", 3, 3},
                        {"failed", 4, 4},
                        {"generated", 5, 5}};
  // Starts an hour ahead and grows by one per case, so the row just inserted has the highest Tm
  // and is the one back() returns.
  std::int64_t tm = NowMs() + 3600000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++tm;
    InsertReportRow(tm, c.status);
    // Cancelling a row that has already ended counts as success; that nothing changed shows in the
    // stored status alone.
    ASSERT_TRUE(R().CancelReport(tm));
    EXPECT_EQ(StoredReportRows().back(), RowText(tm, c.want, kOpenFrom, kOpenUntil));
  }
  EXPECT_TRUE(R().CancelReport(1)) << "no such row";
}

// Where the console finds a report's file: the output folder of server.config.json (the default
// folder when "/reports/out_dir" is missing, blank or not text), never outside it, only an
// existing file, and only a kind the desktop will not run.
TEST_F(ReportsLocalTest, OpenFindsTheFileInTheOutputFolder) {
  StopServer();
  brd_test::StandInOpener opener;
  const fs::path custom = brd_test::ProgramDataDir() / "custom-out";
  const fs::path standard = core::GetDefaultReportsDir();
  const std::int64_t tm = NowMs() - 3600000;
  const fs::path in_custom = WriteReportFile(custom, tm, "report.html", "<p>custom</p>");
  const fs::path in_standard = WriteReportFile(standard, tm, "report.html", "<p>default</p>");
  const fs::path desktop_entry = WriteReportFile(custom, tm, "run.desktop", "[Desktop Entry]");
  // This file really exists next to the output folder, so the ".." case is refused for where it
  // lies and not because it is missing.
  brd_test::WriteText(brd_test::ProgramDataDir() / "outside.html", "x");
  // Serialized rather than pasted into a string, so that special characters in the path are
  // escaped properly.
  const std::string custom_cfg =
      json::serialize(json::object{{"reports", {{"out_dir", custom.string()}}}});

  struct Case {
    const char* name;
    std::optional<std::string> config;  // nullopt: no server.config.json
    fs::path path;
    error_code want;  // empty: success
    std::optional<fs::path> opened;
  };
  // Each case gives a configuration, a path, the expected error and the file the opener should
  // see. The desktop entry is the one case with neither an error nor an opened file: the call
  // succeeds and a box names the file.
  const Case cases[] = {
      {"a file of out_dir", custom_cfg, in_custom, {}, in_custom},
      {"a desktop entry is named, not opened", custom_cfg, desktop_entry, {}, std::nullopt},
      {"a name relative to out_dir",
       custom_cfg,
       fs::path(std::to_string(tm)) / "report.html",
       {},
       in_custom},
      {"out_dir missing: the default folder", R"({"reports":{}})", in_standard, {}, in_standard},
      {"out_dir blank: the default folder",
       R"({"reports":{"out_dir":""}})",
       in_standard,
       {},
       in_standard},
      {"out_dir not text: the default folder",
       R"({"reports":{"out_dir":7}})",
       in_standard,
       {},
       in_standard},
      {"server.config.json unreadable", "{\"reports\":", in_standard, brd_test::kNoSuchFile,
       std::nullopt},
      {"no server.config.json", std::nullopt, in_standard, brd_test::kNoSuchFile, std::nullopt},
      {"an empty path", custom_cfg, fs::path(), brd_test::kNoSuchFile, std::nullopt},
      {"\"..\" leads out", custom_cfg, custom / ".." / "outside.html", brd_test::kInvalid,
       std::nullopt},
      {"a file that is gone", custom_cfg, custom / std::to_string(tm) / "gone.html",
       brd_test::kInvalid, std::nullopt},
  };
  // Number of openings expected so far and so the index of the next one. Cases that open nothing
  // do not advance it, so an unexpected launch shifts the later comparisons.
  std::size_t runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Removed before each case, so that a case without a configuration does not find the file of
    // the case before.
    fs::remove(ServerConfigJson(), ec);
    if (c.config) brd_test::WriteText(ServerConfigJson(), *c.config);
    EXPECT_EQ(brd_test::ErrorOf(R().OpenReport(tm, c.path)), c.want);
    if (c.opened) {
      EXPECT_EQ(opener.Run(runs), (std::vector<std::string>{(opener.Bin() / "xdg-open").string(),
                                                            c.opened->string()}));
      ++runs;
    }
  }
  // The desktop entry was named in its box; had it reached the opener, the runs after it would
  // not have matched.
  ASSERT_EQ(desktop_.boxes.size(), 1u);
  EXPECT_EQ(desktop_.boxes[0].title, "Unable to Open Report");
  EXPECT_EQ(desktop_.boxes[0].keyword, "BRD_ERR_OPEN_REPORT");
  EXPECT_NE(desktop_.boxes[0].message.find(desktop_entry.string()), std::string::npos);
  EXPECT_EQ(opener.Runs().size(), runs);
}

TEST_F(ReportsLocalTest, DeleteRemovesFileRunFolderAndRow) {
  StopServer();
  const fs::path out = core::GetDefaultReportsDir();
  // The rows base to base + 4 each stand for one situation and are deleted in that order; base + 9
  // exists as a folder alone, without a row.
  const std::int64_t base = NowMs() - 7200000;
  const fs::path done = WriteReportFile(out, base, "report.html", "x");
  // A data file beside the report with the same stem. It has to go with the report, or the run
  // folder would not be empty and could not be removed.
  brd_test::WriteText(fs::path(done).replace_extension(".sqlite"), "data");
  InsertReportRow(base, 5, done.string());
  const fs::path gone = out / std::to_string(base + 1) / "report.html";
  InsertReportRow(base + 1, 5, gone.string());
  const fs::path kept_file = WriteReportFile(out, base + 2, "report.html", "x");
  InsertReportRow(base + 2, 5, kept_file.string());
  // Another run's file named by a row: not this row's to delete.
  const fs::path foreign = WriteReportFile(out, base + 9, "report.html", "x");
  // The row's Tm is base + 3 but its file lies in the folder of base + 9. The row is deleted, and
  // the file stays because the folder does not belong to it.
  InsertReportRow(base + 3, 5, foreign.string());
  // A file that cannot be deleted (a folder under its name) keeps its row.
  const fs::path stuck = out / std::to_string(base + 4) / "report.html";
  // A folder with something in it cannot be removed like a file, even by root, whereas taking away
  // permissions would not stop a test run as root.
  brd_test::WriteText(stuck / "inner", "x");
  InsertReportRow(base + 4, 5, stuck.string());

  ASSERT_TRUE(R().DeleteReport(base, true));
  EXPECT_FALSE(fs::exists(done.parent_path())) << "the file, its data and its run folder";
  ASSERT_TRUE(R().DeleteReport(base + 1, true)) << "a file already gone";
  ASSERT_TRUE(R().DeleteReport(base + 2, false));
  EXPECT_TRUE(fs::exists(kept_file)) << "the row alone was asked for";
  ASSERT_TRUE(R().DeleteReport(base + 3, true));
  EXPECT_TRUE(fs::exists(foreign));
  // The failed file deletion is reported and the row kept, so the report can still be found and
  // deleted later. It is the one row left at the end.
  EXPECT_TRUE(R().DeleteReport(base + 4, true).has_error());
  EXPECT_TRUE(fs::exists(out)) << "the output folder stays";
  EXPECT_EQ(StoredReportRows(),
            std::vector<std::string>{RowText(base + 4, 5, kOpenFrom, kOpenUntil)});
}

TEST_F(ReportsLocalTest, AMoveWhoseInsertFailsKeepsTheReport) {
  const FutureRun run = RunInTenDays(Zone());
  auto tm = R().ScheduleReport(OnceAt(run.at));
  ASSERT_TRUE(tm) << tm.error().message();
  const auto before = StoredReportRows();
  // The trigger makes the insert half of a move fail while its delete half would succeed. The old
  // row survives only if both halves stand or fall together.
  ReportsSql(
      "create trigger RefuseInsert before insert on Records begin select raise(abort,'full'); "
      "end;");
  const FutureRun later = RunInTenDays(Zone(), 5);
  auto moved = R().ModifyReport(*tm, OnceAt(later.at));
  // Dropped before the first fatal check, so a failing assertion does not leave the trigger in the
  // database.
  ReportsSql("drop trigger RefuseInsert;");
  ASSERT_FALSE(moved);
  // The category shows that SQLite's own error was passed on; the 1 merely serves to obtain that
  // category, and its value is not compared.
  EXPECT_EQ(moved.error().category(), strg::MakeSqliteError(1).category());
  EXPECT_EQ(StoredReportRows(), before);
}

TEST_F(ReportsLocalTest, RightsFollowTheReportsDatabase) {
  // Closing the console's handle to the records takes the rights away, although the server and the
  // file are still there.
  impl_.ReportRecords().Close();
  const IReports::Access closed = R().GetReportAccess();
  EXPECT_FALSE(closed.can_delete || closed.can_modify || closed.can_schedule);
  // Without the database every operation fails cleanly.
  const FutureRun run = RunInTenDays(Zone());
  EXPECT_TRUE(R().ScheduleReport(OnceAt(run.at)).has_error());
  EXPECT_TRUE(R().ModifyReport(run.tm, report::Request{}).has_error());
  EXPECT_TRUE(R().DeleteReport(run.tm, true).has_error());
  std::vector<report::Record> rows;
  EXPECT_TRUE(R().LoadReportRecords(-1, 0, rows).has_error());
}

TEST(ReportFilePath, OnlyUtf8Text) {
  struct Case {
    const char* name;
    std::string info;
    bool ok;
  };
  // FF occurs nowhere in UTF-8, and C3 starts a two-byte sequence that is cut off here. The NUL
  // case gives its length, 7, because a plain literal would end at the NUL and become the valid
  // name "r".
  const Case cases[] = {
      {"a path", "/var/lib/Brindle7/reports/1/r\xC3\xA9sum\xC3\xA9.html", true},
      {"a name", "report.html", true},
      {"empty", "", true},
      {"a stray byte", "r\xFF.html", false},
      {"a cut sequence", "r\xC3", false},
      {"a NUL", std::string("r\0.html", 7), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = ReportFilePath(c.info);
    if (c.ok) {
      ASSERT_TRUE(p);
      // Accepted text comes back byte for byte, without any normalizing of the path.
      EXPECT_EQ(p->string(), c.info);
    } else {
      EXPECT_EQ(brd_test::ErrorOf(p), brd_test::kInvalid);
    }
  }
}

// Remote mode against the real server object.
class ReportsRemoteTest : public brd_test::ManagerRemoteTest {
 protected:
  IReports& R() { return impl_; }
  // Unlike in the local fixture, the hooks are not set in SetUp; a test that needs them sets them
  // itself.
  ReportDesktop desktop_;
};

TEST_F(ReportsRemoteTest, AScheduledRowIsTheRowTheServerLists) {
  Attach("admin");
  const IReports::Access access = R().GetReportAccess();
  EXPECT_TRUE(access.can_delete && access.can_modify && access.can_schedule);
  const FutureRun run = RunInTenDays(date::locate_zone("UTC"), 0);
  // The server takes a report only for a template it has.
  ASSERT_TRUE(Server().StorageIndex().AddNamedItem("ReportTemplates", "Daily Summary",
                                                   R"({"name":"Daily Summary"})"));
  report::Request request = OnceAt(run.at);
  request.template_name = "Daily Summary";
  // A filter value set on purpose, so that the comparison of whole rows below also covers the
  // nested request.
  request.filter.max_severity = 3;
  auto tm = R().ScheduleReport(request);
  ASSERT_TRUE(tm) << tm.error().message();

  std::vector<report::Record> rows;
  auto counter = R().LoadReportRecords(-1, 0, rows);
  ASSERT_TRUE(counter) << counter.error().message();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Tm.time_since_epoch().count(), *tm);

  // A second session that does not pass through the console's code, used as the independent view
  // of the server's list.
  brd_test::CookieJar jar(Port(), (brd_test::ProgramDataDir() / "jar.txt").string());
  ASSERT_EQ(jar.Login("admin", Password("admin")), 200);
  const auto listed = jar.Call("GET", "/api/reports?ch=-1&days=0");
  ASSERT_EQ(listed.status, 200) << listed.body;
  const json::value reply = json::parse(listed.body);
  ASSERT_EQ(reply.at("records").as_array().size(), 1u) << listed.body;
  // The console's record is turned back into JSON and compared whole, so a field lost or changed
  // while reading shows up without naming each field here.
  EXPECT_EQ(json::value_from(rows[0]), reply.at("records").at(0));

  // The current counter keeps the caller's rows.
  std::vector<report::Record> kept(2);
  EXPECT_EQ(*R().LoadReportRecords(*counter, 0, kept), *counter);
  EXPECT_EQ(kept.size(), 2u);

  ASSERT_TRUE(R().CancelReport(*tm));
  // The cancel changed the list, so the counter from before it no longer matches and the rows are
  // delivered again.
  ASSERT_TRUE(R().LoadReportRecords(*counter, 0, rows));
  EXPECT_EQ(rows.at(0).Status, report::kStatusCancelled);
  ASSERT_TRUE(R().DeleteReport(*tm, true));
  ASSERT_TRUE(R().LoadReportRecords(-1, 0, rows));
  EXPECT_TRUE(rows.empty());
}

TEST_F(ReportsRemoteTest, OpenSavesTheServersFileUnderItsOwnName) {
  Attach("admin");
  brd_test::StandInOpener opener;
  impl_.SetDesktopHooks(desktop_.Hooks());
  desktop_.save_to = brd_test::ProgramDataDir() / "saved";
  fs::create_directories(desktop_.save_to);
  const fs::path out = core::GetDefaultReportsDir();
  const std::int64_t tm = NowMs() - 3600000;
  // Holds two-byte characters and quotes, because the report travels as a JSON string and both
  // have to survive escaping and parsing.
  const std::string html = "<html>\xC3\xA9t\xC3\xA9 \"1\"</html>";
  InsertReportRow(tm, 5, WriteReportFile(out, tm, "report.html", html).string());
  InsertReportRow(tm + 1, 5, WriteReportFile(out, tm + 1, "setup.sh", "#!/bin/sh\n").string());

  // The report is picked by its Tm, and the path merely supplies the proposed name:
  // "a/b/report.html" is cut to "report.html". The second call saves over the first copy.
  ASSERT_TRUE(R().OpenReport(tm, "a/b/report.html"));
  ASSERT_TRUE(R().OpenReport(tm, "report.html"));
  EXPECT_EQ(desktop_.proposed, (std::vector<std::string>{"report.html", "report.html"}));
  const fs::path saved = desktop_.save_to / "report.html";
  EXPECT_EQ(brd_test::ReadText(saved), html);
  const std::vector<std::string> opened{(opener.Bin() / "xdg-open").string(), saved.string()};
  EXPECT_EQ(opener.Run(0), opened);
  EXPECT_EQ(opener.Run(1), opened);

  // A script is saved and named, never handed to the desktop.
  ASSERT_TRUE(R().OpenReport(tm + 1, "setup.sh"));
  EXPECT_EQ(brd_test::ReadText(desktop_.save_to / "setup.sh"), "#!/bin/sh\n");
  ASSERT_EQ(desktop_.boxes.size(), 1u);
  EXPECT_EQ(desktop_.boxes[0].keyword, "BRD_ERR_OPEN_REPORT");
  EXPECT_NE(desktop_.boxes[0].message.find((desktop_.save_to / "setup.sh").string()),
            std::string::npos);

  // A cancelled Save-as writes and opens nothing.
  const fs::path save_to = desktop_.save_to;
  // An empty save_to makes the hook answer as a cancelled dialog. The earlier copy is removed as
  // well, so a file found afterwards could come from this call alone.
  desktop_.save_to.clear();
  fs::remove(saved);
  ASSERT_TRUE(R().OpenReport(tm, "report.html"));
  EXPECT_FALSE(fs::exists(saved));

  // No generated report of that time: nothing to save.
  EXPECT_TRUE(R().OpenReport(tm + 5, "report.html").has_error());
  // Two reports, the script and the cancelled one make four; the request for tm + 5 failed before
  // a name was proposed.
  EXPECT_EQ(desktop_.proposed.size(), 4u);

  // The next run of the opener is the next report: neither the script nor the cancelled one
  // reached it.
  desktop_.save_to = save_to;
  ASSERT_TRUE(R().OpenReport(tm, "report.html"));
  EXPECT_EQ(opener.Run(2), opened);
  EXPECT_EQ(opener.Runs().size(), 3u);
}

TEST_F(ReportsRemoteTest, AnObserverMayNotTouchReports) {
  Attach("observer");
  const IReports::Access access = R().GetReportAccess();
  EXPECT_FALSE(access.can_delete || access.can_modify || access.can_schedule);
  // The rights shown to the user are not the sole barrier: the operation itself fails too when it
  // is called anyway.
  EXPECT_TRUE(R().ScheduleReport(report::Request{}).has_error());
  std::vector<report::Record> rows;
  EXPECT_TRUE(R().LoadReportRecords(-1, 0, rows)) << "reading is allowed";
}

TEST_F(ReportsRemoteTest, AStoppedServerGivesNoRightsAndKeepsTheConnection) {
  Attach("admin");
  // With the server gone the rights query cannot be answered. That has to read as no rights, not
  // as a lost session.
  server_.reset();
  const IReports::Access access = R().GetReportAccess();
  EXPECT_FALSE(access.can_delete || access.can_modify || access.can_schedule);
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsRemote());
}

// Replies the real server never gives.
using ReportsStubTest = brd_test::ManagerStubTest;

TEST_F(ReportsStubTest, RepliesThatFail) {
  using brd_test::RecorderReply;
  struct Case {
    const char* name;
    const char* body;
    error_code want;
  };
  const error_code wrong_kind = strg::MakeSqliteError(12);
  const error_code not_found(boost::json::error::not_found);
  const error_code not_number(boost::json::error::not_number);
  const error_code incomplete(boost::json::error::incomplete);
  IReports& reports = impl_;

  const Case lists[] = {
      {"empty body", "", wrong_kind},
      {"an array", "[]", wrong_kind},
      {"a number", "5", wrong_kind},
      {"not JSON", "{\"ch\":", incomplete},
      {"no counter", R"({"records":[]})", not_found},
      {"a counter in text", R"({"ch":"5","records":[]})", not_number},
  };
  for (const Case& c : lists) {
    SCOPED_TRACE(c.name);
    RecorderReply reply;
    reply.body = c.body;
    recorder_.SetReplyScript({reply});
    std::vector<report::Record> rows(1);
    // Marks the caller's row, so the checks after the call can tell whether a failed load touched
    // the vector.
    rows[0].Info = "mine";
    EXPECT_EQ(brd_test::ErrorOf(reports.LoadReportRecords(-1, 0, rows)), c.want);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Info, "mine");
  }

  const Case times[] = {
      {"empty body", "", wrong_kind},
      {"an array", R"([{"tm":1}])", wrong_kind},
      {"not JSON", "{\"tm\":", incomplete},
      {"no tm", "{}", not_found},
      {"a tm in text", R"({"tm":"5"})", not_number},
  };
  for (const Case& c : times) {
    SCOPED_TRACE(c.name);
    RecorderReply reply;
    reply.body = c.body;
    // Two copies of the reply, one for the schedule and one for the modify, which read the
    // returned time in the same way.
    recorder_.SetReplyScript({reply, reply});
    EXPECT_EQ(brd_test::ErrorOf(reports.ScheduleReport(report::Request{})), c.want);
    EXPECT_EQ(brd_test::ErrorOf(reports.ModifyReport(5, report::Request{})), c.want);
  }
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsRemote()) << "a bad reply ends no session";
}

TEST_F(ReportsStubTest, RequestsAndTheRepliesThatAreRead) {
  using brd_test::RecorderReply;
  RecorderReply counter_only;
  counter_only.body = R"({"ch":9})";
  RecorderReply with_rows;
  // The second list element is a number and not a record. It is kept as a default record, so the
  // list still has two rows.
  with_rows.body = R"({"ch":10,"records":[{"timestamp":7,"status":5,"info":"r.html"},3]})";
  RecorderReply tm;
  tm.body = R"({"tm":-7})";
  RecorderReply empty;
  empty.status = 204;
  // Replies are used up in call order: two loads, a schedule, a modify, a cancel and a delete.
  // Adding a call in between shifts what every later one receives.
  recorder_.SetReplyScript({counter_only, with_rows, tm, tm, empty, empty});
  IReports& reports = impl_;

  std::vector<report::Record> rows(1);
  rows[0].Info = "mine";
  EXPECT_EQ(*reports.LoadReportRecords(-1, 3, rows), 9);
  EXPECT_EQ(LastRequest().target, "/api/reports?ch=-1&days=3");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Info, "mine") << "no records: the caller's rows stay";
  EXPECT_EQ(*reports.LoadReportRecords(9, 0, rows), 10);
  EXPECT_EQ(LastRequest().target, "/api/reports?ch=9&days=0");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Tm.time_since_epoch().count(), 7);
  EXPECT_EQ(rows[0].Info, "r.html");
  EXPECT_EQ(json::value_from(rows[1]), json::value_from(report::Record{}));

  const FutureRun run = RunInTenDays(date::locate_zone("UTC"));
  // A negative time is passed on as it is; it is not taken for an error value.
  EXPECT_EQ(*reports.ScheduleReport(OnceAt(run.at)), -7);
  EXPECT_EQ(LastRequest().method, "POST");
  EXPECT_EQ(LastRequest().target, "/api/report");
  // Both sides are compared as parsed JSON, so the order of the keys in the body does not matter.
  EXPECT_EQ(json::parse(LastRequest().body), json::value_from(OnceAt(run.at)));
  EXPECT_EQ(*reports.ModifyReport(-3, OnceAt(run.at)), -7);
  EXPECT_EQ(LastRequest().method, "PUT");
  EXPECT_EQ(LastRequest().target, "/api/report?tm=-3");
  ASSERT_TRUE(reports.CancelReport(12));
  EXPECT_EQ(LastRequest().target, "/api/report?tm=12");
  // A cancel uses the same address as a modify, and the body alone tells the server which of the
  // two is meant.
  EXPECT_EQ(json::parse(LastRequest().body), (json::object{{"cancel", true}}));
  ASSERT_TRUE(reports.DeleteReport(12, true));
  EXPECT_EQ(LastRequest().method, "DELETE");
  EXPECT_EQ(LastRequest().target, "/api/report?tm=12");
}

TEST_F(ReportsStubTest, OptionsDecideTheRights) {
  using brd_test::RecorderReply;
  RecorderReply no_delete;
  no_delete.status = 204;
  // POST without PUT and DELETE leaves just the right to schedule, so each right follows its own
  // method in the Allow header.
  no_delete.headers = {{"Allow", "OPTIONS, GET, POST"}};
  RecorderReply failed;
  failed.status = 500;
  recorder_.SetReplyScript({no_delete, failed});
  IReports& reports = impl_;
  const IReports::Access some = reports.GetReportAccess();
  EXPECT_EQ(LastRequest().method, "OPTIONS");
  EXPECT_EQ(LastRequest().target, "/api/report");
  EXPECT_FALSE(some.can_delete);
  EXPECT_FALSE(some.can_modify);
  EXPECT_TRUE(some.can_schedule);
  const IReports::Access none = reports.GetReportAccess();
  EXPECT_FALSE(none.can_delete || none.can_modify || none.can_schedule);
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsRemote());
}

TEST_F(ReportsStubTest, OpenReadsOnlyAJsonText) {
  using brd_test::RecorderReply;
  RecorderReply object;
  object.body = R"({"file":"x"})";
  RecorderReply broken;
  // A JSON string without its closing quote. The object above is valid JSON of the wrong kind, so
  // the two replies fail at different steps.
  broken.body = R"("<html>)";
  recorder_.SetReplyScript({object, broken});
  ReportDesktop desktop;
  desktop.save_to = brd_test::ProgramDataDir();
  impl_.SetDesktopHooks(desktop.Hooks());
  IReports& reports = impl_;
  EXPECT_EQ(brd_test::ErrorOf(reports.OpenReport(4, "r.html")), brd_test::kInvalid);
  EXPECT_EQ(LastRequest().target, "/api/report-file?tm=4");
  EXPECT_TRUE(reports.OpenReport(4, "r.html").has_error());
  // The reply is decoded in full before the Save-as is shown, so a bad reply does not first ask
  // the user for a file name.
  EXPECT_TRUE(desktop.proposed.empty()) << "nothing to save";
}

}  // namespace
