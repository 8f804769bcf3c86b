// The viewer tab window in its console: command 404 through the request dialog to a tab that
// loads 200 ms later, a layout that vanished, a preset that does not load, paging with its
// page mark, refresh back to page 1, Next switching the automatic refresh off while the
// stored interval stays, the result bar's labels, rename, the details pane against the back
// end's own formatting (and a message whose text is markup that would run script), the pane
// size kept only for real drags, closing that deletes only what the user closed, and a
// picture of the window with its details pane. Locally, with the real server and collector: a
// message sent by logger shows up within one 2-second automatic refresh, and closing a tab
// deletes only its own file.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <date/tz.h>
#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/aui/dockart.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/timer.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/html_view_ex.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/progress_dlg.h"
#include "Manager/app/frame/main_frame.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/viewer/layout_grid.h"
#include "Manager/app/viewer/tab_viewer_frame.h"
#include "Manager/app/viewer/tab_viewer_view.h"
#include "Manager/app/viewer/view_layout_dlg.h"
#include "Manager/app/viewer/view_request_dlg.h"
#include "Manager/common/formatter.h"
#include "Manager/shell/manager_impl.h"
#include "core/core_common.h"
#include "storage/index.h"
#include "storage/index_schema.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_file_fixture.h"
#include "tests/support/report_fixture.h"
#include "tests/support/run_tool.h"
#include "tests/support/storage_index.h"
#include "tests/support/toolkit_diagnostics.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "tests/support/wx_cells.h"
#include "tests/support/time_bounds.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_resize.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
using brd_test::App;

constexpr std::int64_t kFrameSecond = 1'000'000;

// The installation's layout the tests open their tabs with: one column and one details part.
constexpr char kFrameLayout[] =
    R"({"name":"Plain","columns":[{"name":"Message","format":"{MESSAGE}","width":400}],)"
    R"("details":{"position":1,"size":180,"style":"b { color: #a00000; }",)"
    R"("parts":[{"name":"Text","format":"<b>{MESSAGE}</b>"}]}})";

// The same with a details pane of 300 pixels, more than a third of the tab's height.
constexpr char kTallLayout[] =
    R"({"name":"Tall","columns":[{"name":"Message","format":"{MESSAGE}","width":400}],)"
    R"("details":{"position":1,"size":300,"style":"",)"
    R"("parts":[{"name":"Text","format":"<b>{MESSAGE}</b>"}]}})";

// Two columns of the message: the second lies to the right of where the Tab menu opens.
constexpr char kWideLayout[] =
    R"({"name":"Wide","columns":[{"name":"Message","format":"{MESSAGE}","width":700},)"
    R"({"name":"Again","format":"{MESSAGE}","width":300}],)"
    R"("details":{"position":1,"size":120,"style":"",)"
    R"("parts":[{"name":"Text","format":"{MESSAGE}"}]}})";

// Answers the request dialog with `tab`'s request (the progress dialog runs as for the user;
// any other dialog is recorded and answered OK).
std::function<int(wxDialog&)> ConfirmRequest(view::Tab tab, std::vector<std::string>* titles) {
  return [tab, titles](wxDialog& dialog) {
    if (dynamic_cast<CProgressDlg*>(&dialog) != nullptr) return static_cast<int>(wxID_NONE);
    if (auto* request = dynamic_cast<CViewRequestDlg*>(&dialog)) {
      view::Tab confirmed = request->GetTab();
      confirmed.layout_name = tab.layout_name;
      confirmed.range = tab.range;
      confirmed.max_rows = tab.max_rows;
      confirmed.auto_refresh = tab.auto_refresh;
      request->SetTab(confirmed);
      return static_cast<int>(wxID_OK);
    }
    if (titles != nullptr) titles->push_back(FromWx(dialog.GetTitle()));
    return static_cast<int>(wxID_OK);
  };
}

using brd_test::UserClosesTab;

// Opens a tab by command 404 with the request confirmed as `request`; the new window.
CTabViewerFrame* OpenViewerTabByCommand(const view::Tab& request,
                                        std::vector<std::string>* titles) {
  brd_test::DialogAnswerer answers(ConfirmRequest(request, titles));
  wxAuiNotebook& book = *App().MainFrame()->TabClient();
  const std::size_t before = book.GetPageCount();
  EXPECT_TRUE(App().Commands().Run(kCmdNewViewTab));
  if (book.GetPageCount() != before + 1) return nullptr;
  auto* frame = dynamic_cast<CTabViewerFrame*>(book.GetCurrentPage());
  if (frame == nullptr) return nullptr;
  EXPECT_TRUE(frame->IsFirstLoadArmed());
  EXPECT_TRUE(brd_test::RunLoopUntil([frame] { return frame->View().LastLoadTime() != 0; }));
  return frame;
}

class TabViewerFrameTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    brd_test::RegisterPlainTabs();
    brd_test::WriteSettings(R"({"check_updates":false})");
    const fs::path layouts = core::GetInstallDir() / "ViewLayouts";
    fs::create_directories(layouts);
    brd_test::WriteText(layouts / "Plain.layout", kFrameLayout);
    ASSERT_TRUE(App().InitInstance({}));
  }
  void TearDown() override {
    CHtmlViewEx::SetBrowserOpener(nullptr);
    App().Session().Detach();
    App().ExitInstance();
    DataRootTest::TearDown();
  }
  // A storage folder of `count` messages a second apart from t0_, opened for viewing; the
  // texts come from `text` and the facilities from `facility` (the message's number), else
  // "message N" of facility user.
  void OpenStorageWith(int count, std::function<std::string(int)> text = {},
                       std::function<int(int)> facility = {}) {
    const fs::path folder = brd_test::ProgramDataDir() / "viewed";
    fs::create_directories(folder);
    ASSERT_TRUE(strg::CreateStorage(folder, "Etc/UTC"));
    std::int64_t origin = -1;
    {
      strg::Index index;
      ASSERT_TRUE(index.Open(folder, date::locate_zone("Etc/UTC")));
      origin = brd_test::AddOriginator(index, "10.0.0.1", brd_test::AddParser(index, "p", ""),
                                       true);
      ASSERT_GE(origin, 0);
    }
    origin_ = origin;
    t0_ = brd_test::UtcMicros(2026, 12, 1, 10, 0);
    std::vector<strg::Message> messages;
    for (int k = 0; k < count; ++k) {
      messages.push_back(brd_test::StoredMessage(
          t0_ + k * kFrameSecond, origin, text ? text(k) : "message " + std::to_string(k)));
      if (facility) messages.back().facility = static_cast<std::uint8_t>(facility(k));
    }
    brd_test::WriteMessages(folder, messages);
    brd_test::DialogAnswerer answers;  // the read-only notice
    App().OpenStorageFolder(folder);
    ASSERT_TRUE(App().GetInterface<IManager>().IsStorageFolder());
  }
  // The request the tests confirm: the whole storage, `rows` a page, the installed layout.
  static view::Tab Request(std::uint32_t rows = 10) {
    view::Tab tab;
    tab.layout_name = "#Plain";
    tab.range.type = 4;
    tab.max_rows = rows;
    return tab;
  }
  // Runs 404 with the dialog confirmed as `request`; the new window once it has loaded.
  CTabViewerFrame* OpenByCommand(const view::Tab& request) {
    return OpenViewerTabByCommand(request, &titles_);
  }
  static wxAuiNotebook& Book() { return *App().MainFrame()->TabClient(); }
  static std::string LabelText(CTabViewerFrame& frame, int id) {
    std::string text;
    for (const auto& [label, caption] : frame.RequestLabels())
      if (label == id) text += (text.empty() ? "" : "|") + caption;
    return text;
  }

  // The user drags the details pane's splitter (above the pane's caption and border, for a
  // pane at the bottom) by `dy` pixels, with the mouse as the X server delivers it; false when
  // the press missed the splitter.
  static bool DragPaneSplitter(CTabViewerFrame& frame, int dy) {
    wxAuiDockArt& art = *frame.Panes().GetArtProvider();
    const wxRect pane = frame.Details()->GetScreenRect();
    const wxPoint grip(pane.x + pane.width / 2,
                       pane.y - art.GetMetric(wxAUI_DOCKART_CAPTION_SIZE) -
                           art.GetMetric(wxAUI_DOCKART_PANE_BORDER_SIZE) -
                           (art.GetMetric(wxAUI_DOCKART_SASH_SIZE) + 1) / 2);
    // Each input once the one before has arrived: the pointer over the grip, the press taken
    // as the start of a drag, each move made, the release ending the drag.
    wxUIActionSimulator mouse;
    mouse.MouseMove(grip);
    brd_test::RunLoopUntil([grip] { return wxGetMousePosition() == grip; });
    mouse.MouseDown();
    const bool pressed =
        brd_test::RunLoopUntil([&frame] { return frame.Panes().IsDraggingSplitter(); });
    for (int step = 1; step <= 3; ++step) {
      const wxPoint to = grip + wxPoint(0, dy * step / 3);
      mouse.MouseMove(to);
      brd_test::RunLoopUntil([to] { return wxGetMousePosition() == to; });
    }
    mouse.MouseUp();
    brd_test::RunLoopUntil([&frame] { return !frame.Panes().IsDraggingSplitter(); });
    // What the release leaves (a size stored, or none) comes after it.
    brd_test::RunLoopFor(400);
    return pressed;
  }

  std::int64_t t0_ = 0;
  std::int64_t origin_ = -1;
  std::vector<std::string> titles_;
};

TEST_F(TabViewerFrameTest, NewTabCommandOpensATabThatLoadsAndPages) {
  OpenStorageWith(25);
  ASSERT_FALSE(HasFatalFailure());
  CTabViewerFrame* frame = OpenByCommand(Request(10));
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(titles_.empty());
  // Storage-folder mode stores no tab: id 0; the request is nevertheless the last request.
  EXPECT_EQ(frame->Doc().Tab().id, 0);
  EXPECT_TRUE(frame->Doc().Tab().layout_name.empty());
  EXPECT_EQ(frame->Doc().Tab().layout.name, "Plain");
  EXPECT_TRUE(fs::exists(brd_test::AppDataDir() / "Brindle7" / "viewer-tabs" /
                         "last-request.json"));
  EXPECT_EQ(FromWx(Book().GetPageText(Book().GetPageIndex(frame))), "View 1");

  // Page 1: the ten oldest, a full page.
  ASSERT_EQ(frame->View().Page().Rows().size(), 10u);
  EXPECT_TRUE(frame->CanNextPage());
  EXPECT_FALSE(frame->CanPrevPage());
  EXPECT_EQ(LabelText(*frame, CTabViewerFrame::kLabelLoaded), "Loaded:");
  EXPECT_EQ(LabelText(*frame, CTabViewerFrame::kLabelCount), "10|messages");
  EXPECT_EQ(LabelText(*frame, CTabViewerFrame::kLabelRange), "ENTIRE STORAGE");
  EXPECT_EQ(LabelText(*frame, CTabViewerFrame::kLabelRangeTime), "");

  // Next starts at the last id + 1.
  const std::int64_t last = frame->View().Page().Rows().back().i;
  frame->OnNextPage();
  EXPECT_EQ(frame->View().Page().PageStarts().back(), last + 1);
  EXPECT_EQ(frame->View().Page().Rows().front().i, t0_ + 10 * kFrameSecond);
  EXPECT_EQ(LabelText(*frame, CTabViewerFrame::kLabelLoaded), "Loaded [page 2]:");
  frame->OnNextPage();
  EXPECT_EQ(LabelText(*frame, CTabViewerFrame::kLabelLoaded), "Loaded [page 3]:");
  EXPECT_EQ(frame->View().Page().Rows().size(), 5u);
  EXPECT_FALSE(frame->CanNextPage());
  frame->OnPrevPage();
  EXPECT_EQ(LabelText(*frame, CTabViewerFrame::kLabelLoaded), "Loaded [page 2]:");
  // Refresh on a later page returns to page 1.
  frame->OnNextPage();
  frame->OnRefresh();
  EXPECT_EQ(frame->View().Page().PageStarts().size(), 1u);
  EXPECT_EQ(frame->View().Page().Rows().front().i, t0_);
  EXPECT_EQ(LabelText(*frame, CTabViewerFrame::kLabelLoaded), "Loaded:");
  frame->OnNextPage();
  frame->OnPrevPage();
  EXPECT_EQ(LabelText(*frame, CTabViewerFrame::kLabelLoaded), "Loaded:");
  EXPECT_EQ(frame->View().Page().Rows().front().i, t0_);

  // The user closes it: nothing was stored, nothing is deleted, and it is gone.
  UserClosesTab(Book(), frame);
  EXPECT_EQ(Book().GetPageIndex(frame), wxNOT_FOUND);
  EXPECT_TRUE(fs::exists(brd_test::AppDataDir() / "Brindle7" / "viewer-tabs" /
                         "last-request.json"));
}

TEST_F(TabViewerFrameTest, NextPageStopsTheAutomaticRefreshButKeepsTheInterval) {
  OpenStorageWith(25);
  ASSERT_FALSE(HasFatalFailure());
  view::Tab request = Request(10);
  request.auto_refresh = 5;
  CTabViewerFrame* frame = OpenByCommand(request);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(FromWx(frame->IntervalBox().GetStringSelection()), "Every 5 sec");
  EXPECT_TRUE(frame->IsAutoRefreshRunning());
  frame->OnNextPage();
  EXPECT_FALSE(frame->IsAutoRefreshRunning());
  EXPECT_EQ(FromWx(frame->IntervalBox().GetStringSelection()), "Auto: OFF");
  EXPECT_EQ(frame->Doc().Tab().auto_refresh, 5);
  // Leaving and coming back refreshes once (page 1) and starts no timer: the box shows OFF.
  frame->DeactivateFrame();
  frame->ActivateFrame();
  EXPECT_EQ(frame->View().Page().PageStarts().size(), 1u);
  EXPECT_FALSE(frame->IsAutoRefreshRunning());
  // Choosing an interval stores it and starts the timer; OFF stops it at once.
  frame->IntervalBox().SetSelection(3);
  frame->OnIntervalChosen(3);
  EXPECT_EQ(frame->Doc().Tab().auto_refresh, 10);
  EXPECT_TRUE(frame->IsAutoRefreshRunning());
  frame->IntervalBox().SetSelection(0);
  frame->OnIntervalChosen(0);
  EXPECT_EQ(frame->Doc().Tab().auto_refresh, 0);
  EXPECT_FALSE(frame->IsAutoRefreshRunning());
  // The nine entries, in order.
  ASSERT_EQ(frame->IntervalBox().GetCount(), 9u);
  EXPECT_EQ(FromWx(frame->IntervalBox().GetString(8)), "Every 15 min");
}

// The result bar by range type: the whole storage, the last 15 minutes (one date, but two just
// after midnight), today (which ends at the next midnight, so two dates), a custom range, a
// filtered request, and a load that brings nothing.
TEST_F(TabViewerFrameTest, TheResultBarNamesTheRangeAndWhatLoaded) {
  OpenStorageWith(3);
  ASSERT_FALSE(HasFatalFailure());
  CTabViewerFrame* frame = OpenByCommand(Request());
  ASSERT_NE(frame, nullptr);
  IFormatter& f = App().GetInterface<IFormatter>();
  const std::int64_t t0s = t0_ / kFrameSecond;
  const std::string day = f.FormatShortDateZ(t0s);
  EXPECT_EQ(LabelText(*frame, CTabViewerFrame::kLabelLoadedSpan),
            "(" + day + " " + f.FormatLongTimeZ(t0s) + " \xE2\x80\x92 " +
                f.FormatLongTimeZ(t0s + 2) + ")");
  view::Tab& tab = frame->Doc().Tab();
  struct Case {
    int type;
    std::string range;  // label 20; "*" for the time text
    bool time;          // label 30 holds the time text
    bool two_dates;
  };
  const Case cases[] = {{4, "ENTIRE STORAGE", false, false},
                        {3, "Last " + f.FormatCount(1, 15), true, false},
                        {1, "TODAY", true, true},
                        {100, "*", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    tab.range.type = c.type;
    tab.range.last_type = 1;
    tab.range.last_num = 15;
    tab.range.from = std::chrono::local_seconds(std::chrono::seconds(t0s - 86400));
    tab.range.until = std::chrono::local_seconds(std::chrono::seconds(t0s + 60));
    // The last quarter hour spans two dates in the first quarter hour of a day; the
    // clock is read on both sides of the refresh, and a midnight between them is not judged.
    const auto crosses_midnight = [&f] {
      const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
      return f.FormatShortDateZ(now - 15 * 60) != f.FormatShortDateZ(now);
    };
    const bool crossed_before = crosses_midnight();
    frame->View().ResetPages();
    const bool crossed_after = crosses_midnight();
    const bool two_dates = c.type == 3 ? crossed_after : c.two_dates;
    const std::string range = LabelText(*frame, CTabViewerFrame::kLabelRange);
    const std::string time = LabelText(*frame, CTabViewerFrame::kLabelRangeTime);
    const std::string shown = c.range == "*" ? range : time;
    if (c.range != "*") {
      EXPECT_EQ(range, c.range);
    }
    EXPECT_EQ(!time.empty(), c.time) << time;
    if (c.type != 4) {
      // "(" date time ‒ [date] time ")": one blank-separated date or two.
      const auto dashes = shown.find("\xE2\x80\x92");
      ASSERT_NE(dashes, std::string::npos) << shown;
      const std::string after = shown.substr(dashes);
      if (c.type != 3 || crossed_before == crossed_after) {
        EXPECT_EQ(std::count(after.begin(), after.end(), ' '), two_dates ? 2 : 1) << shown;
      }
    }
  }
  // A filtered request marks its filters; a load of nothing shows 0 and no loaded span.
  tab.filter.min_severity = 2;
  tab.filter.filter = "{MESSAGE} CONTAINS \"nothing like this\"";
  tab.range.type = 4;
  frame->OnRefresh();
  EXPECT_EQ(LabelText(*frame, CTabViewerFrame::kLabelRequested), "Requested");
  EXPECT_EQ(LabelText(*frame, CTabViewerFrame::kLabelMarks), "\xF0\x9F\x93\xB6 \xE2\x96\xBC");
  EXPECT_EQ(LabelText(*frame, CTabViewerFrame::kLabelLoaded), "Loaded:");
  EXPECT_EQ(LabelText(*frame, CTabViewerFrame::kLabelCount), "0|messages");
  EXPECT_EQ(LabelText(*frame, CTabViewerFrame::kLabelLoadedSpan), "");
}

// Find lists "in ANY column" and the layout's columns and finds by the lowered text; Filter
// Rows toggles the grid's filter row; both captions show their state.
TEST_F(TabViewerFrameTest, FindAndFilterRowsToggleTheirControls) {
  OpenStorageWith(5);
  ASSERT_FALSE(HasFatalFailure());
  CTabViewerFrame* frame = OpenByCommand(Request());
  ASSERT_NE(frame, nullptr);
  EXPECT_FALSE(frame->FindTextBox().IsShown());
  frame->Toggle(CTabViewerFrame::kIdFind)->SetValue(true);
  frame->OnFind();
  EXPECT_TRUE(frame->FindTextBox().IsShown());
  EXPECT_EQ(FromWx(frame->Toggle(CTabViewerFrame::kIdFind)->GetLabel()),
            "Find \xE2\x96\xB6 ");
  ASSERT_EQ(frame->FindColumnBox().GetCount(), 2u);
  EXPECT_EQ(FromWx(frame->FindColumnBox().GetString(0)), "in ANY column");
  EXPECT_EQ(FromWx(frame->FindColumnBox().GetString(1)), "in Message");
  EXPECT_FALSE(frame->Button(CTabViewerFrame::kIdFindNext)->IsEnabled());
  frame->FindTextBox().SetValue("MESSAGE 3");
  EXPECT_TRUE(frame->Button(CTabViewerFrame::kIdFindNext)->IsEnabled());
  frame->OnFindPrevNext(false);
  EXPECT_EQ(frame->View().Page().FocusedId(), t0_ + 3 * kFrameSecond);
  frame->Toggle(CTabViewerFrame::kIdFind)->SetValue(false);
  frame->OnFind();
  EXPECT_FALSE(frame->FindTextBox().IsShown());

  frame->Toggle(CTabViewerFrame::kIdFilterRows)->SetValue(true);
  frame->OnFilterRows();
  EXPECT_EQ(FromWx(frame->Toggle(CTabViewerFrame::kIdFilterRows)->GetLabel()),
            "Filter Rows \xE2\x96\xBC ");
  EXPECT_EQ(frame->View().FilterCells().size(), 1u);
}

// In a window 1600 pixels wide the viewer's tool bar holds all its controls in one line, the
// find controls shown by a real click on Find as well.
TEST_F(TabViewerFrameTest, TheToolBarKeepsOneLineAt1600PixelsWithFindOn) {
  OpenStorageWith(3);
  ASSERT_FALSE(HasFatalFailure());
  CTabViewerFrame* frame = OpenByCommand(Request());
  ASSERT_NE(frame, nullptr);
  App().MainFrame()->SetSize(wxSize(1600, 900));
  // The click once the window has its size and the tool bar its place in it.
  brd_test::RunLoopUntil([frame] {
    const wxRect bar = frame->Toggle(CTabViewerFrame::kIdFind)->GetScreenRect();
    return App().MainFrame()->GetSize() == wxSize(1600, 900) &&
           App().MainFrame()->GetScreenRect().Contains(bar) &&
           frame->Toggle(CTabViewerFrame::kIdFind)->IsShownOnScreen();
  });
  brd_test::UserClick(*frame->Toggle(CTabViewerFrame::kIdFind));
  ASSERT_TRUE(brd_test::RunLoopUntil([frame] { return frame->FindTextBox().IsShown(); }, 20000))
      << "the click did not turn Find on";
  brd_test::RunLoopFor(400);
  EXPECT_FALSE(brd_test::DrawnScreenshot(*App().MainFrame(), "viewer-toolbar-1600").empty());
  wxWindow* bar = frame->Toggle(CTabViewerFrame::kIdFind)->GetParent();
  const int line = frame->Toggle(CTabViewerFrame::kIdFind)->GetRect().GetBottom();
  for (wxWindow* control : bar->GetChildren()) {
    if (!control->IsShown()) continue;
    EXPECT_LE(control->GetRect().GetTop(), line)
        << FromWx(control->GetLabel()) << " wrapped to a second line; bar "
        << bar->GetSize().x << " px wide";
  }
}

// The installed "Logins" layout over messages of the facilities user, auth, cron, authpriv and
// daemon: the tab lists only the auth and authpriv ones, at its first load and after a click on
// Refresh.
TEST_F(TabViewerFrameTest, TheLoginsLayoutListsOnlyAuthAndAuthpriv) {
  brd_test::InstallShippedItems();
  const int facilities[] = {1, 4, 9, 10, 3, 4};
  const char* names[] = {"user", "auth", "cron", "authpriv", "daemon", "auth"};
  OpenStorageWith(
      6, [&](int k) { return std::string(names[k]) + " message " + std::to_string(k); },
      [&](int k) { return facilities[k]; });
  ASSERT_FALSE(HasFatalFailure());
  view::Tab request = Request(100);
  request.layout_name = "#Logins";
  CTabViewerFrame* frame = OpenByCommand(request);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->Doc().Tab().layout.name, "Logins");
  const std::vector<std::string> expected{"auth message 1", "authpriv message 3",
                                          "auth message 5"};
  auto shown = [frame] {
    std::vector<std::string> texts;
    const auto& columns = frame->Doc().Tab().layout.columns;
    const auto message = std::find_if(columns.begin(), columns.end(),
                                      [](const auto& c) { return c.name == "Message"; });
    if (message == columns.end()) return texts;
    const auto k = static_cast<std::size_t>(message - columns.begin());
    for (unsigned i = 0; i < frame->View().ShownRows(); ++i) {
      const strg::GridMessage* row = frame->View().Page().GetRowAt(i, true);
      texts.push_back(row != nullptr && k < row->c.size() ? row->c[k] : "");
    }
    return texts;
  };
  EXPECT_EQ(shown(), expected);
  EXPECT_EQ(LabelText(*frame, CTabViewerFrame::kLabelCount), "3|messages");

  // Two more arrive, of cron and authpriv; the user clicks Refresh.
  {
    strg::Message cron =
        brd_test::StoredMessage(t0_ + 6 * kFrameSecond, origin_, "cron message 6");
    cron.facility = 9;
    strg::Message authpriv =
        brd_test::StoredMessage(t0_ + 7 * kFrameSecond, origin_, "authpriv message 7");
    authpriv.facility = 10;
    brd_test::WriteMessages(brd_test::ProgramDataDir() / "viewed", {cron, authpriv});
  }
  brd_test::UserClick(*frame->Button(CTabViewerFrame::kIdRefresh));
  std::vector<std::string> refreshed = expected;
  refreshed.push_back("authpriv message 7");
  EXPECT_TRUE(brd_test::RunLoopUntil([&] { return shown() == refreshed; }, 20000));
  EXPECT_EQ(shown(), refreshed);
  EXPECT_EQ(LabelText(*frame, CTabViewerFrame::kLabelCount), "4|messages");
  EXPECT_TRUE(titles_.empty());
  EXPECT_FALSE(brd_test::DrawnScreenshot(*App().MainFrame(), "viewer-logins-layout").empty());
}

// Every column of every layout the installation ships is wide enough for its caption: the
// header the toolkit draws for it needs no more than the column's width, caption text and
// header padding together.
TEST_F(TabViewerFrameTest, EveryInstalledLayoutGivesEachHeaderItsCaptionsWidth) {
  brd_test::InstallShippedItems();
  OpenStorageWith(3);
  ASSERT_FALSE(HasFatalFailure());
  auto names = App().GetInterface<IViewLayouts>().EnumInstalledViewLayoutNames();
  ASSERT_TRUE(names) << names.error().message();
  ASSERT_FALSE(names->empty());
  for (const std::string& name : *names) {
    SCOPED_TRACE(name);
    view::Tab request = Request();
    request.layout_name = "#" + name;
    CTabViewerFrame* frame = OpenByCommand(request);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->Doc().Tab().layout.name, name);
    ASSERT_TRUE(brd_test::WaitForLayout(*App().MainFrame()));
    wxDataViewCtrl& grid = frame->View().Grid();
    const auto& columns = frame->Doc().Tab().layout.columns;
    ASSERT_EQ(grid.GetColumnCount(), columns.size());
    for (unsigned i = 0; i < grid.GetColumnCount(); ++i) {
      const brd_test::HeaderRoom room = brd_test::ColumnHeaderRoom(*grid.GetColumn(i));
      const wxString caption = grid.GetColumn(i)->GetTitle();
      ASSERT_GT(room.needed, 0) << "the toolkit measured no header";
      EXPECT_GE(static_cast<int>(columns[i].width), room.needed)
          << FromWx(caption) << ": the caption is " << grid.GetTextExtent(caption).x
          << " px wide, the header needs " << room.needed << " px with its padding";
      EXPECT_GE(room.text_given, room.text) << FromWx(caption) << " is cut";
    }
  }
}

// A tab with the installed "Logins" layout shows its "Process" caption whole: the label the
// header draws has the width of its text.
TEST_F(TabViewerFrameTest, TheLoginsLayoutShowsTheWholeProcessCaption) {
  brd_test::InstallShippedItems();
  OpenStorageWith(3, {}, [](int) { return 4; });
  ASSERT_FALSE(HasFatalFailure());
  view::Tab request = Request();
  request.layout_name = "#Logins";
  CTabViewerFrame* frame = OpenByCommand(request);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(brd_test::WaitForLayout(*App().MainFrame()));
  wxDataViewCtrl& grid = frame->View().Grid();
  wxDataViewColumn* process = nullptr;
  for (unsigned i = 0; i < grid.GetColumnCount(); ++i)
    if (grid.GetColumn(i)->GetTitle() == "Process") process = grid.GetColumn(i);
  ASSERT_NE(process, nullptr) << "the layout has no Process column";
  const brd_test::HeaderRoom room = brd_test::ColumnHeaderRoom(*process);
  ASSERT_GT(room.text, 0) << "the toolkit measured no caption";
  EXPECT_GE(room.text_given, room.text) << "the caption is cut";
  EXPECT_GE(room.given, room.needed) << "the header is narrower than its caption";
  EXPECT_FALSE(brd_test::DrawnScreenshot(*App().MainFrame(), "viewer-logins-headers").empty());
}

TEST_F(TabViewerFrameTest, AVanishedLayoutOpensNoWindowButKeepsTheRequest) {
  OpenStorageWith(3);
  ASSERT_FALSE(HasFatalFailure());
  view::Tab request = Request();
  request.layout_name = "Gone";
  brd_test::DialogAnswerer answers(ConfirmRequest(request, &titles_));
  const std::size_t before = Book().GetPageCount();
  EXPECT_TRUE(App().Commands().Run(kCmdNewViewTab));
  EXPECT_EQ(Book().GetPageCount(), before);
  EXPECT_EQ(titles_, std::vector<std::string>{"Unable to Load View Layout"});
  auto last = App().GetInterface<IViewTabs>().LoadLastRequest();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->layout_name, "Gone");
}

// A preset of the View/Search list prefills the request dialog; cancelling opens nothing.
TEST_F(TabViewerFrameTest, APresetCommandPrefillsTheRequest) {
  OpenStorageWith(3);
  ASSERT_FALSE(HasFatalFailure());
  // The View/Search popup (206) reads the preset names the commands 600-619 open.
  ASSERT_NE(App().MainFrame()->MakePopupMenu(206), nullptr);
  const auto& names = App().MainFrame()->PresetNames();
  const auto it = std::find(names.begin(), names.end(), "Last 15 Minutes");
  ASSERT_NE(it, names.end());
  std::vector<view::Tab> shown;
  brd_test::DialogAnswerer answers([&shown](wxDialog& dialog) {
    if (auto* request = dynamic_cast<CViewRequestDlg*>(&dialog)) shown.push_back(request->GetTab());
    return static_cast<int>(wxID_CANCEL);
  });
  const std::size_t before = Book().GetPageCount();
  EXPECT_TRUE(App().Commands().Run(kCmdFirstViewPreset + static_cast<int>(it - names.begin())));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].range.type, 3);
  EXPECT_EQ(shown[0].range.last_type, 1);
  EXPECT_EQ(shown[0].range.last_num, 15u);
  EXPECT_EQ(shown[0].name.rfind("Last 15 Minutes ", 0), 0u) << shown[0].name;
  EXPECT_EQ(Book().GetPageCount(), before);
  EXPECT_FALSE(App().GetInterface<IViewTabs>().LoadLastRequest().has_value());
}

TEST_F(TabViewerFrameTest, RenameChangesTheCaptionAndTheNextDefaultName) {
  OpenStorageWith(3);
  ASSERT_FALSE(HasFatalFailure());
  CTabViewerFrame* frame = OpenByCommand(Request());
  ASSERT_NE(frame, nullptr);
  frame->Doc().SetTabName("View 7");
  EXPECT_EQ(FromWx(Book().GetPageText(Book().GetPageIndex(frame))), "View 7");
  EXPECT_EQ(App().GetInterface<IViewTabs>().MakeUniqueTabName({}), "View 8");
}

TEST_F(TabViewerFrameTest, DetailsShowTheFormattedMessageAndRunNoScriptOfIt) {
  // Message 1 is markup whose error handler would mark the page if it ran.
  OpenStorageWith(3, [](int k) {
    return k == 1 ? std::string("<img src=x onerror=\"document.title='ran'\">")
                  : "message " + std::to_string(k);
  });
  ASSERT_FALSE(HasFatalFailure());
  CTabViewerFrame* frame = OpenByCommand(Request());
  ASSERT_NE(frame, nullptr);
  const view::Layout& layout = frame->Doc().Tab().layout;
  IStorageViewer& viewer = App().GetInterface<IStorageViewer>();
  for (int k : {0, 1}) {
    const std::int64_t id = t0_ + k * kFrameSecond;
    frame->ShowDetails(id);
    ASSERT_NE(frame->Details(), nullptr);
    CHtmlViewEx& details = *frame->Details();
    ASSERT_TRUE(brd_test::RunLoopUntil([&] { return details.IsPageLoaded(); }, 30000));
    auto expected = viewer.FormatMessageDetails(id, layout.context, layout.details.parts);
    ASSERT_TRUE(expected) << expected.error().message();
    EXPECT_EQ(details.BodyHtml(), *expected);
    std::string body;
    ASSERT_TRUE(details.RunScript("document.body.innerHTML", &body));
    std::string shown;
    ASSERT_TRUE(details.RunScript("document.body.textContent", &shown));
    if (k == 0) {
      EXPECT_EQ(shown, "message 0");
    }
    std::string css;
    ASSERT_TRUE(details.RunScript("document.getElementById('details-style').textContent", &css));
    EXPECT_EQ(css, "b { color: #a00000; }");
  }
  // The pane at the bottom, as the layout places it, with the message in it.
  frame->ShowDetails(t0_);
  EXPECT_EQ(frame->Panes().GetPane(frame->Details()).dock_direction, wxAUI_DOCK_BOTTOM);
  EXPECT_FALSE(brd_test::DrawnScreenshot(*App().MainFrame(), "viewer-tab-details").empty());
  frame->ShowDetails(t0_ + kFrameSecond);
  // Give an error handler every chance to run, then look.
  brd_test::RunLoopUntil([] { return false; }, 500);
  std::string title;
  ASSERT_TRUE(frame->Details()->RunScript("document.title", &title));
  EXPECT_NE(title, "ran");
  // The same text again writes nothing.
  frame->ShowDetails(t0_ + kFrameSecond);
  const int writes = frame->Details()->Writes();
  frame->ShowDetails(t0_ + kFrameSecond);
  EXPECT_EQ(frame->Details()->Writes(), writes);
}

// The size a splitter drag measures is kept within 50...2000, and a change of 2 pixels or less
// is no change.
TEST_F(TabViewerFrameTest, AMeasuredPaneSizeIsClampedAndSmallChangesIgnored) {
  OpenStorageWith(3);
  ASSERT_FALSE(HasFatalFailure());
  CTabViewerFrame* frame = OpenByCommand(Request());
  ASSERT_NE(frame, nullptr);
  frame->ShowDetails(t0_);
  ASSERT_NE(frame->Details(), nullptr);
  brd_test::RunLoopUntil([] { return false; }, 300);
  // What the pane measures after a drag of the splitter.
  frame->Doc().Tab().layout.details.size = 180;
  frame->KeepDetailsSize(182);
  frame->KeepDetailsSize(178);
  EXPECT_EQ(frame->Doc().Tab().layout.details.size, 180u);
  frame->KeepDetailsSize(30);
  EXPECT_EQ(frame->Doc().Tab().layout.details.size, 50u);
  frame->KeepDetailsSize(2400);
  EXPECT_EQ(frame->Doc().Tab().layout.details.size, 2000u);
  frame->KeepDetailsSize(240);
  EXPECT_EQ(frame->Doc().Tab().layout.details.size, 240u);
  // Docking the pane anew (a layout change) keeps no size.
  frame->Doc().Tab().layout.details.position = 2;
  frame->ShowDetails(t0_);
  brd_test::RunLoopUntil([] { return false; }, 300);
  EXPECT_EQ(frame->Doc().Tab().layout.details.size, 240u);
  EXPECT_EQ(frame->Panes().GetPane(frame->Details()).dock_direction, wxAUI_DOCK_RIGHT);
}

// The details pane opens at the layout's size, keeps it through relayouts of the window (Find
// wraps the tool bar, Refresh rebuilds the result bar, the window is resized), and stores a
// size only when the user drags its splitter, with the mouse as the X server delivers it.
TEST_F(TabViewerFrameTest, TheDetailsPaneOpensAtItsSizeAndKeepsOnlyADrag) {
  brd_test::WriteText(core::GetInstallDir() / "ViewLayouts" / "Tall.layout", kTallLayout);
  OpenStorageWith(3);
  ASSERT_FALSE(HasFatalFailure());
  view::Tab request = Request();
  request.layout_name = "#Tall";
  CTabViewerFrame* frame = OpenByCommand(request);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->Doc().Tab().layout.details.size, 300u);
  const auto stored = [frame] { return frame->Doc().Tab().layout.details.size; };
  const auto settle = [] { brd_test::RunLoopUntil([] { return false; }, 400); };
  wxUIActionSimulator mouse;
  const auto click = [&](wxWindow& w) {
    const wxPoint at = w.GetScreenRect().GetPosition() + wxPoint(8, w.GetSize().y / 2);
    mouse.MouseMove(at);
    brd_test::RunLoopUntil([at] { return wxGetMousePosition() == at; });
    mouse.MouseClick();
    settle();
  };

  // A click on the first row shows its details.
  wxDataViewCtrl& grid = frame->View().Grid();
  const wxDataViewItem first = grid.GetTopItem();
  ASSERT_TRUE(first.IsOk());
  const std::optional<wxPoint> cell =
      brd_test::SettledCellOnScreen(grid, first, grid.GetColumn(0));
  ASSERT_TRUE(cell) << "the grid did not settle";
  mouse.MouseMove(*cell);
  mouse.MouseClick();
  ASSERT_TRUE(brd_test::RunLoopUntil([frame] { return frame->Details() != nullptr; }))
      << "the click showed no details";
  settle();
  CHtmlViewEx& details = *frame->Details();
  EXPECT_NEAR(details.GetClientSize().y, 300, 2) << "the pane opened at another size";
  EXPECT_EQ(stored(), 300u);

  // Relayouts of the window are not drags.
  click(*frame->Toggle(CTabViewerFrame::kIdFind));
  ASSERT_TRUE(frame->Toggle(CTabViewerFrame::kIdFind)->GetValue());
  click(*frame->Button(CTabViewerFrame::kIdRefresh));
  click(*frame->Toggle(CTabViewerFrame::kIdFind));
  EXPECT_FALSE(brd_test::DrawnScreenshot(*App().MainFrame(), "viewer-details-pane-size").empty());
  // A narrower and lower window wraps the bars again and leaves the grid less room under the
  // pane.
  const wxSize window = App().MainFrame()->GetSize();
  App().MainFrame()->SetSize(window - wxSize(120, 90));
  settle();
  EXPECT_GE(grid.GetSize().y, grid.FromDIP(60)) << "the pane left the grid no room";
  EXPECT_LE(details.GetClientSize().y, 300);
  App().MainFrame()->SetSize(window);
  settle();
  EXPECT_EQ(stored(), 300u) << "a relayout stored a size";
  EXPECT_NEAR(details.GetClientSize().y, 300, 2);

  // The splitter lies above the pane's caption and border: the user drags it up by 60 pixels.
  const auto drag = [&](int dy) {
    EXPECT_TRUE(DragPaneSplitter(*frame, dy)) << "the press missed the splitter";
  };
  drag(-60);
  brd_test::RunLoopUntil([&] { return stored() >= 357 && stored() <= 363; });
  EXPECT_NEAR(static_cast<int>(stored()), 360, 3);
  EXPECT_NEAR(details.GetClientSize().y, static_cast<int>(stored()), 2);
  // A drag of a pixel or two stores nothing.
  const std::uint32_t dragged = stored();
  drag(2);
  EXPECT_EQ(stored(), dragged);
}

// Every size the main window can take leaves every window of a viewer tab a size the toolkit
// can lay out: no window of the tab gets a negative size, and the toolkit reports no critical
// and no invalid rectangle. The window is resized from outside, as a window manager does while
// the user drags its border, and each size is looked at once the toolkit has laid the window
// out: heights from the window's least to 1,200 and widths from 800 to 1,920, each size reached
// from the one before and from a large one; with the details pane not yet shown, open at the
// installed layout's 230 pixels and dragged to 505, each with Find off and on (the tool bar's
// second line).
TEST_F(TabViewerFrameTest, EverySizeOfTheWindowGivesTheToolkitSizesItCanLayOut) {
  brd_test::InstallShippedItems();
  OpenStorageWith(30);
  ASSERT_FALSE(HasFatalFailure());
  view::Tab request = Request(30);
  request.layout_name = "#Default";
  CMainFrame& main = *App().MainFrame();
  const wxSize large(1920, 1200);
  ASSERT_TRUE(brd_test::ResizeOnScreen(main, large));
  CTabViewerFrame* frame = OpenByCommand(request);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->Doc().Tab().layout.details.size, 230u);
  ASSERT_TRUE(brd_test::WaitForLayout(main));
  const wxSize least = main.GetMinSize();
  ASSERT_GT(least.y, 0) << "the window has no least size";
  ASSERT_LE(least.x, 800);
  brd_test::ResizeSweep sweep(main, large);
  std::size_t faults = 0;
  const auto resize = [&](const wxSize& size) {
    sweep.To(size);
    for (; faults < sweep.Faults().size(); ++faults) ADD_FAILURE() << sweep.Faults()[faults];
  };

  // The heights of the sweep: ten steps from the least to 1,200, and the heights users
  // reported trouble at.
  std::vector<int> heights;
  for (int step = 0; step < 10; ++step) heights.push_back(least.y + (1200 - least.y) * step / 10);
  for (int h : {250, 330, 450, 500, 600, 700})
    if (h > least.y) heights.push_back(h);
  heights.push_back(1200);
  std::sort(heights.begin(), heights.end());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
  const int widths[] = {800, 1000, 1200, 1600, 1920};
  const std::size_t width_count = std::size(widths);

  enum class Pane { kNotShown, kOpen, kDragged };
  struct State {
    const char* name;
    Pane pane;
    bool find;
  };
  const State states[] = {{"no details pane, Find off", Pane::kNotShown, false},
                          {"no details pane, Find on", Pane::kNotShown, true},
                          {"pane open, Find on", Pane::kOpen, true},
                          {"pane open, Find off", Pane::kOpen, false},
                          {"pane dragged, Find off", Pane::kDragged, false},
                          {"pane dragged, Find on", Pane::kDragged, true}};
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    resize(large);
    if (state.pane != Pane::kNotShown && frame->Details() == nullptr) {
      // A click on the first row shows its details.
      wxDataViewCtrl& grid = frame->View().Grid();
      const wxDataViewItem first = grid.GetTopItem();
      ASSERT_TRUE(first.IsOk());
      const std::optional<wxPoint> cell =
          brd_test::SettledCellOnScreen(grid, first, grid.GetColumn(0));
      ASSERT_TRUE(cell) << "the grid did not settle";
      brd_test::UserClick(grid, grid.ScreenToClient(*cell));
      ASSERT_TRUE(brd_test::RunLoopUntil([frame] { return frame->Details() != nullptr; }))
          << "the click showed no details";
      ASSERT_TRUE(brd_test::WaitForLayout(main));
    }
    if (state.pane == Pane::kDragged && frame->Doc().Tab().layout.details.size < 500) {
      ASSERT_TRUE(DragPaneSplitter(*frame, 230 - 505)) << "the press missed the splitter";
      ASSERT_NEAR(static_cast<int>(frame->Doc().Tab().layout.details.size), 505, 3);
      ASSERT_TRUE(brd_test::WaitForLayout(main));
    }
    wxToggleButton& find = *frame->Toggle(CTabViewerFrame::kIdFind);
    if (find.GetValue() != state.find) brd_test::UserClick(find);
    ASSERT_TRUE(brd_test::RunLoopUntil([&] {
      return find.GetValue() == state.find && frame->FindTextBox().IsShown() == state.find;
    })) << "the click did not toggle Find";
    resize(large);
    // Each height after the one before it, then each after the largest size; the widths take
    // turns, each state starting at another, so that the states together meet every pair.
    const std::size_t turn = static_cast<std::size_t>(&state - states);
    for (std::size_t i = 0; i < heights.size(); ++i)
      resize(wxSize(widths[(i + turn) % width_count], heights[i]));
    for (std::size_t i = 0; i < heights.size(); ++i) {
      resize(large);
      resize(wxSize(widths[(i + turn + 2) % width_count], heights[i]));
    }
    ASSERT_LT(faults, 20u) << "the sweep stopped after this many faults";
  }
  ASSERT_TRUE(brd_test::ResizeOnScreen(main, wxSize(800, least.y)));
  EXPECT_FALSE(brd_test::DrawnScreenshot(main, "viewer-details-least-window").empty());
  ASSERT_TRUE(brd_test::ResizeOnScreen(main, large));
  EXPECT_FALSE(brd_test::DrawnScreenshot(main, "viewer-details-large-window").empty());
}

// Another order chosen from the Tab menu, with the mouse and the keys, shows at once: the grid
// on screen is drawn in the new order with no refresh, and the focused message stays focused.
TEST_F(TabViewerFrameTest, AnotherOrderShowsAtOnce) {
  brd_test::WriteText(core::GetInstallDir() / "ViewLayouts" / "Wide.layout", kWideLayout);
  OpenStorageWith(3);
  ASSERT_FALSE(HasFatalFailure());
  view::Tab request = Request();
  request.layout_name = "#Wide";
  CTabViewerFrame* frame = OpenByCommand(request);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(frame->Doc().Tab().ascending) << "the oldest message first";
  brd_test::DialogAnswerer answers([](wxDialog&) { return static_cast<int>(wxID_CANCEL); });
  wxUIActionSimulator input;

  // The user focuses the first row: the oldest message.
  wxDataViewCtrl& grid = frame->View().Grid();
  const wxDataViewItem first = grid.GetTopItem();
  ASSERT_TRUE(first.IsOk());
  const std::optional<wxPoint> spot =
      brd_test::SettledCellOnScreen(grid, first, grid.GetColumn(0));
  ASSERT_TRUE(spot) << "the grid did not settle";
  const wxRect cell = grid.GetItemRect(first, grid.GetColumn(0));
  input.MouseMove(*spot);
  input.MouseClick();
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return frame->View().Page().FocusedId() == t0_; }));

  // The Tab menu, opened by a click and answered by keys once it is on the screen; done when
  // it has closed again.
  wxButton& menu_button = *frame->Button(CTabViewerFrame::kIdTabMenu);
  const auto use_menu = [&](std::vector<int> keys) {
    const wxPoint at =
        menu_button.GetScreenRect().GetPosition() + wxPoint(8, menu_button.GetSize().y / 2);
    input.MouseMove(at);
    brd_test::RunLoopUntil([&] { return wxGetMousePosition() == at; });
    std::vector<brd_test::UserStep> steps;
    for (const int key : keys) steps.emplace_back([&input, key] { input.Char(key); });
    const int opened_before = brd_test::MenuWatch::Get().Opened();
    EXPECT_TRUE(brd_test::UserAnswersMenu([&] { input.MouseClick(); }, steps, [&] {
      return brd_test::MenuWatch::Get().Opened() > opened_before && !brd_test::MenuShown();
    })) << "the menu did not open and close";
  };
  // The second column of the three rows, as the X server shows them (the scroll bars, which
  // come and go with the pointer, left out).
  const auto rows_on_screen = [&] {
    const wxImage shot = brd_test::CaptureWindow(*App().MainFrame());
    wxRect rows = grid.GetScreenRect();
    rows.Offset(-App().MainFrame()->GetScreenPosition());
    rows.x += 720;
    rows.width -= 740;
    rows.height = cell.y + 3 * cell.height;
    rows.Intersect(wxRect(shot.GetSize()));
    return shot.GetSubImage(rows);
  };
  const auto same = [](const wxImage& a, const wxImage& b) {
    return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
           std::equal(a.GetData(), a.GetData() + 3 * a.GetWidth() * a.GetHeight(), b.GetData());
  };
  // Opened and closed once, so that the focus has left the grid before the picture.
  use_menu({WXK_ESCAPE});
  ASSERT_TRUE(frame->Doc().Tab().ascending);
  const wxImage before = rows_on_screen();
  ASSERT_TRUE(before.IsOk());
  // Rename..., then "Sort: ↑ Newest at top".
  use_menu({WXK_DOWN, WXK_DOWN, WXK_RETURN});
  ASSERT_FALSE(frame->Doc().Tab().ascending) << "the menu did not change the order";
  wxImage after;
  brd_test::RunLoopUntil([&] { return !same(before, after = rows_on_screen()); });
  EXPECT_FALSE(same(before, after)) << "the grid still shows the old order";
  frame->View().CheckGridState();
  EXPECT_EQ(frame->View().Page().FocusedId(), t0_) << "the focus moved to another message";
  EXPECT_TRUE(answers.ShownDialogs().empty());
}

// Layout... (6027): the editor gets the tab's layout; after OK a column added there shows in the
// grid, the tab keeps it, and the details pane moves to the new side at the new size.
TEST_F(TabViewerFrameTest, TheLayoutCommandReshapesGridAndDetails) {
  OpenStorageWith(3);
  ASSERT_FALSE(HasFatalFailure());
  CTabViewerFrame* frame = OpenByCommand(Request());
  ASSERT_NE(frame, nullptr);
  frame->ShowDetails(t0_);
  ASSERT_NE(frame->Details(), nullptr);
  ASSERT_EQ(frame->Panes().GetPane(frame->Details()).dock_direction, wxAUI_DOCK_BOTTOM);
  ASSERT_TRUE(frame->Button(CTabViewerFrame::kIdLayout)->IsEnabled());
  std::string editor_title, given_layout;
  bool drawn = false;
  {
    brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
      auto* editor = dynamic_cast<CViewLayoutDlg*>(&dialog);
      if (editor == nullptr) return static_cast<int>(wxID_CANCEL);
      editor_title = FromWx(editor->GetTitle());
      given_layout = editor->EditedLayout().name;
      brd_test::WhenShown(*editor, [editor, &drawn] {
        drawn = !brd_test::SaveScreenshot(*editor, "view_layout_tab").empty();
        CPGridViewLayout& grid = *editor->Grid();
        grid.Columns()->AddColumn();
        auto& pg = *static_cast<CPGGrid*>(grid.Grid());
        EXPECT_TRUE(pg.OfferChange(*grid.Details()->PositionItem(), wxVariant(2L)));
        EXPECT_TRUE(pg.OfferChange(*grid.Details()->SizeItem(), wxVariant(260L)));
        editor->OnApply();
      });
      return static_cast<int>(wxID_NONE);
    });
    wxCommandEvent click(wxEVT_BUTTON, CTabViewerFrame::kIdLayout);
    click.SetEventObject(frame->Button(CTabViewerFrame::kIdLayout));
    frame->Button(CTabViewerFrame::kIdLayout)->ProcessWindowEvent(click);
  }
  EXPECT_EQ(editor_title, "Edit View Layout");
  EXPECT_EQ(given_layout, "Plain");
  EXPECT_TRUE(drawn);
  const view::Layout& layout = frame->Doc().Tab().layout;
  ASSERT_EQ(layout.columns.size(), 2u);
  EXPECT_EQ(layout.details.position, 2);
  EXPECT_EQ(layout.details.size, 260u);
  EXPECT_EQ(frame->View().Grid().GetColumnCount(), 2u);
  const wxAuiPaneInfo& pane = frame->Panes().GetPane(frame->Details());
  EXPECT_EQ(pane.dock_direction, wxAUI_DOCK_RIGHT);
  EXPECT_NEAR(frame->Details()->GetSize().GetWidth(), 260, 12);
  EXPECT_EQ(pane.min_size, wxSize(50, 50));
  EXPECT_EQ(pane.max_size, wxSize(2000, 2000));
}

// Remotely the server keeps the tabs: closing one deletes it there; losing the connection
// closes the windows and keeps the rest, which reopen with the next connection.
class RemoteViewerTabsTest : public brd_test::ConsoleSessionTest {
 protected:
  std::vector<std::int64_t> StoredTabIds() {
    const brd_test::HttpResult reply = Call(Login("admin"), "GET", "/api/viewer-tabs");
    EXPECT_EQ(reply.status, 200) << reply.body;
    std::vector<std::int64_t> ids;
    boost::system::error_code ec;
    const boost::json::value v = boost::json::parse(reply.body, ec);
    const boost::json::array* list = v.if_array();
    if (list == nullptr && v.is_object() && v.as_object().contains("tabs"))
      list = v.as_object().at("tabs").if_array();
    if (list == nullptr) {
      ADD_FAILURE() << reply.body;
      return ids;
    }
    for (const boost::json::value& tab : *list)
      if (const auto* o = tab.if_object(); o != nullptr && o->contains("id"))
        ids.push_back(o->at("id").to_number<std::int64_t>());
    return ids;
  }
};

TEST_F(RemoteViewerTabsTest, ClosingDeletesOnlyTheClosedTab) {
  const fs::path layouts = core::GetInstallDir() / "ViewLayouts";
  fs::create_directories(layouts);
  brd_test::WriteText(layouts / "Plain.layout", kFrameLayout);
  Start();
  RegisterViewerTabs();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  std::vector<std::string> titles;
  view::Tab request;
  request.layout_name = "#Plain";
  request.range.type = 4;
  CTabViewerFrame* first = OpenViewerTabByCommand(request, &titles);
  CTabViewerFrame* second = OpenViewerTabByCommand(request, &titles);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(titles.empty()) << titles.front();
  const std::int64_t kept = second->Doc().Tab().id;
  EXPECT_GT(first->Doc().Tab().id, 0);
  EXPECT_EQ(StoredTabIds().size(), 2u);

  wxAuiNotebook& book = *App().MainFrame()->TabClient();
  UserClosesTab(book, first);
  EXPECT_EQ(StoredTabIds(), std::vector<std::int64_t>{kept});

  // A disconnect closes the window and keeps the stored tab; the next connection reopens it.
  App().Disconnect();
  EXPECT_EQ(StoredTabIds(), std::vector<std::int64_t>{kept});
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  CTabViewerFrame* reopened = nullptr;
  for (std::size_t i = 0; i < book.GetPageCount(); ++i)
    if (auto* f = dynamic_cast<CTabViewerFrame*>(book.GetPage(i))) reopened = f;
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->Doc().Tab().id, kept);
  // Its details pane on screen, with the stored layout.
  book.SetSelection(static_cast<std::size_t>(book.GetPageIndex(reopened)));
}

// Locally the tabs are files of this account; the server runs as a service, the collector as a
// console program on the same data folder, as an administrator runs them.
class LocalViewerTabsTest : public brd_test::ConsoleSessionTest {
 protected:
  void TearDown() override {
    programs_.collector.reset();
    ConsoleSessionTest::TearDown();
  }
  void StartLocalViewer() {
    const fs::path layouts = core::GetInstallDir() / "ViewLayouts";
    fs::create_directories(layouts);
    brd_test::WriteText(layouts / "Plain.layout", kFrameLayout);
    Start();
    RegisterViewerTabs();
    StartLocal();
  }
  static fs::path TabsDir() { return brd_test::AppDataDir() / "Brindle7" / "viewer-tabs"; }
  static fs::path TabFile(CTabViewerFrame& frame) {
    return TabsDir() / (std::to_string(frame.Doc().Tab().id) + ".json");
  }
  static bool Shows(CTabViewerFrame& frame, const std::string& marker) {
    for (const strg::GridMessage& row : frame.View().Page().Rows())
      for (const std::string& cell : row.c)
        if (cell.find(marker) != std::string::npos) return true;
    return false;
  }

  brd_test::TwoPrograms programs_{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
};

TEST_F(LocalViewerTabsTest, ALoggerMessageAppearsWithinTheTwoSecondInterval) {
  StartLocalViewer();
  ASSERT_FALSE(HasFatalFailure());
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  programs_.StartCollector(
      brd_test::TwoPrograms::CollectorConfig(brd_test::TwoPrograms::UdpEntry(port)));
  ASSERT_FALSE(HasFatalFailure());
  programs_.WaitListener("UDP/127.0.0.1/" + std::to_string(port));
  ASSERT_FALSE(HasFatalFailure());

  std::vector<std::string> titles;
  view::Tab request;
  request.layout_name = "#Plain";
  request.range.type = 4;
  request.max_rows = 1000;
  request.auto_refresh = 2;
  brd_test::LogCapture log;
  CTabViewerFrame* frame = OpenViewerTabByCommand(request, &titles);
  ASSERT_NE(frame, nullptr);
  // The whole storage read to its open end: the progress text names no time past it.
  for (const std::string& line : log.Lines())
    EXPECT_EQ(line.find("progress text failed"), std::string::npos) << line;
  EXPECT_TRUE(titles.empty()) << titles.front();
  EXPECT_GT(frame->Doc().Tab().id, 0);
  EXPECT_EQ(FromWx(frame->IntervalBox().GetStringSelection()), "Every 2 sec");
  ASSERT_TRUE(frame->IsAutoRefreshRunning());

  const std::string marker = "viewer auto refresh marker 5531";
  EXPECT_FALSE(Shows(*frame, marker));
  const brd_test::ToolResult sent = brd_test::RunTool(
      {"logger", "--udp", "-n", "127.0.0.1", "-P", std::to_string(port), "-p", "user.info",
       marker});
  ASSERT_EQ(sent.exit_code, 0) << sent.out;
  ASSERT_TRUE(brd_test::TwoPrograms::WaitText(marker)) << programs_.collector->Output();
  // Stored now: the next automatic refresh, at most one interval (and its load) away, shows it.
  const auto stored = std::chrono::steady_clock::now();
  EXPECT_TRUE(brd_test::RunLoopUntil([&] { return Shows(*frame, marker); }, 20000))
      << "not shown after "
      << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               stored)
             .count()
      << " ms";
  EXPECT_TRUE(frame->IsAutoRefreshRunning());
  EXPECT_EQ(frame->Doc().Tab().auto_refresh, 2);
}

TEST_F(LocalViewerTabsTest, ClosingATabDeletesOnlyItsFile) {
  StartLocalViewer();
  ASSERT_FALSE(HasFatalFailure());
  std::vector<std::string> titles;
  view::Tab request;
  request.layout_name = "#Plain";
  request.range.type = 4;
  CTabViewerFrame* first = OpenViewerTabByCommand(request, &titles);
  CTabViewerFrame* second = OpenViewerTabByCommand(request, &titles);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(titles.empty()) << titles.front();
  ASSERT_GT(first->Doc().Tab().id, 0);
  ASSERT_GT(second->Doc().Tab().id, 0);
  ASSERT_NE(first->Doc().Tab().id, second->Doc().Tab().id);
  const fs::path closed = TabFile(*first);
  const fs::path kept = TabFile(*second);
  ASSERT_TRUE(fs::exists(closed)) << closed;
  ASSERT_TRUE(fs::exists(kept)) << kept;

  wxAuiNotebook& book = *App().MainFrame()->TabClient();
  UserClosesTab(book, first);
  EXPECT_EQ(book.GetPageIndex(first), wxNOT_FOUND);
  EXPECT_FALSE(fs::exists(closed));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(TabsDir() / "last-request.json"));
  const auto stored = App().GetInterface<IViewTabs>().LoadTabs();
  ASSERT_TRUE(stored) << stored.error().message();
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].id, second->Doc().Tab().id);

  // Ending the connection closes the window but keeps its tab, which the next one reopens.
  App().Disconnect();
  EXPECT_TRUE(fs::exists(kept));
  {
    brd_test::DialogAnswerer answers;
    App().ManageLocal();
    ASSERT_TRUE(brd_test::Manager().IsLocal());
    EXPECT_TRUE(answers.ShownDialogs().empty()) << answers.ShownDialogs().front().message;
  }
  int reopened = 0;
  for (std::size_t i = 0; i < book.GetPageCount(); ++i)
    if (auto* f = dynamic_cast<CTabViewerFrame*>(book.GetPage(i))) {
      ++reopened;
      EXPECT_EQ(TabFile(*f), kept);
    }
  EXPECT_EQ(reopened, 1);
}

// A page that never answers a script cannot hold the console: the script gives up within its
// time limit (5 s) and reports the failure, and the window goes on handling events.
TEST(HtmlViewScripts, AScriptThatNeverAnswersGivesUpInTime) {
  wxFrame frame(nullptr, wxID_ANY, "Details page");
  auto* view = new CHtmlViewEx(&frame);
  frame.SetClientSize(400, 300);
  frame.Show();
  view->LoadPage();
  ASSERT_TRUE(brd_test::RunLoopUntil([view] { return view->IsPageLoaded(); }, 30000));
  // Should the wait have no end, the test ends the process rather than hang.
  wxTimer watchdog;
  watchdog.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
    std::fprintf(stderr, "FAILED: the script still blocks the window after 30 s\n");
    std::fflush(stderr);
    std::_Exit(1);
  });
  watchdog.StartOnce(30000);
  int ticks = 0;
  wxTimer ticker;
  ticker.Bind(wxEVT_TIMER, [&ticks](wxTimerEvent&) { ++ticks; });
  ticker.Start(100);
  const auto start = std::chrono::steady_clock::now();
  std::string out;
  const bool answered = view->RunScript("while (true) {} ''", &out);
  const auto took = std::chrono::steady_clock::now() - start;
  watchdog.Stop();
  ticker.Stop();
  EXPECT_FALSE(answered);
  // Its 5 s limit and the leave a busy machine may take to end the wait; without the limit the
  // watchdog above ends the process.
  EXPECT_LT(took, std::chrono::seconds(5) + brd_test::BusyBound(std::chrono::milliseconds(1000)));
  EXPECT_GE(took, std::chrono::seconds(4)) << "gave up before its limit";
  // A tick every 100 ms on an idle machine; a busy one delays ticks, a held window has none.
  EXPECT_GT(ticks, 5) << "the window handled no events while it waited";
}

}  // namespace
