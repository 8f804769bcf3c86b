// "Generate Report Now..." (command 5850) as the user runs it: the request dialog, the progress
// dialog reading a storage folder slice by slice, the Save-as dialog, and the saved page handed
// to a stand-in desktop opener.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/filedlg.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/dialogs/progress_dlg.h"
#include "Manager/app/frame/window_hooks.h"
#include "Manager/app/reports/report_dlg.h"
#include "Manager/shell/report_request_rules.h"
#include "core/core_common.h"
#include "report/template.h"
#include "report/template_json.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/support/files.h"
#include "tests/support/report_fixture.h"
#include "tests/support/run_tool.h"
#include "tests/support/stand_in_opener.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
using brd_test::App;
using brd_test::Manager;

// Counts the messages per severity; a small valid page.
report::Template SeverityCountTemplate() {
  // Each message puts its severity number into a one-column table, and the page prints the total
  // and one table row per severity, so both figures can be checked as plain text in the saved
  // file.
  report::Template t;
  t.name = "counts";
  t.collector.cmd_pre = "CREATE TABLE s(sev INTEGER NOT NULL);";
  t.collector.cmds.push_back({"", "INSERT INTO s VALUES({SEVERITY_NUM});"});
  t.output.body =
      "<!doctype html>\n<html lang=en>\n<head>\n<meta charset=utf-8>\n<title>Counts</title>\n"
      "</head>\n<body>\n<p>N=<b>{N}</b></p>\n<table>\n"
      "{{EXECUTE SELECT sev, COUNT(*) FROM s GROUP BY sev ORDER BY sev}}"
      "<tr><td>{0}</td><td>{1}</td></tr>\n{{END}}</table>\n</body>\n</html>\n";
  // The colon is there on purpose: it lets the test see how the proposed file name is made valid.
  t.output.filename = "counts:{GENERATED|%Y}.html";
  return t;
}

using GenerateReportCommandTest = brd_test::ConsoleSessionTest;

TEST_F(GenerateReportCommandTest, RequestProgressSaveAsAndOpen) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  // Stored among the installed templates; the request below picks it by the name "#counts".
  brd_test::WriteText(core::GetInstallDir() / "ReportTemplates" / "counts.report",
                      boost::json::serialize(boost::json::value_from(SeverityCountTemplate())));
  const fs::path folder = brd_test::ProgramDataDir() / "report storage";
  // An optional, so that the test can close the storage itself at the end, at a chosen moment.
  std::optional<brd_test::ReportStorage> storage(std::in_place, folder);
  const std::int64_t origin = storage->AddOriginator("10.1.1.1", "router");
  // Message times count microseconds, hence the factor on the Unix seconds.
  const std::int64_t t0 = std::int64_t{1772445600} * 1'000'000;  // 2026-03-02T10:00:00Z
  std::vector<strg::Message> messages;
  // Severities 0, 1, 2, 3, 0, 1, one second apart: severity 0 occurs twice, which gives the row
  // with 0 and 2 checked in the page.
  for (int i = 0; i < 6; ++i)
    messages.push_back(brd_test::StoredMessage(t0 + i * 1'000'000, origin, i % 4, "text"));
  storage->Write(messages);
  {
    // Lives only while the folder is opened, so it is gone before the answerer with the real
    // handler is installed.
    brd_test::DialogAnswerer boxes;
    App().OpenStorageFolder(folder);
  }
  ASSERT_TRUE(Manager().IsStorageFolder());

  // The real progress dialog, held after its first slice until its picture is taken.
  App().Session().SetReportSliceLimit(std::chrono::milliseconds(0));
  DesktopHooks hooks = MakeDesktopHooks();
  const auto real = hooks.run_progress;
  bool drawn = false;
  // Wraps the real hook instead of replacing it, so the genuine dialog still runs. It refers to
  // locals of this test, which must outlive the command.
  hooks.run_progress = [&](const std::string& title, const std::string& help,
                           const std::function<bool(Progress&)>& worker) {
    int calls = 0;
    real(title, help, [&](Progress& progress) {
      // The first call always does real work. Later calls return true, meaning there is more to
      // do, without touching the report until the picture is taken; otherwise six messages could
      // be finished before the dialog is painted.
      if (calls++ > 0 && !drawn) return true;
      return worker(progress);
    });
  };
  App().Session().SetDesktopHooks(hooks);

  brd_test::StandInOpener opener({"xdg-open"});
  const fs::path target = brd_test::ProgramDataDir() / "out" / "saved counts.html";
  fs::create_directories(target.parent_path());
  std::string proposed;
  fs::path shot;
  std::string progress_title;
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) -> int {
    if (auto* request = dynamic_cast<CReportDlg*>(&dialog)) {
      EXPECT_EQ(request->Mode(), console::kReportGenerate);
      // The request is filled in directly and accepted, so the dialog's own checks play no part in
      // this test.
      request->request.template_name = "#counts";
      request->request.range.type = 4;
      return wxID_OK;
    }
    if (auto* progress = dynamic_cast<CProgressDlg*>(&dialog)) {
      progress_title = progress->m_title;
      // Once the picture is saved the callback sets drawn, which releases the worker held back
      // above.
      brd_test::WhenDrawn(*progress, "generate-report-progress", [&](const fs::path& file) {
        shot = file;
        drawn = true;
      });
      return wxID_NONE;
    }
    if (auto* file = dynamic_cast<wxFileDialog*>(&dialog))
      return brd_test::AnswerFileDialog(*file, target.string(), wxID_OK, &proposed);
    return wxID_CANCEL;
  });
  // Returns after the whole chain, from request to opener, so the results can be checked directly
  // below.
  ASSERT_TRUE(App().Commands().Run(kCmdGenerateReportNow));

  // The request, the progress and the Save-as dialog; an additional error box would raise the
  // count.
  ASSERT_EQ(answers.ShownDialogs().size(), 3u);
  EXPECT_EQ(progress_title, "Generating Report...");
  EXPECT_TRUE(drawn);
  EXPECT_FALSE(shot.empty());
  // "counts:<year>.html" with the colon that file names may not hold replaced.
  EXPECT_EQ(proposed.rfind("counts_", 0), 0u) << proposed;
  // Only the length is compared, since the year is the one in which the test runs; 2026 merely
  // stands for four digits.
  EXPECT_EQ(proposed.size(), std::string("counts_2026.html").size()) << proposed;
  const std::string page = brd_test::ReadText(target);
  EXPECT_NE(page.find("N=<b>6</b>"), std::string::npos) << page;
  EXPECT_NE(page.find("<tr><td>0</td><td>2</td></tr>"), std::string::npos) << page;

  const std::vector<std::string> run = opener.Run(0);
  // The program and one argument: a path with a space in it must arrive as a single argument.
  ASSERT_EQ(run.size(), 2u);
  EXPECT_EQ(run[1], target.string());
  const auto lint = brd_test::RunTool({"xmllint", "--html", "--noout", target.string()});
  EXPECT_EQ(lint.exit_code, 0) << lint.out;

  // The session lets go of the folder first; only then is the storage object that wrote it
  // destroyed.
  App().Session().Detach();
  storage.reset();
}

TEST_F(GenerateReportCommandTest, CancelledRequestGeneratesNothing) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  brd_test::StandInOpener opener({"xdg-open"});
  // Any dialog after the request would get OK and be recorded, so the count of one below proves
  // that nothing followed the cancel.
  brd_test::DialogAnswerer answers([](wxDialog& dialog) -> int {
    return dynamic_cast<CReportDlg*>(&dialog) != nullptr ? wxID_CANCEL : wxID_OK;
  });
  ASSERT_TRUE(App().Commands().Run(kCmdGenerateReportNow));
  ASSERT_EQ(answers.ShownDialogs().size(), 1u);
  EXPECT_TRUE(opener.Runs().empty());
}

}  // namespace
