// The Storage tab under Xvfb over a storage folder of three days written by the collector's own
// writer: the stored mode and interval (a storage folder never refreshes by itself and stores
// that), days with files bold and shaded, the last day chosen at first, two chosen days loading
// their rows, the mode switch, the totals row, a count opening a viewer tab with exactly that
// many messages, and screenshots of both modes; remotely, through a tap that records every
// request, the mode switch stores the mode and loads nothing.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <date/tz.h>
#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/choice.h>
#include <wx/uiaction.h>

#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/progress_dlg.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/status/storage_calendar.h"
#include "Manager/app/status/storage_tab_frame.h"
#include "Manager/app/viewer/tab_viewer_frame.h"
#include "Manager/app/viewer/tab_viewer_view.h"
#include "Manager/app/viewer/view_request_dlg.h"
#include "core/core_common.h"
#include "storage/index.h"
#include "storage/index_schema.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/http_recorder.h"
#include "tests/support/message_file_fixture.h"
#include "tests/support/storage_index.h"
#include "tests/support/two_programs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
using brd_test::App;

constexpr char kStorageTabLayout[] =
    R"({"name":"Plain","columns":[{"name":"Message","format":"{MESSAGE}","width":400}]})";

storage_tab::Day DayOf(int y, unsigned m, unsigned d) {
  return storage_tab::Day{std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} /
                                                std::chrono::day{d}}
                              .time_since_epoch()};
}

class StorageTabTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    brd_test::RegisterPlainTabs();
    RegisterStorageTab();
    RegisterViewerTabs();
    brd_test::WriteSettings(R"({"check_updates":false,"auto_connect_local":false})");
    const fs::path layouts = core::GetInstallDir() / "ViewLayouts";
    fs::create_directories(layouts);
    brd_test::WriteText(layouts / "Plain.layout", kStorageTabLayout);
    ASSERT_TRUE(App().InitInstance({}));
  }
  void TearDown() override {
    App().Session().Detach();
    App().ExitInstance();
    DataRootTest::TearDown();
  }

  // Three days in UTC: Dec 1 ten messages at 10:00 (severity 6), Dec 2 five at 11:00
  // (severity 3) and three at 12:00 (6), Dec 3 twenty at 09:00 (6); two originators.
  void OpenStorage(const std::string& preference = {}) {
    const fs::path folder = brd_test::ProgramDataDir() / "stored";
    fs::create_directories(folder);
    ASSERT_TRUE(strg::CreateStorage(folder, "Etc/UTC"));
    std::int64_t first = -1, second = -1;
    {
      strg::Index index;
      ASSERT_TRUE(index.Open(folder, date::locate_zone("Etc/UTC")));
      const std::int64_t parser = brd_test::AddParser(index, "p", "");
      first = brd_test::AddOriginator(index, "10.0.0.1", parser, true);
      second = brd_test::AddOriginator(index, "10.0.0.2", parser, true);
    }
    std::vector<strg::Message> messages;
    auto add = [&](int day, int hour, int count, int severity, std::int64_t origin) {
      for (int k = 0; k < count; ++k) {
        strg::Message m = brd_test::StoredMessage(brd_test::UtcMicros(2026, 12, day, hour, 0, k),
                                                  origin, "m" + std::to_string(k));
        m.severity = static_cast<std::uint8_t>(severity);
        messages.push_back(m);
      }
    };
    add(1, 10, 10, 6, first);
    add(2, 11, 5, 3, second);
    add(2, 12, 3, 6, first);
    add(3, 9, 20, 6, first);
    brd_test::WriteMessages(folder, messages);
    if (!preference.empty()) {
      ASSERT_TRUE(App().GetInterface<IManager>().SetPreference(storage_tab::kPreferenceName,
                                                               boost::json::parse(preference)));
    }
    brd_test::DialogAnswerer answers;  // the read-only notice
    App().OpenStorageFolder(folder);
    ASSERT_TRUE(App().GetInterface<IManager>().IsStorageFolder());
  }

  static wxAuiNotebook& Book() { return *App().MainFrame()->TabClient(); }
  static CTabStorageFrame* StorageFrame() {
    for (std::size_t i = 0; i < Book().GetPageCount(); ++i)
      if (auto* frame = dynamic_cast<CTabStorageFrame*>(Book().GetPage(i))) return frame;
    return nullptr;
  }
  // Brings the Storage tab to the front, which loads it.
  static CTabStorageFrame* ActivateStorage() {
    CTabStorageFrame* frame = StorageFrame();
    if (frame == nullptr) return nullptr;
    Book().SetSelection(static_cast<std::size_t>(Book().GetPageIndex(frame)));
    if (!frame->TimerRunning() && frame->PaneText(1).empty()) frame->ActivateFrame();
    return frame;
  }
  static std::string Preference() {
    return boost::json::serialize(
        App().GetInterface<IManager>().GetPreference(storage_tab::kPreferenceName));
  }
};

TEST_F(StorageTabTest, StorageFolderLoadsTheLastDayAndNeverRefreshesByItself) {
  OpenStorage(R"({"mode":0,"refresh":3})");
  CTabStorageFrame* frame = ActivateStorage();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->IntervalChoice().GetSelection(), 0) << "Auto: OFF";
  EXPECT_EQ(FromWx(frame->IntervalChoice().GetStringSelection()), "Auto: OFF");
  EXPECT_FALSE(frame->TimerRunning());
  EXPECT_EQ(Preference(), R"({"mode":0,"refresh":0})");
  EXPECT_EQ(frame->PaneText(2), "Time zone: " + App().GetInterface<IFormatter>().GetTimeZoneName());
  EXPECT_EQ(frame->PaneText(3).rfind("Tab updated: ", 0), 0u) << frame->PaneText(3);

  // Days with files are bold; the largest day (two hour files) has the strongest shade.
  bool bold = false;
  std::uint32_t shade = 0;
  frame->GetDayMetrics(DayOf(2026, 12, 2), bold, shade);
  EXPECT_TRUE(bold);
  EXPECT_EQ(shade, storage_tab::DayShade(100));
  frame->GetDayMetrics(DayOf(2026, 12, 3), bold, shade);
  EXPECT_TRUE(bold);
  EXPECT_NE(shade, storage_tab::DayShade(100));
  frame->GetDayMetrics(DayOf(2026, 12, 4), bold, shade);
  EXPECT_FALSE(bold);
  frame->GetDayMetrics(DayOf(2026, 12, 1), bold, shade);
  EXPECT_TRUE(bold);

  // The last day is chosen at first: its one file.
  EXPECT_EQ(frame->Calendar().Selection().First(), DayOf(2026, 12, 3));
  std::vector<CTabStorageView::ShownRow> rows = frame->View().ShownRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].totals);
  EXPECT_EQ(rows[0].cells[8], "20");
  EXPECT_EQ(rows[0].cells[10], "ENTIRE RANGE");
  EXPECT_TRUE(rows[1].group);
  EXPECT_EQ(rows[2].cells[10].rfind("09:00 \xE2\x86\x94 09:59   [UTC+0]", 0), 0u)
      << rows[2].cells[10];
  EXPECT_EQ(rows[2].cells[6], "20");
  const fs::path time_shot = brd_test::DrawnScreenshot(*App().MainFrame(), "storage_tab_time_range");
  EXPECT_FALSE(time_shot.empty());

  // Two days chosen: both days' files, grouped by date, the totals over both.
  ASSERT_TRUE(frame->Calendar().ClickDay(DayOf(2026, 12, 2), false));
  ASSERT_TRUE(frame->Calendar().ClickDay(DayOf(2026, 12, 3), true));
  rows = frame->View().ShownRows();
  ASSERT_EQ(rows.size(), 6u);  // totals, Dec 2 and its two files, Dec 3 and its file
  EXPECT_EQ(rows[0].cells[8], "28");
  EXPECT_EQ(rows[0].cells[3], "5");
  EXPECT_TRUE(rows[1].group);
  EXPECT_TRUE(rows[4].group);

  // The originators' view of the same load (that no request is sent is shown remotely, below).
  const auto counters_before = frame->Doc().originator_rows;
  brd_test::Choose(frame->ModeChoice(), storage_tab::kOriginators);
  EXPECT_EQ(frame->View().Mode(), storage_tab::kOriginators);
  EXPECT_EQ(frame->Doc().originator_rows, counters_before);
  EXPECT_EQ(Preference(), R"({"mode":1,"refresh":0})");
  rows = frame->View().ShownRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].totals);
  EXPECT_EQ(rows[0].cells[9], "ALL ORIGINATORS (2)");
  EXPECT_EQ(rows[1].cells[9], "10.0.0.1");
  EXPECT_EQ(rows[1].cells[8], "23");
  EXPECT_EQ(rows[2].cells[9], "10.0.0.2");
  EXPECT_EQ(rows[2].cells[3], "5");
  const fs::path originators_shot =
      brd_test::DrawnScreenshot(*App().MainFrame(), "storage_tab_originators");
  EXPECT_FALSE(originators_shot.empty());
}

TEST_F(StorageTabTest, ACountOpensAViewerTabOfThatManyMessages) {
  OpenStorage(R"({"mode":1})");
  CTabStorageFrame* frame = ActivateStorage();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->View().Mode(), storage_tab::kOriginators);
  std::vector<CTabStorageView::ShownRow> rows = frame->View().ShownRows();
  ASSERT_EQ(rows.size(), 2u) << "the last day has one originator";
  ASSERT_EQ(rows[1].cells[9], "10.0.0.1");
  const std::string clicked = rows[1].cells[8];
  ASSERT_EQ(clicked, "20");

  view::Tab opened;
  brd_test::DialogAnswerer answers([&opened](wxDialog& dialog) {
    if (dynamic_cast<CProgressDlg*>(&dialog) != nullptr) return static_cast<int>(wxID_NONE);
    if (auto* request = dynamic_cast<CViewRequestDlg*>(&dialog)) {
      view::Tab tab = request->GetTab();
      opened = tab;
      tab.layout_name = "#Plain";
      request->SetTab(tab);
    }
    return static_cast<int>(wxID_OK);
  });
  const std::size_t pages = Book().GetPageCount();
  // A click on the count as the X server delivers it.
  wxUIActionSimulator input;
  input.MouseMove(frame->View().CellOnScreen(1, 8));  // "ALL LEVELS", in view
  input.MouseClick();
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return Book().GetPageCount() == pages + 1; }, 20000))
      << "the click opened no viewer tab";
  EXPECT_EQ(opened.filter.min_severity, 0);
  EXPECT_EQ(opened.filter.max_severity, 7);
  EXPECT_EQ(opened.filter.originators, std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(opened.range.type, 100);
  CTabViewerFrame* viewer = nullptr;
  for (std::size_t i = 0; i < Book().GetPageCount(); ++i)
    if (auto* page = dynamic_cast<CTabViewerFrame*>(Book().GetPage(i))) viewer = page;
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(brd_test::RunLoopUntil([viewer] { return viewer->View().LastLoadTime() != 0; }));
  EXPECT_EQ(std::to_string(viewer->View().ShownRows()), clicked);
  // The new tab is the one in front, and stays there once the click has been handled.
  brd_test::RunLoopUntil([] { return false; }, 1000);
  EXPECT_EQ(Book().GetCurrentPage(), viewer) << "the viewer tab stayed behind";
  // Rows without a link open nothing.
  EXPECT_FALSE(frame->View().ClickCount(99, 6));
}

// Remotely the same tab reads the server's storage through its API, and refreshes itself at the
// stored interval while it is the tab shown.
class StorageTabRemoteTest : public brd_test::ConsoleSessionTest {
 protected:
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    RegisterStorageTab();
  }
};

TEST_F(StorageTabRemoteTest, ServerStorageLoadsAndRefreshesWhileShown) {
  Start();
  ASSERT_NO_FATAL_FAILURE(StartServerOnce());
  // Every request of the console passes the tap, which records it before the server has it.
  brd_test::HttpTap tap(Port());
  ASSERT_NE(tap.Port(), 0) << tap.Output();
  ConnectAs("admin", tap.Port());
  ASSERT_FALSE(HasFatalFailure());
  // The requests so far, apart from the session's poll of "general" that may come at any time.
  const auto tab_requests = [&tap] {
    std::vector<std::string> lines;
    for (const std::string& line : tap.RequestLines())
      if (line.rfind("GET /api/general ", 0) != 0) lines.push_back(line);
    return lines;
  };
  // Two recent UTC days (retention keeps them) of an originator the server does not know.
  const std::int64_t hour = 3'600'000'000;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::int64_t day0 = (now / (24 * hour) - 2) * 24 * hour;
  std::vector<strg::Message> messages;
  for (int k = 0; k < 7; ++k) messages.push_back(brd_test::StoredMessage(day0 + 10 * hour + k, 77, "a"));
  for (int k = 0; k < 4; ++k)
    messages.push_back(brd_test::StoredMessage(day0 + 24 * hour + 11 * hour + k, 77, "b"));
  brd_test::WriteMessages(brd_test::TwoPrograms::StorageDir(), messages);

  wxAuiNotebook& book = *App().MainFrame()->TabClient();
  CTabStorageFrame* frame = nullptr;
  for (std::size_t i = 0; i < book.GetPageCount(); ++i)
    if (auto* page = dynamic_cast<CTabStorageFrame*>(book.GetPage(i))) frame = page;
  ASSERT_NE(frame, nullptr);
  book.SetSelection(static_cast<std::size_t>(book.GetPageIndex(frame)));
  if (!frame->TimerRunning()) frame->ActivateFrame();
  // No preference: every 5 seconds, while shown.
  EXPECT_EQ(frame->IntervalChoice().GetSelection(), 1);
  EXPECT_EQ(frame->TimerPeriodMs(), 5000);
  const storage_tab::Day last = frame->Doc().last_day;
  EXPECT_EQ(frame->Calendar().Selection().First(), last);
  ASSERT_TRUE(frame->Calendar().ClickDay(last - std::chrono::days{1}, true));
  std::vector<CTabStorageView::ShownRow> rows = frame->View().ShownRows();
  ASSERT_EQ(rows.size(), 5u);  // totals, two dates with one file each
  EXPECT_EQ(rows[0].cells[8], "11");
  // The originators' view of the same load: the user's choice of the mode is stored and loads
  // nothing, so its one request is the preference's.
  const std::vector<std::string> before = tab_requests();
  EXPECT_NE(std::find(before.begin(), before.end(), "POST /api/count-messages2 HTTP/1.1"),
            before.end())
      << "the tap sees the tab's loads";
  brd_test::Choose(frame->ModeChoice(), storage_tab::kOriginators);
  EXPECT_EQ(frame->View().Mode(), storage_tab::kOriginators);
  const std::vector<std::string> after = tab_requests();
  EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before.size()),
                                     after.end()),
            std::vector<std::string>{"PUT /api/preference?name=ui-storage-tab HTTP/1.1"});
  rows = frame->View().ShownRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].cells[10], "<deleted>") << "an originator the list does not have";
  EXPECT_FALSE(frame->View().ClickCount(1, 8)) << "no link";
  // Behind another tab it stops refreshing.
  frame->DeactivateFrame();
  EXPECT_FALSE(frame->TimerRunning());
}

}  // namespace
