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
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/tglbtn.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/collector/collector_config_dlg.h"
#include "Manager/app/collector/select_tls_dlg.h"
#include "Manager/app/collector/sets_network.h"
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
#include "tests/support/files.h"
#include "tests/support/free_port.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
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
  // over it are answered Cancel. It must open a dialog.
  void SweepOpened(const std::string& name, const std::function<void()>& open) {
    {
      SCOPED_TRACE(name);
      int swept = 0;
      std::vector<std::string> boxes;
      brd_test::DialogAnswerer answers([&](wxDialog& dialog) -> int {
        if (std::optional<std::string> box = BoxText(dialog)) {
          boxes.push_back(*box);
          return wxID_CANCEL;
        }
        if (swept > 0) return wxID_CANCEL;
        ++swept;
        wxDialog* dlg = &dialog;
        const std::string shot = name + (GetParam() ? "-wm" : "");
        brd_test::WhenShown(dialog, [dlg, shot, managed = GetParam()] {
          SweepWindow(*dlg, shot, managed);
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
          const std::string shot = nested.name + (GetParam() ? "-wm" : "");
          brd_test::WhenShown(dialog, [dlg, shot, &swept, managed = GetParam()] {
            SweepWindow(*dlg, shot, managed);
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
                &typeid(CSelectTlsFingerprintsDlg)},
               {"tls-names-picker",
                kCmdCollectorSettings,
                {OnNetworkPage(brd_test::ClickRowButton<CPGITlsAllowByName>("..."))},
                {},
                &typeid(CSelectTlsNamesDlg)}});
  EXPECT_TRUE(brd_test::TwoPrograms::ListenerActive(listener)) << programs.collector->Output();
  programs.collector.reset();
}

INSTANTIATE_TEST_SUITE_P(WindowManager, WindowSizesTest, testing::Bool(),
                         brd_test::WindowManagerRunName);

}  // namespace
