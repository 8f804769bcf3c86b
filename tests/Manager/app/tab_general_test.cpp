// The General tab in the running console: opened first after each connection, its card filled
// from the real server (the in-process server's management API, and the local Brd7Server
// service, stopped through the service manager), the page read back from the browser, the
// refresh periods of an active and an inactive tab, the status bar, and a screenshot.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/webview.h>

#include "Manager/TabGeneral/tab_general_model.h"
#include "Manager/app/main_frame.h"
#include "Manager/app/tab_general_view.h"
#include "Manager/app/tab_kinds.h"
#include "Manager/app/tarvik_manager.h"
#include "Manager/app/connect_remote_dlg.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/manager_impl.h"
#include "core/service_control.h"
#include "platform/service_manager.h"
#include "tests/support/api_server.h"
#include "tests/support/run_tool.h"
#include "tests/support/services.h"
#include "tests/support/wx_test.h"
#include "tests/Manager/app/ui_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::App;
using brd_test::Manager;

std::string Utf8(const wxString& s) { return std::string(s.ToUTF8()); }

// Runs the event loop until `ready` answers true (checked every 20 ms) or `limit` has passed;
// returns its last answer. A script waits for the browser in a nested event loop, where the
// next check must not start a second script: the browser's answers would cross.
bool PumpUntil(const std::function<bool()>& ready, int limit_ms = 20000) {
  bool ok = false;
  bool checking = false;
  wxGUIEventLoop loop;
  brd_test::WhenTrue([&] {
                       if (checking) return false;
                       checking = true;
                       const bool done = ready();
                       checking = false;
                       return done;
                     },
                     [&](bool result) {
                       ok = result;
                       loop.ScheduleExit();
                     },
                     limit_ms);
  loop.Run();
  return ok;
}

// The text (or, with `html`, the inner HTML) of an element of the tab's page, as the browser
// holds it after every script given before.
std::string PageText(CTabGeneralFrame& tab, const std::string& id, bool html = false) {
  wxString out;
  const std::string quoted = json::serialize(json::string(id));
  const std::string script = "(function(){var x=document.getElementById(" + quoted +
                             ");return x?x." + (html ? "innerHTML" : "textContent") +
                             ":'<none>';})()";
  if (!tab.View().Browser()->RunScript(wxString::FromUTF8(script), &out)) return "<failed>";
  return Utf8(out);
}

std::string PaneText(CTabGeneralFrame& tab, int pane) {
  return Utf8(tab.StatusBar()->GetStatusText(pane));
}

fs::path SaveScreenshot(wxWindow& window, const std::string& name) {
  fs::path file;
  wxGUIEventLoop loop;
  brd_test::WhenDrawn(window, name, [&](const fs::path& f) {
    file = f;
    loop.ScheduleExit();
  });
  wxTimer safety;
  safety.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.ScheduleExit(); });
  safety.StartOnce(60000);
  loop.Run();
  safety.Stop();
  return file;
}

// The window's screenshot once the browser has painted the page (its part of the picture is
// not blank): the ribbon and the status bar alone make a picture that is not blank either.
fs::path GeneralScreenshot(wxWindow& window, CTabGeneralFrame& tab, const std::string& name) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const fs::path file = SaveScreenshot(window, name);
    if (file.empty()) return file;
    const wxImage shot = brd_test::LoadPng(file);
    wxRect page = tab.View().Browser()->GetScreenRect();
    page.Offset(-window.GetScreenPosition());
    page.Intersect(wxRect(0, 0, shot.GetWidth(), shot.GetHeight()));
    if (shot.IsOk() && !page.IsEmpty() && !brd_test::IsBlank(shot.GetSubImage(page)))
      return file;
    const auto until = std::chrono::steady_clock::now() + 500ms;
    PumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
  }
  ADD_FAILURE() << "the page was never drawn";
  return {};
}

class GeneralTabTest : public brd_test::ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    brd_test::RegisterPlainTabs();
    RegisterGeneralTab();
    wxTheApp->ProcessIdle();
  }
  void TearDown() override {
    if (App().MainFrame() != nullptr) {
      App().Session().Detach();
      App().ExitInstance();
    }
    for (const char* service : {"Brd7Collector", "Brd7Server"}) {
      if (!platform::QueryServiceConfig(service)) continue;
      core::StopCollectorService(service);
      EXPECT_TRUE(platform::DeleteService(service)) << service;
    }
    wxTheApp->ProcessIdle();
    ApiServerTest::TearDown();
  }

  static void Start() {
    brd_test::WriteSettings(R"({"auto_connect_local":false,"check_updates":false})");
    ASSERT_TRUE(App().InitInstance({}));
  }

  void ConnectAs(const std::string& user) {
    StartApiServer();
    ASSERT_FALSE(HasFatalFailure());
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = Port();
    props.username = user;
    props.password = Password(user);
    int attempts = 0;
    brd_test::DialogAnswerer answers([props, &attempts](wxDialog& dialog) {
      if (auto* connect = dynamic_cast<CConnectRemoteDlg*>(&dialog)) {
        if (attempts++ > 0) return static_cast<int>(wxID_CANCEL);
        connect->SetProps(props);
      }
      return static_cast<int>(wxID_OK);
    });
    App().ConnectRemote();
    ASSERT_TRUE(Manager().IsRemote());
  }

  // The first tab, which must be the General tab captioned "Server".
  static CTabGeneralFrame* FirstTab() {
    CMainFrame& frame = *App().MainFrame();
    if (frame.TabCaptions().empty()) return nullptr;
    EXPECT_EQ(frame.TabCaptions().front(), "Server");
    auto* tab = dynamic_cast<CTabGeneralFrame*>(frame.TabClient()->GetPage(0));
    EXPECT_EQ(tab, frame.FindTab(TabKind::kGeneral));
    return tab;
  }

  // Waits until the page has loaded and shows a server state, refreshing it as the timer
  // does. The tab's own timer is stopped then, so that no refresh runs inside the test's
  // reading of the page.
  static bool WaitForState(CTabGeneralFrame& tab, const std::string& badge) {
    return PumpUntil([&] {
      if (!tab.View().Model().IsReady()) return false;
      tab.Timer().Stop();
      tab.View().RefreshStatus();
      return PageText(tab, "server_d1").find(badge) != std::string::npos;
    });
  }

  static void ExpectEveryCaption(CTabGeneralFrame& tab) {
    wxString text;
    ASSERT_TRUE(tab.View().Browser()->RunScript("document.body.textContent", &text));
    const std::string page = Utf8(text);
    for (std::uint32_t id : {12499u, 12536u, 12556u, 12557u, 12550u, 12533u, 12506u, 12510u,
                             12509u, 12507u, 12512u, 12511u, 12520u, 12521u, 12522u, 12523u,
                             12524u, 12528u, 12525u, 12535u, 12513u, 12558u, 31078u, 31018u,
                             12560u, 12508u, 12501u, 12549u, 12552u, 12551u, 12553u, 12554u})
      EXPECT_NE(page.find(LoadResString(id)), std::string::npos) << LoadResString(id);
  }
};

TEST_F(GeneralTabTest, RemoteCardMatchesTheServersStatus) {
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  CTabGeneralFrame* tab = FirstTab();
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(WaitForState(*tab, "OK")) << PageText(*tab, "server_d1");

  // The server's own answer, read as an administrator would.
  const std::string sid = Login("admin");
  const auto body = brd_test::RunTool(
      {"curl", "-s", "--max-time", "20", "-b", "sid=" + sid,
       "http://127.0.0.1:" + std::to_string(Port()) + "/api/status"},
      30s);
  ASSERT_EQ(body.exit_code, 0);
  const auto server = brd_test::RunTool({"jq", "-c", ".server"}, 30s, body.out);
  ASSERT_EQ(server.exit_code, 0) << body.out;
  const json::value s = json::parse(server.out);
  EXPECT_EQ(PageText(*tab, "server_ver"), std::string(s.at("v").as_string()));
  EXPECT_EQ(PageText(*tab, "server_d3"), App().GetInterface<IFormatter>().GetTimeZoneName());
  EXPECT_EQ(PageText(*tab, "server_d3"), std::string(s.at("z").as_string()));
  const json::object& r = s.at("r").as_object();
  ASSERT_EQ(r.at("a").to_number<int>(), 1);
  EXPECT_EQ(PageText(*tab, "server_d6"),
            std::string(r.at("i").as_string()) + ":" + std::to_string(Port()) + " (Plain)");
  EXPECT_EQ(PageText(*tab, "server_h2"), "Server Time");
  EXPECT_EQ(PageText(*tab, "strg_location"), ": " + std::string(s.at("g").as_string()));
  EXPECT_NE(PageText(*tab, "server_d1", true).find("badge badge-green"), std::string::npos);
  ExpectEveryCaption(*tab);

  // Pane 40301 names the session's zone; pane 40302 the age of the values.
  EXPECT_EQ(PaneText(*tab, 1),
            "Time zone: " + App().GetInterface<IFormatter>().GetTimeZoneName());
  EXPECT_EQ(PaneText(*tab, 2).rfind("Tab updated: ", 0), 0u) << PaneText(*tab, 2);
  EXPECT_EQ(PaneText(*tab, 2).find("\xE2\x80\x94"), std::string::npos) << PaneText(*tab, 2);

  const fs::path shot = GeneralScreenshot(*App().MainFrame(), *tab, "general_tab_remote");
  EXPECT_FALSE(shot.empty()) << "every capture of the General tab was blank";
}

TEST_F(GeneralTabTest, LocalCardTurnsToStoppedWhenTheServiceStops) {
  ASSERT_TRUE(brd_test::RegisterService("Brd7Server", BRD_SERVER_PROGRAM, "Brindle 7 Server"));
  Start();
  {
    brd_test::DialogAnswerer answers;
    App().ManageLocal();
    ASSERT_TRUE(Manager().IsLocal());
  }
  CTabGeneralFrame* tab = FirstTab();
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(WaitForState(*tab, "OK")) << PageText(*tab, "server_d1");
  EXPECT_EQ(PageText(*tab, "server_ver"), "7.0.2");
  EXPECT_EQ(PageText(*tab, "server_d3"), App().GetInterface<IFormatter>().GetTimeZoneName());
  const fs::path running = GeneralScreenshot(*App().MainFrame(), *tab, "general_tab_local");
  EXPECT_FALSE(running.empty());

  ASSERT_FALSE(core::StopCollectorService("Brd7Server"));
  ASSERT_TRUE(WaitForState(*tab, "Stopped")) << PageText(*tab, "server_d1");
  EXPECT_EQ(PageText(*tab, "server_h2"), "Stopped At");
  EXPECT_NE(PageText(*tab, "server_d1", true).find("badge badge-red"), std::string::npos);
  EXPECT_EQ(PageText(*tab, "server_d3"), "\xE2\x80\x94");
  EXPECT_EQ(PageText(*tab, "server_d6"), "\xE2\x80\x94");
  EXPECT_EQ(PageText(*tab, "server_ver"), "7.0.2");
  const fs::path stopped = GeneralScreenshot(*App().MainFrame(), *tab, "general_tab_local_stopped");
  EXPECT_FALSE(stopped.empty());
}

// The periods follow the tab's activation, on timer ticks the test gives; the status bar tells
// the age and the duration of the last refresh from a clock the test owns.
TEST_F(GeneralTabTest, RefreshPeriodsFollowTheActiveTab) {
  auto steady = std::make_shared<std::chrono::steady_clock::time_point>();
  const std::int64_t wall = 1'700'000'000;
  RegisterTabKind(TabKind::kGeneral, [steady, wall](wxWindow* parent, const view::Tab*) {
    CTabGeneralModel::Clock clock;
    // Each reading moves 125 ms on: a refresh, which reads it twice, lasts 125 ms.
    clock.steady = [steady] { return *steady += 125ms; };
    clock.wall_seconds = [wall] { return wall; };
    return new CTabGeneralFrame(parent, App().GetInterface<IServer>(),
                                App().GetInterface<IFormatter>(), clock);
  });
  Start();
  // Without a connection the tab opens, its reads fail, and the pane keeps the dash.
  CMainFrame& frame = *App().MainFrame();
  auto* idle = dynamic_cast<CTabGeneralFrame*>(
      frame.OpenTab(TabKind::kGeneral, CTabGeneralDoc::Title(), nullptr, false));
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(PaneText(*idle, 2), "Tab updated: \xE2\x80\x94 ago (0 ms)");
  ASSERT_TRUE(PumpUntil([&] { return idle->View().Model().IsReady(); }));
  idle->RefreshAndRearm();
  EXPECT_EQ(PaneText(*idle, 2), "Tab updated: \xE2\x80\x94 ago (0 ms)");
  frame.CloseTabs(TabKind::kGeneral);

  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  CTabGeneralFrame* tab = FirstTab();
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(WaitForState(*tab, "OK"));
  wxWindow* storage = frame.FindTab(TabKind::kStorage);
  ASSERT_NE(storage, nullptr);

  frame.ActivateTab(tab);
  wxTheApp->ProcessPendingEvents();
  EXPECT_TRUE(tab->IsActive());
  tab->RefreshAndRearm();  // WaitForState stopped the timer
  EXPECT_EQ(tab->TimerPeriod(), 2000);
  EXPECT_EQ(PaneText(*tab, 2), "Tab updated: 0 sec ago (125 ms)");

  // Another tab in front: the running 2-second period ticks once more, then 10 seconds.
  frame.ActivateTab(storage);
  EXPECT_FALSE(tab->IsActive());
  EXPECT_EQ(tab->TimerPeriod(), 2000);
  const int before = tab->RefreshCount();
  wxTimerEvent tick(tab->Timer());
  tab->ProcessWindowEvent(tick);
  EXPECT_EQ(tab->RefreshCount(), before + 1);
  EXPECT_EQ(tab->TimerPeriod(), 10000);
  // A timer of another id only passes by.
  wxTimer other(tab, 446);
  wxTimerEvent foreign(other);
  tab->ProcessWindowEvent(foreign);
  EXPECT_EQ(tab->RefreshCount(), before + 1);
  EXPECT_EQ(tab->TimerPeriod(), 10000);

  // Back in front: a refresh at once and the short period again.
  frame.ActivateTab(tab);
  EXPECT_TRUE(tab->IsActive());
  EXPECT_EQ(tab->RefreshCount(), before + 2);
  EXPECT_EQ(tab->TimerPeriod(), 2000);

  // The page's text is written literally: markup in a value is shown, not run.
  tab->Timer().Stop();
  tab->View().Model().SetElement(false, "coll_ver", "<b>\"7\"</b> \\ \xE2\x80\x94");
  tab->View().Model().Flush();
  EXPECT_EQ(PageText(*tab, "coll_ver"), "<b>\"7\"</b> \\ \xE2\x80\x94");
  EXPECT_EQ(PageText(*tab, "coll_ver", true), "&lt;b&gt;\"7\"&lt;/b&gt; \\ \xE2\x80\x94");
}

}  // namespace
