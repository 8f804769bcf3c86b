// The connect dialog under Xvfb: the entries are checked in their order on Connect, the first
// empty item has the focus at opening, and the confirmed properties are kept as the preference
// "last-remote-conn" (the password only when remembered, and then sealed).

#include "Manager/app/frame/connect_remote_dlg.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>

#include <boost/json.hpp>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Manager/RemoteConnection/conn_props_json.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// The tests read this file from disk themselves, so they check what was really written and not
// what the manager would return.
fs::path StoredFile() {
  return brd_test::AppDataDir() / "Brindle7" / "preferences" / "last-remote-conn.json";
}

// Answers every message box with OK and keeps its text; other dialogs run as usual.
class MessageBoxAnswers final : public wxModalDialogHook {
 public:
  // The hook works only while the object lives, so it has to be created before DoModal and outlast
  // it.
  MessageBoxAnswers() { Register(); }
  ~MessageBoxAnswers() override { Unregister(); }
  std::vector<std::string> texts;

 protected:
  // wxID_NONE lets the dialog run normally. Any other value becomes the result of ShowModal
  // without the box being shown, so a refused entry does not wait for a person.
  int Enter(wxDialog* dialog) override {
    auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    if (box == nullptr) return wxID_NONE;
    texts.push_back(FromWx(box->GetMessage()));
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
};

class ConnectRemoteDlgTest : public brd_test::DataRootTest {
 protected:
  IManager& Manager() { return *GetConsoleInterface<IManager>(); }

  // The click is handled synchronously: on return the entries are checked, a message is recorded
  // and the selection has moved. The ASSERT leaves only this helper, so the calling test carries
  // on after a failure here.
  static void Connect(CConnectRemoteDlg& dlg) {
    auto* button = wxDynamicCast(dlg.FindWindow(wxID_OK), wxButton);
    ASSERT_NE(button, nullptr);
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
  }
  // An empty string means that no item is selected.
  static std::string Selected(CConnectRemoteDlg& dlg) {
    wxPGProperty* item = dlg.Grid()->GetSelection();
    return item != nullptr ? FromWx(item->GetName()) : std::string();
  }
};

TEST_F(ConnectRemoteDlgTest, ChecksEntriesInOrderAndKeepsTheConfirmedProperties) {
  CConnectRemoteDlg dlg(nullptr, Manager());
  MessageBoxAnswers answers;
  std::string at_opening;
  std::vector<std::string> selected_after;
  fs::path screenshot;
  int names_width = 0;
  int longest_name = 0;
  // The callback runs inside DoModal's loop, so it only collects values. They are compared once
  // the dialog has closed.
  brd_test::WhenDrawn(dlg, "connect_remote_dlg", [&](const fs::path& file) {
    screenshot = file;
    wxPropertyGrid* grid = dlg.Grid();
    // No name is cut ("Allow self-signed certificate" is the longest).
    names_width = grid->GetSplitterPosition();
    for (wxPropertyGridIterator it = grid->GetIterator(wxPG_ITERATE_NORMAL); !it.AtEnd(); ++it)
      longest_name = std::max(longest_name, grid->GetTextExtent((*it)->GetLabel()).GetWidth());
    at_opening = Selected(dlg);
    // Empty server and empty username: the server is reported first.
    Connect(dlg);
    selected_after.push_back(Selected(dlg));
    grid->SetPropertyValue("server", "logs.example");
    // 0 and 65536 lie just outside the valid range 1 to 65535, and "http" is no number. Each must
    // be refused with the port message while the username is still empty, which shows that the
    // port is checked before the account.
    for (const char* port : {"0", "65536", "http"}) {
      grid->SetPropertyValue("port", port);
      Connect(dlg);
      selected_after.push_back(Selected(dlg));
    }
    grid->SetPropertyValue("port", "8443");
    Connect(dlg);  // no username
    selected_after.push_back(Selected(dlg));
    grid->SetPropertyValue("username", "ops");
    Connect(dlg);  // no password
    selected_after.push_back(Selected(dlg));
    grid->SetPropertyValue("password", "Pw-123");
    grid->SetPropertyValue("secure", 1L);
    grid->SetPropertyValue("remember_password", 1L);
    // The seventh Connect is the first with all entries valid: it adds no message and ends the
    // dialog, so six texts and six selections are expected.
    Connect(dlg);
  });
  // DoModal gives 1 when confirmed and 2 when cancelled.
  ASSERT_EQ(dlg.DoModal(), 1);

  EXPECT_GT(names_width, longest_name) << "a name in the grid is cut";
  EXPECT_EQ(at_opening, "server");
  const std::string server = "Please enter the server IP address or hostname.";
  const std::string port = "Please enter the server port.";
  const std::string account = "Please enter the username and password for authentication.";
  EXPECT_EQ(answers.texts, (std::vector<std::string>{server, port, port, port, account, account}));
  // A missing username and a missing password give the same text, so only the selected item tells
  // the two cases apart.
  EXPECT_EQ(selected_after,
            (std::vector<std::string>{"server", "port", "port", "port", "username", "password"}));

  const ConnProps props = dlg.GetProps();
  EXPECT_EQ(props.server, "logs.example");
  EXPECT_EQ(props.port, 8443);
  EXPECT_TRUE(props.secure);
  EXPECT_FALSE(props.allow_self_signed);
  EXPECT_EQ(props.username, "ops");
  EXPECT_EQ(props.password, "Pw-123");

  // Kept with the password sealed, never in clear.
  const std::string stored = brd_test::ReadText(StoredFile());
  // The raw text is searched before parsing, so the clear password would be found under any key.
  EXPECT_EQ(stored.find("Pw-123"), std::string::npos);
  const json::value value = json::parse(stored);
  ASSERT_TRUE(value.as_object().contains("password"));
  // Reading the properties back unseals the password, which proves that the stored form is still
  // usable.
  EXPECT_EQ(json::value_to<ConnProps>(value).password, "Pw-123");
  // This has to stop the test, as there would be no file for LoadPng to read.
  ASSERT_FALSE(screenshot.empty()) << "every capture of the dialog was blank";
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(screenshot)));
}

TEST_F(ConnectRemoteDlgTest, OpensWithTheLastPropertiesAndForgetsAPasswordNotRemembered) {
  ConnProps last;
  last.server = "10.0.0.7";
  last.port = 8005;
  last.username = "ops";
  last.password = "kept";
  last.allow_self_signed = true;
  ASSERT_TRUE(Manager().SetPreference("last-remote-conn", json::value_from(last)));

  {
    CConnectRemoteDlg dlg(nullptr, Manager());
    // Selected never gives "?" for these items, so the check for an empty selection fails if the
    // callback did not run.
    std::string at_opening = "?";
    std::string password;
    brd_test::WhenShown(dlg, [&] {
      at_opening = Selected(dlg);
      password = FromWx(dlg.Grid()->GetPropertyValueAsString("password"));
      dlg.Grid()->SetPropertyValue("remember_password", 0L);
      Connect(dlg);
    });
    ASSERT_EQ(dlg.DoModal(), 1);
    // All three texts filled: no item is selected.
    EXPECT_EQ(at_opening, "");
    EXPECT_EQ(password, "kept");
    // The connection still gets the typed password, and the trust setting passes through.
    EXPECT_EQ(dlg.GetProps().password, "kept");
    EXPECT_TRUE(dlg.GetProps().allow_self_signed);
  }
  // Unticking the item must also remove the password stored before the dialog opened, not just
  // skip writing a new one.
  const json::value stored = json::parse(brd_test::ReadText(StoredFile()));
  EXPECT_FALSE(stored.as_object().contains("password"));
  EXPECT_EQ(stored.at("allow_self_signed"), true);

  // The server and username come back from the preference but the password does not, so it is now
  // the first empty item.
  CConnectRemoteDlg next(nullptr, Manager());
  std::string at_opening;
  brd_test::WhenShown(next, [&] {
    at_opening = Selected(next);
    next.EndModal(wxID_CANCEL);
  });
  EXPECT_EQ(next.DoModal(), 2);
  EXPECT_EQ(at_opening, "password");
}

TEST_F(ConnectRemoteDlgTest, SessionLossAndEscapeCancelWithoutStoring) {
  // Round 0 cancels through the application, as a lost session does; round 1 sends Escape.
  for (int round = 0; round < 2; ++round) {
    CConnectRemoteDlg dlg(nullptr, Manager());
    brd_test::WhenShown(dlg, [&] {
      // The changed server gives the dialog something it could wrongly store on cancel.
      dlg.Grid()->SetPropertyValue("server", "h");
      if (round == 0) {
        GetConsoleApp()->CancelDialogs();
      } else {
        // The key event goes straight to the dialog, so the test does not depend on keyboard
        // focus.
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(&dlg);
        dlg.ProcessWindowEvent(key);
      }
    });
    EXPECT_EQ(dlg.DoModal(), 2) << round;
  }
  // Checked after both rounds, so a file written by either one fails the test.
  EXPECT_FALSE(fs::exists(StoredFile()));
}

}  // namespace
