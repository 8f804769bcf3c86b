// The two log tabs over the real server object's API: the collector's list from "<never
// started>" to its first file, polling that shows a new line within a refresh, an older file
// that stops polling, the 200 newest of many files, the DEBUG switch and the place it keeps,
// the level colours, the clipboard, the saved UTF-16 file read back by iconv and od, a save
// that fails, and a picture of the tab.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/combobox.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/frame/connect_remote_dlg.h"
#include "Manager/app/frame/main_frame.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/status/log_tab_frame.h"
#include "Manager/shell/manager_impl.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/api_server.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tests/support/time_bounds.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brd_test::App;

fs::path LogTabFile(std::int64_t key) {
  return brd_test::DataDir() / "collector" / "logs" / (std::to_string(key) + ".log");
}

void LogTabAppend(std::int64_t key, const std::string& bytes) {
  fs::create_directories(LogTabFile(key).parent_path());
  std::ofstream out(LogTabFile(key), std::ios::binary | std::ios::app);
  out << bytes;
}

std::string LogTabLine(char level, const std::string& text) {
  return std::string(1, level) + ",2026-12-13T04:03:12+01:00,[Main] " + text + "\r\n";
}

// Runs the event loop until `ready` or the time limit; returns whether it became ready.
bool LogTabWait(std::function<bool()> ready, int limit_ms = brd_test::kUserStepLimitMs) {
  bool ok = false;
  wxGUIEventLoop loop;
  brd_test::WhenTrue(std::move(ready), [&](bool r) {
    ok = r;
    loop.ScheduleExit();
  }, limit_ms);
  loop.Run();
  return ok;
}

class LogTabsTest : public brd_test::ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    // The collector's log folder as its installation leaves it: empty until the first start.
    fs::create_directories(brd_test::DataDir() / "collector" / "logs");
    brd_test::WriteSettings(R"({"check_updates":false})");
    // Tests before this one in the same process may have left makers registered; only the
    // tabs the console itself registers may open here.
    for (TabKind kind : {TabKind::kGeneral, TabKind::kCollectorLog, TabKind::kServerLog,
                         TabKind::kStorage, TabKind::kViewer, TabKind::kReports})
      RegisterTabKind(kind, {});
    ASSERT_TRUE(App().InitInstance({}));
    // A plain General tab, so that another tab can come to the front.
    RegisterTabKind(TabKind::kGeneral,
                    [](wxWindow* parent, const view::Tab*) { return new wxPanel(parent); });
    StartApiServer();
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = Port();
    props.username = "admin";
    props.password = Password("admin");
    auto once = std::make_shared<bool>(false);
    brd_test::DialogAnswerer connect([props, once](wxDialog& dialog) {
      auto* dlg = dynamic_cast<CConnectRemoteDlg*>(&dialog);
      if (dlg == nullptr || *once) return static_cast<int>(wxID_CANCEL);
      *once = true;
      dlg->SetProps(props);
      return static_cast<int>(wxID_OK);
    });
    App().ConnectRemote();
    ASSERT_TRUE(App().GetInterface<IManager>().IsRemote());
  }
  void TearDown() override {
    App().Session().Detach();
    App().ExitInstance();
    ApiServerTest::TearDown();
  }

  CLogTabFrame* Open(int command) {
    EXPECT_TRUE(App().Commands().Run(command));
    const TabKind kind =
        command == kCmdCollectorLogTab ? TabKind::kCollectorLog : TabKind::kServerLog;
    return dynamic_cast<CLogTabFrame*>(App().MainFrame()->FindTab(kind));
  }
};

TEST_F(LogTabsTest, CollectorFromNeverStartedToFollowingItsNewestFile) {
  brd_test::DialogAnswerer answers;
  CLogTabFrame* tab = Open(kCmdCollectorLogTab);
  ASSERT_NE(tab, nullptr);
  ASSERT_EQ(tab->List().GetCount(), 1u);
  EXPECT_EQ(tab->List().GetString(0), "<never started>");
  EXPECT_TRUE(tab->IsPolling());
  EXPECT_EQ(tab->View().RowCount(), 0u);
  // The command again brings the same tab to the front.
  EXPECT_EQ(Open(kCmdCollectorLogTab), tab);
  EXPECT_EQ(App().MainFrame()->TabCaptions(),
            (std::vector<std::string>{"Server", "Storage", "Diagnostics (Collector)"}));

  tab->OnPrevRecords();
  tab->OnNextRecords();
  ASSERT_EQ(answers.ShownDialogs().size(), 2u);
  EXPECT_EQ(answers.ShownDialogs()[0].title, "Prev. Records");
  EXPECT_EQ(answers.ShownDialogs()[0].message, "This is the oldest diagnostic records file.");
  EXPECT_EQ(answers.ShownDialogs()[1].title, "Next Records");
  EXPECT_EQ(answers.ShownDialogs()[1].message, "This is the latest diagnostic records file.");

  // The first file is selected by itself at the next tick.
  LogTabAppend(1700000000, LogTabLine('I', ">>> started") + LogTabLine('D', "detail"));
  ASSERT_TRUE(LogTabWait([&] { return tab->View().RowCount() == 1; }));
  EXPECT_EQ(tab->List().GetString(0).ToStdString().rfind("Started: ", 0), 0u);
  EXPECT_EQ(tab->Doc().m_records.size(), 2u);

  // A new line appears within a refresh: one period, and the read a busy machine may make
  // slow (a tab that stopped following waits for ever, one that followed slowly far longer).
  const auto written = std::chrono::steady_clock::now();
  LogTabAppend(1700000000, LogTabLine('W', "a new line"));
  ASSERT_TRUE(LogTabWait([&] { return tab->View().RowCount() == 2; }));
  EXPECT_LT(std::chrono::steady_clock::now() - written,
            std::chrono::milliseconds(CLogTabFrame::kRefreshMs) + brd_test::BusyBound(300ms));

  // A newer start is followed; choosing the older one stops polling, Next returns to it.
  LogTabAppend(1700003600, LogTabLine('I', ">>> started again"));
  ASSERT_TRUE(LogTabWait([&] { return tab->Doc().m_timestamp == 1700003600; }));
  ASSERT_EQ(tab->List().GetCount(), 2u);
  EXPECT_EQ(tab->List().GetSelection(), 1);
  tab->OnPrevRecords();
  EXPECT_EQ(tab->Doc().m_timestamp, 1700000000);
  EXPECT_FALSE(tab->IsPolling());
  EXPECT_FALSE(tab->Doc().m_followLast);
  tab->OnNextRecords();
  EXPECT_EQ(tab->Doc().m_timestamp, 1700003600);
  EXPECT_TRUE(tab->IsPolling());
  EXPECT_EQ(answers.ShownDialogs().size(), 2u) << "no box while a newer file exists";
  EXPECT_EQ(tab->RecordsPaneText(), "Records: 1");
}

TEST_F(LogTabsTest, OnlyTheNewest200CollectorStartsAreListed) {
  for (std::int64_t i = 0; i < 201; ++i) LogTabAppend(1700000000 + i, LogTabLine('I', "run"));
  brd_test::DialogAnswerer answers;
  CLogTabFrame* tab = Open(kCmdCollectorLogTab);
  ASSERT_NE(tab, nullptr);
  ASSERT_EQ(tab->List().GetCount(), 200u);
  EXPECT_EQ(tab->Doc().m_timestamp, 1700000200);
  tab->List().SetSelection(0);
  tab->OnRefresh();
  EXPECT_EQ(tab->Doc().m_timestamp, 1700000001);
  tab->OnPrevRecords();
  ASSERT_EQ(answers.ShownDialogs().size(), 1u);
  EXPECT_EQ(answers.ShownDialogs()[0].message, "This is the oldest diagnostic records file.");
}

TEST_F(LogTabsTest, DebugSwitchColoursCopyAndSave) {
  LogTabAppend(1700000000, LogTabLine('I', ">>> started") + LogTabLine('D', "debug one") +
                               LogTabLine('T', "trace one") + LogTabLine('C', "disk gone") +
                               LogTabLine('E', "error"));
  CLogTabFrame* tab = Open(kCmdCollectorLogTab);
  ASSERT_NE(tab, nullptr);
  CLogView& view = tab->View();
  ASSERT_EQ(view.RowCount(), 3u);  // Trace and Debug hidden

  // Critical is white on red; the start line is bold.
  wxDataViewModel* model = view.GetModel();
  wxDataViewItemAttr attr;
  ASSERT_TRUE(model->GetAttr(view.ItemOfRow(1), 0, attr));
  EXPECT_EQ(attr.GetColour(), wxColour(250, 250, 250));
  EXPECT_EQ(attr.GetBackgroundColour(), wxColour(220, 0, 0));
  wxVariant level;
  model->GetValue(level, view.ItemOfRow(1), 0);
  EXPECT_EQ(level.GetString(), "Critical");
  wxDataViewItemAttr bold;
  ASSERT_TRUE(model->GetAttr(view.ItemOfRow(0), 3, bold));
  EXPECT_TRUE(bold.GetBold());

  // With all records shown, focus the Debug record; hiding it moves the focus to the next
  // shown record, which stays focused when all are shown again.
  tab->OnShowDebug();
  ASSERT_EQ(view.RowCount(), 5u);
  view.SetCurrentItem(view.ItemOfRow(1));
  view.Select(view.ItemOfRow(1));
  ASSERT_EQ(view.FocusRecord(), 1);
  tab->OnShowDebug();
  ASSERT_EQ(view.RowCount(), 3u);
  EXPECT_EQ(view.FocusRecord(), 3);
  tab->OnShowDebug();
  EXPECT_EQ(view.FocusRecord(), 3);

  // A picture with every level shown: Critical white on red, Error red on pink, greyed Debug
  // and Trace, the bold start line.
  {
    fs::path file;
    wxGUIEventLoop loop;
    brd_test::WhenDrawn(*App().MainFrame(), "log_tab_collector", [&](const fs::path& f) {
      file = f;
      loop.ScheduleExit();
    });
    loop.Run();
    ASSERT_FALSE(file.empty()) << "every capture was blank";
    EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(file)));
  }

  // Copy: the selected lines, CR LF each.
  view.UnselectAll();
  view.Select(view.ItemOfRow(3));
  view.Select(view.ItemOfRow(4));
  view.CopySelection();
  wxTextDataObject copied;
  ASSERT_TRUE(wxTheClipboard->Open());
  EXPECT_TRUE(wxTheClipboard->GetData(copied));
  wxTheClipboard->Close();
  EXPECT_EQ(copied.GetText().ToStdString(wxConvUTF8),
            "C,2026-12-13 04:03:12+01:00,[Main] disk gone\r\n"
            "E,2026-12-13 04:03:12+01:00,[Main] error\r\n");

  // Save: every record, UTF-16LE without a byte order mark, whatever the switch shows.
  tab->OnShowDebug();
  const fs::path saved = brd_test::ProgramDataDir() / "saved.log";
  std::string proposed;
  wxTEST_DIALOG(tab->OnSaveToFile(),
                brd_test::ExpectFileDialog(saved.string(), wxID_OK, &proposed));
  EXPECT_EQ(proposed, "collector.log");
  const auto text =
      brd_test::RunTool({"iconv", "-f", "UTF-16LE", "-t", "UTF-8", saved.string()}, 10s);
  ASSERT_EQ(text.exit_code, 0);
  EXPECT_EQ(text.out, tab->Doc().FormatAll());
  EXPECT_NE(text.out.find("T,2026-12-13 04:03:12+01:00,[Main] trace one\r\n"), std::string::npos);
  const auto head = brd_test::RunTool({"od", "-An", "-tx1", "-N6", saved.string()}, 10s);
  EXPECT_EQ(head.out, " 49 00 2c 00 32 00\n");

  // A save below a regular file says why it failed.
  std::string message;
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
    if (auto* err = dynamic_cast<CErrMessageDlg*>(&dialog)) message = err->Message;
    return static_cast<int>(wxID_OK);
  });
  tab->SaveRecordsTo(saved / "x.log");
  ASSERT_EQ(answers.ShownDialogs().size(), 1u);
  EXPECT_EQ(answers.ShownDialogs()[0].title, "Unable to Save Diagnostic Records");
  EXPECT_NE(message.find(std::generic_category().message(ENOTDIR)), std::string::npos) << message;
}

TEST_F(LogTabsTest, TicksWaitWhileTheListIsOpen) {
  LogTabAppend(1700000000, LogTabLine('I', ">>> started"));
  CLogTabFrame* tab = Open(kCmdCollectorLogTab);
  ASSERT_NE(tab, nullptr);
  ASSERT_EQ(tab->View().RowCount(), 1u);
  wxCommandEvent dropped(wxEVT_COMBOBOX_DROPDOWN, CLogTabFrame::kIdList);
  dropped.SetEventObject(&tab->List());
  tab->List().ProcessWindowEvent(dropped);
  LogTabAppend(1700000000, LogTabLine('W', "while the list is open"));
  EXPECT_FALSE(LogTabWait([&] { return tab->View().RowCount() == 2; }, 4500))
      << "a tick refreshed under the open list";
  EXPECT_TRUE(tab->IsPolling());
  wxCommandEvent closed(wxEVT_COMBOBOX_CLOSEUP, CLogTabFrame::kIdList);
  closed.SetEventObject(&tab->List());
  tab->List().ProcessWindowEvent(closed);
  EXPECT_TRUE(LogTabWait([&] { return tab->View().RowCount() == 2; }));
}

// The server's log folder goes away while the tab follows its newest file: the tab says so in
// a line of its own, with no dialog, through timer ticks and while it is brought to the front
// again by a click on its tab; it keeps what it showed and keeps polling. Once the folder is
// back, a new line shows and the line about the failure goes.
TEST_F(LogTabsTest, AMissingLogFolderIsShownInTheTabUntilItIsBack) {
  CLogTabFrame* tab = Open(kCmdServerLogTab);
  ASSERT_NE(tab, nullptr);
  const std::size_t rows = tab->View().RowCount();
  ASSERT_GT(rows, 0u);
  const std::string day = tab->List().GetStringSelection().ToStdString();
  const fs::path logs = brd_test::DataDir() / "server" / "logs";
  const fs::path moved = brd_test::DataDir() / "server" / "logs-moved";
  fs::rename(logs, moved);
  brd_test::DialogAnswerer answers;
  auto* failure = wxDynamicCast(tab->FindWindow("load_error"), wxStaticText);
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(LogTabWait([&] { return failure->IsShown(); })) << "the failure is not shown";
  const std::string shown = failure->GetLabel().ToStdString(wxConvUTF8);
  EXPECT_EQ(shown.rfind("Unable to Load Diagnostic Records: ", 0), 0u) << shown;
  EXPECT_GT(shown.size(), std::string("Unable to Load Diagnostic Records: ").size()) << shown;
  // More ticks, and the tab brought to the front again with the mouse.
  LogTabWait([] { return false; }, 4500);
  wxAuiNotebook& book = *App().MainFrame()->TabClient();
  wxUIActionSimulator mouse;
  for (wxWindow* page : {book.GetPage(0), static_cast<wxWindow*>(tab)}) {
    const wxPoint at = brd_test::TabOnScreen(book, page);
    ASSERT_NE(at, wxPoint(-1, -1));
    mouse.MouseMove(at);
    // The click once the pointer is there.
    LogTabWait([at] { return wxGetMousePosition() == at; }, brd_test::kUserStepLimitMs);
    mouse.MouseClick();
    ASSERT_TRUE(LogTabWait([&] { return book.GetCurrentPage() == page; }));
  }
  LogTabWait([] { return false; }, 2500);
  for (const auto& d : answers.ShownDialogs()) ADD_FAILURE() << "a dialog: " << d.title;
  EXPECT_TRUE(failure->IsShown());
  EXPECT_EQ(failure->GetLabel().ToStdString(wxConvUTF8), shown);
  EXPECT_EQ(tab->View().RowCount(), rows) << "a failed listing keeps what the tab shows";
  EXPECT_TRUE(tab->IsPolling());

  fs::rename(moved, logs);
  {
    std::ofstream out(logs / (day + ".log"), std::ios::binary | std::ios::app);
    out << LogTabLine('W', "the folder is back");
  }
  EXPECT_TRUE(LogTabWait([&] { return tab->View().RowCount() > rows; }));
  EXPECT_FALSE(failure->IsShown());
  EXPECT_TRUE(answers.ShownDialogs().empty());
}

// A log folder that is missing when the tab opens: the failure in the tab, no dialog, and the
// tab polls until the folder appears, then shows its newest file.
TEST_F(LogTabsTest, ALogFolderMissingAtTheStartIsWaitedFor) {
  const fs::path logs = brd_test::DataDir() / "server" / "logs";
  const fs::path moved = brd_test::DataDir() / "server" / "logs-moved";
  fs::rename(logs, moved);
  brd_test::DialogAnswerer answers;
  CLogTabFrame* tab = Open(kCmdServerLogTab);
  ASSERT_NE(tab, nullptr);
  auto* failure = wxDynamicCast(tab->FindWindow("load_error"), wxStaticText);
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(failure->IsShown());
  EXPECT_TRUE(tab->IsPolling()) << "nothing would notice the folder";
  LogTabWait([] { return false; }, 2500);
  fs::rename(moved, logs);
  EXPECT_TRUE(LogTabWait([&] { return tab->View().RowCount() > 0; }));
  EXPECT_EQ(tab->List().GetStringSelection().size(), 10u);  // yyyy-mm-dd
  EXPECT_FALSE(failure->IsShown());
  for (const auto& d : answers.ShownDialogs()) ADD_FAILURE() << "a dialog: " << d.title;
}

TEST_F(LogTabsTest, ServerTabShowsTodaysFileAndLooksFinished) {
  CLogTabFrame* tab = Open(kCmdServerLogTab);
  ASSERT_NE(tab, nullptr);
  ASSERT_GE(tab->List().GetCount(), 1u);
  const std::string entry = tab->List().GetStringSelection().ToStdString();
  EXPECT_EQ(entry.size(), 10u) << entry;  // yyyy-mm-dd
  EXPECT_GT(tab->View().RowCount(), 0u);
  EXPECT_TRUE(tab->IsPolling());
  // Another tab in front stops polling; back in front, it polls again.
  App().MainFrame()->SelectFirstTab();
  EXPECT_FALSE(tab->IsPolling());
  App().MainFrame()->ActivateTab(tab);
  EXPECT_TRUE(tab->IsPolling());

  fs::path file;
  wxGUIEventLoop loop;
  brd_test::WhenDrawn(*App().MainFrame(), "log_tab_server", [&](const fs::path& f) {
    file = f;
    loop.ScheduleExit();
  });
  loop.Run();
  ASSERT_FALSE(file.empty()) << "every capture was blank";
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(file)));
}

// On this machine, the collector's log folder moved away and then replaced by a file: the
// Diagnostics (Collector) tab says so in its failure line, as the server's tab does, with no
// dialog; the folder is never made again. Once it is back, its file is shown again.
class LocalCollectorLogTabTest : public brd_test::ConsoleSessionTest {};

TEST_F(LocalCollectorLogTabTest, AMissingOrReplacedFolderIsShownAndNeverMadeAgain) {
  const fs::path logs = brd_test::DataDir() / "collector" / "logs";
  const fs::path moved = brd_test::DataDir() / "collector" / "logs-moved";
  LogTabAppend(1700000000, LogTabLine('I', ">>> started"));
  fs::permissions(logs, fs::perms::owner_all | fs::perms::group_all);
  RegisterTabKind(TabKind::kCollectorLog, {});  // the real tab; the others stay plain
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(App().Commands().Run(kCmdCollectorLogTab));
  auto* tab = dynamic_cast<CLogTabFrame*>(App().MainFrame()->FindTab(TabKind::kCollectorLog));
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(LogTabWait([&] { return tab->View().RowCount() == 1; }));
  auto* failure = wxDynamicCast(tab->FindWindow("load_error"), wxStaticText);
  ASSERT_NE(failure, nullptr);
  EXPECT_FALSE(failure->IsShown());

  brd_test::DialogAnswerer answers;
  for (const bool file_in_place : {false, true}) {
    SCOPED_TRACE(file_in_place ? "a file in its place" : "moved away");
    fs::rename(logs, moved);
    if (file_in_place) brd_test::WriteText(logs, "not a folder");
    EXPECT_TRUE(LogTabWait([&] { return failure->IsShown(); })) << "no failure shown";
    const std::string shown = failure->GetLabel().ToStdString(wxConvUTF8);
    EXPECT_EQ(shown.rfind("Unable to Load Diagnostic Records: ", 0), 0u) << shown;
    LogTabWait([] { return false; }, 2500);  // more ticks
    EXPECT_FALSE(fs::is_directory(logs)) << "the listing made the folder again";
    EXPECT_EQ(fs::is_regular_file(logs), file_in_place);
    EXPECT_TRUE(failure->IsShown());
    EXPECT_TRUE(tab->IsPolling());
    if (file_in_place) {
      EXPECT_FALSE(brd_test::DrawnScreenshot(*App().MainFrame(), "collector-log-folder-file")
                       .empty());
    }
    fs::remove(logs);
    fs::rename(moved, logs);
    EXPECT_TRUE(LogTabWait([&] { return !failure->IsShown(); }));
    EXPECT_TRUE(LogTabWait([&] { return tab->View().RowCount() == 1; }));
  }
  EXPECT_EQ(fs::status(logs).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_all);
  for (const auto& d : answers.ShownDialogs()) ADD_FAILURE() << "a dialog: " << d.title;
}

}  // namespace
