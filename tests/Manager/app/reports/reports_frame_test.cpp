// The Scheduled Reports tab against the real server: a report scheduled from the tab that the
// local engine generates, rows changed and deleted behind the console's back (sqlite3 locally,
// the API remotely), cancel and delete confirmed by the user with the neighbour focused, an
// Observer's commands and menus, the refresh that runs only while the tab is in front, the
// preference by jq, the reopening after a reconnect, and a picture of the tab.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/frame/main_frame.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/reports/report_dlg.h"
#include "Manager/app/reports/reports_frame.h"
#include "Manager/common/console_files.h"
#include "core/core_common.h"
#include "core/service_control.h"
#include "server/report_files.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/support/files.h"
#include "tests/support/http_client.h"
#include "tests/support/run_tool.h"
#include "tests/support/stand_in_opener.h"
#include "tests/support/ui_stall_probe.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brd_test::App;

std::int64_t ReportsNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void ReportsDbSql(const std::string& script) {
  const auto r = brd_test::RunSqlite(core::GetReportsDbFile(), ".timeout 10000\n" + script);
  ASSERT_EQ(r.exit_code, 0) << script << "\n" << r.out;
}

// A finished history row as the engine leaves it, `minutes_ago` before now.
std::int64_t InsertFinishedRow(int minutes_ago, int status, const std::string& info) {
  const std::int64_t tm = (ReportsNowMs() / 60000 - minutes_ago) * 60000;
  ReportsDbSql("insert into Records(Tm,Request,Updated,Status,RangeFrom,RangeUntil,Messages,Info)"
               " values(" + std::to_string(tm) + R"(,'{"template":"#daily"}',)" +
               std::to_string(tm / 1000 + 30) + "," + std::to_string(status) + "," +
               std::to_string(tm / 1000 - 3600) + "," + std::to_string(tm / 1000) + ",42,'" +
               info + "');");
  return tm;
}

// A done row with its report file in the row's run folder of the output folder, where the
// engine leaves it. The row's time and the file.
std::pair<std::int64_t, fs::path> InsertDoneReport(int minutes_ago, const std::string& name,
                                                   const std::string& page) {
  const std::int64_t tm = InsertFinishedRow(minutes_ago, 5, "");
  const fs::path file = core::GetReportsDir() / std::to_string(tm) / name;
  fs::create_directories(file.parent_path());
  brd_test::WriteText(file, page);
  ReportsDbSql("update Records set Info='" + file.string() + "' where Tm=" + std::to_string(tm) +
               ";");
  return {tm, file};
}

// `rows` done rows a second apart, the newest now; the newest row's time (milliseconds).
std::string InsertLongHistory(int rows = 100000) {
  const std::string now = std::to_string(ReportsNowMs() / 1000 * 1000);
  ReportsDbSql(
      "with recursive n(i) as (select 0 union all select i + 1 from n where i < " +
      std::to_string(rows - 1) + ") "
      "insert into Records(Tm,Request,Updated,Status,RangeFrom,RangeUntil,Messages,Info) "
      "select " + now + " - i * 1000, '{\"template\":\"#daily\"}', (" + now +
      " - i * 1000) / 1000 + 30, 5, (" + now + " - i * 1000) / 1000 - 3600, (" + now +
      " - i * 1000) / 1000, i, '/var/lib/brindle/reports/' || i || '/daily.html' from n;");
  return now;
}

std::string ReportsPreference() {
  const fs::path file = GetAppDataFolder("preferences") / "reports-tab.json";
  const auto r = brd_test::RunTool({"jq", "-c", "{open,history}", file.string()}, 10s);
  EXPECT_EQ(r.exit_code, 0) << file;
  return r.out;
}

class ReportsTabTest : public brd_test::ConsoleSessionTest {
 protected:
  static CMainFrame& MainFrame() { return *App().MainFrame(); }
  static wxAuiNotebook& Book() { return *MainFrame().TabClient(); }

  // The tab by its command, in front, once its first load is in the grid.
  static CReportsFrame* OpenByCommand() {
    EXPECT_TRUE(App().Commands().Run(kCmdReportsTab));
    auto* tab = dynamic_cast<CReportsFrame*>(MainFrame().FindTab(TabKind::kReports));
    if (tab != nullptr) {
      EXPECT_TRUE(WaitForLoad(*tab));
    }
    return tab;
  }
  // The tab has shown a load and none runs.
  static bool WaitForLoad(CReportsFrame& tab) {
    return RunLoopWhileFilling(tab.View(),
                               [&tab] { return tab.View().Version() > 0 && !tab.IsLoading(); });
  }
  // Runs the event loop until `done` holds, for as long as the grid goes on: a long history
  // comes into the grid a piece at a time, in the turns the window's idle time gives, which a
  // busy machine gives more slowly, not never. False once `stall_ms` pass with no new row and
  // no new load.
  static bool RunLoopWhileFilling(CReportsView& view, const std::function<bool()>& done,
                                  int stall_ms = 60000) {
    for (;;) {
      const unsigned rows = view.RowCount();
      const std::uint64_t version = view.Version();
      if (!brd_test::RunLoopUntil(
              [&] { return done() || view.RowCount() != rows || view.Version() != version; },
              stall_ms))
        return false;
      if (done()) return true;
    }
  }

  static void InstallDailyTemplate() {
    brd_test::WriteText(core::GetInstallDir() / "ReportTemplates" / "daily.report",
                        R"({"name":"daily","description":"every day"})");
  }

  // Every enabled command of the toolbar, in id order.
  static std::vector<int> Enabled(CReportsFrame& tab) {
    std::vector<int> ids;
    for (int id : {CReportsView::kCmdSchedule, CReportsView::kCmdModify,
                   CReportsView::kCmdCancelOrDelete, CReportsView::kCmdOpen,
                   CReportsView::kCmdReschedule}) {
      EXPECT_EQ(tab.Button(id)->IsEnabled(), tab.View().IsCommandEnabled(id)) << id;
      if (tab.View().IsCommandEnabled(id)) ids.push_back(id);
    }
    return ids;
  }

  static std::vector<int> MenuIds(const std::unique_ptr<wxMenu>& menu) {
    std::vector<int> ids;
    if (!menu) return ids;
    for (const wxMenuItem* item : menu->GetMenuItems()) ids.push_back(item->GetId());
    return ids;
  }

  // The main window as wide as the screen.
  static void ScreenWide() { MainFrame().SetSize(0, 0, 1280, 800); }

  // A real click, as the X server delivers it, at a point of the screen.
  static void ClickAt(const wxPoint& where) {
    wxUIActionSimulator input;
    input.MouseMove(where);
    input.MouseClick();
  }

  // A click on the time before the link of the done row `tm` (which opens nothing), then one on
  // its link. The stand-in opener's run, which the link's click starts.
  static std::vector<std::string> ClickTimeThenLink(CReportsView& view, std::int64_t tm,
                                                    const brd_test::StandInOpener& opener) {
    const int position = PositionOf(view, tm);
    EXPECT_TRUE(brd_test::RunLoopUntil(
        [&] { return view.ResultOnScreen(position, true) != wxDefaultPosition; }, 20000))
        << "the link is not in sight";
    const wxPoint time = view.ResultOnScreen(position, false);
    const wxPoint link = view.ResultOnScreen(position, true);
    EXPECT_NE(time, wxDefaultPosition);
    EXPECT_NE(link, wxDefaultPosition);
    if (time == wxDefaultPosition || link == wxDefaultPosition) return {};
    ClickAt(time);
    ClickAt(link);
    EXPECT_TRUE(brd_test::RunLoopUntil([&] { return !opener.Runs().empty(); }, 20000))
        << "the click on the link opened nothing";
    const CReportRecord* selected = view.SelectedRecord();
    EXPECT_TRUE(selected != nullptr && selected->Tm() == tm);
    return opener.Runs().empty() ? std::vector<std::string>{} : opener.Runs()[0];
  }

  // Opens the tab over a long history, brings it back to the front and changes its range,
  // bounding each step's longest stall; the grid ends at the newest row.
  void OpenALongHistory(int rows = 100000);

  // The display position of the row of `tm`; -1 when none.
  static int PositionOf(CReportsView& view, std::int64_t tm) {
    for (int i = 0; i < static_cast<int>(view.RowCount()); ++i)
      if (view.RecordAt(i) != nullptr && view.RecordAt(i)->Tm() == tm) return i;
    return -1;
  }
};

TEST_F(ReportsTabTest, ScheduledAsSoonAsPossibleReachesDone) {
  InstallDailyTemplate();
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  CReportsFrame* tab = OpenByCommand();
  ASSERT_NE(tab, nullptr);
  EXPECT_TRUE(tab->WasActivated());
  EXPECT_TRUE(tab->IsRefreshing());
  // No stored range: three days.
  EXPECT_EQ(tab->Range().GetSelection(), 0);
  EXPECT_EQ(tab->View().Days(), 3);
  EXPECT_EQ(tab->View().RowCount(), 0u);
  EXPECT_TRUE(tab->View().EmptyTextShown());
  EXPECT_EQ(tab->View().StatusText(), "Report records: 0 [Incomplete: 0 / Errors: 0]");
  EXPECT_EQ(FromWx(tab->StatusBar().GetStatusText(2)),
            "Time zone: " + App().GetInterface<IFormatter>().GetTimeZoneName());
  EXPECT_EQ(Enabled(*tab), std::vector<int>{CReportsView::kCmdSchedule});
  EXPECT_EQ(FromWx(tab->Button(CReportsView::kCmdCancelOrDelete)->GetLabel()),
            "\xE2\x9D\x8C Delete ");
  // The command again brings the same tab to the front.
  EXPECT_EQ(OpenByCommand(), tab);

  brd_test::DialogAnswerer answers([](wxDialog& dialog) {
    if (auto* dlg = dynamic_cast<CReportDlg*>(&dialog)) {
      EXPECT_EQ(dlg->Mode(), 0);
      dlg->request = report::Request{};
      dlg->request.template_name = "#daily";
    }
    return static_cast<int>(wxID_OK);
  });
  tab->View().OnScheduleReport();
  ASSERT_EQ(answers.ShownDialogs().size(), 1u);
  ASSERT_EQ(tab->View().RowCount(), 1u);
  ASSERT_NE(tab->View().SelectedRecord(), nullptr);
  EXPECT_FALSE(tab->View().EmptyTextShown());
  const CReportRecord* row = &tab->View().Rows().Row(0);
  EXPECT_EQ(tab->View().SelectedRecord(), row);

  // The engine generates it; the tab's own refreshes show it done.
  ASSERT_TRUE(brd_test::RunLoopUntil(
      [&] { return tab->View().Rows().Count() == 1 && tab->View().Rows().Row(0).Status() == 5; },
      60000))
      << tab->View().Rows().Row(0).GetItem(CReportRecord::kStatus).caption << " "
      << tab->View().Rows().Row(0).Record().Info;
  EXPECT_EQ(&tab->View().Rows().Row(0), row);
  EXPECT_EQ(row->GetItem(CReportRecord::kStatus).caption, "\xE2\x9C\x94 Done");
  EXPECT_NE(row->LinkStart(), std::string::npos);
  EXPECT_EQ(tab->View().StatusText(), "Report records: 1 [Incomplete: 0 / Errors: 0]");
  EXPECT_EQ(Enabled(*tab), (std::vector<int>{CReportsView::kCmdSchedule,
                                             CReportsView::kCmdCancelOrDelete,
                                             CReportsView::kCmdOpen,
                                             CReportsView::kCmdReschedule}));
  EXPECT_EQ(MenuIds(tab->View().MakeContextMenu(row)),
            (std::vector<int>{CReportsView::kCmdOpen, CReportsView::kCmdReschedule,
                              CReportsView::kCmdCancelOrDelete, wxID_SEPARATOR,
                              CReportsView::kCmdSchedule}));
  EXPECT_EQ(MenuIds(tab->View().MakeContextMenu(nullptr)),
            std::vector<int>{CReportsView::kCmdSchedule});
  EXPECT_EQ(FromWx(Book().GetPageText(static_cast<std::size_t>(Book().GetPageIndex(tab)))),
            "Scheduled Reports");

  const fs::path shot = brd_test::DrawnScreenshot(*tab, "reports_tab");
  EXPECT_FALSE(shot.empty());
}

// An empty history says so on screen: the text is drawn in its line above the grid, which is
// no blank band, as the X server shows the window.
TEST_F(ReportsTabTest, AnEmptyHistoryShowsItsText) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  CReportsFrame* tab = OpenByCommand();
  ASSERT_NE(tab, nullptr);
  ASSERT_EQ(tab->View().RowCount(), 0u);
  ASSERT_TRUE(tab->View().EmptyTextShown());
  wxStaticText& label = *tab->View().EmptyLabel();
  EXPECT_EQ(FromWx(label.GetLabel()),
            "No report records. Increase the range to see older reports, or \xE2\x9E\x95 "
            "Schedule a new report.");
  const fs::path shot = brd_test::DrawnScreenshot(*App().MainFrame(), "reports_tab_empty");
  ASSERT_FALSE(shot.empty());
  const wxImage image = brd_test::LoadPng(shot);
  wxRect band = label.GetScreenRect();
  band.Offset(-App().MainFrame()->GetScreenPosition());
  band.Intersect(wxRect(image.GetSize()));
  ASSERT_FALSE(band.IsEmpty()) << "the text has no room";
  EXPECT_FALSE(brd_test::IsBlank(image.GetSubImage(band))) << "the text is not drawn";
}

TEST_F(ReportsTabTest, RowsChangedAndDeletedElsewhereLocally) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t a = InsertFinishedRow(30, 5, "/tmp/a.html");
  const std::int64_t b = InsertFinishedRow(20, 4, "disk full");
  const std::int64_t c = InsertFinishedRow(10, 3, "");
  CReportsFrame* tab = OpenByCommand();
  ASSERT_NE(tab, nullptr);
  CReportsView& view = tab->View();
  ASSERT_EQ(view.RowCount(), 3u);
  EXPECT_EQ(view.StatusText(), "Report records: 3 [Incomplete: 0 / Cancelled: 1 / Errors: 1]");
  // Sorted by time when it opens.
  EXPECT_EQ(view.RecordAt(0)->Tm(), a);
  EXPECT_EQ(view.RecordAt(2)->Tm(), c);
  EXPECT_FALSE(brd_test::DrawnScreenshot(*tab, "reports_tab_rows").empty());
  view.SelectPosition(1);
  const CReportRecord* middle = view.SelectedRecord();
  ASSERT_NE(middle, nullptr);
  EXPECT_EQ(middle->Tm(), b);

  // The same counter: rows, selection, summary and timings stay.
  const std::int64_t update = view.LastUpdate();
  const std::int64_t duration = view.LastDurationMs();
  const std::string summary = view.StatusText();
  std::this_thread::sleep_for(1100ms);  // so that a second rebuild would show another time
  view.UpdateGrid();
  EXPECT_EQ(view.LastUpdate(), update);
  EXPECT_EQ(view.LastDurationMs(), duration);
  EXPECT_EQ(view.StatusText(), summary);
  EXPECT_EQ(view.SelectedRecord(), middle);

  // A changed status refills the same row object.
  ReportsDbSql("update Records set Status=5, Info='/tmp/b.html' where Tm=" + std::to_string(b) +
               ";");
  tab->RefreshReports();
  ASSERT_EQ(view.RowCount(), 3u);
  EXPECT_EQ(view.SelectedRecord(), middle);
  EXPECT_EQ(middle->Status(), 5);
  EXPECT_EQ(view.StatusText(), "Report records: 3 [Incomplete: 0 / Cancelled: 1 / Errors: 0]");

  // A row deleted elsewhere is gone at the next refresh.
  ReportsDbSql("delete from Records where Tm=" + std::to_string(a) + ";");
  tab->RefreshReports();
  ASSERT_EQ(view.RowCount(), 2u);
  EXPECT_EQ(PositionOf(view, a), -1);
  EXPECT_EQ(view.SelectedRecord(), middle);
  EXPECT_EQ(view.StatusText(), "Report records: 2 [Incomplete: 0 / Cancelled: 1 / Errors: 0]");
}

// A long history (100,000 rows) keeps the window responsive while the tab refreshes itself
// every 2.5 s: the tab's thread reads the history, the UI thread only merges it, and a row
// changed behind the console's back still shows.
TEST_F(ReportsTabTest, PeriodicRefreshOfALongHistoryDoesNotHoldTheWindow) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::string now = InsertLongHistory();
  CReportsFrame* tab = OpenByCommand();
  ASSERT_NE(tab, nullptr);
  CReportsView& view = tab->View();
  ASSERT_EQ(view.RowCount(), 100000u);
  const std::int64_t newest = std::stoll(now);
  ASSERT_EQ(view.RecordAt(static_cast<int>(view.RowCount()) - 1)->Tm(), newest);

  // The UI thread's pulse, a timer of 20 ms, over three of the tab's own refreshes; meanwhile
  // the newest row fails elsewhere.
  ReportsDbSql("update Records set Status=4, Info='disk full' where Tm=" + now + ";");
  int refreshes = 0;
  std::int64_t seen_update = view.LastUpdate();
  brd_test::UiStallProbe pulse;
  pulse.Start();
  const bool refreshed = brd_test::RunLoopUntil(
      [&] {
        if (view.LastUpdate() != seen_update) {
          seen_update = view.LastUpdate();
          ++refreshes;
        }
        return refreshes >= 3;
      },
      60000);
  pulse.Stop();
  std::cout << "[ stall    ] periodic refresh: longest " << pulse.LongestMs() << " ms ("
            << pulse.LongestWallMs() << " ms by the wall clock)\n";
  EXPECT_TRUE(refreshed) << refreshes << " refreshes";
  // A refresh on the UI thread held it for 0.8 s and more; the bench measures the UI thread's
  // share (a few milliseconds). The pulse counts the UI thread's own time, not its or the X
  // server's waits for a processor on a busy machine.
  EXPECT_LT(pulse.Longest(), 400ms) << "the window was held for " << pulse.LongestMs() << " ms";
  ASSERT_EQ(view.RowCount(), 100000u);
  const CReportRecord* row = view.RecordAt(static_cast<int>(view.RowCount()) - 1);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Tm(), newest);
  EXPECT_EQ(row->Status(), 4);
  EXPECT_EQ(view.StatusText(),
            "Report records: " + App().GetInterface<IFormatter>().FormatNumber(100000) +
                " [Incomplete: 0 / Errors: 1]");
}

// A long history (100,000 rows): opening the tab, bringing it back to the front and a change of
// the range do not hold the window, as the history is read on the tab's thread, only what
// changed is merged and the new rows come into the grid a piece at a time; the grid opens at
// the newest row. The window's pulse (a 20 ms timer) measures the longest stretch in which it
// neither repainted nor answered; each step's is printed. Holding the whole fill took the
// window for seconds.
void ReportsTabTest::OpenALongHistory(int rows) {
  const std::int64_t newest = std::stoll(InsertLongHistory(rows));
  ScreenWide();
  wxWindow* general = MainFrame().FindTab(TabKind::kGeneral);
  ASSERT_NE(general, nullptr);
  CReportsFrame* tab = nullptr;
  // Done: every row is in the grid, no load runs and the last whole load came after `since`.
  auto loaded = [&tab, rows](std::uint64_t since_version) {
    return [&tab, rows, since_version] {
      return tab != nullptr && tab->View().RowCount() == static_cast<std::size_t>(rows) &&
             !tab->IsLoading() &&
             tab->View().Version() > since_version;
    };
  };
  struct Step {
    const char* name;
    std::function<void()> act;
    bool whole_load = true;  // false: a refresh that may merge no change
  };
  // The aim is 100 ms, which an idle machine keeps (see docs/performance.md). The pulse counts
  // the UI thread's own time (a busy machine's waits for a processor are not the window's
  // doing); the bound leaves room for more and stays short of what reading the history on the
  // UI thread held the window for (0.5 to 6.4 s a step).
  constexpr auto kLongestStall = 500ms;
  brd_test::UiStallProbe pulse;
  // A click as a person gives it; the simulator's own wait on the X server is not counted.
  const auto click_at = [&pulse](wxPoint at) {
    wxUIActionSimulator input;
    pulse.Unmeasured([&] { input.MouseMove(at); });
    pulse.Unmeasured([&] { input.MouseClick(); });
  };
  const auto key = [&pulse](int code) {
    pulse.Unmeasured([code] { wxUIActionSimulator().Char(code); });
  };
  const Step steps[] = {
      {"opening", [&] { tab = OpenByCommand(); }},
      {"bringing to the front",
       [&] {
         click_at(brd_test::TabOnScreen(Book(), general));
         ASSERT_TRUE(brd_test::RunLoopUntil([&] { return Book().GetCurrentPage() == general; },
                                            brd_test::kUserStepLimitMs));
         ASSERT_TRUE(brd_test::RunLoopUntil([&] { return general->IsShownOnScreen(); },
                                            brd_test::kUserStepLimitMs));
         click_at(brd_test::TabOnScreen(Book(), tab));
       }},
      {"a change of the range",
       [&] {
         // The range's list, opened by a click; once it is on the screen, the next item chosen
         // with the keys.
         wxChoice& range = tab->Range();
         click_at(range.ClientToScreen(brd_test::MiddleOf(range)));
         EXPECT_TRUE(brd_test::RunLoopUntil([&] { return brd_test::ChoiceListShown(range); },
                                            brd_test::kUserStepLimitMs))
             << "the range's list did not open";
         key(WXK_DOWN);
         key(WXK_RETURN);
         EXPECT_TRUE(brd_test::RunLoopUntil([&] { return !brd_test::ChoiceListShown(range); },
                                            brd_test::kUserStepLimitMs))
             << "the range's list stayed open";
       }},
      // The command again with the tab open and in front: it refreshes on the tab's thread.
      {"the command with the tab open",
       [&] {
         EXPECT_TRUE(App().Commands().Run(kCmdReportsTab));
         EXPECT_TRUE(tab->IsLoading()) << "no refresh started";
       },
       false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::uint64_t version = tab != nullptr ? tab->View().Version() : 0;
    pulse.Start();
    step.act();
    ASSERT_NE(tab, nullptr);
    const bool done = step.whole_load
                          ? RunLoopWhileFilling(tab->View(), loaded(version))
                          : brd_test::RunLoopUntil([&] { return !tab->IsLoading(); }, 60000);
    brd_test::RunLoopFor(300);
    pulse.Stop();
    std::cout << "[ stall    ] " << step.name << ": longest " << pulse.LongestMs() << " ms ("
              << pulse.LongestWallMs() << " ms by the wall clock)\n";
    EXPECT_TRUE(done) << tab->View().RowCount() << " rows";
    EXPECT_LT(pulse.Longest(), kLongestStall)
        << "the window was held for " << pulse.LongestMs() << " ms";
  }
  EXPECT_EQ(tab->Range().GetSelection(), 1);
  // At the newest row: it is the current one and in sight.
  CReportsView& view = tab->View();
  const wxDataViewItem current = view.GetCurrentItem();
  ASSERT_TRUE(current.IsOk());
  ASSERT_NE(view.RecordOf(current), nullptr);
  EXPECT_EQ(view.RecordOf(current)->Tm(), newest);
  const wxDataViewItem top = view.GetTopItem();
  ASSERT_TRUE(top.IsOk());
  const wxRect row = view.GetItemRect(current);
  EXPECT_GE(row.GetTop(), 0);
  EXPECT_LE(row.GetBottom(), view.GetMainWindow()->GetClientSize().y);
  const int last = static_cast<int>(view.RowCount()) - 1;
  ASSERT_NE(view.RecordAt(last), nullptr);
  EXPECT_EQ(view.RecordAt(last)->Tm(), newest);
}

TEST_F(ReportsTabTest, OpeningALongHistoryDoesNotHoldTheWindow) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  OpenALongHistory();
}

// The same from a remote server, whose reply of 20 MB the tab's thread reads and parses. Half
// the rows of the local history: a request waits 5 s for the reply to begin, and a server on a
// busy machine can take longer than that to make 40 MB, so that every load would end in a
// time-out. Read on the UI thread, 50,000 rows still hold the window for a second or more.
TEST_F(ReportsTabTest, OpeningALongHistoryRemotelyDoesNotHoldTheWindow) {
  Start();
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  OpenALongHistory(50000);
}

// A click on a column's header sorts the rows by it, a second one the other way, and the
// selected row stays selected wherever it goes; the time's header brings the first order back.
TEST_F(ReportsTabTest, AClickOnAHeaderSortsByItsColumn) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  ScreenWide();
  const std::int64_t a = InsertFinishedRow(40, 5, "/tmp/a.html");
  const std::int64_t b = InsertFinishedRow(30, 4, "disk full");
  const std::int64_t c = InsertFinishedRow(20, 3, "");
  const std::int64_t d = InsertFinishedRow(10, 5, "/tmp/d.html");
  CReportsFrame* tab = OpenByCommand();
  ASSERT_NE(tab, nullptr);
  CReportsView& view = tab->View();
  ASSERT_EQ(view.RowCount(), 4u);
  view.SelectPosition(PositionOf(view, c));
  auto order = [&view] {
    std::vector<std::int64_t> tms;
    for (int i = 0; i < static_cast<int>(view.RowCount()); ++i)
      tms.push_back(view.RecordAt(i) != nullptr ? view.RecordAt(i)->Tm() : -1);
    return tms;
  };
  ASSERT_EQ(order(), (std::vector<std::int64_t>{a, b, c, d}));
  // The middle of a column's header: above the first row, across the column.
  auto header = [&view](unsigned index) {
    int left = 0;
    for (unsigned i = 0; i < index; ++i) left += view.GetColumn(i)->GetWidth();
    const wxRect first = view.GetItemRect(view.GetTopItem());
    return wxPoint(left + view.GetColumn(index)->GetWidth() / 2, first.y / 2);
  };
  // By the status's text: "⊘ Canceled" < "✔ Done" < "❌ Error", equal ones by time.
  const struct {
    const char* click;
    unsigned column;
    std::vector<std::int64_t> order;
  } cases[] = {
      {"Status", 1, {c, a, d, b}},
      {"Status again", 1, {b, d, a, c}},
      {"Date/Time", 0, {a, b, c, d}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.click);
    // The grid lays its rows out under the header once it has drawn them.
    ASSERT_TRUE(brd_test::RunLoopUntil([&] {
      return view.GetTopItem().IsOk() && view.GetItemRect(view.GetTopItem()).y > 4;
    })) << "no header above the rows";
    brd_test::UserClick(view, header(k.column));
    EXPECT_TRUE(brd_test::RunLoopUntil([&] { return order() == k.order; }, 20000));
    EXPECT_EQ(order(), k.order);
    ASSERT_NE(view.SelectedRecord(), nullptr);
    EXPECT_EQ(view.SelectedRecord()->Tm(), c);
    EXPECT_EQ(view.RecordAt(view.SelectedPosition()), view.SelectedRecord());
  }
}

TEST_F(ReportsTabTest, CancelAndDeleteConfirmedFocusTheNeighbour) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t a = InsertFinishedRow(40, 5, "/nonexistent/a.html");
  const std::int64_t b = InsertFinishedRow(30, 3, "");
  const std::int64_t c = InsertFinishedRow(20, 4, "failed");
  const std::int64_t d = InsertFinishedRow(10, 4, "failed too");
  CReportsFrame* tab = OpenByCommand();
  ASSERT_NE(tab, nullptr);
  CReportsView& view = tab->View();
  ASSERT_EQ(view.RowCount(), 4u);

  // A cancelled row has no file and can be deleted; the row after it takes the focus.
  view.SelectPosition(PositionOf(view, b));
  EXPECT_EQ(FromWx(tab->Button(CReportsView::kCmdCancelOrDelete)->GetLabel()),
            "\xE2\x9D\x8C Delete ");
  std::string caption, text;
  wxTEST_DIALOG(view.OnCancelOrDeleteReport(),
                brd_test::ExpectMessageBox(wxID_OK, &caption, &text));
  EXPECT_EQ(caption, "Confirmation Required");
  EXPECT_EQ(text, "Are you sure you want to cancel or delete this report?");
  ASSERT_EQ(view.RowCount(), 3u);
  EXPECT_EQ(PositionOf(view, b), -1);
  ASSERT_NE(view.SelectedRecord(), nullptr);
  EXPECT_EQ(view.SelectedRecord()->Tm(), c);
  EXPECT_EQ(view.SelectedPosition(), 1);

  // The user says no: nothing changes.
  wxTEST_DIALOG(view.OnCancelOrDeleteReport(), brd_test::ExpectMessageBox(wxID_CANCEL));
  EXPECT_EQ(view.RowCount(), 3u);

  // The last row: the one before it takes the focus.
  view.SelectPosition(PositionOf(view, d));
  wxTEST_DIALOG(view.OnCancelOrDeleteReport(), brd_test::ExpectMessageBox(wxID_OK));
  ASSERT_EQ(view.RowCount(), 2u);
  ASSERT_NE(view.SelectedRecord(), nullptr);
  EXPECT_EQ(view.SelectedRecord()->Tm(), c);

  // Scheduled for later, then cancelled: the row stays, canceled, and keeps the focus.
  brd_test::DialogAnswerer answers([](wxDialog& dialog) {
    if (auto* dlg = dynamic_cast<CReportDlg*>(&dialog)) {
      dlg->request.type = 1;
      dlg->request.template_name = "#daily";
      const auto later = std::chrono::floor<std::chrono::minutes>(
          std::chrono::system_clock::now() + std::chrono::hours(1));
      dlg->request.at = report::Request::LocalTime(later.time_since_epoch());
    }
    return static_cast<int>(wxID_OK);
  });
  view.OnScheduleReport();
  ASSERT_EQ(view.RowCount(), 3u);
  const CReportRecord* scheduled = view.SelectedRecord();
  ASSERT_NE(scheduled, nullptr);
  EXPECT_EQ(scheduled->Status(), 0);
  EXPECT_EQ(FromWx(tab->Button(CReportsView::kCmdCancelOrDelete)->GetLabel()),
            "\xE2\x8A\x98 Cancel ");
  EXPECT_TRUE(view.IsCommandEnabled(CReportsView::kCmdModify));
  EXPECT_FALSE(view.IsCommandEnabled(CReportsView::kCmdReschedule));
  EXPECT_FALSE(view.IsCommandEnabled(CReportsView::kCmdOpen));
  // It sorts last: cancelled, it stays, and as the last row it hands the focus to the one
  // before it, as a deleted last row does.
  const int position = view.SelectedPosition();
  EXPECT_EQ(position, 2);
  wxTEST_DIALOG(view.OnCancelOrDeleteReport(), brd_test::ExpectMessageBox(wxID_OK));
  ASSERT_EQ(view.RowCount(), 3u);
  EXPECT_EQ(scheduled->Status(), 3);
  EXPECT_EQ(view.RecordAt(position), scheduled);
  EXPECT_EQ(view.SelectedPosition(), position - 1);
  EXPECT_EQ(view.SelectedRecord()->Tm(), c);
  // A middle row keeps its position focused.
  view.SelectPosition(0);
  ASSERT_EQ(view.SelectedRecord()->Tm(), a);
  wxTEST_DIALOG(view.OnCancelOrDeleteReport(), brd_test::ExpectMessageBox(wxID_OK));
  ASSERT_EQ(view.RowCount(), 2u);
  EXPECT_EQ(view.SelectedPosition(), 0);
  EXPECT_EQ(view.SelectedRecord()->Tm(), c);
}

TEST_F(ReportsTabTest, InvalidFileNameCannotBeOpenedOrDeleted) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t tm = InsertFinishedRow(10, 5, "");
  ReportsDbSql("update Records set Info=cast(x'2F746D702FFF2E68746D6C' as text) where Tm=" +
               std::to_string(tm) + ";");
  CReportsFrame* tab = OpenByCommand();
  ASSERT_NE(tab, nullptr);
  CReportsView& view = tab->View();
  ASSERT_EQ(view.RowCount(), 1u);
  view.SelectPosition(0);
  std::vector<std::string> messages;
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
    if (auto* err = dynamic_cast<CErrMessageDlg*>(&dialog))
      messages.push_back(err->Message + "|" + err->SupportKeyword);
    return static_cast<int>(wxID_OK);
  });
  view.OnOpenReport();
  view.OnCancelOrDeleteReport();
  ASSERT_EQ(answers.ShownDialogs().size(), 2u);
  const std::string invalid =
      boost::system::errc::make_error_code(boost::system::errc::invalid_argument).message();
  EXPECT_EQ(answers.ShownDialogs()[0].title, "Unable to Open Report");
  EXPECT_EQ(messages[0].rfind(invalid + "\r\n", 0), 0u) << messages[0];
  EXPECT_TRUE(messages[0].ends_with("|BRD_ERR_OPEN_REPORT")) << messages[0];
  EXPECT_EQ(answers.ShownDialogs()[1].title, "Unable to Delete Report");
  EXPECT_EQ(messages[1].rfind(invalid + "\r\n", 0), 0u) << messages[1];
  EXPECT_TRUE(messages[1].ends_with("|BRD_ERR_DELETE_REPORT")) << messages[1];
  EXPECT_EQ(view.RowCount(), 1u);
}

TEST_F(ReportsTabTest, ObserverMayOnlyOpenAndRowsDeletedRemotelyGo) {
  Start();
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t done = InsertFinishedRow(30, 5, "/tmp/done.html");
  const std::int64_t failed = InsertFinishedRow(20, 4, "failed");
  CReportsFrame* tab = OpenByCommand();
  ASSERT_NE(tab, nullptr);
  CReportsView& view = tab->View();
  ASSERT_EQ(view.RowCount(), 2u);
  EXPECT_FALSE(view.Access().can_schedule);
  EXPECT_FALSE(view.Access().can_modify);
  EXPECT_FALSE(view.Access().can_delete);
  EXPECT_EQ(Enabled(*tab), std::vector<int>{});
  view.SelectPosition(PositionOf(view, done));
  EXPECT_EQ(Enabled(*tab), std::vector<int>{CReportsView::kCmdOpen});
  EXPECT_EQ(MenuIds(view.MakeContextMenu(view.SelectedRecord())),
            std::vector<int>{CReportsView::kCmdOpen});
  view.SelectPosition(PositionOf(view, failed));
  EXPECT_EQ(Enabled(*tab), std::vector<int>{});
  EXPECT_EQ(view.MakeContextMenu(view.SelectedRecord()), nullptr);
  EXPECT_EQ(view.MakeContextMenu(nullptr), nullptr);

  // An administrator deletes a row through the API; the next refresh drops it.
  brd_test::CookieJar jar(Port(), (brd_test::TestRoot() / "reports-tab.jar").string());
  ASSERT_EQ(jar.Login("admin", Password("admin")), 200);
  const brd_test::HttpResult r = jar.Call("DELETE", "/api/report?tm=" + std::to_string(done));
  ASSERT_EQ(r.status / 100, 2) << r.body;
  tab->RefreshReports();
  ASSERT_EQ(view.RowCount(), 1u);
  EXPECT_EQ(view.RecordAt(0)->Tm(), failed);
}

TEST_F(ReportsTabTest, RefreshOnlyInFrontPreferenceAndReopening) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  CReportsFrame* tab = OpenByCommand();
  ASSERT_NE(tab, nullptr);
  EXPECT_TRUE(tab->IsRefreshing());
  wxWindow* general = MainFrame().FindTab(TabKind::kGeneral);
  ASSERT_NE(general, nullptr);
  MainFrame().ActivateTab(general);
  EXPECT_FALSE(tab->IsRefreshing());
  // Behind, nothing refreshes: a new row stays unseen.
  InsertFinishedRow(10, 4, "late");
  ASSERT_FALSE(brd_test::RunLoopUntil([&] { return tab->View().RowCount() != 0; }, 3000));
  MainFrame().ActivateTab(tab);
  EXPECT_TRUE(tab->IsRefreshing());
  // In front again, the tab loads the history on its thread: the row comes with that load.
  EXPECT_TRUE(WaitForLoad(*tab));
  EXPECT_EQ(tab->View().RowCount(), 1u);

  tab->Range().SetSelection(3);
  tab->OnRangeChange(3);
  EXPECT_EQ(tab->View().Days(), 30);
  EXPECT_EQ(ReportsPreference(), "{\"open\":true,\"history\":3}\n");

  // Closed at disconnect, it comes back at the next connection with its range.
  App().Disconnect();
  EXPECT_EQ(MainFrame().FindTab(TabKind::kReports), nullptr);
  EXPECT_EQ(ReportsPreference(), "{\"open\":true,\"history\":3}\n");
  App().ManageLocal();
  ASSERT_TRUE(brd_test::Manager().IsLocal());
  tab = dynamic_cast<CReportsFrame*>(MainFrame().FindTab(TabKind::kReports));
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->Range().GetSelection(), 3);

  // Closed by the user, it stays closed.
  brd_test::UserClosesTab(Book(), tab);
  EXPECT_EQ(ReportsPreference(), "{\"open\":false,\"history\":3}\n");
  App().Disconnect();
  App().ManageLocal();
  ASSERT_TRUE(brd_test::Manager().IsLocal());
  EXPECT_EQ(MainFrame().FindTab(TabKind::kReports), nullptr);
}

// Opened from the ribbon's Reports menu with the pointer and the keys, the range never touched:
// a disconnect and the next connection bring it back with its range; once the user closed it,
// they do not.
TEST_F(ReportsTabTest, OpenedFromTheMenuItComesBackAfterReconnectUntilClosed) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  ScreenWide();
  const struct {
    bool closed_by_user;
    bool back;
    const char* preference;
  } cases[] = {
      {false, true, "{\"open\":true,\"history\":0}\n"},
      {true, false, "{\"open\":false,\"history\":0}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.closed_by_user ? "closed by the user" : "left open");
    ASSERT_EQ(MainFrame().FindTab(TabKind::kReports), nullptr);
    // "Show Scheduled Reports", the second entry while local storage is open.
    ASSERT_TRUE(brd_test::UserPicksFromRibbonMenu(kCmdReportsPopup, 1, [&] {
      return MainFrame().FindTab(TabKind::kReports) != nullptr;
    })) << "the menu opened no Scheduled Reports tab";
    auto* tab = dynamic_cast<CReportsFrame*>(MainFrame().FindTab(TabKind::kReports));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->Range().GetSelection(), 0);
    if (c.closed_by_user) brd_test::UserClosesTab(Book(), tab);
    EXPECT_EQ(ReportsPreference(), c.preference);

    App().Disconnect();
    EXPECT_EQ(MainFrame().FindTab(TabKind::kReports), nullptr);
    App().ManageLocal();
    ASSERT_TRUE(brd_test::Manager().IsLocal());
    EXPECT_EQ(MainFrame().FindTab(TabKind::kReports) != nullptr, c.back);
    EXPECT_EQ(ReportsPreference(), c.preference);
    if (wxWindow* again = MainFrame().FindTab(TabKind::kReports))
      brd_test::UserClosesTab(Book(), again);
  }
}

// A tab brought back by the next connection stays behind the others until the user picks it;
// its caption in the tab strip is the tab's title from the start, and stays so once the user
// has clicked it to the front.
TEST_F(ReportsTabTest, ARestoredTabIsCaptionedScheduledReportsBeforeItIsShown) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  ScreenWide();
  ASSERT_TRUE(brd_test::UserPicksFromRibbonMenu(kCmdReportsPopup, 1, [&] {
    return MainFrame().FindTab(TabKind::kReports) != nullptr;
  })) << "the menu opened no Scheduled Reports tab";
  App().Disconnect();
  ASSERT_EQ(MainFrame().FindTab(TabKind::kReports), nullptr);
  App().ManageLocal();
  ASSERT_TRUE(brd_test::Manager().IsLocal());
  auto* tab = dynamic_cast<CReportsFrame*>(MainFrame().FindTab(TabKind::kReports));
  ASSERT_NE(tab, nullptr);
  ASSERT_NE(Book().GetCurrentPage(), tab);
  ASSERT_FALSE(tab->WasActivated());
  ASSERT_TRUE(brd_test::RunLoopUntil(
      [&] { return brd_test::TabCaptionInStrip(Book(), tab) != "<no tab>"; }));
  EXPECT_EQ(brd_test::TabCaptionInStrip(Book(), tab), "Scheduled Reports");

  // The user clicks its tab, once the strip has drawn it.
  ASSERT_TRUE(brd_test::RunLoopUntil(
      [&] { return brd_test::TabOnScreen(Book(), tab) != wxPoint(-1, -1); }))
      << "the tab strip shows no tab for it";
  wxUIActionSimulator mouse;
  mouse.MouseMove(brd_test::TabOnScreen(Book(), tab));
  mouse.MouseClick();
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return tab->WasActivated(); }))
      << "the click did not bring the tab to the front";
  EXPECT_TRUE(WaitForLoad(*tab));
  EXPECT_EQ(brd_test::TabCaptionInStrip(Book(), tab), "Scheduled Reports");
}

TEST_F(ReportsTabTest, TitleTellsAStoppedReportEngine) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  CReportsFrame* tab = OpenByCommand();
  ASSERT_NE(tab, nullptr);
  auto title = [&] {
    return FromWx(Book().GetPageText(static_cast<std::size_t>(Book().GetPageIndex(tab))));
  };
  // The server's own status record from here on, with the engine's state as given.
  core::StopCollectorService("Brd7Server");
  const struct {
    const char* record;
    const char* title;
  } cases[] = {
      {R"({"t":1,"e":1})", "Scheduled Reports"},
      {R"({"t":1,"e":0})", "Scheduled Reports [Stopped]"},
      {R"({"t":1,"e":false})", "Scheduled Reports [Stopped]"},
      {R"({"t":1,"e":true})", "Scheduled Reports"},
      {R"({"t":1,"e":"0"})", "Scheduled Reports"},
      {R"({"t":1})", "Scheduled Reports"},
      {R"([1])", "Scheduled Reports"},
  };
  for (const auto& c : cases) {
    brd_test::WriteText(core::GetServerStatusFile(false), c.record);
    ASSERT_TRUE(App().GetInterface<IServer>().GetStatus());
    tab->UpdateTitle();
    EXPECT_EQ(title(), c.title) << c.record;
  }
}

TEST_F(ReportsTabTest, KeysAndDoubleClicksOfTheGrid) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  InsertFinishedRow(20, 4, "failed");
  // A report scheduled for an hour from now, which the engine leaves alone until then.
  const std::int64_t later = (ReportsNowMs() / 60000 + 60) * 60000;
  ReportsDbSql("insert into Records(Tm,Request,Status,RangeFrom,RangeUntil) values(" +
               std::to_string(later) + R"(,'{"template":"#daily","type":1}',0,0,0);)");
  CReportsFrame* tab = OpenByCommand();
  ASSERT_NE(tab, nullptr);
  CReportsView& view = tab->View();
  ASSERT_EQ(view.RowCount(), 2u);
  brd_test::DialogAnswerer answers([](wxDialog&) { return static_cast<int>(wxID_CANCEL); });
  auto shown = [&](std::size_t n, int limit_ms = brd_test::kUserStepLimitMs) {
    return brd_test::RunLoopUntil([&] { return answers.ShownDialogs().size() >= n; }, limit_ms);
  };
  wxUIActionSimulator input;
  view.SetFocus();
  view.SelectPosition(1);
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return view.HasFocus(); }, 20000));

  // Enter on a scheduled report edits it, Insert schedules, Delete asks before cancelling.
  input.Char(WXK_INSERT);
  ASSERT_TRUE(shown(1));
  EXPECT_EQ(answers.ShownDialogs()[0].type, typeid(CReportDlg).name());
  input.Char(WXK_RETURN);
  ASSERT_TRUE(shown(2));
  EXPECT_EQ(answers.ShownDialogs()[1].type, typeid(CReportDlg).name());
  input.Char(WXK_DELETE);
  ASSERT_TRUE(shown(3));
  EXPECT_EQ(answers.ShownDialogs()[2].title, "Confirmation Required");
  // Enter on a failed report does nothing.
  view.SelectPosition(0);
  input.Char(WXK_RETURN);
  EXPECT_FALSE(shown(4, 5000));
  EXPECT_EQ(view.RowCount(), 2u);

  // A double-click below the rows schedules, one on the scheduled report edits it.
  const wxSize size = view.GetClientSize();
  input.MouseMove(view.ClientToScreen(wxPoint(size.x / 2, size.y - 20)));
  input.MouseDblClick();
  ASSERT_TRUE(shown(4));
  EXPECT_EQ(answers.ShownDialogs()[3].type, typeid(CReportDlg).name());
  view.SelectPosition(1);
  const wxRect second = view.GetItemRect(view.GetSelection());
  ASSERT_FALSE(second.IsEmpty());
  input.MouseMove(view.ClientToScreen(wxPoint(second.x + 30, second.y + second.height / 2)));
  input.MouseDblClick();
  ASSERT_TRUE(shown(5));
  EXPECT_EQ(answers.ShownDialogs()[4].type, typeid(CReportDlg).name());
}

// A click on the link of a done report opens the report: locally the file where the engine left
// it. A click on the time before the link is a click on the row, and opens nothing. The window
// keeps its first size, too narrow for every column at full width: the link stays in sight.
TEST_F(ReportsTabTest, ClickOnTheResultLinkOpensTheLocalReport) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const auto [done, file] = InsertDoneReport(30, "clicked report.html", "<html></html>");
  const std::int64_t failed = InsertFinishedRow(20, 4, "failed");
  CReportsFrame* tab = OpenByCommand();
  ASSERT_NE(tab, nullptr);
  CReportsView& view = tab->View();
  ASSERT_EQ(view.RowCount(), 2u);
  EXPECT_EQ(view.ResultOnScreen(PositionOf(view, failed), true), wxDefaultPosition);
  // The failed row is selected: the click itself picks the row of the link.
  view.SelectPosition(PositionOf(view, failed));
  brd_test::StandInOpener opener({"xdg-open"});
  const std::vector<std::string> run = ClickTimeThenLink(view, done, opener);
  ASSERT_EQ(run.size(), 2u);
  EXPECT_EQ(fs::path(run[1]), file);
  // Still exactly one opening once the loop has run dry.
  EXPECT_FALSE(brd_test::RunLoopUntil([&] { return opener.Runs().size() > 1; }, 1000));

  // A double-click on the link opens the report once, not once for each of its clicks and again
  // as the double-click.
  wxUIActionSimulator input;
  input.MouseMove(view.ResultOnScreen(PositionOf(view, done), true));
  input.MouseDblClick();
  EXPECT_TRUE(brd_test::RunLoopUntil([&] { return opener.Runs().size() > 1; }, 20000));
  EXPECT_FALSE(brd_test::RunLoopUntil([&] { return opener.Runs().size() > 2; }, 1500))
      << opener.Runs().size();
}

// Remotely the click fetches the report, asks where to save it and opens the saved copy; an
// Observer may do so. In a window as wide as the screen every column has its full width.
TEST_F(ReportsTabTest, ClickOnTheResultLinkSavesAndOpensTheServersReport) {
  Start();
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  ScreenWide();
  const std::string page = "<html><body>counts</body></html>";
  const auto [done, file] = InsertDoneReport(30, "clicked report.html", page);
  InsertFinishedRow(20, 4, "failed");
  InsertFinishedRow(10, 5, "/nowhere/other.html");
  CReportsFrame* tab = OpenByCommand();
  ASSERT_NE(tab, nullptr);
  CReportsView& view = tab->View();
  ASSERT_EQ(view.RowCount(), 3u);
  const fs::path target = brd_test::TestRoot() / "saved" / "clicked copy.html";
  fs::create_directories(target.parent_path());
  std::string proposed;
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) -> int {
    if (auto* save = dynamic_cast<wxFileDialog*>(&dialog))
      return brd_test::AnswerFileDialog(*save, target.string(), wxID_OK, &proposed);
    return wxID_CANCEL;
  });
  brd_test::StandInOpener opener({"xdg-open"});
  const std::vector<std::string> run = ClickTimeThenLink(view, done, opener);
  ASSERT_EQ(run.size(), 2u);
  EXPECT_EQ(fs::path(run[1]), target);
  EXPECT_EQ(proposed, "clicked report.html");
  EXPECT_EQ(brd_test::ReadText(target), page);
  EXPECT_FALSE(brd_test::RunLoopUntil([&] { return opener.Runs().size() > 1; }, 1000));
  EXPECT_EQ(answers.ShownDialogs().size(), 1u);
  EXPECT_FALSE(brd_test::SaveScreenshot(*tab, "reports_tab_wide").empty());
}

}  // namespace
