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
#include "Manager/app/base/tab_kinds.h"
#include "Manager/app/frame/connect_remote_dlg.h"
#include "Manager/app/frame/main_frame.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/status/tab_general_view.h"
#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/manager_impl.h"
#include "core/service_control.h"
#include "platform/service_manager.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/api_server.h"
#include "tests/support/data_root.h"
#include "tests/support/file_versions.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/services.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "tests/support/wx_test.h"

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

// The page has loaded, no status read is on its way (its answer would run the model's scripts)
// and no script of the tab waits for the browser: a test's own script run now gets its own
// answer.
bool PageSettled(CTabGeneralFrame& tab) {
  return tab.View().Model().IsReady() && tab.View().Model().FeatureBaseRows() > 0 &&
         !tab.View().IsReading() && !tab.View().IsScriptRunning();
}

std::string PaneText(CTabGeneralFrame& tab, int pane) {
  return Utf8(tab.StatusBar()->GetStatusText(pane));
}

// The window's screenshot once the browser has painted the page (its part of the picture is
// not blank): the ribbon and the status bar alone make a picture that is not blank either.
fs::path GeneralScreenshot(wxWindow& window, CTabGeneralFrame& tab, const std::string& name) {
  // Tries for half a minute: a busy machine may take long to paint the page.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < give_up) {
    const fs::path file = brd_test::DrawnScreenshot(window, name);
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

class GeneralTabTest : public brd_test::ConsoleSessionTest {
 protected:
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    RegisterGeneralTab();
  }
  void TearDown() override {
    ConsoleSessionTest::TearDown();
    wxTheApp->ProcessIdle();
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
      if (!PageSettled(tab)) return false;
      tab.Timer().Stop();
      if (PageText(tab, "server_d1").find(badge) != std::string::npos) return true;
      // The next check reads the page once this refresh's answer has been shown.
      tab.View().RefreshStatus();
      return false;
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
  // The age shows once the pane has taken the tab's first update, which on a loaded machine
  // may come a moment after the cards.
  EXPECT_TRUE(brd_test::RunLoopUntil(
      [&] { return PaneText(*tab, 2).find("\xE2\x80\x94") == std::string::npos; }, 20000))
      << PaneText(*tab, 2);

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
  constexpr std::int64_t wall = 1'700'000'000;
  RegisterTabKind(TabKind::kGeneral, [steady](wxWindow* parent, const view::Tab*) {
    CTabGeneralModel::Clock clock;
    // Each reading moves 125 ms on: a refresh, which reads it twice, lasts 125 ms.
    clock.steady = [steady] { return *steady += 125ms; };
    clock.wall_seconds = [] { return wall; };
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
  // The status is read on a thread of its own: the refresh ends when its answer is shown.
  ASSERT_TRUE(PumpUntil([&] { return PageSettled(*tab); }));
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
  ASSERT_TRUE(PumpUntil([&] { return PageSettled(*tab); }));
  tab->View().Model().SetElement(false, "coll_ver", "<b>\"7\"</b> \\ \xE2\x80\x94");
  tab->View().Model().Flush();
  EXPECT_EQ(PageText(*tab, "coll_ver"), "<b>\"7\"</b> \\ \xE2\x80\x94");
  EXPECT_EQ(PageText(*tab, "coll_ver", true), "&lt;b&gt;\"7\"&lt;/b&gt; \\ \xE2\x80\x94");
}

// ---- the cards below the server card ----

// The cells' texts of a table row of the tab's page as a JSON array; null when the row is not
// on the page.
json::value RowCells(CTabGeneralFrame& tab, const std::string& id) {
  const std::string script =
      "(function(){var r=document.getElementById(" + json::serialize(json::string(id)) +
      ");if(!r)return 'null';var o=[];for(var i=0;i<r.cells.length;i++)o.push(r.cells[i]."
      "textContent);return JSON.stringify(o);})()";
  wxString out;
  if (!tab.View().Browser()->RunScript(wxString::FromUTF8(script), &out)) return nullptr;
  boost::system::error_code ec;
  json::value v = json::parse(Utf8(out), ec);
  return ec ? json::value() : v;
}

// The text of cell `index` of a row; "<none>" when there is no such cell.
std::string Cell(CTabGeneralFrame& tab, const std::string& id, std::size_t index) {
  const json::value cells = RowCells(tab, id);
  if (!cells.is_array() || index >= cells.get_array().size() ||
      !cells.get_array()[index].is_string())
    return "<none>";
  return std::string(cells.get_array()[index].get_string());
}

// A value the page's script computes, as text.
std::string PageValue(CTabGeneralFrame& tab, const std::string& expression) {
  wxString out;
  if (!tab.View().Browser()->RunScript(wxString::FromUTF8(expression), &out)) return "<failed>";
  return Utf8(out);
}

// A member of a status file read with jq, as compact JSON; null when jq cannot read it.
json::value Jq(const std::string& filter, const fs::path& file) {
  const auto r = brd_test::RunTool({"jq", "-c", filter, file.string()}, 30s);
  boost::system::error_code ec;
  json::value v = json::parse(r.out, ec);
  return r.exit_code == 0 && !ec ? v : json::value();
}

std::int64_t Int(const json::value& v, std::string_view key) {
  const json::value* m = v.is_object() ? v.get_object().if_contains(key) : nullptr;
  return StatusInteger(m);
}
std::string Str(const json::value& v, std::string_view key) {
  const json::value* m = v.is_object() ? v.get_object().if_contains(key) : nullptr;
  return StatusString(m);
}

const std::string kGreenText = "\xE2\xAC\xA4 ";   // the green circle's character and its blank
const std::string kSquareText = "\xE2\xAC\x9B ";  // the red square's
const std::string kWarnText = "\xE2\x9A\xA0 ";    // the warning sign's
const std::string kDashText = "\xE2\x80\x94";

std::string Differ(const std::string& what, const json::value& page, const json::value& want) {
  return page == want ? std::string()
                      : what + ": page " + json::serialize(page) + ", status " +
                            json::serialize(want);
}

// What the page's collector cards (listeners, collector, discards, storage) show against the
// collector's status record in `collector_file`: an empty text when every card matches, else
// the first difference.
std::string CollectorCardsDifferOrThrow(CTabGeneralFrame& tab, const IFormatter& f,
                                        const fs::path& collector_file) {
  const auto& differ = Differ;
  // Listeners, in the record's order.
  const json::value listeners = Jq(".i", collector_file);
  if (!listeners.is_array()) return "no listeners in the collector's status";
  for (std::size_t i = 0; i < listeners.get_array().size(); ++i) {
    const json::value& l = listeners.get_array()[i];
    const std::string name = Str(l, "n");
    json::array want;
    if (!Str(l, "e").empty()) {
      want = {kSquareText + name, Str(l, "e")};
    } else {
      const bool udp = name.rfind("UDP", 0) == 0;
      want = {kGreenText + name,
              udp ? kDashText
                  : std::to_string(Int(l, "cc")) + " / " + std::to_string(Int(l, "mc")),
              f.FormatSize(static_cast<std::uint64_t>(Int(l, "or"))),
              f.FormatNumber(Int(l, "mr"))};
    }
    json::value page = RowCells(tab, "intf" + std::to_string(i));
    // The age of the last message runs on the console's clock: only its form is compared.
    if (want.size() == 4 && page.is_array() && page.get_array().size() == 5) {
      const std::string last(page.get_array().back().as_string());
      const bool none = Int(l, "l") == 0;
      if (none ? last != kDashText : last.size() < 4 || last.substr(last.size() - 4) != " ago")
        return "last message of " + name + ": " + last;
      page.get_array().pop_back();
    }
    if (auto d = differ("listener " + name, page, want); !d.empty()) return d;
  }
  // Collector: state, uptime and buffer usage; discards.
  const json::value c = Jq("{t,s,q,d}", collector_file);
  const json::value q = c.at("q");
  const std::int64_t ms = Int(q, "ms");
  const std::int64_t pct = ms == 0 ? 0 : Int(q, "sz") * 100 / ms;
  const std::string usage = (pct >= Int(q, "wl") ? kWarnText : "") + std::to_string(pct) +
                            "% of " + f.FormatNumber(ms);
  if (auto d = differ("collector", RowCells(tab, "coll_d"),
                      json::array{kGreenText + "Collecting",
                                  f.FormatDuration(Int(c, "t") - Int(c, "s"), 2), usage});
      !d.empty())
    return d;
  const json::value& discards = c.at("d");
  bool any = Int(q, "dr") != 0;
  for (const char* key : {"c", "s", "u", "d", "i", "x"}) any = any || Int(discards, key) != 0;
  if (!any && PageText(tab, "no_discards") != "No discarded syslog messages.")
    return "discards: " + PageText(tab, "no_discards");
  // Storage: one row per severity with counts.
  const json::value w = Jq(".w", collector_file);
  for (int i = 0; i < 8; ++i) {
    std::int64_t n[3];
    int k = 0;
    for (const char* key : {"h", "p", "t"}) {
      const json::array& a = w.at(key).as_array();
      n[k++] = static_cast<std::size_t>(i) < a.size() ? StatusInteger(&a[i]) : 0;
    }
    const json::value want =
        n[0] == 0 && n[1] == 0 && n[2] == 0
            ? json::value(json::array())
            : json::value(json::array{f.GetSeverityName(i), f.FormatNumber(n[0]),
                                      f.FormatNumber(n[1]), f.FormatNumber(n[2])});
    if (auto d = differ("storage " + std::to_string(i),
                        RowCells(tab, "storage_row" + std::to_string(i)), want);
        !d.empty())
      return d;
  }
  return {};
}

// The same for the server's cards (archive, features) against the server's status record in
// `server_file`.
std::string ServerCardsDifferOrThrow(CTabGeneralFrame& tab, const IFormatter& f,
                                     const fs::path& server_file) {
  const auto& differ = Differ;
  // Archive: the server's own record.
  const json::value u = Jq(".u", server_file);
  const bool archive_on = Jq(".u.e", server_file) == json::value(true) || Int(u, "e") == 1;
  if (!archive_on && PageText(tab, "no_arch") != "Storage archive is disabled.")
    return "archive: " + PageText(tab, "no_arch");
  // Features: the one file exporter, sorted by name.
  const json::value server = Jq("{t,f}", server_file);
  const std::int64_t t = Int(server, "t");
  const json::array& features = server.at("f").as_array();
  if (features.size() != 1) return "features: " + json::serialize(features);
  const json::value& fe = features[0];
  const std::int64_t e = Int(fe, "e");
  const std::int64_t r = Int(fe, "r");
  const std::string badge =
      r < e && Int(fe, "et") != 0
          ? kWarnText + "Failed " + f.FormatDuration(t - Int(fe, "et"), 1) + " ago"
          : kGreenText + "Processing";
  std::string errors = f.FormatNumber(e) + " / " + f.FormatNumber(r);
  if (r < e && Int(fe, "nt") != 0)
    errors += " (retry in " + f.FormatDuration(Int(fe, "nt") - t, 1) + ")";
  const std::int64_t lc = Int(fe, "lc");
  if (auto d = differ("feature", RowCells(tab, "feature0"),
                      json::array{badge, Str(fe, "n"), f.GetFeatureKindName(Str(fe, "k")),
                                  lc == 0 ? kDashText : f.FormatDateTimeSecZ(lc),
                                  f.FormatNumber(Int(fe, "c")), errors});
      !d.empty())
    return d;
  if (Int(fe, "el") != 0 || !Str(fe, "em").empty()) {
    const std::string want = "\xE2\x86\xB3 Last error [" + f.FormatDateTimeSecZ(Int(fe, "el")) +
                             "]: " + Str(fe, "em");
    if (PageText(tab, "feature1") != want) return "feature error: " + PageText(tab, "feature1");
  }
  return {};
}

// What the page's cards show against the status records the programs wrote since a refresh
// was asked for (the page shows the records of one moment of its refresh, and the programs
// rewrite them every second): an empty text when the collector's cards match one of the
// collector's versions and the server's cards one of the server's, else the difference from
// the newest version. A record caught between two writes reads as null: a difference, not a
// failure.
std::string CardsDiffer(CTabGeneralFrame& tab, const IFormatter& f,
                        const std::vector<std::string>& collector_versions,
                        const std::vector<std::string>& server_versions) {
  using Part = std::string (*)(CTabGeneralFrame&, const IFormatter&, const fs::path&);
  const auto differ = [&](Part part, const std::vector<std::string>& versions,
                          const std::string& name) {
    const fs::path file = brd_test::TestRoot() / name;
    std::string newest;
    // The newest first: the page most often shows the last record read.
    for (auto version = versions.rbegin(); version != versions.rend(); ++version) {
      brd_test::WriteText(file, *version);
      std::string d;
      try {
        d = part(tab, f, file);
      } catch (const std::exception& e) {
        d = std::string("status not readable: ") + e.what();
      }
      if (d.empty()) return d;
      if (newest.empty()) newest = d;
    }
    return newest + " (none of " + std::to_string(versions.size()) + " version(s) matched)";
  };
  if (auto d = differ(&CollectorCardsDifferOrThrow, collector_versions,
                      "collector.status.version.json");
      !d.empty())
    return d;
  return differ(&ServerCardsDifferOrThrow, server_versions, "server.status.version.json");
}

// Every card against the real programs: the collector with a UDP and a TCP listener that
// received messages from `logger` and a UDP listener whose port another socket holds, the
// server with a file exporter that cannot make its folder.
TEST_F(GeneralTabTest, CardsMatchTheStatusOfTheRealPrograms) {
  const std::uint16_t api = brd_test::FreeLoopbackPort();
  const std::uint16_t udp = brd_test::FreeLoopbackPort();
  std::uint16_t tcp = brd_test::FreeLoopbackPort();
  while (tcp == udp || tcp == api) tcp = brd_test::FreeLoopbackPort();
  brd_test::UdpReceiver holder;  // the port already taken
  ASSERT_NE(holder.Port(), 0);
  ASSERT_TRUE(api != 0 && udp != 0 && tcp != 0 && api != udp);

  brd_test::TwoPrograms programs(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM);
  programs.StartServerWithApi(api);
  ASSERT_FALSE(HasFatalFailure());
  programs.StartCollector(brd_test::TwoPrograms::CollectorConfig(
      brd_test::TwoPrograms::UdpEntry(udp) + R"(,{"type":"tcp","addr":"127.0.0.1","port":)" +
      std::to_string(tcp) + "}," + brd_test::TwoPrograms::UdpEntry(holder.Port())));
  ASSERT_FALSE(HasFatalFailure());
  programs.WaitListener("UDP/127.0.0.1/" + std::to_string(udp));
  programs.WaitListener("TCP/127.0.0.1/" + std::to_string(tcp));
  ASSERT_FALSE(HasFatalFailure());

  Start();
  ConnProps props;
  props.server = "127.0.0.1";
  props.port = api;
  props.username = "admin";
  props.password = "admin-pw";
  {
    brd_test::DialogAnswerer answers([props](wxDialog& dialog) {
      if (auto* connect = dynamic_cast<CConnectRemoteDlg*>(&dialog)) connect->SetProps(props);
      return static_cast<int>(wxID_OK);
    });
    App().ConnectRemote();
  }
  ASSERT_TRUE(Manager().IsRemote());

  // A file exporter whose files would be under a regular file: it starts, and every write
  // fails.
  const fs::path out = brd_test::TestRoot() / "exported";
  brd_test::WriteText(out / "a-file", "not a folder");
  const json::object exp{{"dir", out.string()},
                         {"subdir", "a-file"},
                         {"filename", "messages.log"},
                         {"formatters", json::array{json::object{{"format", "{MESSAGE}"}}}}};
  auto id = App().GetInterface<IServerFeatures>().AddFeature(
      json::object{{"active", true}, {"suspended", false}, {"name", "to file"}, {"kind", "WF"},
                   {"exp", exp}});
  ASSERT_TRUE(id) << id.error().message();

  ASSERT_EQ(brd_test::RunTool({"logger", "-n", "127.0.0.1", "-P", std::to_string(udp), "-p",
                               "user.info", "general-tab-udp"})
                .exit_code,
            0);
  ASSERT_EQ(brd_test::RunTool({"logger", "-T", "-n", "127.0.0.1", "-P", std::to_string(tcp),
                               "-p", "local0.warning", "general-tab-tcp"})
                .exit_code,
            0);
  ASSERT_TRUE(brd_test::TwoPrograms::WaitText("general-tab-udp"));
  ASSERT_TRUE(brd_test::TwoPrograms::WaitText("general-tab-tcp"));
  const fs::path server_file = brd_test::DataDir() / "server" / "status" / "server.status.json";
  // The feature starts at its creation (the API saved that moment as its position), so it fails
  // on these messages however late the server starts it.
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        const json::value f = Jq(".f[0]", server_file);
        return Int(f, "e") > Int(f, "r") && Int(f, "nt") != 0;
      },
      60s))
      << brd_test::ReadText(server_file) << programs.server->Output();
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        const json::value i = Jq(".i[2]", brd_test::TwoPrograms::CollectorStatusFile());
        return !Str(i, "e").empty();
      },
      30s))
      << brd_test::ReadText(brd_test::TwoPrograms::CollectorStatusFile());

  // Every record the programs write from now on: the page shows one of them.
  const brd_test::FileVersions collector_versions(brd_test::TwoPrograms::CollectorStatusFile());
  const brd_test::FileVersions server_versions(server_file);
  CTabGeneralFrame* tab = FirstTab();
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(WaitForState(*tab, "OK")) << PageText(*tab, "server_d1");
  const IFormatter& formatter = App().GetInterface<IFormatter>();
  std::string difference;
  // The page's first check is against the records written now; each later one against those
  // written since the refresh it asked for began.
  std::size_t collector_from = collector_versions.Count() - 1;
  std::size_t server_from = server_versions.Count() - 1;
  const bool matched = PumpUntil(
      [&] {
        if (!PageSettled(*tab)) return false;
        difference = CardsDiffer(*tab, formatter, collector_versions.Since(collector_from),
                                 server_versions.Since(server_from));
        if (difference.empty()) return true;
        collector_from = collector_versions.Count() - 1;
        server_from = server_versions.Count() - 1;
        tab->View().RefreshStatus();
        return false;
      },
      40000);
  EXPECT_TRUE(matched) << difference;
  // The taken port's listener is the red row; the others have counted their message.
  EXPECT_NE(PageText(*tab, "intf2", true).find("class=\"red\""), std::string::npos);
  EXPECT_EQ(Cell(*tab, "intf0", 3), "1");
  EXPECT_EQ(Cell(*tab, "intf1", 3), "1");
  EXPECT_EQ(PageText(*tab, "no_intfs"), "");
  EXPECT_EQ(PageText(*tab, "no_strg"), "");
  EXPECT_NE(PageText(*tab, "feature0", true).find("badge badge-red"), std::string::npos);
  EXPECT_NE(PageText(*tab, "feature0", true).find("retry in"), std::string::npos);

  const fs::path shot = GeneralScreenshot(*App().MainFrame(), *tab, "general_tab_cards");
  EXPECT_FALSE(shot.empty());
  // The lower cards: archive and features.
  PageValue(*tab, "window.scrollTo(0, document.body.scrollHeight)");
  const fs::path lower = GeneralScreenshot(*App().MainFrame(), *tab, "general_tab_cards_lower");
  EXPECT_FALSE(lower.empty());
  App().Session().Detach();
}

// Texts from the status files reach the page as text: a listener name, a listener error, the
// collector's error and a feature name with markup in them make no element.
TEST_F(GeneralTabTest, MarkupInNamesAndErrorsIsShownLiterally) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::string listener = "UDP/<img src=x onerror=window.brdHit=1>/514";
  const std::string error = "<img src=y onerror=window.brdHit=2>";
  const std::string collector_error = "<img src=z onerror=window.brdHit=3> failed";
  brd_test::WriteText(
      brd_test::TwoPrograms::CollectorStatusFile(),
      json::serialize(json::object{
          {"t", now},
          {"s", now - 60},
          {"v", "7.0.2"},
          {"i", json::array{json::object{{"n", listener}, {"a", 1}},
                            json::object{{"n", "TCP/127.0.0.1/1"}, {"e", error}}}},
          {"x", json::object{{"e", collector_error}}}}));
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  const json::object exp{{"dir", (brd_test::TestRoot() / "out").string()},
                         {"filename", "messages.log"},
                         {"formatters", json::array{json::object{{"format", "{MESSAGE}"}}}}};
  auto id = App().GetInterface<IServerFeatures>().AddFeature(
      json::object{{"active", true}, {"suspended", false}, {"name", "<b>x</b>"}, {"kind", "WF"},
                   {"exp", exp}});
  ASSERT_TRUE(id) << id.error().message();

  CTabGeneralFrame* tab = FirstTab();
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(PumpUntil([&] {
    if (!PageSettled(*tab)) return false;
    tab->Timer().Stop();
    if (PageText(*tab, "feature-0-name") == "<b>x</b>") return true;
    tab->View().RefreshStatus();
    return false;
  })) << PageText(*tab, "feature0", true);

  EXPECT_EQ(Cell(*tab, "intf0", 0), kGreenText + listener)
      << json::serialize(RowCells(*tab, "intf0")) << PageText(*tab, "coll_d", true)
      << PageText(*tab, "no_intfs", true) << " base " << tab->View().Model().InterfaceBaseRows()
      << " rows " << tab->View().Model().RowCount("intf") << " page "
      << PageValue(*tab, "document.getElementById('intf').parentNode.childNodes.length");
  EXPECT_EQ(Cell(*tab, "intf1", 1), error);
  EXPECT_EQ(Cell(*tab, "coll_d", 1), collector_error);
  EXPECT_EQ(PageValue(*tab, "document.getElementsByTagName('img').length"), "0");
  EXPECT_EQ(PageValue(*tab, "document.getElementsByTagName('b').length"), "0");
  EXPECT_EQ(PageValue(*tab, "typeof window.brdHit"), "undefined");
}

// A running server with its archive enabled: the server's status writes the flag as a JSON
// boolean, and the card, refreshed by the tab's own timer, shows the archive's rows.
TEST_F(GeneralTabTest, ArchiveCardOfAnEnabledArchive) {
  const fs::path archive = brd_test::TestRoot() / "archive";
  fs::create_directories(archive);
  StartLocal(R"({"version":"7","storage":{"supervisor":{"archive":{"enable":true,"location":)" +
             json::serialize(json::string(archive.string())) + R"(,"sync_every":24}}}})");
  ASSERT_FALSE(HasFatalFailure());
  const fs::path server_file = brd_test::DataDir() / "server" / "status" / "server.status.json";
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] { return fs::exists(server_file) && Jq(".u.e", server_file) == json::value(true); },
      30s))
      << brd_test::ReadText(server_file);
  CTabGeneralFrame* tab = FirstTab();
  ASSERT_NE(tab, nullptr);
  std::string no_arch, next_sync;
  const bool shown = PumpUntil([&] {
    if (!PageSettled(*tab)) return false;
    if (PageText(*tab, "server_d1").find("OK") == std::string::npos) return false;
    no_arch = PageText(*tab, "no_arch");
    next_sync = PageText(*tab, "arch_d2");
    return no_arch.empty() && !next_sync.empty();
  });
  EXPECT_TRUE(shown) << "no_arch: " << no_arch << "; next: " << next_sync << "; "
                     << brd_test::ReadText(server_file);
}

}  // namespace
