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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/tglbtn.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/collector/collector_config_dlg.h"
#include "Manager/app/collector/parser_issue_dlg.h"
#include "Manager/app/collector/select_tls_dlg.h"
#include "Manager/app/collector/sets_network.h"
#include "Manager/app/dialogs/choose_date_time_dlg.h"
#include "Manager/app/dialogs/odbc_source_dlg.h"
#include "Manager/app/dialogs/progress_dlg.h"
#include "Manager/app/dialogs/updates_dlg.h"
#include "Manager/app/frame/main_frame.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/app/migration/migrate_from_brd6_dlg.h"
#include "Manager/app/reports/reports_frame.h"
#include "Manager/app/server/server_config_dlg.h"
#include "Manager/app/server/server_features_dlg.h"
#include "Manager/app/server/test_http_endpoint_dlg.h"
#include "Manager/app/server/test_smtp_profile_dlg.h"
#include "Manager/app/status/log_tab_frame.h"
#include "Manager/app/status/storage_tab_frame.h"
#include "Manager/app/status/tab_general_view.h"
#include "Manager/app/viewer/tab_viewer_frame.h"
#include "Manager/app/viewer/view_request_dlg.h"
#include "Manager/shell/feature_list_rules.h"
#include "Manager/shell/interfaces.h"
#include "core/config_file.h"
#include "email/smtp_profile_json.h"
#include "report/report_request.h"
#include "report/template.h"
#include "storage/index.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/nested_dialogs.h"
#include "tests/Manager/app/update_service.h"
#include "tests/Manager/app/view_tab_request.h"
#include "tests/support/brd6_previous_tree.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/free_port.h"
#include "tests/support/http_recorder.h"
#include "tests/support/message_file_fixture.h"
#include "tests/support/odbc_sqlite.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/services.h"
#include "tests/support/smtp_account.h"
#include "tests/support/smtp_sink.h"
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

// Under a window manager, which keeps a window at its least client size whatever it is asked:
// the size the X server holds after a request for half of it, once the frame around the
// window is known (it is drawn by now), is no less. For windows that keep a least client size
// of their own (the main window's, or one given by SetLeastClientSize).
void ExpectLeastClientSizeKept(wxTopLevelWindow& window, const std::string& name) {
  wxSize least = LeastClientSizeOf(window);
  if (auto* frame = dynamic_cast<CMainFrame*>(&window)) least = frame->LeastClientSize();
  if (least == wxDefaultSize || !window.HasFlag(wxRESIZE_BORDER)) return;
  const wxSize half(least.x / 2, least.y / 2);
  brd_test::ResizeOnScreen(window, half);
  brd_test::X11Size held;
  ASSERT_TRUE(brd_test::X11ResizeWindow(FromWx(window.GetTitle()), half.x, half.y, &held));
  EXPECT_GE(held.width, least.x) << name << " was made narrower than its least width";
  EXPECT_GE(held.height, least.y) << name << " was made lower than its least height";
}

// Sweeps `window` and reports each fault as a failure; the count of sizes asked for. With
// `managed` (a window manager runs), the window must also keep its least client size.
int SweepWindow(wxTopLevelWindow& window, const std::string& name, bool managed) {
  wxSize least = window.GetMinSize();
  if (least.x <= 0 || least.y <= 0) least = window.GetBestSize();
  brd_test::ResizeSweep sweep(window, kMost);
  sweep.Through(brd_test::SweepSizes(least, kMost, brd_test::SweepCount(4), brd_test::SweepSeed()));
  if (managed) ExpectLeastClientSizeKept(window, name);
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

// The title and text of a message box or an error box over the dialogs a row opens: they
// are answered Cancel, never swept, and fail the row. Nothing for another dialog.
std::optional<std::string> BoxText(wxDialog& dialog) {
  if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog))
    return FromWx(box->GetTitle()) + ": " + FromWx(box->GetMessage());
  if (auto* error = dynamic_cast<CErrMessageDlg*>(&dialog))
    return FromWx(error->GetTitle()) + ": " + error->Message;
  return std::nullopt;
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
  // wxID_NONE for the one to sweep. With `kind`, a dialog of that class is swept even when it
  // is a box (the row about the error box).
  void SweepOpened(const std::string& name, const std::function<void()>& open,
                   const std::function<int(wxDialog&)>& before = {},
                   const std::type_info* kind = nullptr) {
    {
      SCOPED_TRACE(name);
      int swept = 0;
      std::vector<std::string> boxes;
      brd_test::DialogAnswerer answers([&](wxDialog& dialog) -> int {
        const bool about_it = kind != nullptr && typeid(dialog) == *kind;
        if (std::optional<std::string> box = about_it ? std::nullopt : BoxText(dialog)) {
          boxes.push_back(*box);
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
        brd_test::WhenShown(dialog, [dlg, shot, managed = GetParam()] {
          SweepWindow(*dlg, shot, managed);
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
      // A box, or another dialog where the last one was to open: nothing is swept, and the
      // dialogs on the way end at once.
      bool gave_up = false;
      std::vector<std::string> boxes;
      std::vector<wxEventLoopBase*> loops(last, nullptr);
      // The steps' runner may write it after this row has ended (a dialog gone before its
      // steps): the steps keep it alive.
      auto missed = std::make_shared<std::string>();
      brd_test::DialogAnswerer answers([&](wxDialog& dialog) -> int {
        if (std::optional<std::string> box = BoxText(dialog)) {
          boxes.push_back(*box);
          gave_up = true;
          return wxID_CANCEL;
        }
        if (opened > last) return wxID_CANCEL;
        const std::size_t level = opened++;
        wxDialog* dlg = &dialog;
        if (level == last && nested.kind != nullptr && typeid(dialog) != *nested.kind) {
          ADD_FAILURE() << "'" << FromWx(dialog.GetTitle()) << "' (" << typeid(dialog).name()
                        << ") opened instead of the dialog to sweep (" << nested.kind->name()
                        << ")";
          gave_up = true;
          return wxID_CANCEL;
        }
        if (level == last) {
          swept_type_ = TypeName(typeid(dialog));
          const std::string shot = nested.name + (GetParam() ? "-wm" : "");
          const auto sweep = [dlg, shot, &swept, managed = GetParam()] {
            SweepWindow(*dlg, shot, managed);
            swept = true;
            if (dlg->IsModal()) dlg->EndModal(wxID_CANCEL);
          };
          if (!nested.then) {
            brd_test::WhenShown(dialog, sweep);
            return wxID_NONE;
          }
          // The user's input in it first; the sweep is its last step.
          std::vector<brd_test::UserStep> steps = nested.then(dialog);
          steps.emplace_back(sweep);
          brd_test::RunSteps(dialog, std::move(steps), nullptr, missed.get(), 240000);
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
            [&swept, &gave_up, &loops, level] {
              return (swept || gave_up) && wxEventLoopBase::GetActive() == loops[level];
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
            [&] {
              return input.Finished() && (swept || gave_up) &&
                     wxEventLoopBase::GetActive() == &loop;
            },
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

  // Waits for the main window on the screen. The console opens maximized; a window manager
  // keeps a maximized window at its size, so the user restores it first, with the frame's
  // button.
  void ShowMainWindowRestored(CMainFrame& frame) {
    const std::string title = FromWx(frame.GetTitle());
    ASSERT_TRUE(brd_test::RunLoopUntil([&title] { return brd_test::X11WindowShown(title); }))
        << "no window '" << title << "' on the screen";
    if (GetParam() && frame.IsMaximized()) {
      ASSERT_TRUE(brd_test::X11RestoreWindow(title));
      ASSERT_TRUE(brd_test::RunLoopUntil([&frame] { return !frame.IsMaximized(); }))
          << "the window manager did not restore the window";
    }
  }

  // The class of the dialog the last sweep took.
  std::string swept_type_;
};

TEST_P(WindowSizesTest, MainWindow) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  CMainFrame& frame = *App().MainFrame();
  ASSERT_NO_FATAL_FAILURE(ShowMainWindowRestored(frame));
  SweepWindow(frame, std::string("main-window") + (GetParam() ? "-wm" : ""), GetParam());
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
  // The configuration the collector's dialog loads (without one it shows only the error box of
  // the failed load): a listener of each kind on its network page.
  using brd_test::TwoPrograms;
  brd_test::WriteText(
      TwoPrograms::CollectorConfigFile(),
      TwoPrograms::CollectorConfig(
          TwoPrograms::UdpEntry(5514) + "," + TwoPrograms::TcpEntry(5514) +
          R"(,{"type":"tls","addr":"127.0.0.1","port":6514,"tls":{"client_auth":2,)"
          R"("allow_self_signed":true}})"));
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

// The ODBC source picker constructed as the code behind the database feature's row constructs
// it, on a catalog of its own: a system and a user data source and two drivers, more than the
// test's own ODBC set-up lists (OdbcSourcePickerOfTheDatabaseFeature opens it by its row). The
// other dialogs of row buttons are opened by their rows: DialogsOfSettingsRows,
// ChooseDateTimeFromResume.
TEST_P(WindowSizesTest, OdbcSourcePickerOnACatalogOfItsOwn) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  wxWindow* parent = App().MainFrame();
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
  SweepOpened("error-box", [] { App().Commands().Run(kCmdUpdates); }, {},
              &typeid(CErrMessageDlg));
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
  ASSERT_TRUE(brd_test::AddMessagesLayout());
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
        brd_test::RequestWholeStorage(*request, [](view::Tab& tab) {
          tab.max_rows = 1;
          tab.filter.filter = R"({MESSAGE} CONTAINS "in no message")";
        });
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
  ASSERT_TRUE(brd_test::AddMessagesLayout());
  {
    brd_test::DialogAnswerer answers([](wxDialog& dialog) {
      if (dynamic_cast<CProgressDlg*>(&dialog) != nullptr) return static_cast<int>(wxID_NONE);
      if (auto* request = dynamic_cast<CViewRequestDlg*>(&dialog)) {
        brd_test::RequestWholeStorage(*request);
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
  ASSERT_NO_FATAL_FAILURE(ShowMainWindowRestored(frame));
  const std::string name = std::string("main-window-server-page") + (GetParam() ? "-wm" : "");
  SweepWindow(frame, name, GetParam());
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

// ---- Dialogs reached from a row, a page or the start-up, each by its real opener ----

// Says at once, on the error stream, what went wrong in a row's input: a row whose dialog
// never opens is ended by the test's time limit, and what the test printed before may be lost
// then.
void SayNow(const std::string& what) {
  ADD_FAILURE() << what;
  std::fprintf(stderr, "[ window sizes ] %s\n", what.c_str());
  std::fflush(stderr);
}

// A condition that holds once `ready` answers true, or once `limit_ms` have passed since it
// was first asked: a row's step then acts at once and says what is missing, instead of
// waiting out the row's whole limit.
std::function<bool()> ReadyWithin(std::function<bool()> ready, int limit_ms = 30000) {
  return [ready = std::move(ready), limit_ms, since = wxLongLong(0)]() mutable {
    if (ready()) return true;
    const wxLongLong now = wxGetLocalTimeMillis();
    if (since == 0) since = now;
    return now - since > limit_ms;
  };
}

// The screen point in the middle of the entry `index` of a list box, once the list has
// settled and its own hit test finds the entry there; nothing when it did not.
std::optional<wxPoint> SettledListBoxEntry(wxListBox& list, int index) {
  return brd_test::SettledSpot([&list, index]() -> std::optional<wxPoint> {
    if (!list.IsShownOnScreen()) return std::nullopt;
    const wxSize size = list.GetClientSize();
    int first = -1, last = -1;
    for (int y = 0; y < size.y; ++y) {
      if (list.HitTest(wxPoint(size.x / 2, y)) != index) continue;
      if (first < 0) first = y;
      last = y;
    }
    if (first < 0) return std::nullopt;
    return list.ClientToScreen(wxPoint(size.x / 2, (first + last) / 2));
  });
}

// Server Configuration's page whose title is `title` brought to the front by a click on its
// entry in the page list, then `then` on that page.
brd_test::DialogOpener OnServerPage(std::string title, brd_test::DialogOpener then) {
  return [title, then](wxDialog& dialog) {
    std::vector<brd_test::UserStep> steps;
    auto* config = dynamic_cast<CServerConfigDlg*>(&dialog);
    const auto shown = [config, title] {
      return config != nullptr && config->ShownPage() != nullptr &&
             FromWx(config->ShownPage()->title) == title;
    };
    steps.emplace_back([config, title, &dialog] {
      const int index = config != nullptr ? config->page_list->FindString(ToWx(title)) : -1;
      const std::optional<wxPoint> at =
          index >= 0 ? SettledListBoxEntry(*config->page_list, index) : std::nullopt;
      if (!at) {
        SayNow("no page '" + title + "' on the screen in " + FromWx(dialog.GetTitle()));
        return dialog.EndModal(wxID_CANCEL);
      }
      brd_test::UserClickThenReturn(*config->page_list, config->page_list->ScreenToClient(*at));
    });
    std::vector<brd_test::UserStep> next = then(dialog);
    next.front().ready = ReadyWithin(shown);
    next.front().act = [shown, act = next.front().act, title, &dialog] {
      if (!shown()) {
        SayNow("the click did not bring the page '" + title + "' to the front");
        return dialog.EndModal(wxID_CANCEL);
      }
      act();
    };
    steps.insert(steps.end(), next.begin(), next.end());
    return steps;
  };
}

// In the features list, a click on the first feature's row, then on Resume once it is
// enabled, then the last entry of the menu it opens: resume from a date and time.
brd_test::DialogOpener ResumeFromDateTime() {
  return [](wxDialog& dialog) {
    std::vector<brd_test::UserStep> steps;
    auto* features = dynamic_cast<CServerFeaturesDlg*>(&dialog);
    steps.emplace_back(ReadyWithin([features] {
                         return features != nullptr && !features->Records().empty();
                       }),
                       [features, &dialog] {
      if (features == nullptr || features->Records().empty()) {
        SayNow("no feature in the list");
        return dialog.EndModal(wxID_CANCEL);
      }
      wxDataViewCtrl& list = *features->List();
      const wxDataViewItem item(features->Records().front().get());
      const std::optional<wxPoint> at =
          brd_test::SettledCellOnScreen(list, item, list.GetColumn(0));
      if (!at) {
        SayNow("the feature's row is not on the screen");
        return dialog.EndModal(wxID_CANCEL);
      }
      brd_test::UserClick(list, list.ScreenToClient(*at));
    });
    const auto resumable = [features] { return features->ResumeButton()->IsEnabled(); };
    // The menu's entries: the saved position's entry comes first when there is one.
    auto entries = std::make_shared<int>(0);
    steps.emplace_back(ReadyWithin(resumable), [features, resumable, entries, &dialog] {
      if (!resumable()) {
        SayNow("the click did not select the feature: Resume stays disabled");
        return dialog.EndModal(wxID_CANCEL);
      }
      const CServerFeatureRecord* record = features->SelectedRecord();
      const bool has_state =
          App().GetInterface<IServerFeatures>().GetFeatureState(record->id).has_value();
      *entries = static_cast<int>(console::FeatureResumeMenu(has_state).size());
      brd_test::ClickWhenSettled(*features->ResumeButton());
    });
    steps.emplace_back(ReadyWithin(brd_test::MenuOpenedFromNow()), [entries] {
      if (!brd_test::MenuShown()) return SayNow("Resume opened no menu");
      for (int i = 0; i < *entries; ++i) brd_test::UserKey(WXK_DOWN);
      brd_test::UserKeyThenReturn(WXK_RETURN);
    });
    return steps;
  };
}

// The server's configuration with an e-mail account (plain SMTP on 127.0.0.1:`smtp_port`) and
// an HTTP endpoint (`url`), each with what its test needs.
void AddAccountAndEndpoint(std::uint16_t smtp_port = 25,
                           const std::string& url = "https://127.0.0.1/hook") {
  IServer& server = App().GetInterface<IServer>();
  auto config = server.LoadServerConfig();
  ASSERT_TRUE(config) << config.error().message();
  ASSERT_TRUE(config->is_object());
  SmtpProfile account = brd_test::SinkAccount(smtp_port);
  account.name = "Alerts";
  config->as_object()["email_accounts"] = boost::json::array{boost::json::value_from(account)};
  config->as_object()["http_endpoints"] = boost::json::array{
      boost::json::object{{"name", "Hooks"}, {"server", url}, {"request_type", "POST"},
                          {"content_type", "application/json"}}};
  const auto saved = server.SaveServerConfig(*config);
  ASSERT_TRUE(saved) << saved.error().message();
}

TEST_P(WindowSizesTest, DialogsOfSettingsRows) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NO_FATAL_FAILURE(AddAccountAndEndpoint());
  SweepNested({{"test-email-row", kCmdServerSettings,
                {OnServerPage("Email Accounts", brd_test::ClickRowButton<CSmtpProfile>())}},
               {"test-http-row", kCmdServerSettings,
                {OnServerPage("HTTP Endpoints", brd_test::ClickRowButton<CHttpEndpoint>())}}});
}

// In the test e-mail dialog, an address typed and Send Email clicked; on once the outcome is
// there, which must be a success.
brd_test::DialogOpener SendTestEmail() {
  return [](wxDialog& dialog) {
    std::vector<brd_test::UserStep> steps;
    auto* test = dynamic_cast<CTestSmtpProfileDlg*>(&dialog);
    const std::string address = "ops@example.com";
    steps.emplace_back([test, address] {
      brd_test::UserClick(*test->RecipientBox());
      brd_test::TypeOnScreen(address);
    });
    const auto typed = [test, address] {
      return FromWx(test->RecipientBox()->GetValue()) == address;
    };
    steps.emplace_back(ReadyWithin(typed), [test, typed, &dialog] {
      if (!typed()) {
        SayNow("the address typed did not arrive: " + FromWx(test->RecipientBox()->GetValue()));
        return dialog.EndModal(wxID_CANCEL);
      }
      brd_test::ClickWhenSettled(*test->SendButton());
    });
    const auto outcome = [test] {
      const std::string text = FromWx(test->ResultBox()->GetValue());
      return !test->IsBusy() && (text.starts_with("SUCCESS") || text.starts_with("FAILED"));
    };
    steps.emplace_back(ReadyWithin(outcome, 60000), [test, &dialog] {
      const std::string text = FromWx(test->ResultBox()->GetValue());
      if (!text.starts_with("SUCCESS")) {
        SayNow("the test e-mail did not succeed: " + text);
        dialog.EndModal(wxID_CANCEL);
      }
    });
    return steps;
  };
}

// In the test HTTP request dialog, Send Request clicked; on once the outcome is there.
brd_test::DialogOpener SendTestRequest() {
  return [](wxDialog& dialog) {
    std::vector<brd_test::UserStep> steps;
    auto* test = dynamic_cast<CTestHttpEndpoint*>(&dialog);
    const std::string before = test->ResultText();
    steps.emplace_back([test] { brd_test::ClickWhenSettled(*test->SendButton()); });
    const auto outcome = [test, before] {
      return !test->IsBusy() && !test->IsPolling() && test->ResultText() != before;
    };
    steps.emplace_back(ReadyWithin(outcome, 60000), [test, outcome, &dialog] {
      if (!outcome()) {
        SayNow("the test request did not end: " + test->ResultText());
        dialog.EndModal(wxID_CANCEL);
      }
    });
    return steps;
  };
}

// The test e-mail and test HTTP request dialogs again, each after a test sent to a real peer
// on this machine: the SMTP dialogue and the HTTP answer in their result boxes.
TEST_P(WindowSizesTest, DialogsOfSettingsRowsAfterATest) {
  if (const std::string why = brd_test::SmtpSinkMissingReason(); !why.empty()) GTEST_SKIP() << why;
  brd_test::SmtpSink sink({});
  ASSERT_TRUE(sink.Running());
  brd_test::HttpRecorder peer;
  ASSERT_NE(peer.Port(), 0);
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NO_FATAL_FAILURE(AddAccountAndEndpoint(sink.Port(), peer.Url() + "/hook"));
  SweepNested(
      {{"test-email-outcome", kCmdServerSettings,
        {OnServerPage("Email Accounts", brd_test::ClickRowButton<CSmtpProfile>())}, {},
        SendTestEmail()},
       {"test-http-outcome", kCmdServerSettings,
        {OnServerPage("HTTP Endpoints", brd_test::ClickRowButton<CHttpEndpoint>())}, {},
        SendTestRequest()}});
  EXPECT_TRUE(sink.WaitForMails(1));
}

TEST_P(WindowSizesTest, ChooseDateTimeFromResume) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  // A new feature is stored suspended.
  ASSERT_TRUE(App().GetInterface<IServerFeatures>().AddFeature(
      console::NewFeatureTemplate("SH", "Feature 1")));
  SweepNested({{"choose-date-time-resume", kCmdFeatures, {ResumeFromDateTime()}}});
}

// The ODBC source picker opens only in a local session, from the database feature's
// connection-string row, on the data sources and drivers of this machine's ODBC set-up: here
// the test's own, with the SQLite driver.
TEST_P(WindowSizesTest, OdbcSourcePickerOfTheDatabaseFeature) {
  const std::string odbc = brd_test::OdbcSqlite::Register();
  if (!odbc.empty()) GTEST_SKIP() << odbc;
  ASSERT_TRUE(brd_test::OdbcSqlite::AddDataSource("Syslog archive",
                                                  brd_test::TestRoot() / "odbc" / "a.db"));
  const std::filesystem::path storage = brd_test::TestRoot() / "data" / "s";
  std::filesystem::create_directories(storage);
  ASSERT_TRUE(core::SaveStorageConfig(storage));
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  int database = 0;
  for (const console::FeatureKindEntry& kind : console::FeatureKinds()) {
    ++database;
    if (std::string(kind.kind) == "EO") break;
  }
  SweepNested({{"odbc-source-row", kCmdFeatures,
                {brd_test::ClickButton("Add", database),
                 brd_test::ClickRowButton<CPGIConnString>()}}});
}

// At the first start after the previous version's data folder was copied in, the console
// offers the migration by itself: the wizard is swept as it opens, again once the user's dry
// run has filled its pane, and once more after the migration, when only Close is left.
TEST_P(WindowSizesTest, MigrationWizard) {
  brd_test::WriteBrd6PreviousTree(brd_test::Brd6PreviousConfig(brd_test::FreeLoopbackPort()));
  ASSERT_TRUE(brd_test::RegisterService("Brd7Collector", BRD_COLLECTOR_PROGRAM));
  brd_test::WriteText(brd_test::TwoPrograms::CollectorConfigFile(),
                      brd_test::TwoPrograms::CollectorConfig(""));
  const std::filesystem::path config =
      brd_test::DataDir() / "server" / "config" / "server.config.json";
  std::filesystem::create_directories(config.parent_path());
  brd_test::WriteText(config, R"({"version":"7"})");
  InstallServer();
  // The program's own start-up: the local connection, then the offer.
  brd_test::WriteSettings(R"({"check_updates":false})");
  const std::string shot = std::string("migration-wizard") + (GetParam() ? "-wm" : "");
  int wizards = 0, asked = 0;
  bool swept = false;
  std::vector<std::string> others;
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) -> int {
    auto* wizard = dynamic_cast<CMigrateFromBrd6Dlg*>(&dialog);
    auto* box = dynamic_cast<wxMessageDialog*>(&dialog);
    if (box != nullptr && FromWx(box->GetMessage()).starts_with("Migrate configuration")) {
      ++asked;
      return wxID_YES;
    }
    if (wizard == nullptr) {
      others.push_back(FromWx(dialog.GetTitle()) +
                       (box != nullptr ? ": " + FromWx(box->GetMessage()) : std::string()));
      return wxID_CANCEL;
    }
    if (wizards++ > 0) return wxID_CANCEL;
    brd_test::WhenShown(*wizard, [wizard, shot, &swept, managed = GetParam()] {
      SweepWindow(*wizard, shot, managed);
      // The dry run, by its button: the pane fills with the run's lines.
      auto* dry_run = wxDynamicCast(wizard->FindWindow(CMigrateFromBrd6Dlg::kIdDryRun), wxButton);
      brd_test::UserClick(*dry_run);
      const bool ran = brd_test::RunLoopUntil(
          [wizard] {
            return !wizard->IsBusy() && wizard->LogText().find("Dry run:") != std::string::npos;
          },
          120000);
      if (!ran) {
        SayNow("the dry run did not run to its end: " + wizard->LogText());
        return wizard->EndModal(wxID_CANCEL);
      }
      SweepWindow(*wizard, shot + "-dry-run", managed);
      // Then the migration, by its button and Yes to its question: the window stays open with
      // the run's log, and only Close to click.
      auto* migrate = wxDynamicCast(wizard->FindWindow(CMigrateFromBrd6Dlg::kIdMigrate), wxButton);
      brd_test::UserClick(*migrate);
      const bool migrated = brd_test::RunLoopUntil(
          [wizard] {
            return !wizard->IsBusy() && wizard->LogText().find("Migrate:") != std::string::npos;
          },
          180000);
      if (!migrated || !wizard->IsDone()) {
        SayNow("the migration did not succeed: " + wizard->LogText());
        return wizard->EndModal(wxID_CANCEL);
      }
      SweepWindow(*wizard, shot + "-done", managed);
      swept = true;
      wizard->EndModal(wxID_OK);
    });
    return wxID_NONE;
  });
  ASSERT_TRUE(App().InitInstance({}));
  ASSERT_TRUE(Manager().IsLocal());
  EXPECT_TRUE(App().MainFrame()->MigrationOfferPending()) << "no migration offered";
  EXPECT_TRUE(brd_test::RunLoopUntil([&] { return swept; }, 200000)) << "no wizard swept";
  EXPECT_EQ(wizards, 1);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(others.empty()) << others.front();
}

// In the collector configuration: a click on the button of its network page, then the input of
// `then` once that page is in front.
brd_test::DialogOpener OnNetworkPage(brd_test::DialogOpener then) {
  return [then](wxDialog& dialog) {
    auto* config = dynamic_cast<CCollectorConfigDlg*>(&dialog);
    std::vector<brd_test::UserStep> steps;
    steps.emplace_back([config] {
      if (config == nullptr) return ADD_FAILURE() << "the dialog is no collector configuration";
      wxToggleButton* page = nullptr;
      for (wxWindow* child : config->GetChildren()) {
        auto* button = wxDynamicCast(child, wxToggleButton);
        if (button != nullptr && FromWx(button->GetLabelText()) == "Network Interfaces")
          page = button;
      }
      if (page == nullptr) return ADD_FAILURE() << "no button of the network page";
      ClickWhenSettled(*page);
    });
    std::vector<brd_test::UserStep> row = then(dialog);
    row.front().ready = [config, ready = row.front().ready] {
      return config != nullptr && config->ShownPage() >= 0 &&
             dynamic_cast<CSetsNetwork*>(&config->Page(config->ShownPage())) != nullptr &&
             (!ready || ready());
    };
    steps.insert(steps.end(), row.begin(), row.end());
    return steps;
  };
}

// The allow-lists of a TLS listener, opened as the user opens them: Syslog Collector
// Configuration, its network page, the listener's fingerprints or client names row, the row's
// "..." button. The collector runs that listener (with a certificate and a CA of the test's
// PKI), so each picker reads its lists and opens; a failed read would show an error box
// instead, which fails the row, as would any other dialog than the picker.
TEST_P(WindowSizesTest, TlsAllowListPickers) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  const std::filesystem::path certificates = brd_test::DataDir() / "certificates";
  std::filesystem::create_directories(certificates / "ca");
  brd_test::WriteText(certificates / "collector.pem",
                      brd_test::JoinPemFiles(pki.server_cert, pki.server_key));
  brd_test::WriteText(certificates / "ca" / "root.pem", brd_test::ReadText(pki.ca_cert));
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const std::string listener = "TLS/127.0.0.1/" + std::to_string(port);
  brd_test::TwoPrograms programs{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
  programs.StartCollector(brd_test::TwoPrograms::CollectorConfig(
      R"({"type":"tls","addr":"127.0.0.1","port":)" + std::to_string(port) +
      R"(,"tls":{"certificate":"collector","client_auth":2,"allow_self_signed":true,)"
      R"("ca_certificate":"root","match_client_name":true}})"));
  programs.WaitListener(listener);
  ASSERT_FALSE(HasFatalFailure());
  // A self-signed client and one the CA signed, both refused: the listener records the first's
  // fingerprint and the second's names, so each picker shows its list with a row.
  for (const auto& [cert, key] : {std::pair{pki.self_cert, pki.self_key},
                                  std::pair{pki.client_cert, pki.client_key}}) {
    brd_test::RunTool({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                       "-cert", cert.string(), "-key", key.string()},
                      std::chrono::seconds(20), "<13>refused client\n");
  }
  ICollector& collector = App().GetInterface<ICollector>();
  const auto known = [&collector, port](bool names) {
    auto count = names ? collector.GetTlsNames(false, "127.0.0.1", port, true)
                       : collector.GetTlsFingerprints(false, "127.0.0.1", port, true);
    return count ? count->to_number<std::int64_t>() : -1;
  };
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return known(false) > 0 && known(true) > 0; }, 20000))
      << "known fingerprints " << known(false) << ", names " << known(true) << "\n"
      << programs.collector->Output();
  SweepNested({{"tls-fingerprints-picker",
                kCmdCollectorSettings,
                {OnNetworkPage(brd_test::ClickRowButton<CPGITlsFingerprints>("..."))},
                {},
                {},
                &typeid(CSelectTlsFingerprintsDlg)},
               {"tls-names-picker",
                kCmdCollectorSettings,
                {OnNetworkPage(brd_test::ClickRowButton<CPGITlsAllowByName>("..."))},
                {},
                {},
                &typeid(CSelectTlsNamesDlg)}});
  EXPECT_TRUE(brd_test::TwoPrograms::ListenerActive(listener)) << programs.collector->Output();
  programs.collector.reset();
}

// The main window with each of the other tabs in front, each opened as the user opens it and
// swept once it has loaded and shows its rows: the Storage tab (opened at the connection, in
// front by a click on its tab) over messages stored in the last hours, the collector's and the
// server's diagnostic records by their commands, and the Scheduled Reports tab by its command
// with two reports scheduled.
TEST_P(WindowSizesTest, MainWindowWithEachTab) {
  brd_test::WriteText(brd_test::DataDir() / "collector" / "logs" / "1700000000.log",
                      "I,2026-12-13T04:03:12+01:00,[Main] >>> started\r\n"
                      "W,2026-12-13T04:03:12+01:00,[Main] a warning of the collector\r\n"
                      "E,2026-12-13T04:03:13+01:00,[Main] an error of the collector\r\n");
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  strg::Index& index = Server().StorageIndex();
  const std::int64_t origin =
      brd_test::AddOriginator(index, "10.0.0.1", brd_test::AddParser(index, "p", ""), true);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::int64_t hour = 3'600'000'000;
  std::vector<strg::Message> messages;
  for (int k = 0; k < 5; ++k)
    messages.push_back(brd_test::StoredMessage(now - 3 * hour + k, origin, "today"));
  for (int k = 0; k < 7; ++k)
    messages.push_back(brd_test::StoredMessage(now - 27 * hour + k, origin, "yesterday"));
  brd_test::WriteMessages(index.GetStoragePath(), messages);
  report::Template audit;
  audit.name = "Audit";
  ASSERT_TRUE(App().GetInterface<IReportTemplates>().AddReportTemplate(audit));
  const auto later = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() +
                                                              std::chrono::days{30});
  for (int type : {1, 2}) {
    report::Request request;
    request.type = type;
    request.template_name = "Audit";
    request.at = report::Request::LocalTime{later.time_since_epoch()};
    ASSERT_TRUE(App().GetInterface<IReports>().ScheduleReport(request));
  }

  CMainFrame& frame = *App().MainFrame();
  wxAuiNotebook& book = *frame.TabClient();
  ASSERT_NO_FATAL_FAILURE(ShowMainWindowRestored(frame));
  const auto command = [&book](int id) {
    return [&book, id]() -> wxWindow* {
      EXPECT_TRUE(App().Commands().Run(id));
      return book.GetCurrentPage();
    };
  };
  // The Storage tab is there from the connection: a click on its tab brings it to the front.
  const auto storage = [&book]() -> wxWindow* {
    CTabStorageFrame* tab = nullptr;
    for (std::size_t i = 0; i < book.GetPageCount(); ++i)
      if (auto* page = dynamic_cast<CTabStorageFrame*>(book.GetPage(i))) tab = page;
    if (tab == nullptr) return nullptr;
    const std::optional<wxPoint> at =
        brd_test::SettledSpot([&book, tab]() -> std::optional<wxPoint> {
          const wxPoint spot = brd_test::TabOnScreen(book, tab);
          if (spot == wxPoint(-1, -1)) return std::nullopt;
          return spot;
        });
    if (!at) return nullptr;
    brd_test::UserClick(book, book.ScreenToClient(*at));
    return tab;
  };
  const auto log_rows = [](wxWindow* tab) {
    auto* log = dynamic_cast<CLogTabFrame*>(tab);
    return log != nullptr && log->View().RowCount() > 0;
  };
  struct TabCase {
    const char* name;
    std::function<wxWindow*()> open;
    std::function<bool(wxWindow*)> loaded;  // loaded, and its rows shown
  };
  const TabCase tabs[] = {
      {"storage-tab", storage,
       [](wxWindow* tab) {
         auto* frame = dynamic_cast<CTabStorageFrame*>(tab);
         if (frame == nullptr) return false;
         const std::vector<CTabStorageView::ShownRow> rows = frame->View().ShownRows();
         return !rows.empty() && !rows.back().totals && !rows.back().group;
       }},
      {"collector-log-tab", command(kCmdCollectorLogTab), log_rows},
      {"server-log-tab", command(kCmdServerLogTab), log_rows},
      {"reports-tab", command(kCmdReportsTab),
       [](wxWindow* tab) {
         auto* frame = dynamic_cast<CReportsFrame*>(tab);
         return frame != nullptr && frame->View().Version() > 0 && !frame->IsLoading() &&
                frame->View().RowCount() == 2;
       }},
  };
  for (const TabCase& c : tabs) {
    SCOPED_TRACE(c.name);
    wxWindow* tab = c.open();
    ASSERT_NE(tab, nullptr) << "no tab opened";
    EXPECT_TRUE(brd_test::RunLoopUntil([&] {
      return book.GetCurrentPage() == tab && tab->IsShownOnScreen() && c.loaded(tab);
    })) << "the tab did not come to the front with its rows";
    SweepWindow(frame, std::string("main-window-") + c.name + (GetParam() ? "-wm" : ""),
                GetParam());
    // At the least size, where the sweep left the window, every button and list of the tab's
    // bar is within the tab: none is cut off or pushed out of sight.
    const wxRect area = tab->GetScreenRect();
    std::vector<wxWindow*> pending(tab->GetChildren().begin(), tab->GetChildren().end());
    while (!pending.empty()) {
      wxWindow* child = pending.back();
      pending.pop_back();
      if (!child->IsShown()) continue;
      pending.insert(pending.end(), child->GetChildren().begin(), child->GetChildren().end());
      if (wxDynamicCast(child, wxAnyButton) == nullptr &&
          wxDynamicCast(child, wxChoice) == nullptr && wxDynamicCast(child, wxComboBox) == nullptr)
        continue;
      EXPECT_TRUE(area.Contains(child->GetScreenRect()))
          << "'" << FromWx(child->GetLabel()) << "' at " << child->GetScreenRect().x << ","
          << child->GetScreenRect().y << " " << child->GetSize().x << "x" << child->GetSize().y
          << ", out of the tab at " << area.x << "," << area.y << " " << area.width << "x"
          << area.height;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WindowManager, WindowSizesTest, testing::Bool(),
                         brd_test::WindowManagerRunName);

}  // namespace
