// Every size a window of the console can be given, with and without a window manager: the main
// window, the dialogs the console's commands open and the editors and dialogs those open in turn
// are resized from outside, as a window manager does while the user drags a border and as the
// X server does for any client when no window manager runs, from far below their least size to
// far above it. At no size does a window inside get a negative size, and the toolkit reports no
// critical and no invalid rectangle. Each window is swept through a few fixed and seeded sizes;
// BRD_RESIZE_SWEEP_COUNT (and BRD_RESIZE_SWEEP_SEED) makes the sweep longer. The least size of
// each window is where its screenshot is taken.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/choose_date_time_dlg.h"
#include "Manager/app/dialogs/odbc_source_dlg.h"
#include "Manager/app/dialogs/progress_dlg.h"
#include "Manager/app/frame/main_frame.h"
#include "Manager/app/server/test_http_endpoint_dlg.h"
#include "Manager/app/server/test_smtp_profile_dlg.h"
#include "Manager/app/viewer/tab_viewer_frame.h"
#include "Manager/app/viewer/view_request_dlg.h"
#include "Manager/shell/interfaces.h"
#include "core/config_file.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/nested_dialogs.h"
#include "tests/support/data_root.h"
#include "tests/support/processes.h"
#include "tests/support/test_pki.h"
#include "tests/support/toolkit_diagnostics.h"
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
  // over it are answered Cancel. It must open a dialog.
  void SweepOpened(const std::string& name, const std::function<void()>& open) {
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
        ++swept;
        wxDialog* dlg = &dialog;
        const std::string shot = name + (GetParam() ? "-wm" : "");
        brd_test::WhenShown(dialog, [dlg, shot] {
          SweepWindow(*dlg, shot);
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

INSTANTIATE_TEST_SUITE_P(WindowManager, WindowSizesTest, testing::Bool(),
                         brd_test::WindowManagerRunName);

}  // namespace
