// The small shared windows: the caption band, the rename dialog, the support window and the
// check-box cells of list grids.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "Manager/app/base/caption.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/check_cell_renderer.h"
#include "Manager/app/dialogs/rename_dlg.h"
#include "Manager/app/dialogs/support_dlg.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/common/date_formats.h"
#include "Manager/shell/manager_impl.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/api_server.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;

class SmallWindowsTest : public brd_test::DataRootTest {};

using brd_test::Click;

using brd_test::PressEscape;

using brd_test::ExpectDrawn;

TEST_F(SmallWindowsTest, RenameAppliesOnlyANonEmptyName) {
  CRenameDlg dlg(nullptr);
  dlg.m_title = "Rename Tab...";
  // The two escaped bytes are one character in UTF-8, so the name has 16 bytes but 15 characters,
  // which is the selection end expected below.
  dlg.m_name = "Firewall \xC3\xA9vents";
  long from = -1;
  long to = -1;
  // Both flags start out as the opposite of the expected value, so they must really be set by the
  // callback.
  bool empty_enabled = true;
  bool blank_enabled = false;
  fs::path screenshot;
  brd_test::WhenDrawn(dlg, "rename_dlg", [&](const fs::path& file) {
    screenshot = file;
    auto* edit = wxDynamicCast(dlg.FindWindow(kIdRenameName), wxTextCtrl);
    edit->GetSelection(&from, &to);
    edit->SetValue("");
    empty_enabled = dlg.FindWindow(wxID_OK)->IsEnabled();
    // A single blank counts as a name: OK is enabled again and the blank is returned untrimmed.
    edit->SetValue(" ");
    blank_enabled = dlg.FindWindow(wxID_OK)->IsEnabled();
    Click(dlg, wxID_OK);
  });
  EXPECT_EQ(dlg.DoModal(), 1);
  ExpectDrawn(screenshot);
  EXPECT_EQ(from, 0);  // the whole name is selected, so typing replaces it
  EXPECT_EQ(to, 15);   // characters, not bytes
  EXPECT_FALSE(empty_enabled);
  EXPECT_TRUE(blank_enabled);
  EXPECT_EQ(dlg.m_name, " ");
}

// The name is edited before each way out, so the loop also shows that this dialog leaves without
// asking about the change.
TEST_F(SmallWindowsTest, RenameOtherWaysOutAreCancel) {
  struct Case {
    const char* name;
    std::function<void(CRenameDlg&)> end;
  };
  const Case cases[] = {
      {"Cancel", [](CRenameDlg& d) { Click(d, wxID_CANCEL); }},
      {"Escape", [](CRenameDlg& d) { PressEscape(d); }},
      {"close box", [](CRenameDlg& d) { d.Close(); }},
      {"session lost", [](CRenameDlg&) { GetConsoleApp()->CancelDialogs(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRenameDlg dlg(nullptr);
    dlg.m_name = "old";
    brd_test::WhenShown(dlg, [&] {
      wxDynamicCast(dlg.FindWindow(kIdRenameName), wxTextCtrl)->SetValue("new");
      c.end(dlg);
    });
    EXPECT_EQ(dlg.DoModal(), 2);
  }
}

// The texts are read while the window is up and compared after it has ended. Its OK button gives
// 1, in contrast to Escape and a lost session, which give 2.
TEST_F(SmallWindowsTest, SupportWindowShowsItsSections) {
  CSupportDlg dlg(nullptr);
  std::string title;
  bool offline_hidden = false;
  std::string caption;
  wxColour band;
  fs::path screenshot;
  brd_test::WhenDrawn(dlg, "support_dlg", [&](const fs::path& file) {
    screenshot = file;
    title = FromWx(dlg.GetTitle());
    offline_hidden = !dlg.FindWindow(kIdSupportOfflineCaption)->IsShown();
    caption = FromWx(dlg.FindWindow(kIdSupportGuideCaption)->GetLabel());
    Click(dlg, wxID_OK);
  });
  EXPECT_EQ(dlg.DoModal(), 1);
  ExpectDrawn(screenshot);
  EXPECT_EQ(title, "Product Support");
  EXPECT_TRUE(offline_hidden);
  EXPECT_EQ(caption, "User Guide (Online)");
  // The band's colours differ, so its text shows.
  EXPECT_NE(CCaption::BandColour(), CCaption::TextColour());
}

// Escape ends the window (it has no Cancel button for the toolkit to press), as cancelled.
TEST_F(SmallWindowsTest, SupportWindowClosesWithEscape) {
  CSupportDlg dlg(nullptr);
  brd_test::WhenShown(dlg, [&dlg] { PressEscape(dlg); });
  EXPECT_EQ(dlg.DoModal(), 2);
}

// The help button is a picture of the program's own (no glyph that needs a font), and the
// help it opens, by the button or by F1, either opens or says why it did not.
TEST_F(SmallWindowsTest, SupportHelpOpensOrSaysWhyNot) {
  const fs::path bin = brd_test::TestRoot() / "help bin";
  fs::create_directories(bin);
  const fs::path opened = brd_test::TestRoot() / "opened.txt";
  // Copied into a string before the change, because setenv may invalidate the pointer that getenv
  // returned. A missing PATH is kept as empty text.
  const char* path = ::getenv("PATH");
  const std::string saved_path = path != nullptr ? path : "";
  // Puts PATH back when the test function is left, also by a failed ASSERT. It holds just a
  // reference, so the saved string has to be declared before it and thereby outlives it.
  struct RestorePath {
    const std::string& saved;
    ~RestorePath() { ::setenv("PATH", saved.c_str(), 1); }
  } restore{saved_path};
  // Only our folder on PATH: no desktop opener unless the case puts one there.
  ::setenv("PATH", bin.string().c_str(), 1);

  struct Case {
    const char* name;
    const char* settings;
    bool opener;      // a stand-in xdg-open in the folder
    const char* box;  // the start of the box's text; nullptr: no box, the help opened
  };
  // The cases climb one step at a time: no host in the settings, a host but nothing to open it
  // with, and a host with an opener.
  const Case cases[] = {
      {"nothing set up", "{}", false, "No help is set up for this console: name the user guide"},
      {"no browser", R"({"web_service_host":"links.example"})", false,
       "The help could not be opened: no web browser could be started (No such file or "
       "directory)."},
      {"opened", R"({"web_service_host":"links.example"})", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(ManagerSettingsFile().parent_path());
    brd_test::WriteText(ManagerSettingsFile(), c.settings);
    // Leftovers of the case before are cleared, so that an opener is found only where the case
    // asks for one. Removing a file that does not exist is no error.
    fs::remove(bin / "xdg-open");
    fs::remove(opened);
    if (c.opener) {
      // The script appends its first argument, the address to open, to the file. It gets by on the
      // reduced PATH because the shell is named by its full path and echo is built into it.
      brd_test::WriteText(bin / "xdg-open",
                          "#!/bin/sh\necho \"$1\" >> '" + opened.string() + "'\n");
      // A file written as plain text has no execute bit, and without one it could not be started.
      fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    }
    // Both ways to the help must behave alike, so each gets its own window and its own count of
    // boxes.
    for (bool by_key : {false, true}) {
      SCOPED_TRACE(by_key ? "F1" : "help button");
      CSupportDlg dlg(nullptr);
      auto* help = wxDynamicCast(dlg.FindWindow(kIdEditorHelp), wxButton);
      ASSERT_NE(help, nullptr);
      EXPECT_TRUE(help->GetLabel().empty()) << "a text glyph: " << FromWx(help->GetLabel());
      EXPECT_TRUE(help->GetBitmap().IsOk());
      // Message boxes are answered with OK. For other dialogs, the support window among them,
      // wxID_NONE lets them run as usual.
      brd_test::DialogAnswerer answers([](wxDialog& dialog) {
        return dynamic_cast<wxMessageDialogBase*>(&dialog) != nullptr ? static_cast<int>(wxID_OK)
                                                                      : static_cast<int>(wxID_NONE);
      });
      brd_test::WhenShown(dlg, [&dlg, by_key] {
        if (by_key) {
          wxKeyEvent key(wxEVT_CHAR_HOOK);
          key.m_keyCode = WXK_F1;
          key.SetEventObject(&dlg);
          dlg.ProcessWindowEvent(key);
        } else {
          Click(dlg, kIdEditorHelp);
        }
        // By now a message box has been shown and answered, so Escape reaches the support window
        // and ends its loop.
        PressEscape(dlg);
      });
      EXPECT_EQ(dlg.DoModal(), 2);
      if (c.box == nullptr) {
        EXPECT_EQ(answers.CountBoxes(""), 0) << answers.ShownDialogs().back().message;
        // The opener is a process of its own and may write after the window has closed, hence the
        // wait. The text looked for is the window's help topic within the address.
        EXPECT_TRUE(brd_test::WaitUntil(
            [&] {
              return brd_test::ReadText(opened).find("t=ui-product-support") != std::string::npos;
            },
            std::chrono::seconds(30)));
        // Removed so that the F1 round can't pass on what the button round wrote.
        fs::remove(opened);
      } else {
        EXPECT_EQ(answers.CountBoxes(c.box), 1)
            << (answers.ShownDialogs().empty() ? "no box" : answers.ShownDialogs()[0].message);
      }
    }
  }
}

// SaveSupportData is called directly, without showing the window. Just the file dialog is
// expected, so a further box after its Cancel would fail the test.
TEST_F(SmallWindowsTest, SupportSaveCancelledAsksNothingElse) {
  CSupportDlg dlg(nullptr);
  dlg.m_installation = "logs 01";
  std::string proposed;
  wxTEST_DIALOG(dlg.SaveSupportData(),
                brd_test::ExpectFileDialog("", wxID_CANCEL, &proposed));
  // The name is built from m_installation, with the blank turned into an underscore: "logs 01"
  // becomes "logs_01".
  EXPECT_EQ(proposed, "tarvik_support_logs_01.zip");
}

TEST_F(SmallWindowsTest, SupportSaveAsksBeforeReplacingAndNoAsksForAnotherFile) {
  const fs::path existing = brd_test::TestRoot() / "support.zip";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the save looks at it.
  std::ofstream(existing) << "keep me";
  CSupportDlg dlg(nullptr);
  std::string question;
  std::string proposed_again;
  // The expectations are met in the order given: a file is chosen, the question about replacing it
  // is answered with No, and the file dialog comes back, where Cancel ends the save.
  wxTEST_DIALOG(dlg.SaveSupportData(),
                brd_test::ExpectFileDialog(existing.string(), wxID_OK),
                brd_test::ExpectMessageBox(wxID_NO, nullptr, &question),
                brd_test::ExpectFileDialog("", wxID_CANCEL, &proposed_again));
  EXPECT_NE(question.find("support.zip already exists."), std::string::npos) << question;
  // The second dialog proposes the name chosen before and not the generated one.
  EXPECT_EQ(proposed_again, "support.zip");
  std::ifstream in(existing);
  std::string kept;
  std::getline(in, kept);
  // Neither the refused question nor the cancelled dialog may have touched the existing file.
  EXPECT_EQ(kept, "keep me");
}

TEST_F(SmallWindowsTest, SupportSaveFailureShowsTheErrorBox) {
  // A folder where no file can be made, whoever runs the test.
  CSupportDlg dlg(nullptr);
  // The kernel provides /proc and refuses new files there even to root, so the failure does not
  // depend on access rights.
  const fs::path target = "/proc/out.zip";
  std::string title;
  std::string message;
  wxTEST_DIALOG(dlg.SaveSupportData(), brd_test::ExpectFileDialog(target.string(), wxID_OK),
                brd_test::ExpectDialog<CErrMessageDlg>(wxID_OK, [&](CErrMessageDlg& err) {
                  title = err.Title;
                  message = err.Message;
                }));
  EXPECT_EQ(title, "Unable to Save Support Data");
  EXPECT_NE(message.find("Support keyword: BRD_ERR_SAVE_SUPPORT_DATA"), std::string::npos)
      << message;
}

TEST_F(SmallWindowsTest, SupportWindowClosesWhenTheSessionIsLost) {
  CSupportDlg dlg(nullptr);
  brd_test::WhenShown(dlg, [] { GetConsoleApp()->CancelDialogs(); });
  EXPECT_EQ(dlg.DoModal(), 2);
}

// Saving against a real server: the archive comes from its support-data resource.
class SupportRemoteTest : public brd_test::ApiServerTest {
 protected:
  // Detaching comes first, so the application's session does not carry its connection into the
  // base teardown or the next test.
  void TearDown() override {
    GetConsoleApp()->Session().Detach();
    ApiServerTest::TearDown();
  }
};

TEST_F(SupportRemoteTest, SavesTheServersSupportDataAndSaysSo) {
  StartApiServer();
  ConnProps props;
  props.server = "127.0.0.1";
  props.port = Port();
  props.username = "admin";
  props.password = Password("admin");
  auto attached = GetConsoleApp()->Session().AttachRemote(props);
  ASSERT_TRUE(attached) << attached.error().message();

  // No installation name is set in this test, so the proposed file name further down is made from
  // the server's address, whose dots are kept.
  CSupportDlg dlg(nullptr);
  const fs::path target = brd_test::TestRoot() / "support";
  // A file of that name from an earlier test of this process would add the replace question.
  fs::remove(target.string() + ".zip");
  std::string proposed;
  std::string caption;
  std::string text;
  // Two dialogs make up a successful save: the choice of the file and the box that confirms it. A
  // question or an error box in between would break this order.
  wxTEST_DIALOG(dlg.SaveSupportData(),
                brd_test::ExpectFileDialog(target.string(), wxID_OK, &proposed),
                brd_test::ExpectMessageBox(wxID_OK, &caption, &text));
  EXPECT_EQ(proposed, "tarvik_support_127.0.0.1.zip");
  EXPECT_EQ(caption, "Product Support");
  EXPECT_EQ(text, "Support data was saved successfully.\n\nAttach this file when you contact "
                  "technical support.");
  // The default extension is added to a name typed without one.
  std::ifstream zip(target.string() + ".zip", std::ios::binary);
  // The array starts as zeros, so a missing or empty file fails the comparison. The length is
  // passed to the string because there is no terminator. Zip archives begin with the letters PK.
  char magic[2] = {};
  zip.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "PK");
}

// Three rows, one of each state, in a grid whose first column is a tri-state check-box cell.
class CheckRows final : public wxDataViewIndexListModel {
 public:
  // The base class is initialised before states_, so the size is read while the vector still holds
  // its rows, ahead of the move.
  explicit CheckRows(std::vector<long> states)
      : wxDataViewIndexListModel(static_cast<unsigned>(states.size())), states_(std::move(states)) {}
  unsigned GetColumnCount() const override { return 2; }
  // The first column is declared as "long" because its three states are carried as numbers; a bool
  // could not hold the third.
  wxString GetColumnType(unsigned col) const override { return col == 0 ? "long" : "string"; }
  void GetValueByRow(wxVariant& v, unsigned row, unsigned col) const override {
    if (col == 0)
      v = states_[row];
    else
      v = wxString::Format("row %u", row);
  }
  // Takes changes of the check column alone. Returning false for the text column tells the grid
  // that nothing was stored.
  bool SetValueByRow(const wxVariant& v, unsigned row, unsigned col) override {
    if (col != 0) return false;
    states_[row] = v.GetLong();
    return true;
  }
  // The renderer's order is always asked for ascending and negated here for descending, so the two
  // directions mirror each other. GetValue fetches the values by item through GetValueByRow.
  int Compare(const wxDataViewItem& a, const wxDataViewItem& b, unsigned col,
              bool ascending) const override {
    wxVariant va, vb;
    GetValue(va, a, col);
    GetValue(vb, b, col);
    const int order = CSOReportTheme::Compare(va, vb, true);
    return ascending ? order : -order;
  }
  // Public, so the test can read the states that the cells have written.
  std::vector<long> states_;
};

TEST_F(SmallWindowsTest, CheckCellsDrawFlatAndFlipOnActivation) {
  wxDialog dlg(nullptr, wxID_ANY, "Check cells", wxDefaultPosition, wxSize(320, 200),
               wxDEFAULT_DIALOG_STYLE);
  auto* grid = new wxDataViewCtrl(&dlg, wxID_ANY);
  auto* model = new CheckRows({1, 0, 2});
  grid->AssociateModel(model);
  // The grid took its own reference when the model was associated. This gives up the one from
  // creation, and the model stays valid as long as the grid does.
  model->DecRef();
  // The column takes over the renderer, and the grid takes over the column, so neither is deleted
  // here.
  auto* renderer = new CSOReportTheme();
  grid->AppendColumn(new wxDataViewColumn("", renderer, 0, 40));
  grid->AppendTextColumn("Name", 1);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(grid, 1, wxEXPAND);
  dlg.SetSizer(sizer);
  fs::path screenshot;
  brd_test::WhenDrawn(dlg, "check_cells", [&](const fs::path& file) {
    screenshot = file;
    // Activation is called directly, without a mouse event. Row 1 goes from 0 to 1, then row 0
    // from 1 to 0, and row 2 keeps its 2, which gives {0, 1, 2}.
    renderer->ActivateCell(wxRect(), model, model->GetItem(1), 0, nullptr);
    renderer->ActivateCell(wxRect(), model, model->GetItem(0), 0, nullptr);
    dlg.EndModal(wxID_OK);
  });
  dlg.ShowModal();
  ExpectDrawn(screenshot);
  EXPECT_EQ(model->states_, (std::vector<long>{0, 1, 2}));
  // The model sorts the column through the cell's order: checked, unchecked, undetermined.
  EXPECT_LT(model->Compare(model->GetItem(1), model->GetItem(0), 0, true), 0);
  // After the flips row 0 holds 0 and row 2 holds 2. Together with the line above the order of
  // values is 1, 0, 2, so a plain numeric comparison would not do.
  EXPECT_LT(model->Compare(model->GetItem(0), model->GetItem(2), 0, true), 0);
}

// A screenshot watch of a window that goes before it is ever drawn ends with an empty path at
// once instead of ticking on for a window that no longer exists.
TEST(ScreenshotWatchTest, AWindowDestroyedBeforeItIsDrawnEndsTheWatch) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "never shown");
  bool ended = false;
  // Starts with some text, so an empty path at the end can come from the callback alone.
  std::filesystem::path file = "unset";
  brd_test::WhenDrawn(*frame, "never-shown", [&](const std::filesystem::path& saved) {
    ended = true;
    file = saved;
  });
  // Destroy only marks a top-level window, and the deletion happens once the event loop runs,
  // which the next line sees to.
  frame->Destroy();
  // Fatal, because the path says nothing until the callback has run.
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return ended; }, 20000));
  EXPECT_TRUE(file.empty());
}

}  // namespace
