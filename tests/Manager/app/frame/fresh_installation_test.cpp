// A fresh installation as a new user meets it: the repository's Installation folder, a new data
// folder, the real server and collector, and messages sent by logger. The console opens a
// viewer tab through the ribbon (the pointer on View/Search and on the first entry of its
// menu, the request dialog as it comes up) and the grid shows the messages in the columns and
// colours of the installed default layout, which the request dialog picked by itself; a row
// chosen with the pointer and the arrow keys shows its details. Locally and through a remote
// connection. Locally, stored tabs without a layout open with the default one, and the first
// tab, the server's status, shows the collector collecting and the messages counted.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/dataview.h>
#include <wx/evtloop.h>
#include <wx/ribbon/bar.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/html_view_ex.h"
#include "Manager/app/base/tab_kinds.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/progress_dlg.h"
#include "Manager/app/frame/command_button_bar.h"
#include "Manager/app/frame/main_frame.h"
#include "Manager/app/status/tab_general_view.h"
#include "Manager/app/viewer/tab_viewer_frame.h"
#include "Manager/app/viewer/tab_viewer_view.h"
#include "Manager/app/viewer/view_request_dlg.h"
#include "Manager/shell/main_frame_model.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/files.h"
#include "tests/support/report_fixture.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::App;

// 0x00BBGGRR, as the installed default layout colours its rows.
constexpr std::uint32_t kErrorBack = 0xD0D0FF;    // RGB(255, 208, 208)
constexpr std::uint32_t kWarningBack = 0xB0EEFF;  // RGB(255, 238, 176)
constexpr std::uint32_t kNoticeBack = 0xFFEEE2;   // RGB(226, 238, 255)
constexpr std::uint32_t kPlainBack = 0xFFFFFF;

const std::vector<std::string> kDefaultColumns = {"Received", "Originator", "Facility",
                                                  "Severity", "Program",    "Message"};

// One message logger sends, and the row the default layout shows for it.
struct LoggedMessage {
  const char* priority;
  const char* tag;
  const char* text;
  const char* facility;
  const char* severity;
  std::uint32_t back;
};

const LoggedMessage kLoggedMessages[] = {
    {"auth.err", "sshd", "Failed password for invalid user admin from 127.0.0.1 port 50022 ssh2",
     "security/authorization", "Error", kErrorBack},
    {"user.warning", "backup", "disk /var is 91% full", "user-level", "Warning", kWarningBack},
    {"daemon.notice", "cron", "nightly job started", "system daemons", "Notice", kNoticeBack},
    {"local0.info", "shop", "order 1234 paid", "local0", "Informational", kPlainBack},
};

// One grid row as the grid's model gives it to the screen: the cell texts and the background.
struct ViewerGridRow {
  std::vector<std::string> cells;
  std::uint32_t back = kPlainBack;
};

std::vector<std::string> ViewerColumnTitles(CTabViewerView& view) {
  std::vector<std::string> titles;
  for (unsigned i = 0; i < view.Grid().GetColumnCount(); ++i)
    titles.push_back(FromWx(view.Grid().GetColumn(i)->GetTitle()));
  return titles;
}

std::vector<ViewerGridRow> ViewerGridRows(CTabViewerView& view) {
  auto* model = static_cast<wxDataViewVirtualListModel*>(view.Grid().GetModel());
  std::vector<ViewerGridRow> rows;
  for (unsigned row = 0; row < model->GetCount(); ++row) {
    ViewerGridRow shown;
    for (unsigned col = 0; col < view.Grid().GetColumnCount(); ++col) {
      wxVariant value;
      model->GetValueByRow(value, row, col);
      shown.cells.push_back(FromWx(value.GetString()));
    }
    wxDataViewItemAttr attr;
    if (model->GetAttrByRow(row, 0, attr) && attr.HasBackgroundColour()) {
      const wxColour c = attr.GetBackgroundColour();
      shown.back = static_cast<std::uint32_t>(c.Red()) |
                   static_cast<std::uint32_t>(c.Green()) << 8 |
                   static_cast<std::uint32_t>(c.Blue()) << 16;
    }
    rows.push_back(std::move(shown));
  }
  return rows;
}

std::string DescribeRows(const std::vector<ViewerGridRow>& rows) {
  std::string text;
  for (const ViewerGridRow& row : rows) {
    for (const std::string& cell : row.cells) text += cell + " | ";
    text += "\n";
  }
  return text;
}

class FreshInstallationTest : public brd_test::ConsoleSessionTest {
 protected:
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    brd_test::InstallShippedItems();
  }
  void TearDown() override {
    programs_.collector.reset();
    programs_.server.reset();
    ConsoleSessionTest::TearDown();
  }

  // The collector on a free UDP port of 127.0.0.1; the port, 0 on failure.
  std::uint16_t StartCollector() {
    const std::uint16_t port = brd_test::FreeLoopbackPort();
    EXPECT_NE(port, 0);
    programs_.StartCollector(
        brd_test::TwoPrograms::CollectorConfig(brd_test::TwoPrograms::UdpEntry(port)));
    if (HasFailure()) return 0;
    programs_.WaitListener("UDP/127.0.0.1/" + std::to_string(port));
    return HasFailure() ? 0 : port;
  }

  // Every message of kLoggedMessages through logger, with `marker` at its end, waited for in storage.
  void SendMessages(std::uint16_t port, const std::string& marker) {
    for (const LoggedMessage& s : kLoggedMessages) {
      std::vector<std::string> args = {"logger", "--udp", "-n", "127.0.0.1", "-P",
                                       std::to_string(port), "-p", s.priority, "-t", s.tag};
      if (std::string(s.tag) == "shop")
        args.insert(args.end(), {"--sd-id", "order@32473", "--sd-param", "amount=\"12.50\""});
      args.push_back(std::string(s.text) + " " + marker);
      const brd_test::ToolResult sent = brd_test::RunTool(args);
      ASSERT_EQ(sent.exit_code, 0) << sent.out;
      ASSERT_TRUE(brd_test::TwoPrograms::WaitText(std::string(s.text) + " " + marker))
          << s.text << "\n"
          << programs_.collector->Output();
    }
  }

  // View/Search on the Messages page clicked with the pointer, "View/Search Messages..."
  // chosen in its menu with the pointer, and the request dialog confirmed with its Request
  // button once the whole storage is asked for: the tab that opens, once loaded. The layout
  // the dialog offered by itself goes to `offered`.
  CTabViewerFrame* OpenTabThroughTheRibbon(std::string* offered) {
    CMainFrame& frame = *App().MainFrame();
    frame.Show();
    frame.Raise();
    frame.Ribbon()->SetActivePage(static_cast<std::size_t>(console::ToolbarId::kMessages));
    wxTheApp->ProcessPendingEvents();
    CCommandButtonBar* bar = frame.BarOf(kCmdViewSearchPopup);
    if (bar == nullptr) {
      ADD_FAILURE() << "no View/Search button";
      return nullptr;
    }
    wxAuiNotebook& book = *frame.TabClient();
    const std::size_t pages = book.GetPageCount();

    brd_test::DialogAnswerer answers([offered](wxDialog& dialog) {
      if (dynamic_cast<CProgressDlg*>(&dialog) != nullptr) return static_cast<int>(wxID_NONE);
      if (auto* request = dynamic_cast<CViewRequestDlg*>(&dialog)) {
        brd_test::WhenShown(*request, [request, offered] {
          *offered = FromWx(request->LayoutItem()->GetValueAsString());
          view::Tab tab = request->GetTab();
          tab.range.type = 4;  // ENTIRE STORAGE
          tab.layout_name = request->LayoutItem()->GetLayoutName(false);
          request->SetTab(tab);
          brd_test::Click(*request, 3032);
        });
        return static_cast<int>(wxID_NONE);
      }
      return static_cast<int>(wxID_CANCEL);
    });
    wxUIActionSimulator input;
    wxRect button = bar->GetItemRect(kCmdViewSearchPopup);
    button.SetPosition(bar->ClientToScreen(button.GetPosition()));
    const auto click_button = [&] {
      input.MouseMove(button.GetPosition() + button.GetSize() / 2);
      input.MouseClick();
    };
    // The menu opens below the button and runs its own loop: once it is on the screen, the
    // pointer moves onto its first entry, "View/Search Messages...", in steps as a hand moves
    // it (a menu highlights an entry only once the pointer moves over it), and clicks it. The
    // button is clicked again while no menu opens (a click before the frame takes input is
    // lost).
    bool shown = false;
    brd_test::WhenShown(frame, [&] { shown = true; });
    EXPECT_TRUE(brd_test::RunLoopUntil([&] { return shown; }, 30000));
    const wxPoint entry = button.GetBottomLeft() + wxPoint(40, 16);
    CTabViewerFrame* opened = nullptr;
    const bool loaded = brd_test::UserAnswersMenu(
        click_button,
        {[&] { input.MouseMove(entry - wxPoint(0, 8)); }, [&] { input.MouseMove(entry); },
         [&] { input.MouseMove(entry + wxPoint(4, 0)); }, [&] { input.MouseDown(); },
         [&] { input.MouseUp(); }},
        [&] {
          if (book.GetPageCount() != pages + 1) return false;
          opened = dynamic_cast<CTabViewerFrame*>(book.GetCurrentPage());
          return opened != nullptr && opened->View().LastLoadTime() != 0;
        },
        60000);
    EXPECT_TRUE(loaded) << "the ribbon opened no viewer tab that loaded";
    for (const auto& shown : answers.ShownDialogs())
      EXPECT_TRUE(shown.type.find("CViewRequestDlg") != std::string::npos ||
                  shown.type.find("CProgressDlg") != std::string::npos)
          << shown.title << ": " << shown.message;
    return loaded ? opened : nullptr;
  }

  // The tab shows the default layout's columns and one row per message sent, in its colours.
  void ExpectMessagesInTheDefaultLayout(CTabViewerFrame& tab, const std::string& marker) {
    EXPECT_EQ(tab.Doc().Tab().layout.name, "Default");
    EXPECT_EQ(ViewerColumnTitles(tab.View()), kDefaultColumns);
    const std::vector<ViewerGridRow> rows = ViewerGridRows(tab.View());
    const std::regex received(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    for (const LoggedMessage& s : kLoggedMessages) {
      SCOPED_TRACE(s.text);
      const std::string text = std::string(s.text) + " " + marker;
      const ViewerGridRow* found = nullptr;
      for (const ViewerGridRow& row : rows)
        if (row.cells.size() == kDefaultColumns.size() && row.cells[5] == text) found = &row;
      ASSERT_NE(found, nullptr) << DescribeRows(rows);
      EXPECT_TRUE(std::regex_match(found->cells[0], received)) << found->cells[0];
      // The originator is named by the sender's address, or by its host name where the
      // resolver knows one.
      EXPECT_TRUE(found->cells[1] == "localhost" || found->cells[1] == "127.0.0.1")
          << found->cells[1];
      EXPECT_EQ(found->cells[2], s.facility);
      EXPECT_EQ(found->cells[3], s.severity);
      EXPECT_EQ(found->cells[4], s.tag);
      EXPECT_EQ(found->back, s.back);
    }
  }

  // The row of the message with structured data chosen as a user does: the details pane
  // shows the header fields, the whole message and its structured data; then the picture.
  void ClickRowAndSeeItsDetails(CTabViewerFrame& tab, const std::string& marker,
                                const std::string& picture) {
    wxDataViewCtrl& grid = tab.View().Grid();
    auto* model = static_cast<wxDataViewVirtualListModel*>(grid.GetModel());
    const std::string text = "order 1234 paid " + marker;
    int row = -1;
    const std::vector<ViewerGridRow> rows = ViewerGridRows(tab.View());
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].cells.size() == kDefaultColumns.size() && rows[i].cells[5] == text)
        row = static_cast<int>(i);
    ASSERT_GE(row, 0) << DescribeRows(rows);
    // The pointer on the first row, then the arrow keys down to the message's row.
    ASSERT_TRUE(brd_test::SettledCellOnScreen(grid, model->GetItem(0), grid.GetColumn(0)))
        << "the list did not settle";
    const wxRect first = grid.GetItemRect(model->GetItem(0));
    wxUIActionSimulator input;
    input.MouseMove(grid.ClientToScreen(first.GetPosition() + wxPoint(60, first.height / 2)));
    input.MouseClick();
    ASSERT_TRUE(brd_test::RunLoopUntil([&] { return grid.GetSelectedItemsCount() == 1; }, 20000));
    ASSERT_EQ(model->GetRow(grid.GetSelection()), 0u);
    for (int i = 0; i < row; ++i) {
      input.Char(WXK_DOWN);
      brd_test::RunLoopUntil(
          [&] { return static_cast<int>(model->GetRow(grid.GetSelection())) == i + 1; },
          brd_test::kUserStepLimitMs);
    }
    ASSERT_EQ(static_cast<int>(model->GetRow(grid.GetSelection())), row);
    std::string shown;
    ASSERT_TRUE(brd_test::RunLoopUntil(
        [&] {
          CHtmlViewEx* details = tab.Details();
          return details != nullptr && details->IsPageLoaded() &&
                 details->RunScript("document.body.textContent", &shown) &&
                 shown.find(text) != std::string::npos;
        },
        30000))
        << "the details pane does not show the clicked message: " << shown;
    for (const char* part : {"Received", "Originator", "Facility", "local0", "Severity",
                             "Informational", "Program", "shop", "Message",
                             "Structured data", "order@32473", "amount=\"12.50\"",
                             "As received"})
      EXPECT_NE(shown.find(part), std::string::npos) << part << " in: " << shown;
    // The page is drawn a moment after it has loaded.
    brd_test::RunLoopUntil([] { return false; }, 1500);
    EXPECT_FALSE(brd_test::SaveScreenshot(*App().MainFrame(), picture).empty());
  }

  // The server status tab brought to the front: once its collector card says "Collecting" and
  // its storage card counts messages of each severity sent, the picture.
  void StatusTabShowsTheCollector(const std::string& picture) {
    CMainFrame& frame = *App().MainFrame();
    auto* status = dynamic_cast<CTabGeneralFrame*>(frame.FindTab(TabKind::kGeneral));
    ASSERT_NE(status, nullptr);
    frame.ActivateTab(status);
    CTabGeneralView& view = status->View();
    const std::string script =
        "document.getElementById('coll_d').textContent + ' | ' + "
        "document.getElementById('no_strg').parentNode.textContent";
    wxString cards;
    const auto shows_all = [&cards] {
      const std::string text = FromWx(cards);
      // The green sign before it: not "Not Collecting".
      if (text.find("\xE2\xAC\xA4 Collecting") == std::string::npos) return false;
      for (const LoggedMessage& s : kLoggedMessages)
        if (text.find(s.severity) == std::string::npos) return false;
      return true;
    };
    ASSERT_TRUE(brd_test::RunLoopUntil(
        [&] {
          return view.Model().IsReady() && !view.IsScriptRunning() &&
                 RunScriptWithin(*view.Browser(), script, &cards) && shows_all();
        },
        30000))
        << FromWx(cards);
    // The page is drawn a moment after it has changed.
    brd_test::RunLoopUntil([] { return false; }, 1500);
    EXPECT_FALSE(brd_test::SaveScreenshot(frame, picture).empty());
  }

  brd_test::TwoPrograms programs_{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
};

TEST_F(FreshInstallationTest, LocallyTheFirstTabShowsTheMessagesInTheDefaultLayout) {
  // Two tabs an older console stored: one names a layout that is gone, one has none at all.
  const fs::path tabs = brd_test::AppDataDir() / "Brindle7" / "viewer-tabs";
  brd_test::WriteText(tabs / "4242.json",
                      R"({"id":4242,"name":"Old named","range":{"type":4},"layout":"Gone"})");
  brd_test::WriteText(tabs / "4243.json", R"({"id":4243,"name":"Old bare","range":{"type":4}})");
  Start();
  RegisterViewerTabs();
  RegisterGeneralTab();
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::uint16_t port = StartCollector();
  ASSERT_NE(port, 0);
  const std::string marker = "fresh-local-8812";
  SendMessages(port, marker);
  ASSERT_FALSE(HasFatalFailure());

  std::string offered;
  CTabViewerFrame* tab = OpenTabThroughTheRibbon(&offered);
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(offered, "Installation: Default");
  ExpectMessagesInTheDefaultLayout(*tab, marker);
  ClickRowAndSeeItsDetails(*tab, marker, "fresh_installation_local");
  StatusTabShowsTheCollector("fresh_installation_status");

  // The old tabs opened with the default layout and keep it in their files.
  wxAuiNotebook& book = *App().MainFrame()->TabClient();
  std::vector<std::string> old;
  for (std::size_t i = 0; i < book.GetPageCount(); ++i) {
    auto* f = dynamic_cast<CTabViewerFrame*>(book.GetPage(i));
    if (f == nullptr || f == tab) continue;
    old.push_back(f->Doc().Tab().name);
    EXPECT_EQ(ViewerColumnTitles(f->View()), kDefaultColumns) << f->Doc().Tab().name;
  }
  std::sort(old.begin(), old.end());
  EXPECT_EQ(old, (std::vector<std::string>{"Old bare", "Old named"}));
  for (const char* file : {"4242.json", "4243.json"}) {
    const json::value stored = json::parse(brd_test::ReadText(tabs / file));
    const json::value* layout = stored.as_object().if_contains("layout");
    ASSERT_NE(layout, nullptr) << file;
    ASSERT_TRUE(layout->is_object()) << file << ": " << json::serialize(stored);
    EXPECT_EQ(layout->as_object().at("name"), "Default") << file;
  }
}

TEST_F(FreshInstallationTest, RemotelyTheFirstTabShowsTheMessagesInTheDefaultLayout) {
  const std::uint16_t api = brd_test::FreeLoopbackPort();
  ASSERT_NE(api, 0);
  programs_.StartServerWithApi(api);
  ASSERT_FALSE(HasFatalFailure());
  const std::uint16_t port = StartCollector();
  ASSERT_NE(port, 0);
  const std::string marker = "fresh-remote-3371";
  SendMessages(port, marker);
  ASSERT_FALSE(HasFatalFailure());

  Start();
  RegisterViewerTabs();
  ConnProps props;
  props.server = "127.0.0.1";
  props.port = api;
  props.username = "admin";
  props.password = "admin-pw";
  ConnectWith(props);
  ASSERT_FALSE(HasFatalFailure());

  std::string offered;
  CTabViewerFrame* tab = OpenTabThroughTheRibbon(&offered);
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(offered, "Installation: Default");
  ExpectMessagesInTheDefaultLayout(*tab, marker);
  ClickRowAndSeeItsDetails(*tab, marker, "fresh_installation_remote");
}

}  // namespace
