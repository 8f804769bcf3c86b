/*
 * Runs the error dialog modally and checks the text it composes, the result it returns, its help
 * topic and the window size it remembers. DoModal blocks, so a test first registers a callback
 * that reads the controls and ends the dialog, then checks the captured values once DoModal has
 * returned. The size tests also depend on files under the test's data folder, where one dialog
 * leaves its client size for the next.
 */
#include "Manager/app/base/err_message_dlg.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/modalhook.h>
#include <wx/textctrl.h>

#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/common/window_sizes.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/data_root.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;

class ErrMessageDlgTest : public brd_test::DataRootTest {};

// The dialog must already have its text control, because the cast result is used without a null
// check. The control returns plain \n line ends where Message holds \r\n, so the two need separate
// expected strings.
wxString ShownText(wxDialog& dlg) {
  return wxDynamicCast(dlg.FindWindow(kIdErrMessageText), wxTextCtrl)->GetValue();
}

using brd_test::Click;

using brd_test::PressEscape;

TEST_F(ErrMessageDlgTest, ShowsTheComposedTextAndClosesWithOne) {
  CErrMessageDlg dlg("Unable to Apply Server Configuration", nullptr);
  dlg.Message = "Access is denied.";
  dlg.SupportKeyword = "BRD_ERR_SAVE_SERVER_CONFIG";
  dlg.Recommendations.push_back(
      "Export your changes to a file so you do not lose them. You can import them later.");
  wxString shown;
  wxString title;
  fs::path screenshot;
  brd_test::WhenDrawn(dlg, "err_message_dlg", [&](const fs::path& file) {
    shown = ShownText(dlg);
    title = dlg.GetTitle();
    screenshot = file;
    Click(dlg, wxID_OK);
  });
  // The result is the dialog's own code, 1 for OK, and not the wxID_OK that was clicked.
  EXPECT_EQ(dlg.DoModal(), 1);

  const std::string composed =
      "Access is denied.\r\n\r\nRecommendations:\r\n- Export your changes to a file so you do "
      "not lose them. You can import them later.\r\n\r\nSupport keyword: "
      "BRD_ERR_SAVE_SERVER_CONFIG";
  // Message is both input and output: DoModal replaces the bare text with the full composition.
  EXPECT_EQ(dlg.Message, composed);
  EXPECT_EQ(FromWx(shown), "Access is denied.\n\nRecommendations:\n- Export your changes to a "
                           "file so you do not lose them. You can import them later.\n\n"
                           "Support keyword: BRD_ERR_SAVE_SERVER_CONFIG");
  EXPECT_EQ(FromWx(title), "Unable to Apply Server Configuration");
  ASSERT_FALSE(screenshot.empty()) << "every capture of the dialog was blank";
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(screenshot)));
}

TEST_F(ErrMessageDlgTest, EmptyDialogStillWorks) {
  CErrMessageDlg dlg("Failed", nullptr);
  wxString shown;
  brd_test::WhenShown(dlg, [&] {
    shown = ShownText(dlg);
    Click(dlg, wxID_OK);
  });
  EXPECT_EQ(dlg.DoModal(), 1);
  // The separator after the message is added even when the message is empty, while the
  // recommendations heading and the keyword line are left out with their data.
  EXPECT_EQ(dlg.Message, "\r\n\r\n");
  EXPECT_EQ(FromWx(shown), "\n\n");
}

TEST_F(ErrMessageDlgTest, EveryOtherWayOutIsCancel) {
  struct Case {
    const char* name;
    // Ends the dialog while DoModal is running. The session case ignores its argument and goes
    // through the application, which must find the open dialog itself.
    std::function<void(CErrMessageDlg&)> end;
  };
  const Case cases[] = {
      {"Escape", [](CErrMessageDlg& dlg) { PressEscape(dlg); }},
      {"close box", [](CErrMessageDlg& dlg) { dlg.Close(); }},
      {"session lost", [](CErrMessageDlg&) { GetConsoleApp()->CancelDialogs(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CErrMessageDlg dlg("Failed", nullptr);
    dlg.Message = "text";
    brd_test::WhenShown(dlg, [&] { c.end(dlg); });
    EXPECT_EQ(dlg.DoModal(), 2);
  }
}

TEST_F(ErrMessageDlgTest, HelpOpensTheKeywordElseTheHelpKey) {
  CErrMessageDlg with_keyword("Failed", nullptr);
  with_keyword.SupportKeyword = "BRD_ERR_OPEN_STORAGE";
  EXPECT_EQ(with_keyword.HelpTopic(), "BRD_ERR_OPEN_STORAGE");
  CErrMessageDlg without("Failed", nullptr);
  // Without a keyword the topic falls back to the key that also names the stored size file.
  EXPECT_EQ(without.HelpTopic(), "ui-alert-groups");
}

TEST_F(ErrMessageDlgTest, TheNextDialogOpensAtTheSizeTheUserLeft) {
  {
    CErrMessageDlg dlg("Failed", nullptr);
    brd_test::WhenShown(dlg, [&] {
      dlg.SetClientSize(640, 320);
      Click(dlg, wxID_OK);
    });
    dlg.DoModal();
  }
  std::ifstream file(WindowSizesFolder() / "ui-alert-groups");
  std::string stored;
  std::getline(file, stored);
  // Width sits in the upper 32 bits and height in the lower, written as decimal text: 640 x 320
  // gives 2748779069760.
  EXPECT_EQ(stored, std::to_string((std::uint64_t{640} << 32) + 320));

  CErrMessageDlg next("Failed", nullptr);
  wxSize size;
  brd_test::WhenShown(next, [&] {
    size = next.GetClientSize();
    Click(next, wxID_OK);
  });
  next.DoModal();
  EXPECT_EQ(size, wxSize(640, 320));
}

// Lets `shown` run as usual and answers every other modal dialog without showing it,
// keeping its title and composed text.
class RecordingHook final : public wxModalDialogHook {
 public:
  // Registration is global to wxWidgets, so the destructor has to undo it. The hook keeps a
  // reference, so the dialog must be declared before the hook and outlive it.
  explicit RecordingHook(wxDialog& shown) : shown_(shown) { Register(); }
  ~RecordingHook() override { Unregister(); }

  std::vector<std::string> titles;
  std::vector<std::string> texts;

 protected:
  // Returning wxID_NONE lets the dialog run; another value becomes its modal result and it never
  // appears.
  int Enter(wxDialog* dialog) override {
    if (dialog == &shown_) return wxID_NONE;
    titles.push_back(FromWx(dialog->GetTitle()));
    // Other dialog types add a title but no text, so the two lists can differ in length.
    if (auto* err = dynamic_cast<CErrMessageDlg*>(dialog)) texts.push_back(err->Message);
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}

 private:
  wxDialog& shown_;
};

TEST_F(ErrMessageDlgTest, AFailedSizeSaveIsReportedOnce) {
  // A file where the folder should be: no size can be stored.
  fs::create_directories(brd_test::AppDataDir() / "Brindle7");
  // The temporary stream closes at the end of the statement, so the blocking file exists before
  // the dialog tries to save.
  std::ofstream(brd_test::AppDataDir() / "Brindle7" / "window-sizes") << "in the way";

  CErrMessageDlg dlg("Failed", nullptr);
  dlg.Message = "first";
  RecordingHook hook(dlg);
  brd_test::WhenShown(dlg, [&] { Click(dlg, wxID_OK); });
  // The failed save does not change the result of the dialog the user closed.
  EXPECT_EQ(dlg.DoModal(), 1);

  // One report of the failed save; that report's own failed save is not reported again.
  ASSERT_EQ(hook.titles.size(), 1u);
  EXPECT_EQ(hook.titles[0], "Unable to Save Window Size");
  ASSERT_EQ(hook.texts.size(), 1u);
  EXPECT_NE(hook.texts[0].find("Support keyword: BRD_ERR_SAVE_WINDOW_SIZE"), std::string::npos);
}

}  // namespace
