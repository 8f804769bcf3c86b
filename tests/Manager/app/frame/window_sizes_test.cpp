// Every size a window of the console can be given, with and without a window manager: the main
// window, the dialogs the console's commands open and the editors and dialogs those open in turn
// are resized from outside, as a window manager does while the user drags a border and as the
// X server does for any client when no window manager runs, from far below their least size to
// far above it. At no size does a window inside get a negative size, and the toolkit reports no
// critical and no invalid rectangle. Each window is swept through a few fixed and seeded sizes;
// BRD_RESIZE_SWEEP_COUNT (and BRD_RESIZE_SWEEP_SEED) makes the sweep longer. The least size of
// each window is where its screenshot is taken.

#include <cxxabi.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <typeinfo>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/collector/parser_issue_dlg.h"
#include "Manager/app/dialogs/choose_date_time_dlg.h"
#include "Manager/app/dialogs/odbc_source_dlg.h"
#include "Manager/app/dialogs/progress_dlg.h"
#include "Manager/app/dialogs/updates_dlg.h"
#include "Manager/app/frame/main_frame.h"
#include "Manager/app/status/tab_general_view.h"
#include "Manager/app/server/test_http_endpoint_dlg.h"
#include "Manager/app/server/test_smtp_profile_dlg.h"
#include "Manager/app/viewer/tab_viewer_frame.h"
#include "Manager/app/viewer/view_request_dlg.h"
#include "Manager/shell/interfaces.h"
#include "core/config_file.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/nested_dialogs.h"
#include "tests/Manager/app/update_service.h"
#include "tests/support/data_root.h"
#include "tests/support/free_port.h"
#include "tests/support/message_file_fixture.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/storage_index.h"
#include "tests/support/test_pki.h"
#include "tests/support/toolkit_diagnostics.h"
#include "tests/support/two_programs.h"
#include "tests/support/window_manager.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_resize.h"
#include "tests/support/wx_test.h"
#include "tests/support/x11_windows.h"

namespace {

using brd_test::App;
using brd_test::ButtonLabelled;
using brd_test::ClickButton;
using brd_test::ClickWhenSettled;

// The largest size a sweep gives: within the virtual screen (1920x1200) with a frame around.
const wxSize kMost(1600, 1000);

// Sweeps `window` and reports each fault as a failure; the count of sizes asked for.
int SweepWindow(wxTopLevelWindow& window, const std::string& name) {
  wxSize least = window.GetMinSize();
  if (least.x <= 0 || least.y <= 0) least = window.GetBestSize();
  brd_test::ResizeSweep sweep(window, kMost);
  sweep.Through(brd_test::SweepSizes(least, kMost, brd_test::SweepCount(4), brd_test::SweepSeed()));
  // The window at its least size, as the user sees it there.
  sweep.To(least);
  EXPECT_FALSE(brd_test::DrawnScreenshot(window, "least-size-" + name).empty()) << name;
  // A window the user can resize took the sizes of the sweep, not only one.
  if (window.HasFlag(wxRESIZE_BORDER)) {
    EXPECT_GT(sweep.SizesTaken(), 1) << name << " kept its size through the sweep";
  }
  std::size_t shown = 0;
  for (const std::string& fault : sweep.Faults()) {
    if (++shown > 20) break;
    ADD_FAILURE() << name << " " << fault;
  }
  return sweep.Count();
}

class WindowSizesTest : public brd_test::ConsoleSessionUnderWindowManagers {
 protected:
  // Runs each command; the first dialog it opens is swept once on the screen, then cancelled.
  // Boxes over it are answered Cancel. Every command must open a dialog.
  void SweepCommands(const std::vector<std::pair<const char*, int>>& commands) {
    for (const auto& [name, command] : commands)
      SweepOpened(name, [command = command] { App().Commands().Run(command); });
  }

  // Runs `open`; the first dialog it opens is swept once on the screen, then cancelled. Boxes
  // over it are answered Cancel. It must open a dialog, which must stay open through the sweep.
  // `before`, when given, answers the dialogs shown before that one (a request confirmed), and
  // wxID_NONE for the one to sweep.
  void SweepOpened(const std::string& name, const std::function<void()>& open,
                   const std::function<int(wxDialog&)>& before = {}) {
    {
      SCOPED_TRACE(name);
      int swept = 0;
      std::vector<std::string> boxes;
      brd_test::DialogAnswerer answers([&](wxDialog& dialog) -> int {
        if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog)) {
          boxes.push_back(FromWx(box->GetTitle()) + ": " + FromWx(box->GetMessage()));
          return wxID_CANCEL;
        }
        if (swept > 0) return wxID_CANCEL;
        if (before) {
          if (const int answer = before(dialog); answer != wxID_NONE) return answer;
        }
        ++swept;
        swept_type_ = TypeName(typeid(dialog));
        wxDialog* dlg = &dialog;
        const std::string shot = name + (GetParam() ? "-wm" : "");
        brd_test::WhenShown(dialog, [dlg, shot] {
          SweepWindow(*dlg, shot);
          EXPECT_TRUE(dlg->IsModal()) << shot << " ended by itself during the sweep";
          if (dlg->IsModal()) dlg->EndModal(wxID_CANCEL);
        });
        return wxID_NONE;
      });
      open();
      EXPECT_EQ(swept, 1) << "no dialog opened";
      EXPECT_TRUE(boxes.empty()) << boxes.front();
    }
  }

  // Opens each row's first dialog by its command, then each next one by the user's input in
  // the one before; the last is swept once on the screen, then each is cancelled from its own
  // loop. Boxes are answered Cancel, and fail the row.
  void SweepNested(const std::vector<brd_test::NestedDialog>& table) {
    for (const brd_test::NestedDialog& nested : table) {
      SCOPED_TRACE(nested.name);
      const std::size_t last = nested.path.size();
      std::size_t opened = 0;
      bool swept = false;
      std::vector<std::string> boxes;
      std::vector<wxEventLoopBase*> loops(last, nullptr);
      // The steps' runner may write it after this row has ended (a dialog gone before its
      // steps): the steps keep it alive.
      auto missed = std::make_shared<std::string>();
      brd_test::DialogAnswerer answers([&](wxDialog& dialog) -> int {
        if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog)) {
          boxes.push_back(FromWx(box->GetTitle()) + ": " + FromWx(box->GetMessage()));
          return wxID_CANCEL;
        }
        if (opened > last) return wxID_CANCEL;
        const std::size_t level = opened++;
        wxDialog* dlg = &dialog;
        if (level == last) {
          swept_type_ = TypeName(typeid(dialog));
          const std::string shot = nested.name + (GetParam() ? "-wm" : "");
          brd_test::WhenShown(dialog, [dlg, shot, &swept] {
            SweepWindow(*dlg, shot);
            swept = true;
            if (dlg->IsModal()) dlg->EndModal(wxID_CANCEL);
          });
          return wxID_NONE;
        }
        // The dialog ends from its own loop once the one it opened has been swept and has
        // ended: ended from the loop of the one over it, it would end that loop instead.
        std::vector<brd_test::UserStep> steps = nested.path[level](dialog);
        steps.front() = brd_test::UserStep(
            steps.front().ready, [act = steps.front().act, &loops, level] {
              loops[level] = wxEventLoopBase::GetActive();
              act();
            });
        steps.emplace_back(
            [&swept, &loops, level] {
              return swept && wxEventLoopBase::GetActive() == loops[level];
            },
            [dlg, missed] { dlg->EndModal(wxID_CANCEL); });
        brd_test::RunSteps(dialog, std::move(steps), nullptr, missed.get(), 240000);
        return wxID_NONE;
      });
      if (nested.open) {
        // The input runs on this loop; it ends once the dialogs it opened have ended.
        brd_test::UserSteps input(nested.open());
        wxGUIEventLoop loop;
        brd_test::WhenTrue(
            [&] { return input.Finished() && swept && wxEventLoopBase::GetActive() == &loop; },
            [&loop](bool) { loop.ScheduleExit(); }, 240000);
        loop.Run();
        if (!input.Missed().empty()) *missed += "main window: " + input.Missed();
      } else {
        App().Commands().Run(nested.command);
      }
      EXPECT_TRUE(swept) << "opened " << opened << " of " << last + 1 << " dialogs";
      EXPECT_TRUE(missed->empty()) << "input that did not take effect in time: " << *missed;
      EXPECT_TRUE(boxes.empty()) << boxes.front();
    }
  }

  // The class of a dialog, as a failure names it.
  static std::string TypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
  }

  // The class of the dialog the last sweep took.
  std::string swept_type_;
};

TEST_P(WindowSizesTest, MainWindow) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  CMainFrame& frame = *App().MainFrame();
  // The console opens maximized; a window manager keeps a maximized window at its size, so the
  // user restores it first, with the frame's button.
  const std::string title = FromWx(frame.GetTitle());
  ASSERT_TRUE(brd_test::RunLoopUntil([&title] { return brd_test::X11WindowShown(title); }))
      << "no window '" << title << "' on the screen";
  if (GetParam() && frame.IsMaximized()) {
    ASSERT_TRUE(brd_test::X11RestoreWindow(title));
    ASSERT_TRUE(brd_test::RunLoopUntil([&frame] { return !frame.IsMaximized(); }))
        << "the window manager did not restore the window";
  }
  SweepWindow(frame, std::string("main-window") + (GetParam() ? "-wm" : ""));
}

TEST_P(WindowSizesTest, ServerDialogs) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  SweepCommands({{"server-configuration", kCmdServerSettings},
                 {"users", kCmdUsers},
                 {"features", kCmdFeatures},
                 {"secrets", kCmdSecrets},
                 {"certificates", kCmdCertificates}});
}

TEST_P(WindowSizesTest, CollectorDialogs) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  SweepCommands({{"collector-configuration", kCmdCollectorSettings},
                 {"originators", kCmdOriginators},
                 {"parsers", kCmdParsers},
                 {"groups", kCmdGroups}});
}

TEST_P(WindowSizesTest, StorageDialogs) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  SweepCommands({{"storage-settings", kCmdStorageSettings},
                 {"custom-names", kCmdCustomNames},
                 {"filter-lists", kCmdFilterLists},
                 {"field-dictionaries", kCmdFieldDictionaries},
                 {"field-collections", kCmdFieldCollections},
                 {"storage-speed-test", kCmdStorageSpeedTest}});
}

TEST_P(WindowSizesTest, MessagesAndReportsDialogs) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  SweepCommands({{"new-view-tab", kCmdNewViewTab},
                 {"view-presets", kCmdViewPresets},
                 {"view-layouts", kCmdViewLayouts},
                 {"report-templates", kCmdReportTemplates},
                 {"generate-report", kCmdGenerateReportNow}});
}

TEST_P(WindowSizesTest, ConsoleDialogs) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  SweepCommands({{"about", kCmdAboutManager},
                 {"support", kCmdSupport},
                 {"connect-remote", kCmdConnectRemote}});
}

// Dialogs opened here as the code behind a row's or a field's button opens them (the test
// e-mail and test HTTP dialogs of a settings row, Choose Date/Time, the ODBC source picker on
// a catalog of its own): their size behaviour is the dialog's own, not its opener's.
TEST_P(WindowSizesTest, DialogsOpenedByRowButtons) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  wxWindow* parent = App().MainFrame();
  SweepOpened("test-email", [parent] {
    SmtpProfile account;
    account.name = "Relay";
    CTestSmtpProfileDlg(parent, account).DoModal();
  });
  SweepOpened("test-http", [parent] {
    HttpEndpoint endpoint;
    CTestHttpEndpoint(parent, endpoint).DoModal();
  });
  SweepOpened("choose-date-time",
              [parent] { CChooseDateTimeDlg(parent, "Resume At").DoModal(); });
  SweepOpened("odbc-source", [parent] {
    feature::OdbcCatalog catalog;
    catalog.data_sources = {{"Syslog archive", "SQLite3 ODBC Driver", true},
                            {"Reports", "SQLite3 ODBC Driver", false}};
    catalog.drivers = {"SQLite3 ODBC Driver", "PostgreSQL Unicode"};
    COdbcSourceDlg(parent, catalog).ShowModal();
  });
}

// The storage location is changed only in a local session, on a storage this session made.
TEST_P(WindowSizesTest, StorageLocation) {
  const std::filesystem::path storage = brd_test::TestRoot() / "data" / "s";
  std::filesystem::create_directories(storage);
  ASSERT_TRUE(core::SaveStorageConfig(storage));
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] { return std::filesystem::exists(storage / "storage7.index"); },
      std::chrono::seconds(30)));
  SweepCommands({{"storage-location", kCmdStorageLocation}});
}

TEST_P(WindowSizesTest, ServerEditors) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  SweepNested(brd_test::ServerEditors());
}

TEST_P(WindowSizesTest, FeatureEditors) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  SweepNested(brd_test::FeatureEditors());
}

TEST_P(WindowSizesTest, FeatureSubEditors) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  SweepNested(brd_test::FeatureSubEditors());
}

TEST_P(WindowSizesTest, CollectorEditors) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  SweepNested(brd_test::CollectorEditors());
}

TEST_P(WindowSizesTest, CollectorSubEditors) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  SweepNested(brd_test::CollectorSubEditors());
}

TEST_P(WindowSizesTest, StorageAndViewEditors) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  SweepNested(brd_test::StorageAndViewEditors());
}

TEST_P(WindowSizesTest, CertificateImport) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  // A certificate and its key on the clipboard; the Import menu's second entry reads it. (Its
  // first entry opens the toolkit's own file chooser.)
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  {
    wxClipboardLocker lock;
    ASSERT_TRUE(wxTheClipboard->IsOpened());
    ASSERT_TRUE(wxTheClipboard->SetData(
        new wxTextDataObject(ToWx(brd_test::JoinPemFiles(pki.server_cert, pki.server_key)))));
  }
  SweepNested({{"certificate-import", kCmdCertificates, {ClickButton("Import", 2)}}});
  wxClipboardLocker lock;
  wxTheClipboard->Clear();
}

TEST_P(WindowSizesTest, ViewerTabDialogs) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  // A view tab showing a stored layout, with the rest of the request as the dialog offers it.
  view::Layout plain;
  plain.name = "Plain";
  ASSERT_TRUE(App().GetInterface<IViewLayouts>().AddViewLayout(plain));
  CTabViewerFrame* tab = nullptr;
  {
    brd_test::DialogAnswerer answers([](wxDialog& dialog) {
      if (dynamic_cast<CProgressDlg*>(&dialog) != nullptr) return static_cast<int>(wxID_NONE);
      if (auto* request = dynamic_cast<CViewRequestDlg*>(&dialog)) {
        view::Tab tab = request->GetTab();
        tab.layout_name = "Plain";
        request->SetTab(tab);
        return static_cast<int>(wxID_OK);
      }
      ADD_FAILURE() << "unexpected dialog " << FromWx(dialog.GetTitle());
      return static_cast<int>(wxID_CANCEL);
    });
    ASSERT_TRUE(App().Commands().Run(kCmdNewViewTab));
    tab = dynamic_cast<CTabViewerFrame*>(App().MainFrame()->TabClient()->GetCurrentPage());
  }
  ASSERT_NE(tab, nullptr) << "no view tab opened";
  // A click on a button of the tab's bar; with `item`, that entry of the menu it opens.
  const auto click = [tab](std::string label, int item) {
    return [tab, label, item] {
      std::vector<brd_test::UserStep> steps;
      wxButton* button = ButtonLabelled(*tab, label);
      steps.emplace_back([button, label] {
        if (button == nullptr) return ADD_FAILURE() << "no button " << label;
        ClickWhenSettled(*button);
      });
      if (item > 0) {
        steps.emplace_back(brd_test::MenuOpenedFromNow(), [item] {
          for (int i = 0; i < item; ++i) brd_test::UserKey(WXK_DOWN);
          brd_test::UserKeyThenReturn(WXK_RETURN);
        });
      }
      return steps;
    };
  };
  SweepNested({{"rename-tab", 0, {}, click("Tab", 1)},
               {"layout-save-picker", 0, {ClickButton("Export", 1)}, click("Layout", 0)},
               {"layout-load-picker", 0, {ClickButton("Export", 2)}, click("Layout", 0)}});
}

// The update list, from an update service on this machine that offers two versions; before it,
// without a service, the error box in which every failed operation is reported: the check
// fails, and the box shows before the list.
TEST_P(WindowSizesTest, UpdatesAndTheErrorBox) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  SweepOpened("error-box", [] { App().Commands().Run(kCmdUpdates); });
  EXPECT_EQ(swept_type_, TypeName(typeid(CErrMessageDlg))) << "not the error box";

  brd_test::UpdateService service;
  ASSERT_NO_FATAL_FAILURE(service.Start());
  service.Peer().SetReply(200, R"({"minor":{"7.0.5":{"changelog":"Fixes.\nMore fixes."}},)"
                               R"("major":{"7.1":{"changelog":"New views."}}})");
  SweepOpened("updates", [] { App().Commands().Run(kCmdUpdates); });
  EXPECT_EQ(swept_type_, TypeName(typeid(CUpdatesDlg))) << "not the update list";
  EXPECT_EQ(service.Peer().Requests().size(), 1u) << "the service was not asked once";
}

// The progress of a search: a view tab asked for every stored message that a filter no message
// passes, one row per page, so the search goes through the storage one message per call to the
// server and shows its progress all along. The storage holds more messages than the sweep
// takes calls; the sweep fails should the search end before it.
TEST_P(WindowSizesTest, SearchProgress) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  strg::Index& index = Server().StorageIndex();
  const std::int64_t origin =
      brd_test::AddOriginator(index, "10.0.0.1", brd_test::AddParser(index, "p", ""), true);
  const std::int64_t t0 = brd_test::UtcMicros(2026, 11, 2, 8, 0);
  const int count = 20000 + 2000 * brd_test::SweepCount(4);
  std::vector<strg::Message> messages;
  messages.reserve(count);
  for (int k = 0; k < count; ++k)
    messages.push_back(
        brd_test::StoredMessage(t0 + k * 10'000LL, origin, "message " + std::to_string(k)));
  brd_test::WriteMessages(index.GetStoragePath(), messages);
  view::Layout layout;
  layout.name = "Messages";
  layout.columns.push_back({"Message", "{MESSAGE}", 400});
  ASSERT_TRUE(App().GetInterface<IViewLayouts>().AddViewLayout(layout));
  // The tab's first load starts once the tab is open; it ends when the sweep has ended it.
  const auto open = [] {
    ASSERT_TRUE(App().Commands().Run(kCmdNewViewTab));
    auto* tab = dynamic_cast<CTabViewerFrame*>(App().MainFrame()->TabClient()->GetCurrentPage());
    ASSERT_NE(tab, nullptr) << "no view tab opened";
    EXPECT_TRUE(brd_test::RunLoopUntil(
        [tab] { return tab->View().LastLoadTime() != 0 && !tab->IsFirstLoadArmed(); }, 240000))
        << "the search did not end";
  };
  SweepOpened(
      "search-progress", open,
      [](wxDialog& dialog) {
        auto* request = dynamic_cast<CViewRequestDlg*>(&dialog);
        if (request == nullptr) return static_cast<int>(wxID_NONE);
        view::Tab tab = request->GetTab();
        tab.layout_name = "Messages";
        tab.range.type = 4;  // the whole storage
        tab.max_rows = 1;
        tab.auto_refresh = 0;
        tab.filter.filter = R"({MESSAGE} CONTAINS "in no message")";
        request->SetTab(tab);
        return static_cast<int>(wxID_OK);
      });
  EXPECT_EQ(swept_type_, TypeName(typeid(CProgressDlg))) << "not the search's progress";
}

// The report of a wrongly parsed message, from the menu of a message's row in a view tab:
// messages sent by logger to the collector over the loopback, parsed by their originator's
// parser and shown in the tab; a right click on the first row, then the menu's "Report
// Incorrect Parsing...".
TEST_P(WindowSizesTest, ParserIssueReport) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  strg::Index& index = Server().StorageIndex();
  ASSERT_EQ(index.GetStoragePath(), brd_test::TwoPrograms::StorageDir());
  brd_test::AddOriginator(index, "127.0.0.1",
                          brd_test::AddParser(index, "kv", R"(u=(?<user>\w+))"), true);
  brd_test::TwoPrograms programs(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM);
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  programs.StartCollector(
      brd_test::TwoPrograms::CollectorConfig(brd_test::TwoPrograms::UdpEntry(port)));
  ASSERT_FALSE(HasFatalFailure());
  programs.WaitListener("UDP/127.0.0.1/" + std::to_string(port));
  ASSERT_FALSE(HasFatalFailure());
  for (const char* text : {"login u=alice parser-issue-row", "login u=bob parser-issue-row"}) {
    const brd_test::ToolResult sent = brd_test::RunTool(
        {"logger", "--udp", "-n", "127.0.0.1", "-P", std::to_string(port), "-p", "auth.info",
         "-t", "sshd", text});
    ASSERT_EQ(sent.exit_code, 0) << sent.out;
    ASSERT_TRUE(brd_test::TwoPrograms::WaitText(text)) << programs.collector->Output();
  }

  // A view tab of the whole storage, opened by its command with the request confirmed.
  view::Layout layout;
  layout.name = "Messages";
  layout.columns.push_back({"Message", "{MESSAGE}", 400});
  ASSERT_TRUE(App().GetInterface<IViewLayouts>().AddViewLayout(layout));
  {
    brd_test::DialogAnswerer answers([](wxDialog& dialog) {
      if (dynamic_cast<CProgressDlg*>(&dialog) != nullptr) return static_cast<int>(wxID_NONE);
      if (auto* request = dynamic_cast<CViewRequestDlg*>(&dialog)) {
        view::Tab tab = request->GetTab();
        tab.layout_name = "Messages";
        tab.range.type = 4;
        tab.auto_refresh = 0;
        request->SetTab(tab);
        return static_cast<int>(wxID_OK);
      }
      ADD_FAILURE() << "unexpected dialog " << FromWx(dialog.GetTitle());
      return static_cast<int>(wxID_CANCEL);
    });
    ASSERT_TRUE(App().Commands().Run(kCmdNewViewTab));
  }
  auto* tab = dynamic_cast<CTabViewerFrame*>(App().MainFrame()->TabClient()->GetCurrentPage());
  ASSERT_NE(tab, nullptr) << "no view tab opened";
  wxDataViewCtrl& grid = tab->View().Grid();
  ASSERT_TRUE(brd_test::RunLoopUntil([tab, &grid] {
    return tab->View().ShownRows() == 2 && grid.IsShownOnScreen();
  })) << "the tab shows " << tab->View().ShownRows() << " messages";

  // A right click on the first row's message; the menu's entries: four copies, a separator,
  // the report.
  const auto open = [&grid]() -> std::vector<brd_test::UserStep> {
    std::vector<brd_test::UserStep> steps;
    steps.emplace_back([&grid] {
      auto* model = static_cast<wxDataViewVirtualListModel*>(grid.GetModel());
      const std::optional<wxPoint> at =
          brd_test::SettledCellOnScreen(grid, model->GetItem(0), grid.GetColumn(0));
      if (!at) return ADD_FAILURE() << "the first row did not settle";
      brd_test::UserRightClickThenReturn(grid, grid.ScreenToClient(*at));
    });
    steps.emplace_back(brd_test::MenuOpenedFromNow(), [] {
      for (int i = 0; i < 5; ++i) brd_test::UserKey(WXK_DOWN);
      brd_test::UserKeyThenReturn(WXK_RETURN);
    });
    return steps;
  };
  SweepNested({{"parser-issue", 0, {}, open}});
  EXPECT_EQ(swept_type_, TypeName(typeid(CParserIssueDlg))) << "not the parser issue report";
}

// The main window with the page the program shows first, the server's status (the other
// cases give the tabs plain windows), once the page has loaded and shows a status read.
TEST_P(WindowSizesTest, MainWindowWithTheServerPage) {
  RegisterGeneralTab();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  CMainFrame& frame = *App().MainFrame();
  auto* status = dynamic_cast<CTabGeneralFrame*>(frame.FindTab(TabKind::kGeneral));
  ASSERT_NE(status, nullptr) << "no server page";
  frame.ActivateTab(status);
  CTabGeneralView& view = status->View();
  const int refreshes = status->RefreshCount();
  ASSERT_TRUE(brd_test::RunLoopUntil([&] {
    return view.Model().IsReady() && !view.IsReading() && !view.IsScriptRunning() &&
           status->RefreshCount() > refreshes;
  })) << "the page did not load";
  const std::string title = FromWx(frame.GetTitle());
  ASSERT_TRUE(brd_test::RunLoopUntil([&title] { return brd_test::X11WindowShown(title); }));
  if (GetParam() && frame.IsMaximized()) {
    ASSERT_TRUE(brd_test::X11RestoreWindow(title));
    ASSERT_TRUE(brd_test::RunLoopUntil([&frame] { return !frame.IsMaximized(); }));
  }
  const std::string name = std::string("main-window-server-page") + (GetParam() ? "-wm" : "");
  SweepWindow(frame, name);
  // The page is drawn by a process of its own, a moment after the window took its size: the
  // picture at the least size again once the screen there has stopped changing (for 40
  // checks; no refresh changes it meanwhile).
  if (wxGetEnv("BRD_SCREENSHOT_DIR", nullptr)) {
    status->Timer().Stop();
    const wxRect area = frame.GetScreenRect();
    std::optional<brd_test::RgbPixels> last;
    int same = 0;
    brd_test::RunLoopUntil([&] {
      auto now = brd_test::X11CaptureScreen(area.x, area.y, area.width, area.height);
      same = now && last && now->rgb == last->rgb ? same + 1 : 0;
      last = std::move(now);
      return same >= 40;
    });
    EXPECT_FALSE(brd_test::DrawnScreenshot(frame, "least-size-" + name).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(WindowManager, WindowSizesTest, testing::Bool(),
                         brd_test::WindowManagerRunName);

}  // namespace
