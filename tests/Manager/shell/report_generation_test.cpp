// Reports generated in the console: messages the real Brd7Collector stored from `logger`
// counted against the sqlite3 shell's count of the hour files, slices of any length giving the
// same report, Stop keeping what was read, and the failures with their error boxes. The
// window side (progress dialog, Save-as) is replaced by recording hooks.

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <date/tz.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Manager/shell/manager_impl.h"
#include "core/core_common.h"
#include "report/task.h"
#include "report/template.h"
#include "report/template_json.h"
#include "tests/Manager/shell/dispatch_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/free_port.h"
#include "tests/support/message_file_fixture.h"
#include "tests/support/report_fixture.h"
#include "tests/support/result_checks.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using boost::system::error_code;

// Generates reports through the console's IReports interface and reads the saved pages back to
// check their counts, range and file names. A GenerationDesk stands in for the windows: its hooks
// record what they were asked and run the worker slice by slice. The pages come from
// CountTemplate, whose layout PageCount and PageRange parse, so the three must change together.
// The local fixture gets its messages from a running collector, the folder fixture writes an hour
// file itself, and the last tests cover a remote session and no session at all. In the folder
// tests, messages and installed templates are written before Attach.
const error_code kIoError = boost::system::errc::make_error_code(boost::system::errc::io_error);

// What the window side was asked: the error boxes, the proposed file names, the progress runs.
struct GenerationDesk {
  // The fields follow the order of the error_box hook's arguments, because the hook fills the
  // struct by position.
  struct Box {
    std::string title;
    std::string message;
    std::string keyword;
  };
  // Boxes stay in the order shown and add up over several runs, so a test with two failures finds
  // the second at index 1.
  std::vector<Box> boxes;
  std::vector<std::string> proposed;
  // Where Save-as answers: a file in this folder with the proposed name; nothing: cancelled.
  std::optional<fs::path> save_dir = brd_test::ProgramDataDir() / "saved";
  // Slices the progress dialog runs before the user presses Stop; -1: until the worker ends.
  int slices_before_stop = -1;
  int progress_runs = 0;
  int slices_that_went_on = 0;  // worker calls that asked for another slice
  // The same object goes to each worker call, so after a run it holds the figures of the last
  // slice.
  Progress last_progress;

  // The hooks capture this desk by address. It must outlive their use and stay in place; assigning
  // a fresh GenerationDesk to the same variable resets the records and keeps the address.
  DesktopHooks Make() {
    DesktopHooks hooks;
    hooks.error_box = [this](const std::string& title, const std::string& message,
                             const std::string& keyword) {
      boxes.push_back({title, message, keyword});
    };
    hooks.save_as = [this](const std::string& name) -> std::optional<fs::path> {
      // The name is recorded before the cancel check, so a cancelled Save-as still shows what was
      // proposed.
      proposed.push_back(name);
      if (!save_dir) return std::nullopt;
      fs::create_directories(*save_dir);
      return *save_dir / name;
    };
    hooks.run_progress = [this](const std::string& title, const std::string& help,
                                const std::function<bool(Progress&)>& worker) {
      ++progress_runs;
      EXPECT_EQ(title, "Generating Report...");
      EXPECT_EQ(help, "ui-view-report-progress");
      // The loop ends in two ways: the worker returns false when it has finished, or the slice
      // limit is reached, which plays the user's Stop. With slices_before_stop at 1 the worker is
      // called once and the dialog closes even though it asked for more; with -1 only the worker
      // ends the loop.
      for (int n = 0; slices_before_stop < 0 || n < slices_before_stop; ++n) {
        if (!worker(last_progress)) return;
        // Reached only when the worker returned true, so the final call is not counted. Work done
        // in a single slice leaves this at 0.
        ++slices_that_went_on;
      }
    };
    return hooks;
  }
};

// Counts the messages per severity in its scratch database; the page shows {N}, the counts and
// the range in microseconds, and carries no time of its own generation.
report::Template CountTemplate(std::string name, std::string filename = "counts.html") {
  report::Template t;
  t.name = std::move(name);
  // Runs once, before the messages, and creates the table that the per-message command and the
  // page's query both use.
  t.collector.cmd_pre = "CREATE TABLE s(sev INTEGER NOT NULL);";
  // The first member is the command's filter; left empty, the command runs for each message of the
  // report.
  t.collector.cmds.push_back({"", "INSERT INTO s VALUES({SEVERITY_NUM});"});
  // The text between EXECUTE and END is repeated for each row of the query, with {0} as the
  // severity and {1} as its count. ORDER BY fixes the order of the rows, which the tests comparing
  // whole pages need.
  t.output.body =
      "<!doctype html>\n<html lang=en>\n<head>\n<meta charset=utf-8>\n<title>Counts</title>\n"
      "</head>\n<body>\n<p>N=<b>{N}</b></p>\n<p>R={FROM|%Q} {TO|%Q}</p>\n<table>\n"
      "{{EXECUTE SELECT sev, COUNT(*) FROM s GROUP BY sev ORDER BY sev}}"
      "<tr><td>{0}</td><td>{1}</td></tr>\n{{END}}</table>\n</body>\n</html>\n";
  t.output.filename = std::move(filename);
  return t;
}

// The {N} of a page of CountTemplate; -1 when it has none.
std::int64_t PageCount(const std::string& page) {
  const auto at = page.find("N=<b>");
  if (at == std::string::npos) return -1;
  // The marker is five characters long, so the number starts at at + 5 and runs to the next '<'.
  // For "N=<b>12</b>" this reads "12".
  return std::stoll(page.substr(at + 5, page.find('<', at + 5) - at - 5));
}

// The range a page of CountTemplate shows: local microseconds.
std::pair<std::int64_t, std::int64_t> PageRange(const std::string& page) {
  const auto at = page.find("R=");
  if (at == std::string::npos) return {0, 0};
  const auto space = page.find(' ', at);
  // The first number lies between the two-character marker and the space. The second needs no end,
  // as stoll stops at the first character that is not a digit: "R=100 200</p>" gives 100 and 200.
  return {std::stoll(page.substr(at + 2, space - at - 2)), std::stoll(page.substr(space + 1))};
}

// Installed templates: "*.report" files named by their stems, read once per session.
void WriteInstalledReport(const std::string& stem, const report::Template& t) {
  // Lookup goes by the stem and not by the name inside the template: one test stores a template
  // named "ignored" under the stem x and gets it by asking for "#x".
  brd_test::WriteText(core::GetInstallDir() / "ReportTemplates" / (stem + ".report"),
                      json::serialize(json::value_from(t)));
}

// Range type 4 needs no from or until. The case that sets both bounds itself switches to type 5.
report::Request RequestFor(std::string template_name) {
  report::Request r;
  r.template_name = std::move(template_name);
  r.range.type = 4;
  return r;
}

// The messages of severity `max_severity` or more severe in every hour file of the storage,
// counted by the sqlite3 shell.
std::int64_t ShellCount(const fs::path& storage, int max_severity) {
  std::int64_t total = 0;
  for (const auto& day : fs::directory_iterator(storage)) {
    // Only directories whose names start with U are day folders; whatever else lies in the storage
    // folder is passed over.
    if (!day.is_directory() || day.path().filename().string().front() != 'U') continue;
    for (const auto& file : fs::directory_iterator(day.path())) {
      const std::string name = file.path().filename().string();
      if (name.front() != 'U' || file.path().extension() != ".swd") continue;
      // The collector may still have the file open, so the shell waits up to 10 seconds for a lock
      // instead of failing at once. A lower number is a more severe message, hence the <=
      // comparison.
      const auto r = brd_test::RunSqlite(
          file.path(), ".timeout 10000\nselect count(*) from Syslogs where Sev<=" +
                           std::to_string(max_severity) + ";");
      EXPECT_EQ(r.exit_code, 0) << file.path();
      // The output is one number and a newline, and stoll ignores the newline.
      total += std::stoll(r.out);
    }
  }
  return total;
}

// Local mode beside the real server, with the real collector on a TCP listener.
class ReportGenerationLocalTest : public brd_test::ManagerLocalTest {
 protected:
  void SetUp() override {
    ManagerLocalTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be checked
    // here before impl_ is used.
    if (HasFatalFailure()) return;
    impl_.SetDesktopHooks(desk_.Make());
  }

  void StartCollector() {
    // A port free at this moment is picked for each run, so the listener does not depend on a
    // fixed number being unused.
    port_ = brd_test::FreeTcpPort();
    programs_.StartCollector(
        brd_test::TwoPrograms::CollectorConfig(brd_test::TwoPrograms::TcpEntry(port_)));
    // Without this wait, logger could try to connect before the collector listens.
    programs_.WaitListener("TCP/127.0.0.1/" + std::to_string(port_));
  }

  // Sends one message per entry through `logger` over TCP and waits until each is stored.
  void SendAll(const std::vector<std::string>& severities) {
    for (std::size_t i = 0; i < severities.size(); ++i) {
      // The index makes each text unique even when a severity is sent twice. In the list used
      // below, the two err messages become report-marker-3-err and report-marker-8-err, so waiting
      // for one cannot be satisfied by the other.
      const std::string text = "report-marker-" + std::to_string(i) + "-" + severities[i];
      const auto sent =
          brd_test::RunTool({"logger", "--tcp", "-n", "127.0.0.1", "-P", std::to_string(port_),
                             "-p", "local0." + severities[i], text});
      ASSERT_EQ(sent.exit_code, 0) << text;
      // Waiting here means that all messages are in the hour files when SendAll returns, so a
      // report and a count made afterwards see the same set.
      ASSERT_TRUE(brd_test::TwoPrograms::WaitText(text)) << text;
    }
  }

  console::Result<fs::path> Generate(const report::Request& request) {
    return static_cast<IReports&>(impl_).GenerateReport(request);
  }

  std::string Saved(const console::Result<fs::path>& file) {
    EXPECT_TRUE(file) << (file ? "" : file.error().message());
    // A cancelled Save-as is a success with an empty path. It gives an empty page here, for which
    // PageCount answers -1.
    if (!file || file->empty()) return {};
    return brd_test::ReadText(*file);
  }

  GenerationDesk desk_;
  std::uint16_t port_ = 0;
};

TEST_F(ReportGenerationLocalTest, CountsTheCollectorsMessagesUpToTheHighestSeverity) {
  StartCollector();
  if (HasFatalFailure()) return;
  // Seven of these eleven have severity 4 or lower: emerg, alert, crit, two err and two warning.
  // The notice, the two info and the debug message must stay out of the report.
  SendAll({"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug", "err",
           "warning", "info"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(static_cast<IReportTemplates&>(impl_).AddReportTemplate(CountTemplate("Counts")));

  report::Request request = RequestFor("Counts");
  request.filter.max_severity = 4;
  const std::string page = Saved(Generate(request));
  const std::int64_t expected = ShellCount(brd_test::TwoPrograms::StorageDir(), 4);
  // The programs may store messages of their own beside the seven sent, so this is a lower bound
  // and the exact number comes from the shell's count.
  EXPECT_GE(expected, 7);
  EXPECT_EQ(PageCount(page), expected) << page;
  // Severities 0 to 4, each as often as sent.
  for (const char* row : {"<tr><td>0</td><td>1</td></tr>", "<tr><td>3</td><td>2</td></tr>",
                          "<tr><td>4</td><td>2</td></tr>"})
    EXPECT_NE(page.find(row), std::string::npos) << row << "\n" << page;
  EXPECT_EQ(page.find("<td>5</td>"), std::string::npos) << page;
  EXPECT_EQ(desk_.progress_runs, 1);
  EXPECT_TRUE(desk_.boxes.empty());
  EXPECT_EQ(desk_.proposed, std::vector<std::string>{"counts.html"});
  EXPECT_EQ(desk_.last_progress.messages, static_cast<std::uint64_t>(expected));

  // One message per slice gives the same page.
  impl_.SetReportSliceLimit(std::chrono::milliseconds(0));
  // The desk's records add up over runs, so the counter restarts before the second report.
  desk_.slices_that_went_on = 0;
  EXPECT_EQ(Saved(Generate(request)), page);
  // Each message that passes the filter ends one slice that asks for another, and a last call ends
  // the reading. Messages above severity 4 add no slice to the count.
  EXPECT_EQ(desk_.slices_that_went_on, expected);
}

TEST_F(ReportGenerationLocalTest, FailuresAndNamesAsTheUserSeesThem) {
  // The installed and the stored template share the name x and differ in their file names, so the
  // name proposed at Save-as shows which of the two was used.
  WriteInstalledReport("x", CountTemplate("ignored", "installed.html"));
  report::Template stored = CountTemplate("x", "stored.html");
  ASSERT_TRUE(static_cast<IReportTemplates&>(impl_).AddReportTemplate(stored));

  struct Case {
    std::string name;
    // Gets the request and a copy of the stored template; a case changes either one before the
    // report is generated.
    std::function<void(report::Request&, report::Template&)> change;
    error_code error;           // empty: a saved page
    std::string text;           // the box's message, when it fails
    std::string proposed;       // the proposed file name, when it saves
    bool progress_runs = true;  // the progress dialog ran
  };
  // 2026-03-02T00:00:00 as local seconds.
  const std::chrono::local_seconds day{std::chrono::seconds{1772409600}};
  const std::vector<Case> cases = {
      {"#x is the installed template", [](report::Request& r, report::Template&) {
         r.template_name = "#x";
       }, {}, "", "installed.html"},
      {"x is the stored template", [](report::Request&, report::Template&) {}, {}, "",
       "stored.html"},
      {"from not before until",
       [&](report::Request& r, report::Template&) {
         // This type takes the bounds from the request. Equal bounds make an empty range, which is
         // refused before the progress dialog opens.
         r.range.type = 5;
         r.range.from = day;
         r.range.until = day;
       },
       kIoError, "Invalid time range", "", false},
      {"filter does not compile",
       [](report::Request& r, report::Template&) { r.filter.filter = "(({MESSAGE} CONTAINS \"a\")"; },
       kIoError, "Mismatched parentheses", "", false},
      {"forbidden characters", [](report::Request&, report::Template& t) {
         // Each of the characters : < > ? becomes an underscore, while the UTF-8 bytes of the
         // accented letters are kept.
         t.output.filename = "a:b<c>d?\xC3\xA9t\xC3\xA9.html";
       }, {}, "", "a_b_c_d_\xC3\xA9t\xC3\xA9.html"},
      {"only the last path component",
       [](report::Request&, report::Template& t) { t.output.filename = "../../etc/x.html"; },
       {}, "", "x.html"},
      {"no file of its own",
       [](report::Request&, report::Template& t) { t.output.filename = ".."; }, {}, "",
       "report.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    report::Request request = RequestFor("x");
    // Starting from the unchanged template each time keeps one case's file name from leaking into
    // the next.
    report::Template changed = stored;
    c.change(request, changed);
    ASSERT_TRUE(static_cast<IReportTemplates&>(impl_).EditReportTemplate(changed));
    // A fresh desk drops the boxes, names and counts of the previous case, so the checks below see
    // one run only.
    desk_ = GenerationDesk{};
    impl_.SetDesktopHooks(desk_.Make());
    auto file = Generate(request);
    EXPECT_EQ(desk_.progress_runs, c.progress_runs ? 1 : 0);
    if (c.error) {
      EXPECT_EQ(brd_test::ErrorOf(file), c.error);
      ASSERT_EQ(desk_.boxes.size(), 1u);
      EXPECT_EQ(desk_.boxes[0].title, "Unable to Generate Report");
      EXPECT_EQ(desk_.boxes[0].keyword, "BRD_ERR_GENERATE_REPORT");
      EXPECT_EQ(desk_.boxes[0].message, c.text);
      // A report that failed must not get as far as asking where to save.
      EXPECT_TRUE(desk_.proposed.empty());
      continue;
    }
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_TRUE(desk_.boxes.empty());
    EXPECT_EQ(desk_.proposed, std::vector<std::string>{c.proposed});
    EXPECT_EQ(*file, *desk_.save_dir / c.proposed);
    // No collector runs in this test, so the storage has no messages to count. A 0 still proves
    // that a page was rendered, since PageCount gives -1 for text without the marker.
    EXPECT_EQ(PageCount(brd_test::ReadText(*file)), 0);
  }
  // The last case left its own file name in the stored template; this puts the original back.
  ASSERT_TRUE(static_cast<IReportTemplates&>(impl_).EditReportTemplate(stored));

  // An empty name asks for a stored template of that name.
  desk_ = GenerationDesk{};
  impl_.SetDesktopHooks(desk_.Make());
  // The expected error is taken from a direct load of the same name, so the test requires the two
  // paths to agree without fixing which error it is.
  const auto missing = static_cast<IReportTemplates&>(impl_).LoadReportTemplate("");
  ASSERT_FALSE(missing);
  EXPECT_EQ(brd_test::ErrorOf(Generate(RequestFor(""))), missing.error());
  ASSERT_EQ(desk_.boxes.size(), 1u);
  EXPECT_EQ(desk_.boxes[0].message, missing.error().message());
  EXPECT_EQ(desk_.progress_runs, 0);
}

TEST_F(ReportGenerationLocalTest, CancelledSaveAsWritesNothing) {
  ASSERT_TRUE(static_cast<IReportTemplates&>(impl_).AddReportTemplate(CountTemplate("c")));
  // The installed hook reads save_dir when it is called, so clearing it after SetUp is enough to
  // make Save-as answer with a cancel.
  desk_.save_dir.reset();
  auto file = Generate(RequestFor("c"));
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_TRUE(file->empty());
  EXPECT_EQ(desk_.proposed, std::vector<std::string>{"counts.html"});
  // The desk makes the folder only after the cancel check, so its absence shows that nothing was
  // written there.
  EXPECT_FALSE(fs::exists(brd_test::ProgramDataDir() / "saved"));
  EXPECT_TRUE(desk_.boxes.empty());
}

TEST_F(ReportGenerationLocalTest, DumpDataSavesTheScratchDatabaseBesideThePage) {
  report::Template t = CountTemplate("dump", "report.html");
  t.collector.dump_data = true;
  ASSERT_TRUE(static_cast<IReportTemplates&>(impl_).AddReportTemplate(t));
  auto file = Generate(RequestFor("dump"));
  ASSERT_TRUE(file) << file.error().message();
  // The database takes the page's name with another extension: report.html gives report.sqlite in
  // the same folder.
  const auto tables = brd_test::RunSqlite(*desk_.save_dir / "report.sqlite", ".tables");
  EXPECT_EQ(tables.exit_code, 0);
  // The one table is the s that the template's cmd_pre created.
  EXPECT_EQ(tables.out, "s\n");
}

TEST_F(ReportGenerationLocalTest, WriteFailureShowsTheWriteError) {
  ASSERT_TRUE(static_cast<IReportTemplates&>(impl_).AddReportTemplate(CountTemplate("w")));
  desk_.save_dir = brd_test::ProgramDataDir() / "missing" / "folder";
  GenerationDesk& desk = desk_;
  DesktopHooks hooks = desk.Make();
  // Replaces the desk's own hook, which would create the folder first. Here the answer points into
  // a folder that does not exist, so opening the page for writing fails.
  hooks.save_as = [&desk](const std::string& name) -> std::optional<fs::path> {
    desk.proposed.push_back(name);
    return *desk.save_dir / name;  // the folder is not made
  };
  impl_.SetDesktopHooks(hooks);
  // The caller gets the general I/O error, while the box shows the more precise system message
  // about the missing folder.
  EXPECT_EQ(brd_test::ErrorOf(Generate(RequestFor("w"))), kIoError);
  ASSERT_EQ(desk_.boxes.size(), 1u);
  EXPECT_EQ(desk_.boxes[0].message,
            std::make_error_code(std::errc::no_such_file_or_directory).message());
}

// A storage folder opened read-only, with hour files written directly.
class ReportGenerationFolderTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    storage_.emplace(brd_test::ProgramDataDir() / "folder-storage");
    // The messages written later refer to this originator by its id, so it must be in the index
    // first.
    origin_ = storage_->AddOriginator("10.1.1.1", "router");
    WriteInstalledReport("counts", CountTemplate("counts"));
    impl_.SetDesktopHooks(desk_.Make());
  }
  void TearDown() override {
    // The order matters: the console lets go of the folder first, then the storage helper closes,
    // and only then does the base class end the data root both of them use.
    impl_.Detach();
    storage_.reset();
    DataRootTest::TearDown();
  }

  // The assertion only returns from this helper, so each test checks HasFatalFailure after calling
  // it.
  void Attach() { ASSERT_TRUE(impl_.AttachStorageFolder(storage_->Folder())); }

  // Three messages one microsecond apart in one hour file.
  void WriteThree() {
    const std::int64_t t = brd_test::UtcMicros(2026, 3, 2, 10, 15);
    // An hour file is numbered by whole hours since the epoch, and the division drops the rest:
    // 10:15 on 2 March 2026 gives 492346, the same as 10:00. All three messages therefore belong
    // to one file.
    const std::int32_t hour = static_cast<std::int32_t>(t / 3'600'000'000);
    brd_test::WriteMessageFile(brd_test::HourFilePath(storage_->Folder(), hour),
                               {{t, 3, origin_, "one"},
                                {t + 1, 4, origin_, "two"},
                                {t + 2, 3, origin_, "three"}});
  }

  console::Result<fs::path> Generate(const report::Request& request) {
    return static_cast<IReports&>(impl_).GenerateReport(request);
  }

  std::optional<brd_test::ReportStorage> storage_;
  std::int64_t origin_ = -1;
  ManagerImpl impl_;
  GenerationDesk desk_;
};

TEST_F(ReportGenerationFolderTest, SlicesOfOneMessageGiveTheOneSliceReport) {
  WriteThree();
  Attach();
  if (HasFatalFailure()) return;
  auto whole = Generate(RequestFor("#counts"));
  ASSERT_TRUE(whole) << whole.error().message();
  const std::string page = brd_test::ReadText(*whole);
  EXPECT_EQ(PageCount(page), 3) << page;
  // With the default limit the first slice reads all three messages and reports that it is done.
  EXPECT_EQ(desk_.slices_that_went_on, 0);

  // A limit of zero ends each slice after one message, the finest division the reading allows.
  impl_.SetReportSliceLimit(std::chrono::milliseconds(0));
  auto sliced = Generate(RequestFor("#counts"));
  ASSERT_TRUE(sliced) << sliced.error().message();
  EXPECT_EQ(brd_test::ReadText(*sliced), page);
  // Three slices each read a message and ask for more; a fourth call finds nothing left and ends
  // the run.
  EXPECT_EQ(desk_.slices_that_went_on, 3);
  EXPECT_EQ(desk_.last_progress.messages, 3u);
  // The progress shows the time of the message read last, which is two microseconds after the
  // first.
  EXPECT_EQ(desk_.last_progress.current, brd_test::UtcMicros(2026, 3, 2, 10, 15) + 2);
}

TEST_F(ReportGenerationFolderTest, StopAfterTheFirstSliceKeepsWhatWasRead) {
  WriteThree();
  Attach();
  if (HasFatalFailure()) return;
  impl_.SetReportSliceLimit(std::chrono::milliseconds(0));
  // The desk stops after one slice, with two messages still unread.
  desk_.slices_before_stop = 1;
  auto file = Generate(RequestFor("#counts"));
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(desk_.last_progress.messages, 1u);
  EXPECT_EQ(PageCount(brd_test::ReadText(*file)), 1);
  // Stopping is not a failure: the page is rendered from what was read and saved without an error
  // box.
  EXPECT_TRUE(desk_.boxes.empty());
}

TEST_F(ReportGenerationFolderTest, WholeRangeOfAnEmptyStorageIsTheHourFromNow) {
  Attach();
  if (HasFatalFailure()) return;
  // Taken before the report starts and converted to local seconds, because the page also shows its
  // range in local time.
  const std::int64_t before = report::LocalSeconds(
      static_cast<IManager&>(impl_).GetTimeZone(),
      std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
  auto file = Generate(RequestFor("#counts"));
  ASSERT_TRUE(file) << file.error().message();
  const std::string page = brd_test::ReadText(*file);
  EXPECT_EQ(PageCount(page), 0);
  const auto [from, until] = PageRange(page);
  // An hour is 3,600,000,000 microseconds.
  EXPECT_EQ(until - from, 3'600'000'000) << page;
  EXPECT_GE(from / 1'000'000, before - 1) << page;
  // The minute of slack allows for a slow machine between taking the time and generating the
  // report; the lower check allows one second.
  EXPECT_LE(from / 1'000'000, before + 60) << page;
}

TEST_F(ReportGenerationFolderTest, AFailedCommandSkipsItsMessageAndReadingGoesOn) {
  WriteThree();  // severities 3, 4, 3
  report::Template t = CountTemplate("strict");
  // The CHECK makes the insert fail for the one message of severity 4, while the other two go in.
  t.collector.cmd_pre = "CREATE TABLE s(sev INTEGER NOT NULL CHECK(sev <> 4));";
  WriteInstalledReport("strict", t);
  Attach();
  if (HasFatalFailure()) return;
  impl_.SetReportSliceLimit(std::chrono::milliseconds(0));
  auto file = Generate(RequestFor("#strict"));
  ASSERT_TRUE(file) << file.error().message();
  // {N} leaves out the message whose command failed, so it agrees with the rows in the table.
  EXPECT_EQ(PageCount(brd_test::ReadText(*file)), 2);
  EXPECT_EQ(desk_.last_progress.messages, 2u);
  // A failed command is not shown to the user as long as the report itself can be finished.
  EXPECT_TRUE(desk_.boxes.empty());
}

// Remote mode: the template comes from the server, the messages would have to come from a
// storage this console has not opened.
using ReportGenerationRemoteTest = brd_test::ManagerRemoteTest;

TEST_F(ReportGenerationRemoteTest, TemplateFromTheServerThenNoStorage) {
  Attach("admin");
  if (HasFatalFailure()) return;
  GenerationDesk desk;
  impl_.SetDesktopHooks(desk.Make());
  IReports& reports = impl_;
  // Not on the server: the server's answer.
  const auto unknown = static_cast<IReportTemplates&>(impl_).LoadReportTemplate("remote");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(brd_test::ErrorOf(reports.GenerateReport(RequestFor("remote"))), unknown.error());

  ASSERT_TRUE(static_cast<IReportTemplates&>(impl_).AddReportTemplate(CountTemplate("remote")));
  // The template is now found, so this failure comes from the next step, the storage that is not
  // open here.
  EXPECT_EQ(brd_test::ErrorOf(reports.GenerateReport(RequestFor("remote"))),
            brd_test::kNoSuchFile);
  // Both failed calls showed a box; the second belongs to the missing storage.
  ASSERT_EQ(desk.boxes.size(), 2u);
  EXPECT_EQ(desk.boxes[1].message, brd_test::kNoSuchFile.message());
  EXPECT_EQ(desk.progress_runs, 0);
}

// Uses a manager that was never attached. Generating is refused with kInvalid, and the user still
// gets the usual error box.
TEST(ReportGenerationNoneTest, WithoutConnectionNothingIsRead) {
  ManagerImpl impl;
  GenerationDesk desk;
  impl.SetDesktopHooks(desk.Make());
  EXPECT_EQ(brd_test::ErrorOf(static_cast<IReports&>(impl).GenerateReport(RequestFor("#x"))),
            brd_test::kInvalid);
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0].title, "Unable to Generate Report");
}

}  // namespace
