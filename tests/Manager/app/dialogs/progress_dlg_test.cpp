/*
 * Runs the progress dialog with workers that count their own calls, and checks when the dialog
 * stops calling them and what its text says at the end. A worker does one slice per call, records
 * messages and time in the Progress it is given, and returns true while work is left. DoModal
 * drives the slices, and the tests that interrupt them do so from callbacks running inside it. The
 * fixture first gives the application's session fixed formats and a fixed zone, so expected counts
 * and times can be built with the session's own formatter.
 */
#include "Manager/app/dialogs/progress_dlg.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <date/tz.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/textctrl.h>

#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/common/date_formats.h"
#include "Manager/common/formatter.h"
#include "Manager/common/window_sizes.h"
#include "Manager/shell/manager_impl.h"
#include "tests/support/data_root.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSlices = 10000;

class ProgressDlgTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // The session's formatter, with default formats and a fixed session zone.
    ManagerImpl& session = GetConsoleApp()->Session();
    session.SetFormats(SetupDateTimeFormats({}));
    const date::time_zone* zone = date::locate_zone("Europe/Berlin");
    session.SetTimeZone(zone, std::string(zone->name()));
    formatter_ = GetConsoleInterface<IFormatter>();
    ASSERT_NE(formatter_, nullptr);
  }

  // Borrowed from the session and not deleted here.
  IFormatter* formatter_ = nullptr;
};

std::string ProgressText(wxDialog& dlg) {
  return FromWx(wxDynamicCast(dlg.FindWindow(kIdProgressText), wxTextCtrl)->GetValue());
}

// The button is labelled "Stop" but carries the id wxID_OK, and pressing it still makes DoModal
// return 2. A failed ASSERT leaves just this helper, not the calling test.
void ClickStop(wxDialog& dlg) {
  auto* button = wxDynamicCast(dlg.FindWindow(wxID_OK), wxButton);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(FromWx(button->GetLabel()), "Stop");
  wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
  click.SetEventObject(button);
  button->ProcessWindowEvent(click);
}

TEST_F(ProgressDlgTest, StopEndsAfterTheCurrentSlice) {
  // 10,000 slices of about a millisecond each; "Stop" comes once the dialog is drawn.
  int calls = 0;
  int calls_at_stop = -1;
  const std::int64_t message_time = 1700000000'400000;  // 2023-11-14 22:13:20.4 UTC
  auto worker = [&](Progress& progress) {
    ++calls;
    // Three messages per slice tie the final count to the calls: after 250 slices the text must
    // speak of 750 messages.
    progress.messages += 3;
    progress.current = message_time;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return calls < kSlices;
  };
  CProgressDlg dlg(nullptr, worker);
  dlg.m_title = "View/Search Messages...";
  dlg.m_helpTopic = "ui-view-search-progress";
  fs::path screenshot;
  std::string text_at_stop;
  brd_test::WhenDrawn(dlg, "progress_dlg", [&](const fs::path& file) {
    screenshot = file;
    calls_at_stop = calls;
    text_at_stop = ProgressText(dlg);
    ClickStop(dlg);
  });
  EXPECT_EQ(dlg.DoModal(), 2);

  // Still -1 if the callback never ran, which would make the comparisons below meaningless.
  ASSERT_GT(calls_at_stop, 0);
  EXPECT_LT(calls_at_stop, kSlices);
  EXPECT_EQ(calls, calls_at_stop) << "the worker was called after Stop";
  const std::string count = formatter_->FormatNumber(3 * static_cast<std::int64_t>(calls));
  const std::string text = ProgressText(dlg);
  // rfind with position 0 looks at the start of the text only, so this is a prefix test.
  EXPECT_EQ(text.rfind(count + " messages in ", 0), 0u) << text;
  // 22:13:20.4 UTC is 23:13:20 in the session zone.
  const std::string shown_time = formatter_->FormatDateTimeSecZ(1700000000);
  EXPECT_NE(shown_time.find("23:13:20"), std::string::npos) << shown_time;
  EXPECT_NE(text.find("\n\nCurrent message: " + shown_time), std::string::npos) << text;
  EXPECT_EQ(text.find("seconds"), std::string::npos) << "the unit word is repeated: " << text;
  EXPECT_NE(text_at_stop.find(" messages in "), std::string::npos);

  ASSERT_FALSE(screenshot.empty()) << "every capture of the dialog was blank";
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(screenshot)));
  // The size is stored under the help topic's name.
  EXPECT_TRUE(LoadWindowSizeFile("ui-view-search-progress").size.has_value());
}

// Nothing interrupts this run. Call 10,000 is the first to return false, so the dialog has to end
// by itself after exactly that many slices.
TEST_F(ProgressDlgTest, RunsEverySliceUntilTheWorkerFinishes) {
  int calls = 0;
  CProgressDlg dlg(nullptr, [&](Progress& progress) {
    ++calls;
    progress.messages = static_cast<std::uint64_t>(calls);
    return calls < kSlices;
  });
  EXPECT_EQ(dlg.DoModal(), 2);
  EXPECT_EQ(calls, kSlices);
  const std::string text = ProgressText(dlg);
  EXPECT_EQ(text.rfind(formatter_->FormatNumber(kSlices) + " messages in ", 0), 0u) << text;
  // No message time was reported: the first line only.
  EXPECT_EQ(text.find("Current message"), std::string::npos) << text;
  // The blank line stays at the end even though no message time follows it.
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST_F(ProgressDlgTest, AWorkerDoneAtOnceStillShowsTheDialog) {
  int calls = 0;
  bool shown = false;
  // The worker refers to the dialog that is still being constructed in this statement. That works
  // because it is first called from DoModal.
  CProgressDlg dlg(nullptr, [&](Progress&) {
    ++calls;
    // Read inside the one slice, so the dialog must already be up when work begins.
    shown = dlg.IsShown();
    return false;
  });
  EXPECT_EQ(dlg.DoModal(), 2);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(shown);
  EXPECT_EQ(ProgressText(dlg).rfind("0 messages in 0 sec\n\n", 0), 0u) << ProgressText(dlg);
}

TEST_F(ProgressDlgTest, EscapeCloseBoxAndSessionLossEndWithoutAnotherSlice) {
  struct Case {
    const char* name;
    std::function<void(CProgressDlg&)> end;
  };
  const Case cases[] = {
      {"Escape",
       [](CProgressDlg& dlg) {
         wxKeyEvent key(wxEVT_CHAR_HOOK);
         key.m_keyCode = WXK_ESCAPE;
         key.SetEventObject(&dlg);
         dlg.ProcessWindowEvent(key);
       }},
      {"close box", [](CProgressDlg& dlg) { dlg.Close(); }},
      {"session lost", [](CProgressDlg&) { GetConsoleApp()->CancelDialogs(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    int calls_at_end = -1;
    CProgressDlg dlg(nullptr, [&](Progress&) {
      ++calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Without a working way out, DoModal would go on forever.
      return true;  // never finishes by itself
    });
    brd_test::WhenShown(dlg, [&] {
      // The count is taken right before the way out, so a single further slice would make it
      // differ from the final one.
      calls_at_end = calls;
      c.end(dlg);
    });
    EXPECT_EQ(dlg.DoModal(), 2);
    EXPECT_EQ(calls, calls_at_end);
  }
}

}  // namespace
