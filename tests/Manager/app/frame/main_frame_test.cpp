// The main window's ribbon with the real programs: the pages and buttons of every connection
// mode, the popups made anew each time they open (the collector's state from the real
// Brd7Collector service, the server's from the real Brd7Server service, the presets from the
// real server), the enabled state that follows the command table, and a screenshot of each
// page.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/propgrid/propgrid.h>
#include <wx/ribbon/bar.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/tab_kinds.h"
#include "Manager/app/dialogs/support_dlg.h"
#include "Manager/app/frame/connect_remote_dlg.h"
#include "Manager/app/frame/main_frame.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/reports/report_dlg.h"
#include "Manager/app/storage/storage_speed_test_dlg.h"
#include "Manager/common/console_files.h"
#include "Manager/common/date_formats.h"
#include "Manager/common/res_strings.h"
#include "Manager/common/window_sizes.h"
#include "Manager/shell/manager_impl.h"
#include "Manager/shell/report_request_rules.h"
#include "core/core_common.h"
#include "core/service_control.h"
#include "platform/service_manager.h"
#include "report/report_request.h"
#include "report/template.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/api_server.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/http_client.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/services.h"
#include "tests/support/stand_in_opener.h"
#include "tests/support/storage_index.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_test.h"
#include "tests/support/x11_windows.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using console::ToolbarId;

using brd_test::App;
using brd_test::Manager;
CMainFrame& Frame() { return *App().MainFrame(); }

std::string Text(const wxString& s) { return std::string(s.ToUTF8()); }

// The ids and labels of a menu's items (separators as id 0), submenus flattened after their
// item.
struct MenuLine {
  int id;
  std::string label;
  bool enabled;
  bool operator==(const MenuLine&) const = default;
};
std::vector<MenuLine> Lines(wxMenu& menu) {
  std::vector<MenuLine> lines;
  for (wxMenuItem* item : menu.GetMenuItems()) {
    if (item->IsSeparator()) {
      lines.push_back({0, "-", false});
      continue;
    }
    lines.push_back({item->GetId(), Text(item->GetItemLabelText()), item->IsEnabled()});
    if (wxMenu* sub = item->GetSubMenu())
      for (const MenuLine& line : Lines(*sub)) lines.push_back(line);
  }
  return lines;
}
std::vector<int> MenuIds(int popup) {
  std::vector<int> ids;
  auto menu = Frame().MakePopupMenu(popup);
  if (!menu) return ids;
  for (const MenuLine& line : Lines(*menu))
    if (line.id != 0) ids.push_back(line.id);
  return ids;
}
std::string MenuLabel(int popup, int id) {
  auto menu = Frame().MakePopupMenu(popup);
  if (!menu) return {};
  for (const MenuLine& line : Lines(*menu))
    if (line.id == id) return line.label;
  return {};
}

using brd_test::WriteSettings;

using brd_test::RegisterPlainTabs;

// Clicks a ribbon button the way the ribbon reports a click, then lets the queued command run.
void Click(int id) {
  wxRibbonButtonBar* bar = Frame().BarOf(id);
  ASSERT_NE(bar, nullptr) << id;
  wxRibbonButtonBarEvent click(wxEVT_RIBBONBUTTONBAR_CLICKED, id, bar, bar->GetItemById(id));
  click.SetEventObject(bar);
  bar->ProcessWindowEvent(click);
  wxTheApp->ProcessPendingEvents();
}

// Chooses a popup item as the menu reports it to the bar that opened it.
void Choose(int popup, int id) {
  wxRibbonButtonBar* bar = Frame().BarOf(popup);
  ASSERT_NE(bar, nullptr) << popup;
  wxCommandEvent chosen(wxEVT_MENU, id);
  chosen.SetEventObject(bar);
  bar->ProcessWindowEvent(chosen);
  wxTheApp->ProcessPendingEvents();
}

// The mouse over button `id` of its bar, as the bar hears it from the X server: a motion event
// at the button's middle (and, when `press`, the left button going down there).
void HoverButton(int id, bool press = false) {
  CCommandButtonBar* bar = Frame().BarOf(id);
  ASSERT_NE(bar, nullptr) << id;
  const wxPoint middle = bar->GetItemRect(id).GetPosition() + bar->GetItemRect(id).GetSize() / 2;
  wxMouseEvent motion(wxEVT_MOTION);
  motion.SetPosition(middle);
  motion.SetEventObject(bar);
  bar->ProcessWindowEvent(motion);
  if (!press) return;
  wxMouseEvent down(wxEVT_LEFT_DOWN);
  down.SetPosition(middle);
  down.SetLeftDown(true);
  down.SetEventObject(bar);
  bar->ProcessWindowEvent(down);
}

class MainFrameTest : public brd_test::ConsoleSessionTest {};

// Every connection mode: the shown pages and their buttons, the Storage button's tooltip, the
// default Server button and the title.
TEST_F(MainFrameTest, PagesAndButtonsOfEachMode) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::vector<int> server, storage;  // empty: the page is hidden
    bool messages;
    const char* storage_tooltip;  // of button 329, when shown
    int default_button;
    std::function<std::string()> title;
  };
  auto plain_title = [] { return std::string("Brindle Manager"); };
  const Case cases[] = {
      {"no connection, server installed",
       [] {
         InstallServer();
         Start();
       },
       {217, 249}, {329}, false, "Open syslog storage in a local folder.", 217, plain_title},
      {"no connection, no server", [] { Start(); }, {249}, {329}, false,
       "Open syslog storage in a local folder.", 249, plain_title},
      {"local", [] { StartLocal(); }, {258, 252, 254, 419},
       {4925, 251, 213, 212, 357}, true, nullptr, 217,
       [] { return std::string("Local Server - Brindle Manager"); }},
      {"remote Admin",
       [this] {
         Start();
         ConnectAs("admin");
       },
       {258, 252, 254, 419}, {4927, 251, 213, 212, 357}, true, nullptr, 249,
       [] { return std::string("127.0.0.1 (As Admin) - Brindle Manager"); }},
      {"remote Observer",
       [this] {
         Start();
         ConnectAs("observer");
       },
       {258, 252, 254, 419}, {4927, 251, 213, 212, 357}, true, nullptr, 249,
       [] { return std::string("127.0.0.1 (As Observer) - Brindle Manager"); }},
      {"storage folder",
       [] {
         Start();
         const fs::path old = brd_test::TestRoot() / "frame modes storage";
         brd_test::MakeLegacyIndex(old, "INSERT INTO Settings VALUES('timezone','UTC');");
         brd_test::DialogAnswerer answers;
         App().OpenStorageFolder(old);
         ASSERT_TRUE(Manager().IsStorageFolder());
       },
       {}, {329, 251, 213, 212, 357}, true, "Close the open syslog storage.", 249,
       [] { return Manager().GetStoragePath().string() + " - Brindle Manager"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    if (HasFatalFailure()) return;
    wxRibbonBar* ribbon = Frame().Ribbon();
    auto page_shown = [&](ToolbarId id) {
      return ribbon->IsPageShown(static_cast<std::size_t>(id));
    };
    EXPECT_TRUE(page_shown(ToolbarId::kGeneral));
    EXPECT_EQ(Frame().ButtonIds(ToolbarId::kGeneral), (std::vector<int>{208, 351, 209}));
    EXPECT_EQ(page_shown(ToolbarId::kServer), !c.server.empty());
    if (!c.server.empty()) {
      EXPECT_EQ(Frame().ButtonIds(ToolbarId::kServer), c.server);
    }
    EXPECT_TRUE(page_shown(ToolbarId::kStorage));
    EXPECT_EQ(Frame().ButtonIds(ToolbarId::kStorage), c.storage);
    EXPECT_EQ(page_shown(ToolbarId::kMessages), c.messages);
    if (c.messages) {
      EXPECT_EQ(Frame().ButtonIds(ToolbarId::kMessages), (std::vector<int>{206, 231, 211}));
    }
    EXPECT_EQ(Frame().BarOf(kCmdExport), nullptr) << "Export is never shown";
    if (c.storage_tooltip != nullptr) {
      EXPECT_EQ(LoadResString(Frame().AppliedLayout().storage_tooltip), c.storage_tooltip);
      EXPECT_EQ(MenuIds(kCmdStorageFolderPopup),
                std::vector<int>{Manager().CanReadMessages() ? kCmdCloseStorage
                                                             : kCmdOpenStorageFolder});
    }
    EXPECT_EQ(Frame().AppliedLayout().default_server_button, c.default_button);
    EXPECT_EQ(Text(Frame().GetTitle()), c.title());
    // The active page is always one that is shown.
    EXPECT_TRUE(ribbon->IsPageShown(static_cast<std::size_t>(ribbon->GetActivePage())));

    App().Session().Detach();
    App().ExitInstance();
    for (const char* service : {"Brd7Server"}) {
      if (!platform::QueryServiceConfig(service)) continue;
      core::StopCollectorService(service);
      EXPECT_TRUE(platform::DeleteService(service));
    }
  }
}

// The collector popup asks the real service each time it opens; so does the Server popup.
TEST_F(MainFrameTest, PopupsFollowTheRealServices) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(brd_test::RunTool({BRD_COLLECTOR_PROGRAM, "install"}, 60s).exit_code, 0);
  ASSERT_EQ(brd_test::RunTool({BRD_COLLECTOR_PROGRAM, "start"}, 60s).exit_code, 0);
  ASSERT_TRUE(brd_test::WaitUntil([] { return core::QueryCollectorService("Brd7Collector"); },
                                  30s));

  auto menu = Frame().MakePopupMenu(kCmdCollectorPopup);
  ASSERT_TRUE(menu);
  const auto lines = Lines(*menu);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0].label, "Syslog Collector Configuration...");
  EXPECT_EQ(lines[1].label, "-");
  EXPECT_EQ(lines[2].id, kCmdStopCollector);
  EXPECT_EQ(lines[2].label, "Stop Syslog Collector");
  EXPECT_EQ(lines[3].id, kCmdCollectorStartupPopup);
  const auto config = platform::QueryServiceConfig("Brd7Collector");
  ASSERT_TRUE(config);
  const bool manual = config->start_type == platform::ServiceStartType::Demand;
  EXPECT_EQ(lines[3].label, manual ? "Startup Type: Manual" : "Startup Type: Automatic");
  EXPECT_EQ(lines[4].id, manual ? kCmdCollectorStartupAuto : kCmdCollectorStartupManual);
  EXPECT_EQ(lines[6].label, "Diagnostic Records (Collector)");

  ASSERT_EQ(brd_test::RunTool({BRD_COLLECTOR_PROGRAM, "stop"}, 60s).exit_code, 0);
  EXPECT_EQ(MenuLabel(kCmdCollectorPopup, kCmdStartCollector), "Start Syslog Collector");
  EXPECT_EQ(MenuLabel(kCmdCollectorPopup, kCmdStopCollector), "");
  // The start type changed behind the console's back shows at the next opening.
  ASSERT_TRUE(App().GetInterface<ICollector>().SetCollectorStartupManual(manual ? "auto"
                                                                                : "manual"));
  EXPECT_EQ(MenuLabel(kCmdCollectorPopup, kCmdCollectorStartupPopup),
            manual ? "Startup Type: Automatic" : "Startup Type: Manual");

  // "Start Syslog Server" only while the local server's service is stopped.
  EXPECT_EQ(MenuIds(kCmdServerPopup),
            (std::vector<int>{kCmdServerSettings, kCmdUsers, kCmdServerLogTab, kCmdDisconnect}));
  EXPECT_FALSE(core::StopCollectorService("Brd7Server"));
  EXPECT_EQ(MenuIds(kCmdServerPopup), (std::vector<int>{kCmdStartServer, kCmdServerSettings,
                                                        kCmdUsers, kCmdServerLogTab,
                                                        kCmdDisconnect}));
  EXPECT_EQ(MenuLabel(kCmdServerPopup, kCmdStartServer), "Start Syslog Server");
}

// Outside local mode the server's service is never offered, stopped or not.
TEST_F(MainFrameTest, StartServerIsOfferedOnlyLocally) {
  InstallServer();
  Start();
  ASSERT_TRUE(Manager().IsServerStopped());
  ConnectAs("admin");
  EXPECT_EQ(MenuIds(kCmdServerPopup),
            (std::vector<int>{kCmdServerSettings, kCmdUsers, kCmdServerLogTab, kCmdDisconnect}));
}

// More than 20 presets on the real server: 20 items, the frame keeps every name.
TEST_F(MainFrameTest, ViewSearchPopupListsTwentyPresets) {
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  IViewPresets& presets = App().GetInterface<IViewPresets>();
  const auto before = presets.EnumViewPresetNames();
  ASSERT_TRUE(before);
  for (int i = 0; i < 23; ++i) {
    view::Preset preset;
    preset.name = "preset " + std::to_string(100 + i);
    ASSERT_TRUE(presets.AddViewPreset(preset)) << i;
  }
  view::Preset marked;
  marked.name = "a&b";
  ASSERT_TRUE(presets.AddViewPreset(marked));

  auto menu = Frame().MakePopupMenu(kCmdViewSearchPopup);
  ASSERT_TRUE(menu);
  const auto names = Frame().PresetNames();
  ASSERT_EQ(names.size(), before->size() + 24);
  const auto lines = Lines(*menu);
  ASSERT_EQ(lines.size(), 23u);  // 404, 20 presets, separator, 403
  EXPECT_EQ(lines[0].id, kCmdNewViewTab);
  EXPECT_EQ(lines[0].label, "View/Search Messages...");
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(lines[1 + i].id, kCmdFirstViewPreset + i);
    // A '&' in a name is shown, not taken for a mnemonic.
    EXPECT_EQ(lines[1 + i].label, "Preset: " + names[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(lines[22].id, kCmdViewPresets);
  EXPECT_NE(std::find(names.begin(), names.end(), "a&b"), names.end());
}

// A command is enabled exactly when it has a handler; buttons and popup items run it.
TEST_F(MainFrameTest, EnabledStateFollowsTheCommandTable) {
  Start();
  // Whatever handles these today, the test plays both states.
  App().Commands().Remove(kCmdAboutManager);
  App().Commands().Remove(kCmdNewViewTab);
  Frame().UpdateWindowUI(wxUPDATE_UI_RECURSE);
  EXPECT_TRUE(Frame().IsButtonEnabled(kCmdConnectRemote));
  EXPECT_TRUE(Frame().IsButtonEnabled(kCmdStorageFolderPopup)) << "a popup button opens";
  EXPECT_FALSE(Frame().IsButtonEnabled(kCmdAboutManager)) << "nothing handles it yet";
  auto menu = Frame().MakePopupMenu(kCmdStorageFolderPopup);
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->IsEnabled(kCmdOpenStorageFolder));

  int runs = 0;
  int chosen = 0;
  App().Commands().Add(kCmdAboutManager, [&](int) { ++runs; });
  App().Commands().Add(kCmdViewPresets, [&](int id) { chosen = id; });
  EXPECT_TRUE(Frame().IsButtonEnabled(kCmdAboutManager));
  Click(kCmdAboutManager);
  EXPECT_EQ(runs, 1);

  // The Messages page shows once a storage folder is open; its popup runs its items.
  const fs::path old = brd_test::TestRoot() / "frame commands storage";
  brd_test::MakeLegacyIndex(old, "INSERT INTO Settings VALUES('timezone','UTC');");
  {
    brd_test::DialogAnswerer answers;
    App().OpenStorageFolder(old);
  }
  ASSERT_TRUE(Manager().IsStorageFolder());
  menu = Frame().MakePopupMenu(kCmdViewSearchPopup);
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->IsEnabled(kCmdViewPresets));
  EXPECT_FALSE(menu->IsEnabled(kCmdNewViewTab));
  Choose(kCmdViewSearchPopup, kCmdViewPresets);
  EXPECT_EQ(chosen, kCmdViewPresets);
  // An item nobody handles runs nothing.
  Choose(kCmdViewSearchPopup, kCmdNewViewTab);
  EXPECT_EQ(chosen, kCmdViewPresets);
  Frame().UpdateWindowUI(wxUPDATE_UI_RECURSE);

  App().Commands().Remove(kCmdAboutManager);
  App().Commands().Remove(kCmdViewPresets);
  EXPECT_FALSE(Frame().IsButtonEnabled(kCmdAboutManager));
}

// A modal window takes the mouse away from the ribbon while a button is hovered or pressed, and
// the command it ran then changes the mode: the bars are rebuilt with that button gone. No bar
// may keep pointing at a freed button (under AddressSanitizer that would be a use after free),
// and the rebuilt bar answers the mouse again.
TEST_F(MainFrameTest, RebuildingABarForgetsItsHoveredAndPressedButton) {
  Start();
  Frame().Show();
  Frame().Ribbon()->SetActivePage(static_cast<std::size_t>(ToolbarId::kGeneral));
  wxTheApp->ProcessPendingEvents();
  for (bool press : {false, true}) {
    SCOPED_TRACE(press ? "pressed" : "hovered");
    HoverButton(kCmdSupport, press);
    CCommandButtonBar* bar = Frame().BarOf(kCmdSupport);
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(bar->GetHoveredItem(), nullptr) << "the motion event did not reach the button";
    EXPECT_EQ(bar->GetItemId(bar->GetHoveredItem()), kCmdSupport);
    if (press) {
      ASSERT_NE(bar->GetActiveItem(), nullptr);
    }
    Frame().UpdateUI();
    Frame().UpdateUI();  // a second rebuild relayouts the bar that lost its buttons once more
    EXPECT_EQ(bar->GetHoveredItem(), nullptr);
    EXPECT_EQ(bar->GetActiveItem(), nullptr);
    Frame().Ribbon()->Refresh();
    Frame().Update();
    HoverButton(kCmdSupport);
    EXPECT_NE(bar->GetHoveredItem(), nullptr) << "the rebuilt bar no longer answers the mouse";
    wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
    leave.SetEventObject(bar);
    bar->ProcessWindowEvent(leave);
  }
}

// The sequence that broke the heap: General, Support (the window opens over the hovered
// button and is closed), then Server, Disconnect, Yes, which rebuilds every bar. Twenty times
// in a row, each time back in local mode.
TEST_F(MainFrameTest, SupportThenDisconnectTwentyTimes) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  Frame().Show();
  int supports = 0;
  int questions = 0;
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
    if (auto* support = dynamic_cast<CSupportDlg*>(&dialog)) {
      ++supports;
      brd_test::WhenShown(*support, [support] {
        wxCommandEvent close(wxEVT_BUTTON, wxID_OK);
        close.SetEventObject(support->FindWindow(wxID_OK));
        support->FindWindow(wxID_OK)->ProcessWindowEvent(close);
      });
      return static_cast<int>(wxID_NONE);
    }
    if (dynamic_cast<wxMessageDialogBase*>(&dialog) != nullptr) {
      ++questions;
      return static_cast<int>(wxID_YES);
    }
    return static_cast<int>(wxID_CANCEL);
  });
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    if (!Manager().IsLocal()) App().ManageLocal();
    ASSERT_TRUE(Manager().IsLocal());
    Frame().Ribbon()->SetActivePage(static_cast<std::size_t>(ToolbarId::kGeneral));
    // The click as the bar gets it: the mouse moves over Support, goes down and comes up.
    HoverButton(kCmdSupport, true);
    CCommandButtonBar* bar = Frame().BarOf(kCmdSupport);
    ASSERT_NE(bar, nullptr);
    wxMouseEvent up(wxEVT_LEFT_UP);
    up.SetPosition(bar->GetItemRect(kCmdSupport).GetPosition() +
                   bar->GetItemRect(kCmdSupport).GetSize() / 2);
    up.SetEventObject(bar);
    bar->ProcessWindowEvent(up);
    wxTheApp->ProcessPendingEvents();  // the queued command: the Support window, closed
    ASSERT_EQ(supports, round + 1);
    // The mouse stays over Support while the Server page's popup and the question run.
    HoverButton(kCmdSupport);
    Frame().Ribbon()->SetActivePage(static_cast<std::size_t>(ToolbarId::kServer));
    Choose(kCmdServerPopup, kCmdDisconnect);
    ASSERT_EQ(questions, round + 1);
    ASSERT_TRUE(Manager().IsDisconnected());
    EXPECT_EQ(Text(Frame().GetTitle()), "Brindle Manager");
    wxTheApp->ProcessIdle();
  }
}

// A command that cannot run is drawn greyed, as the desktop draws an insensitive control, and
// shows its tooltip still: Manager captured from the X server with a handler and without one, and
// beside Support (enabled) for the eye.
TEST_F(MainFrameTest, DisabledButtonsLookDisabled) {
  Start();
  Frame().Show();
  Frame().Ribbon()->SetActivePage(static_cast<std::size_t>(ToolbarId::kGeneral));
  CCommandButtonBar* bar = Frame().BarOf(kCmdAboutManager);
  ASSERT_NE(bar, nullptr);
  // The pixels of the window and the button's place in them.
  auto capture = [&](const char* name, wxImage& window, wxRect& button) {
    const fs::path file = brd_test::DrawnScreenshot(Frame(), name);
    ASSERT_FALSE(file.empty()) << "every capture was blank";
    window = brd_test::LoadPng(file);
    ASSERT_TRUE(window.IsOk());
    button = bar->GetItemRect(kCmdAboutManager);
    button.SetPosition(Frame().ScreenToClient(bar->ClientToScreen(button.GetPosition())));
    button.Intersect(wxRect(window.GetSize()));
    ASSERT_FALSE(button.IsEmpty());
  };
  // The darkest pixel: the caption's ink.
  auto darkest = [](const wxImage& image, const wxRect& rect) {
    int least = 255;
    for (int y = rect.GetTop(); y <= rect.GetBottom(); ++y)
      for (int x = rect.GetLeft(); x <= rect.GetRight(); ++x)
        least = std::min(least, (image.GetRed(x, y) * 30 + image.GetGreen(x, y) * 59 +
                                 image.GetBlue(x, y) * 11) / 100);
    return least;
  };

  App().Commands().Add(kCmdAboutManager, [](int) {});
  Frame().UpdateWindowUI(wxUPDATE_UI_RECURSE);
  ASSERT_TRUE(bar->IsButtonDrawnEnabled(kCmdAboutManager));
  wxImage enabled, disabled;
  wxRect enabled_at, disabled_at;
  capture("ribbon_general_enabled", enabled, enabled_at);
  ASSERT_FALSE(HasFatalFailure());

  App().Commands().Remove(kCmdAboutManager);
  Frame().UpdateWindowUI(wxUPDATE_UI_RECURSE);
  EXPECT_FALSE(Frame().IsButtonEnabled(kCmdAboutManager));
  EXPECT_FALSE(bar->IsButtonDrawnEnabled(kCmdAboutManager)) << "not drawn disabled";
  EXPECT_TRUE(bar->GetShowToolTipsForDisabled());
  capture("ribbon_general_disabled", disabled, disabled_at);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(enabled_at, disabled_at);

  const int ink_on = darkest(enabled, enabled_at);
  const int ink_off = darkest(disabled, disabled_at);
  EXPECT_GE(ink_off, ink_on + 60) << "the disabled caption is as dark as the enabled one ("
                                  << ink_off << " against " << ink_on << ")";
  int changed = 0;
  for (int y = enabled_at.GetTop(); y <= enabled_at.GetBottom(); ++y)
    for (int x = enabled_at.GetLeft(); x <= enabled_at.GetRight(); ++x)
      if (std::abs(enabled.GetRed(x, y) - disabled.GetRed(x, y)) +
              std::abs(enabled.GetGreen(x, y) - disabled.GetGreen(x, y)) +
              std::abs(enabled.GetBlue(x, y) - disabled.GetBlue(x, y)) >
          60)
        ++changed;
  EXPECT_GT(changed, enabled_at.GetWidth() * enabled_at.GetHeight() / 20)
      << "the disabled button looks like the enabled one";

  // Manager (disabled) beside Updates and Support (enabled), for the eye.
  wxRect both = disabled_at;
  if (CCommandButtonBar* support = Frame().BarOf(kCmdSupport)) {
    wxRect at = support->GetItemRect(kCmdSupport);
    at.SetPosition(Frame().ScreenToClient(support->ClientToScreen(at.GetPosition())));
    both.Union(at);
  }
  both.Inflate(4);
  both.Intersect(wxRect(disabled.GetSize()));
  const fs::path picture = brd_test::ScreenshotDir() / "ribbon_disabled_beside_enabled.png";
  EXPECT_TRUE(disabled.GetSubImage(both).SaveFile(wxString(picture.string()), wxBITMAP_TYPE_PNG));
}

// The keyboard reaches the ribbon: F10 opens a menu of the shown pages with their shown
// buttons (disabled ones disabled, popup buttons with their popups); arrows and Enter run the
// command, as the keys of a person on the X server do.
TEST_F(MainFrameTest, KeyboardReachesTheRibbon) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  App().Commands().Remove(kCmdAboutManager);
  auto menu = Frame().MakeKeyboardMenu();
  ASSERT_TRUE(menu);
  std::vector<std::string> pages;
  for (wxMenuItem* item : menu->GetMenuItems()) pages.push_back(Text(item->GetItemLabelText()));
  EXPECT_EQ(pages, (std::vector<std::string>{"General", "Server", "Storage", "Messages"}));
  const auto general = Lines(*menu->GetMenuItems()[0]->GetSubMenu());
  ASSERT_EQ(general.size(), 3u);
  EXPECT_EQ(general[0].id, kCmdAboutManager);
  EXPECT_FALSE(general[0].enabled) << "a command nothing handles is offered disabled";
  EXPECT_EQ(general[2].id, kCmdSupport);
  EXPECT_TRUE(general[2].enabled);
  // The Server page's popup sits in its menu, items and all.
  wxMenuItem* server = menu->FindItem(kCmdServerPopup);
  ASSERT_NE(server, nullptr);
  ASSERT_NE(server->GetSubMenu(), nullptr);
  EXPECT_NE(server->GetSubMenu()->FindItem(kCmdDisconnect), nullptr);

  // F10, Down (General), Right (into it: Manager, disabled, is passed over), Enter.
  int runs = 0;
  App().Commands().Add(kCmdUpdates, [&](int) { ++runs; });
  Frame().Show();
  Frame().Raise();
  // Each key goes once the menu it is for is on the screen: Down and Right into the first
  // menu, Enter into General's submenu.
  wxUIActionSimulator keys;
  bool shown = false;
  brd_test::WhenShown(Frame(), [&] { shown = true; });
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return shown; }, 30000));
  Frame().SetFocus();
  keys.MouseMove(Frame().GetScreenRect().GetPosition() + wxPoint(300, 300));
  const bool ran = brd_test::UserAnswersMenu(
      [&] { keys.Char(WXK_F10); },
      {[&] { keys.Char(WXK_DOWN); }, [&] { keys.Char(WXK_RIGHT); },
       {brd_test::MenuOpenedFromNow(2), [&] { keys.Char(WXK_RETURN); }}},
      [&] { return runs > 0; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(runs, 1) << "the keys did not run Updates from the ribbon's menu";
}

// The window size is kept per user between runs: stored at exit, restored at the next start
// (maximised when nothing is stored or it was stored maximised).
TEST_F(MainFrameTest, WindowSizeIsKept) {
  Start();
  // Sizes above the window's least size.
  Frame().SetClientSize(1100, 760);
  App().ExitInstance();
  wxTheApp->ProcessIdle();  // the old window goes
  const StoredWindowSize stored =
      ParseWindowSizeText(brd_test::ReadText(WindowSizesFolder() / CMainFrame::kWindowSizeKey));
  ASSERT_TRUE(stored.size);
  EXPECT_EQ(stored.size->width, 1100u);
  EXPECT_EQ(stored.size->height, 760u);

  ASSERT_TRUE(SaveWindowSizeFile(CMainFrame::kWindowSizeKey, {1040, 720}, "normal"));
  Start();
  EXPECT_FALSE(Frame().IsMaximized());
  EXPECT_EQ(Frame().GetClientSize(), wxSize(1040, 720));
}

// F1 opens the help topic "default": without a user guide that is the topic's link, opened by
// the desktop opener (a stand-in on PATH that notes what it was given).
TEST_F(MainFrameTest, F1OpensTheDefaultHelpTopic) {
  const fs::path bin = brd_test::TestRoot() / "frame help bin";
  fs::create_directories(bin);
  const fs::path log = bin / "opened.txt";
  brd_test::WriteText(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + log.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = ::getenv("PATH");
  const std::string saved_path = path != nullptr ? path : "";
  ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  struct RestorePath {
    const std::string& saved;
    ~RestorePath() { ::setenv("PATH", saved.c_str(), 1); }
  } restore{saved_path};
  WriteSettings(R"({"auto_connect_local":false,"check_updates":false,)"
                R"("web_service_host":"links.example"})");
  ASSERT_TRUE(App().InitInstance({}));
  wxCommandEvent help(wxEVT_MENU, wxID_HELP);  // what the window's F1 key gives
  Frame().ProcessWindowEvent(help);
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] { return brd_test::ReadText(log).find("&t=default") != std::string::npos; }, 30s))
      << brd_test::ReadText(log);
}

// One screenshot per ribbon page, each drawn and each different.
TEST_F(MainFrameTest, ScreenshotOfEachPage) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  wxRibbonBar* ribbon = Frame().Ribbon();
  const char* names[] = {"ribbon_general", "ribbon_server", "ribbon_storage", "ribbon_messages"};
  std::vector<std::string> pictures;
  for (std::size_t i = 0; i < console::kToolbarCount; ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_TRUE(ribbon->IsPageShown(i));
    ribbon->SetActivePage(i);
    ribbon->Refresh();
    const fs::path file = brd_test::DrawnScreenshot(*ribbon, names[i]);
    ASSERT_FALSE(file.empty()) << "every capture was blank";
    const wxImage image = brd_test::LoadPng(file);
    EXPECT_FALSE(brd_test::IsBlank(image));
    pictures.emplace_back(reinterpret_cast<const char*>(image.GetData()),
                          static_cast<std::size_t>(image.GetWidth()) * image.GetHeight() * 3);
  }
  for (std::size_t i = 1; i < pictures.size(); ++i)
    EXPECT_NE(pictures[i], pictures[i - 1]) << names[i] << " looks like the page before it";
}

// Connected to a server of another computer, the speed test has no folder to offer: it writes
// to a disk of this computer, and its first log line says so.
TEST_F(MainFrameTest, RemoteSpeedTestStartsWithoutALocation) {
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  std::string location = "unset", first_log, empty_log;
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
    auto* dlg = dynamic_cast<CStorageSpeedTestDlg*>(&dialog);
    if (dlg == nullptr) return static_cast<int>(wxID_CANCEL);
    brd_test::WhenShown(*dlg, [&, dlg] {
      location = dlg->Location();
      first_log = dlg->LogText();
      dlg->OnStart();
      empty_log = dlg->LogText();
      dlg->OnCancel();
    });
    return static_cast<int>(wxID_NONE);
  });
  ASSERT_TRUE(App().Commands().Run(kCmdStorageSpeedTest));
  ASSERT_EQ(answers.ShownDialogs().size(), 1u);
  EXPECT_EQ(location, "");
  EXPECT_EQ(first_log.rfind("Connected to a remote server: this test measures a disk of this "
                            "computer",
                            0),
            0u)
      << first_log;
  EXPECT_EQ(empty_log, first_log + "\nERROR: Location is empty.");
}

// The speed test keeps its size and its divider under its own key. Opened over another
// dialog that holds the keyboard focus (named as wx names every dialog, "dialog"), it takes its
// stored size and leaves that dialog's size alone; a divider the user dragged is where it was
// when the test opens the next time.
TEST_F(MainFrameTest, SpeedTestKeepsItsSizeAndDividerWithoutResizingTheDialogBehind) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  wxDialog behind(App().MainFrame(), wxID_ANY, "Behind the speed test", wxDefaultPosition,
                  wxSize(360, 240), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  new wxTextCtrl(&behind, wxID_ANY);  // something to hold the focus
  behind.Show();
  bool drawn = false;
  brd_test::WhenShown(behind, [&] { drawn = true; });
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return drawn; }));
  ASSERT_TRUE(brd_test::X11FocusWindow("Behind the speed test"));
  ASSERT_TRUE(brd_test::RunLoopUntil(
      [&] {
        wxWindow* active = wxGetActiveWindow();
        return active != nullptr && wxGetTopLevelParent(active) == &behind;
      },
      20000));
  const wxSize behind_size = behind.GetClientSize();
  ASSERT_TRUE(SaveWindowSizeFile("ui-storage-speed-test", {760, 560}, WindowSplitText(0.5)));

  struct Seen {
    wxSize size, behind;
    double share = 0;
  };
  std::vector<Seen> runs;
  for (int run = 0; run < 2; ++run) {
    CStorageSpeedTestDlg dlg(&behind);
    bool left_open = false;
    brd_test::RunSteps(dlg, {[&] {
      wxPropertyGrid& grid = *dlg.ParameterGrid();
      runs.push_back({dlg.GetClientSize(), behind.GetClientSize(),
                      static_cast<double>(grid.GetSplitterPosition()) /
                          grid.GetClientSize().GetWidth()});
      if (run == 0) {
        EXPECT_FALSE(brd_test::DrawnScreenshot(dlg, "speed_test_sized").empty());
        // The user drags the divider 80 pixels to the right.
        wxPGProperty* row = nullptr;
        for (auto it = grid.GetIterator(wxPG_ITERATE_VISIBLE); !it.AtEnd() && !row; ++it)
          if (!(*it)->IsCategory()) row = *it;
        ASSERT_NE(row, nullptr);
        const wxRect rect = grid.GetPropertyRect(row, row);
        const wxPoint from = grid.CalcScrolledPosition(
            wxPoint(grid.GetSplitterPosition(), rect.y + rect.height / 2));
        brd_test::UserMoveTo(grid, from);
        wxUIActionSimulator mouse;
        mouse.MouseDown();
        brd_test::RunLoopFor(100);
        brd_test::UserMoveTo(grid, from + wxPoint(40, 0));
        brd_test::UserMoveTo(grid, from + wxPoint(80, 0));
        mouse.MouseUp();
        const int dragged_to = from.x + 80;
        brd_test::RunLoopUntil([&] { return grid.GetSplitterPosition() >= dragged_to - 2; },
                               10000);
        runs.back().share = static_cast<double>(grid.GetSplitterPosition()) /
                            grid.GetClientSize().GetWidth();
      }
      dlg.OnCancel();
    }}, &left_open);
    dlg.DoModal();
    EXPECT_FALSE(left_open);
  }
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].size, wxSize(760, 560)) << "the stored size was not taken";
  EXPECT_EQ(runs[0].behind, behind_size)
      << "the dialog behind took the speed test's size: " << runs[0].behind.x << "x"
      << runs[0].behind.y;
  EXPECT_EQ(behind.GetClientSize(), behind_size) << "the dialog behind was resized";
  EXPECT_GT(runs[0].share, 0.55) << "the drag did not move the divider";
  EXPECT_NEAR(runs[1].share, runs[0].share, 0.02) << "the dragged divider was not kept";
  EXPECT_EQ(runs[1].size, wxSize(760, 560));
}

// ---- The report request dialog in a session ----

class ReportRequestSessionTest : public brd_test::ConsoleSessionTest {
 protected:
  // A schedule dialog accepted at once after `edit` changed its rows; its accepted request.
  static report::Request AcceptSchedule(int mode, const report::Request* given,
                                        const std::function<void(CPGridReport&)>& edit) {
    CReportDlg dlg(&Frame(), mode);
    if (given != nullptr) dlg.request = *given;
    brd_test::WhenShown(dlg, [&dlg, &edit] {
      edit(*dlg.Grid());
      dlg.OnOk();
    });
    EXPECT_EQ(dlg.DoModal(), wxID_OK);
    return dlg.request;
  }
  static std::string ReadPreference(const std::string& filter) {
    const fs::path file = GetAppDataFolder("preferences") / "last-schedule-report.json";
    const auto r = brd_test::RunTool({"jq", "-c", filter, file.string()}, 10s);
    EXPECT_EQ(r.exit_code, 0) << file;
    return r.out;
  }
};

TEST_F(ReportRequestSessionTest, ScheduleStartsFromTheLastScheduledRequest) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  report::Template audit;
  audit.name = "Audit";
  ASSERT_TRUE(App().GetInterface<IReportTemplates>().AddReportTemplate(audit));

  const report::Request first = AcceptSchedule(console::kReportSchedule, nullptr,
                                               [](CPGridReport& grid) {
    EXPECT_EQ(grid.TemplateItem()->Entries(), std::vector<std::string>{"Audit"});
    EXPECT_TRUE(grid.Grid()->OfferChange(*grid.ScheduleItem(), wxVariant(3L)));
    EXPECT_TRUE(grid.Grid()->OfferChange(*grid.RunOnItem(), wxVariant(4L)));
  });
  EXPECT_EQ(first.template_name, "Audit");
  EXPECT_EQ(first.type, 3);
  EXPECT_EQ(first.day_of_week, 4);
  EXPECT_EQ(ReadPreference("[.template,.type,.day_of_week]"), "[\"Audit\",3,4]\n");

  // A modify in between is no new request.
  report::Request scheduled = first;
  scheduled.type = 1;
  const report::Request modified = AcceptSchedule(console::kReportModify, &scheduled,
                                                  [](CPGridReport& grid) {
    grid.TimeItem()->OnInplaceButtonDown(time_range::kDayForward);
  });
  EXPECT_NE(modified.at, scheduled.at);
  EXPECT_EQ(ReadPreference("[.template,.type,.day_of_week]"), "[\"Audit\",3,4]\n");

  CReportDlg second(&Frame(), console::kReportSchedule);
  EXPECT_EQ(second.request, first);
}

TEST_F(ReportRequestSessionTest, AcceptedRequestReachesTheServer) {
  brd_test::WriteText(core::GetInstallDir() / "ReportTemplates" / "daily.report",
                      R"({"name":"daily","description":"every day"})");
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  const report::Request accepted = AcceptSchedule(console::kReportSchedule, nullptr,
                                                  [](CPGridReport& grid) {
    EXPECT_EQ(grid.TemplateItem()->Entries(),
              std::vector<std::string>{"Installation: daily"});
    grid.TemplateItem()->SetTemplate("#daily");
    EXPECT_TRUE(grid.Grid()->OfferChange(*grid.ScheduleItem(), wxVariant(1L)));
    grid.TimeItem()->SetDate(time_range::CivilDateTime::Make(2030, 1, 2, 3, 4, 5));
  });
  auto tm = App().GetInterface<IReports>().ScheduleReport(accepted);
  ASSERT_TRUE(tm) << tm.error().message();

  brd_test::CookieJar jar(Port(), (brd_test::TestRoot() / "reports.jar").string());
  ASSERT_EQ(jar.Login("admin", Password("admin")), 200);
  const brd_test::HttpResult r = jar.Call("GET", "/api/reports?ch=-1&days=0");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto out = brd_test::RunTool({"jq", "-c", ".records[-1].request | [.template,.type,.at]"},
                                     10s, r.body);
  EXPECT_EQ(out.out, "[\"#daily\",1,\"2030-01-02T03:04:00\"]\n") << r.body;
}

TEST_F(ReportRequestSessionTest, HelpTopicPerMode) {
  brd_test::StandInOpener opener;
  WriteSettings(R"({"auto_connect_local":false,"check_updates":false,)"
                R"("web_service_host":"links.example"})");
  ASSERT_TRUE(App().InitInstance({}));
  const char* topics[] = {"ui-report-schedule", "ui-report-reschedule", "ui-report-modify",
                          "ui-report-generate"};
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    CReportDlg dlg(&Frame(), mode);
    brd_test::WhenShown(dlg, [&dlg] {
      brd_test::Click(dlg, ResizableDialog::kIdHelp);
      brd_test::Click(dlg, CReportDlg::kIdCancel);
    });
    EXPECT_EQ(dlg.DoModal(), wxID_CANCEL);
    const std::vector<std::string> run = opener.Run(static_cast<std::size_t>(mode));
    ASSERT_EQ(run.size(), 2u);
    EXPECT_NE(run[1].find(std::string("&t=") + topics[mode]), std::string::npos) << run[1];
  }
}

}  // namespace
