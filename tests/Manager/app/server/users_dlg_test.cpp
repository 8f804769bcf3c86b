// The account dialogs with the real server: locally on the users.db of the Brd7Server the
// console started, remotely through the management API of the in-process server. The list and
// each editor are driven once on screen; boxes and error dialogs are answered and recorded.

#include "Manager/app/server/users_dlg.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/propgrid/propgrid.h>
#include <wx/textctrl.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/server/user_dlg.h"
#include "Manager/common/window_sizes.h"
#include "core/core_common.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/list_dialog_script.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/free_port.h"
#include "tests/support/http_client.h"
#include "tests/support/run_tool.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"
#include "users_db/users_database.h"

namespace {

namespace fs = std::filesystem;
using brd_test::App;

// The account list and its editors driven in place of a person; boxes answer OK.
struct AccountDialogs : brd_test::ListDialogScript<CUsersDlg, CUserDlg> {
  // Boxes are answered with wxID_OK until a test sets box_answer to something else, so a test that
  // changes it puts it back for the steps that follow.
  AccountDialogs() : ListDialogScript(wxID_OK) {}
};

// The dialogs, the sqlite3 helpers and users::Database all have to work on this one file, so the
// tests take its path from the same function.
std::string UsersDb() { return core::GetUsersDbFile(false).string(); }

// One value of users.db through the sqlite3 program.
std::string SqliteValue(const std::string& query) {
  // The query runs in a separate process, so it sees what is committed to the file and nothing the
  // console merely holds in memory.
  const auto r = brd_test::RunSqlite(UsersDb(), query);
  // ASSERT_ returns without a value and cannot be used in a function that returns a string. A
  // failed query is therefore recorded here and the test goes on with whatever was printed.
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // sqlite3 ends its output with a line break. Without the trimming a count would read "0\n" and
  // never equal "0".
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Accounts written straight into users.db; their password hash is no hash, so they cannot log
// in, which the list does not need.
void InsertAccounts(const std::string& values) {
  // The values are pasted into the statement as they are: one or more bracketed groups in the
  // column order below, separated by commas, with the quotes already in place.
  const auto r = brd_test::RunSqlite(
      UsersDb(), "INSERT INTO Users(Username,Password,FullName,RoleName) VALUES " + values + ";");
  // A failure here leaves this helper, not the calling test, which goes on with the failure
  // recorded.
  ASSERT_EQ(r.exit_code, 0) << r.out;
}

std::string ValueOf(CUserDlg& dlg, const char* item) {
  wxPGProperty* p = dlg.Grid().Item(item);
  return p != nullptr ? FromWx(p->GetValueAsString()) : "<none>";
}
// After a refused input this is the name of the item the editor has moved to, or an empty string
// when no item is selected.
std::string SelectedItem(CUserDlg& dlg) {
  wxPGProperty* p = dlg.Grid().GetGrid()->GetSelection();
  return p != nullptr ? FromWx(p->GetName()) : std::string();
}
// The value is set in the grid directly and not typed. wxPropertyGrid sends no change event for
// that, so the dialog has to notice the change from the values themselves.
void SetItem(CUserDlg& dlg, const char* item, const std::string& value) {
  dlg.Grid().GetGrid()->SetPropertyValue(item, ToWx(value));
}
// The names keep the order of the rows, so comparing the result with a literal list checks the
// sorting as well.
std::vector<std::string> Names(const CUsersDlg& list) {
  std::vector<std::string> names;
  for (const CUserRecord& row : list.Rows()) names.push_back(row.user.username);
  return names;
}
std::string SelectedName(const CUsersDlg& list) {
  // The selection may be absent, and its index counts in Rows(). An empty string means that no row
  // is selected.
  auto row = list.SelectedRow();
  return row ? list.Rows()[*row].user.username : std::string();
}
bool ButtonEnabled(wxWindow& dlg, int id) {
  // A button that is not found counts as disabled. IsEnabled also takes the parents into account,
  // so a button in a disabled window is disabled too.
  wxWindow* button = dlg.FindWindow(id);
  return button != nullptr && button->IsEnabled();
}
bool RowBold(CUsersDlg& list, std::size_t row) {
  // The cast is unchecked: the list must keep using an index list model. GetAttr returns false for
  // a cell without attributes of its own, which counts as not bold. Column 0 speaks for the whole
  // row.
  auto* model = static_cast<wxDataViewIndexListModel*>(list.List()->GetModel());
  wxDataViewItemAttr attr;
  return model->GetAttr(model->GetItem(static_cast<unsigned>(row)), 0, attr) && attr.GetBold();
}
class UsersDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  void SetUp() override {
    // The base fixture has to be set up before Start() can use it.
    ConsoleSessionTest::SetUp();
    Start();
  }
  // Local mode whose server has its web server on a known port, for logins with curl.
  void StartLocalWithWebServer() {
    // The port is chosen before the server starts, because it goes into the settings the server
    // reads and the test needs it again for its logins.
    web_port_ = brd_test::FreeTcpPort();
    // Like any ASSERT_ in a helper, this returns to the test and does not end it. That is why the
    // tests check HasFatalFailure() after each start.
    ASSERT_NE(web_port_, 0);
    // The port is written as a bare JSON number and the last two braces close "ui" and the
    // document. Port 5000 gives "port":5000}}.
    StartLocal(R"({"version":"7","ui":{"active":true,"local_ip":"127.0.0.1","port":)" +
               std::to_string(web_port_) + "}}");
  }
  // A login through the web server's API with curl; the reply's status.
  int LoginStatus(std::uint16_t port, const std::string& user, const std::string& password) {
    // The cookie file is named after the user, so logins of different accounts do not share a
    // session cookie.
    brd_test::CookieJar jar(port, (brd_test::TestRoot() / ("cookies-" + user)).string());
    return jar.Login(user, password);
  }
  // Stays 0 unless StartLocalWithWebServer has run. The remote tests use the fixture's Port()
  // instead.
  std::uint16_t web_port_ = 0;
};

// ---- Local mode ----

TEST_F(UsersDlgTest, FirstAccountOnAnEmptyDatabaseLogsIn) {
  StartLocalWithWebServer();
  ASSERT_FALSE(HasFatalFailure());
  // The proposals checked below are those for a database without accounts, so the test first makes
  // sure that it starts with none.
  ASSERT_EQ(SqliteValue("SELECT COUNT(*) FROM Users;"), "0");

  AccountDialogs d;
  // The steps fill these while DoModal() runs, and the test compares them after the dialog has
  // ended.
  std::string title, opened_with, missing_caption, missing_text, selected_after, focus_at_open;
  fs::path screenshot;
  d.on_list = [&](CUsersDlg& list) {
    title = FromWx(list.GetTitle());
    EXPECT_TRUE(list.Rows().empty());
    EXPECT_TRUE(ButtonEnabled(list, kIdUsersCreate));
    EXPECT_FALSE(ButtonEnabled(list, kIdUsersOpen));
    brd_test::ExpectListScreenshot(list, "users_dlg_empty");
    // OnNew() returns after the editor has closed. The editor step below runs inside this call, so
    // the next lines already see its result.
    list.OnNew();
    EXPECT_EQ(Names(list), std::vector<std::string>{"admin"});
    EXPECT_EQ(SelectedName(list), "admin") << "the new account is selected";
  };
  // Steps are queued before the list opens, one for each editor in the order in which the editors
  // will appear.
  d.on_editor.push_back([&](CUserDlg& dlg) {
    opened_with = FromWx(dlg.GetTitle()) + "|" + ValueOf(dlg, "username") + "|" +
                  ValueOf(dlg, "full_name") + "|" + ValueOf(dlg, "role") + "|" +
                  ValueOf(dlg, "password");
    focus_at_open = SelectedItem(dlg);
    EXPECT_EQ(FromWx(dlg.FindWindow(wxID_OK)->GetLabel()), "\xE2\x9C\x94 Create");
    brd_test::ExpectListScreenshot(dlg, "user_dlg_new");
    // The box opens inside the click, so the expected answer has to be in place around it. The
    // macro also fails the test if no such box comes.
    wxTEST_DIALOG(brd_test::Click(dlg, wxID_OK),
                  brd_test::ExpectMessageBox(wxID_OK, &missing_caption, &missing_text));
    // Read after the box has closed: the editor should have moved to the item that has to be
    // corrected.
    selected_after = SelectedItem(dlg);
    // In a step an ASSERT_ leaves the lambda only. The checks after DoModal() still run.
    ASSERT_TRUE(dlg.IsModal()) << "an input error keeps the editor open";
    SetItem(dlg, "password", "First-pw1");
    brd_test::Click(dlg, wxID_OK);
    EXPECT_FALSE(dlg.IsModal());
  });
  // The dialog is made after the script, so the script is in place before the list opens and
  // outlives it.
  CUsersDlg list;
  EXPECT_EQ(list.DoModal(), wxID_CANCEL);

  EXPECT_EQ(title, "Remote Access Users");
  EXPECT_EQ(opened_with, "New User|admin|Administrator|Admin|");
  EXPECT_EQ(focus_at_open, "password");
  EXPECT_EQ(missing_caption, "New User");
  EXPECT_EQ(missing_text, "Please enter a password.");
  EXPECT_EQ(selected_after, "password");
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
  EXPECT_EQ(SqliteValue("SELECT FullName || '|' || RoleName FROM Users WHERE Username='admin';"),
            "Administrator|Admin");
  // A login through the server shows that the console stored a password the server accepts. The
  // wrong one on the next line shows that the server does not let just any password in.
  EXPECT_EQ(LoginStatus(web_port_, "admin", "First-pw1"), 200);
  EXPECT_EQ(LoginStatus(web_port_, "admin", "wrong"), 401);
}

TEST_F(UsersDlgTest, ExistingAccountKeepsOrReplacesItsPassword) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  {
    // The block ends this connection before the dialogs open the same file.
    users::Database db;
    ASSERT_TRUE(db.Open(core::GetUsersDbFile(false), true));
    ASSERT_TRUE(db.AddUser({"jo", "Jo Bloggs", "Observer"}, "old-pw"));
  }
  // Opens the file anew at each call, so the answer reflects what is stored at that moment.
  auto logs_in = [](const std::string& password) {
    users::Database db;
    return db.Open(core::GetUsersDbFile(false), false) && db.CheckLogin("jo", password);
  };

  AccountDialogs d;
  std::string mask, edit_text, taken_title, taken_text;
  std::size_t marker_length = 0;
  bool username_read_only = false;
  d.on_list = [&](CUsersDlg& list) {
    // Selected once for the three edits that follow: the selection has to survive the reload after
    // a save.
    list.SelectUser("jo");
    list.OnOpen();  // untouched Apply
    list.OnOpen();  // emptied full name, then a new password
    list.OnOpen();  // Escape after typing, then Cancel
    list.OnNew();   // a taken name
  };
  d.on_editor.push_back([&](CUserDlg& dlg) {
    wxPGProperty* password = dlg.Grid().Item("password");
    // The shown text and the stored value differ. The grid displays asterisks, while the value is
    // the marker that means "password unchanged".
    mask = FromWx(password->GetValueAsString(0));
    marker_length = dlg.Grid().Marker().size();
    username_read_only = dlg.Grid().Item("username")->HasFlag(wxPG_PROP_READONLY);
    // Editing starts with an empty field; ending it empty keeps the marker.
    wxPropertyGrid* grid = dlg.Grid().GetGrid();
    // The grid has an editor control only while a property is selected, so the password is
    // selected before its text field is looked for.
    grid->SelectProperty(password, true);
    if (auto* edit = wxDynamicCast(grid->GetEditorControl(), wxTextCtrl)) {
      edit_text = FromWx(edit->GetValue());
      // Nothing was typed, so the grid would see no change to commit. Marking the editor as
      // modified makes it take over the empty text, as if a person had typed something and deleted
      // it.
      grid->EditorsValueWasModified();
      grid->CommitChangesFromEditor();
    }
    // The empty input must turn back into the marker, and GetPassword() must report the marker as
    // an empty string. Otherwise applying the dialog would save an empty password or the marker
    // itself.
    EXPECT_EQ(FromWx(password->GetValue().GetString()), dlg.Grid().Marker());
    EXPECT_EQ(dlg.Grid().GetPassword(), "");
    brd_test::Click(dlg, wxID_OK);
  });
  d.on_editor.push_back([&](CUserDlg& dlg) {
    // An empty full name is refused with a box before anything is saved. The same editor then
    // takes the corrected values.
    SetItem(dlg, "full_name", "");
    brd_test::Click(dlg, wxID_OK);
    EXPECT_EQ(SelectedItem(dlg), "full_name");
    ASSERT_TRUE(dlg.IsModal());
    SetItem(dlg, "full_name", "Jo New");
    SetItem(dlg, "password", "new-pw");
    brd_test::Click(dlg, wxID_OK);
  });
  d.on_editor.push_back([&](CUserDlg& dlg) {
    SetItem(dlg, "password", "typed");
    // The answer applies to the question that Escape brings up about the unsaved password.
    d.box_answer = wxID_CANCEL;
    brd_test::PressEscape(dlg);
    EXPECT_TRUE(dlg.IsModal()) << "Cancel in the question keeps the editor";
    d.box_answer = wxID_OK;
    // This button asks nothing even though the typed password is still unsaved, so the step adds
    // one box in all, the one from Escape.
    brd_test::Click(dlg, kIdEditorCancel);
    EXPECT_FALSE(dlg.IsModal()) << "the Cancel button ends at once";
  });
  d.on_editor.push_back([&](CUserDlg& dlg) {
    // The account "jo" exists, so the input passes the dialog's own checks and the save itself
    // fails. That is recorded as an error dialog and not as a box.
    SetItem(dlg, "username", "jo");
    SetItem(dlg, "password", "pw");
    SetItem(dlg, "full_name", "Another Jo");
    brd_test::Click(dlg, wxID_OK);
    EXPECT_TRUE(dlg.IsModal()) << "a failed save keeps the editor open";
    EXPECT_EQ(ValueOf(dlg, "full_name"), "Another Jo");
  });
  CUsersDlg list;
  list.DoModal();

  EXPECT_EQ(mask, std::string(36, '*'));
  EXPECT_EQ(marker_length, 36u);
  EXPECT_EQ(edit_text, "");
  EXPECT_TRUE(username_read_only);
  const auto boxes = d.Boxes();
  // One box for the empty full name and one for Escape. The untouched Apply and the Cancel button
  // add none.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].message, "Please enter a full name.");
  EXPECT_EQ(boxes[0].title, "Edit User");
  EXPECT_EQ(boxes[1].title, "Changes Not Applied");
  ASSERT_EQ(d.failures.size(), 1u);
  EXPECT_EQ(d.failures[0].title, "Unable to Add User");
  // rfind with position 0 is a test for the beginning: it gives 0 only if the message starts with
  // this text. Whatever follows is left open.
  EXPECT_EQ(d.failures[0].message.rfind(
                "An item with the same name already exists.\r\nPlease specify a different name.",
                0),
            0u)
      << d.failures[0].message;
  EXPECT_TRUE(logs_in("new-pw"));
  EXPECT_FALSE(logs_in("old-pw"));
  EXPECT_EQ(SqliteValue("SELECT FullName FROM Users WHERE Username='jo';"), "Jo New");
}

TEST_F(UsersDlgTest, LimitAndNeighbourAfterDelete) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  std::string values;
  // Makes u1000 to u1099, 100 accounts. The first group is "('u1000','x','u1000','Observer')" and
  // each later one has a comma in front.
  for (int i = 0; i < 100; ++i) {
    const std::string name = "u" + std::to_string(1000 + i);
    values += (i ? "," : "") + std::string("('") + name + "','x','" + name + "','Observer')";
  }
  InsertAccounts(values);
  {
    // Each block has a script and a list of its own, so its counts start at zero.
    AccountDialogs d;
    d.on_list = [&](CUsersDlg& list) { list.OnNew(); };
    CUsersDlg list;
    list.DoModal();
    EXPECT_EQ(d.editors_shown, 1) << "with 100 accounts one more may be made";
  }
  // The 101st account goes in past the dialog. The check refuses a new account once there are more
  // than 100, so 100 still opens the editor and 101 does not.
  InsertAccounts("('u2000','x','u2000','Observer')");
  {
    AccountDialogs d;
    std::string title;
    d.on_list = [&](CUsersDlg& list) {
      title = FromWx(list.GetTitle());
      list.OnNew();
    };
    CUsersDlg list;
    list.DoModal();
    EXPECT_EQ(d.editors_shown, 0);
    const auto boxes = d.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, "Maximum number of items reached.");
    EXPECT_EQ(boxes[0].title, title);
  }

  ASSERT_EQ(brd_test::RunSqlite(UsersDb(), "DELETE FROM Users;").exit_code, 0);
  // Inserted out of order, so that the sorting shows, and with full names unlike the user names,
  // so that the delete question shows which of the two it uses.
  InsertAccounts("('c3','x','Cee','Operator'),('a1','x','Ay','Admin'),('b2','x','Bee','Observer')");
  AccountDialogs d;
  std::vector<std::string> after_first, after_second;
  std::string selected_first, selected_second;
  d.on_list = [&](CUsersDlg& list) {
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a1", "b2", "c3"})) << "sorted by name";
    // In a1, b2, c3 this is row 1. After the delete c3 has moved up to row 1 and is selected.
    // Deleting c3 then leaves no row 1, so the selection falls back to a1 in row 0.
    list.SelectUser("b2");
    list.OnDelete();
    after_first = Names(list);
    selected_first = SelectedName(list);
    list.SelectUser("c3");
    // The second delete goes through the key, to show that it takes the same path as OnDelete(),
    // with its question.
    brd_test::PressDialogKey(list, WXK_DELETE);
    after_second = Names(list);
    selected_second = SelectedName(list);
  };
  CUsersDlg list;
  list.DoModal();
  const auto boxes = d.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].title, "Confirmation Required");
  EXPECT_EQ(boxes[0].message,
            "Are you sure you want to delete the items listed below?\n\nUser: Bee");
  EXPECT_EQ(after_first, (std::vector<std::string>{"a1", "c3"}));
  EXPECT_EQ(selected_first, "c3") << "the row below the deleted one";
  EXPECT_EQ(after_second, std::vector<std::string>{"a1"});
  EXPECT_EQ(selected_second, "a1") << "the last row: the one above";
}

TEST_F(UsersDlgTest, WithoutUsersDbTheListEndsAfterTheLoadError) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  // Removed after the start, so the session is up and it is the loading of the list that fails.
  fs::remove(core::GetUsersDbFile(false));
  AccountDialogs d;
  CUsersDlg list;
  // No list step is set, because the dialog has to end by itself. Its result differs from
  // wxID_CANCEL, so a caller can tell a failed load from a closed list.
  EXPECT_EQ(list.DoModal(), CUsersDlg::kLoadFailed);
  ASSERT_EQ(d.failures.size(), 1u);
  EXPECT_EQ(d.failures[0].title, "Unable to Load Users");
  EXPECT_NE(d.failures[0].message.find("BRD_ERR_LOAD_USERS"), std::string::npos);
  EXPECT_FALSE(fs::exists(core::GetUsersDbFile(false))) << "the console never creates it";
}

// A role the console does not know survives opening and applying the account.
TEST_F(UsersDlgTest, UnknownRoleSurvivesAnEditInBothModes) {
  // The same edit serves both modes. The roles go out through pointers, since the dialogs are gone
  // when the lambda returns.
  auto edit_auditor = [](std::string* shown_role, std::string* listed_role) {
    AccountDialogs d;
    d.on_list = [&](CUsersDlg& list) {
      list.SelectUser("aud");
      if (auto row = list.SelectedRow()) *listed_role = list.Rows()[*row].user.role;
      list.OnOpen();
    };
    d.on_editor.push_back([&](CUserDlg& dlg) {
      *shown_role = ValueOf(dlg, "role");
      // Changing another field makes the editor save the whole account. A role that the editor had
      // replaced by one it knows would then show up in the database.
      SetItem(dlg, "full_name", "Audit Or");
      brd_test::Click(dlg, wxID_OK);
      EXPECT_FALSE(dlg.IsModal());
    });
    CUsersDlg list;
    list.DoModal();
    EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
  };

  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  InsertAccounts("('aud','x','Aud','Auditor')");
  std::string shown, listed;
  edit_auditor(&shown, &listed);
  EXPECT_EQ(shown, "Auditor");
  EXPECT_EQ(listed, "Auditor");
  EXPECT_EQ(SqliteValue("SELECT FullName || '|' || RoleName FROM Users WHERE Username='aud';"),
            "Audit Or|Auditor");

  // The console lets go of the local session before its server is stopped, and the in-process
  // server then works on the same users.db, where the account still is.
  App().Session().Detach();
  core::StopCollectorService("Brd7Server");
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  // The first pass has already stored "Audit Or". Without this reset the last check would pass
  // even if the remote edit saved nothing.
  ASSERT_EQ(brd_test::RunSqlite(UsersDb(), "UPDATE Users SET FullName='Aud' WHERE Username='aud';")
                .exit_code,
            0);
  // Emptied so that the value from the first pass cannot satisfy the check.
  shown.clear();
  edit_auditor(&shown, &listed);
  EXPECT_EQ(shown, "Auditor");
  EXPECT_EQ(SqliteValue("SELECT FullName || '|' || RoleName FROM Users WHERE Username='aud';"),
            "Audit Or|Auditor");
}

// The list opens at its stored size and keeps the new one; the editor keeps its size and split.
// Ending every open dialog (a lost session) ends both at once, without a question or an error.
TEST_F(UsersDlgTest, KeepsSizesAndEndsWithEveryOpenDialog) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  InsertAccounts("('jo','x','Jo','Observer')");
  // Stored before the list is made, as the dialog takes its size from the file when it opens.
  ASSERT_TRUE(SaveWindowSizeFile(CUsersDlg::kHelpKey, {900, 420}, ""));
  AccountDialogs d;
  wxSize opened;
  bool editor_open_after = true;
  d.on_list = [&](CUsersDlg& list) {
    opened = list.GetClientSize();
    list.SelectUser("jo");
    list.OnOpen();
  };
  d.on_editor.push_back([&](CUserDlg& dlg) {
    // An unsaved change is what brings up the question on Escape, so its absence below means
    // something.
    SetItem(dlg, "full_name", "changed, never asked about");
    // Called from within the editor while the list waits underneath it. IsModal() on the next line
    // has to be false at once, before either DoModal() has returned.
    CancelOpenDialogs();
    editor_open_after = dlg.IsModal();
  });
  CUsersDlg list;
  EXPECT_EQ(list.DoModal(), wxID_CANCEL);
  EXPECT_FALSE(editor_open_after);
  EXPECT_TRUE(d.Boxes().empty());
  EXPECT_TRUE(d.failures.empty());
  EXPECT_EQ(opened.GetWidth(), 900);
  EXPECT_EQ(opened.GetHeight(), 420);
  EXPECT_TRUE(LoadWindowSizeFile(CUsersDlg::kHelpKey).size);
  // This test stores no size for the editor itself, so finding one shows that the forced end keeps
  // it too.
  EXPECT_TRUE(LoadWindowSizeFile(CUserDlg::kHelpKey).size);
  // Starts outside the accepted range, so a split that was never stored fails the check.
  double split = -1;
  brd_test::Manager().LoadWindowSplit(CUserDlg::kHelpKey, CUserDlg::kHelpKey, split);
  EXPECT_GT(split, 0.05);
  EXPECT_LT(split, 0.95);
  EXPECT_TRUE(App().Commands().Has(kCmdUsers)) << "the settings pages open the list through it";
}

// ---- Remote mode ----

TEST_F(UsersDlgTest, AdministratorSeesAllAndCannotDeleteOwnAccount) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  AccountDialogs d;
  std::vector<std::string> names;
  // The flags start with the opposite of what is expected, so a step that never ran cannot pass.
  bool own_bold = false, other_bold = true, delete_on_own = true;
  std::vector<std::string> own_menu;
  d.on_list = [&](CUsersDlg& list) {
    names = Names(list);
    // Rows are sorted by name: admin is row 0, the own account, and observer is row 1.
    own_bold = RowBold(list, 0);
    other_bold = RowBold(list, 1);
    list.SelectUser("admin");
    delete_on_own = ButtonEnabled(list, kIdUsersDelete);
    if (auto menu = list.MakeContextMenu(true)) {
      // Turns the menu into texts that can be compared at once: a separator becomes "-" and a
      // disabled item gets " (off)".
      for (wxMenuItem* item : menu->GetMenuItems())
        own_menu.push_back(item->IsSeparator() ? "-"
                                               : FromWx(item->GetItemLabelText()) +
                                                     (item->IsEnabled() ? "" : " (off)"));
    }
    // The key and the command are both tried on the own row, because a disabled button alone would
    // not stop either of them.
    brd_test::PressDialogKey(list, WXK_DELETE);
    list.OnDelete();
    EXPECT_EQ(Names(list), names) << "the own account stays";
    brd_test::ExpectListScreenshot(list, "users_dlg_admin");
    list.OnNew();  // a taken name, remotely
  };
  d.on_editor.push_back([&](CUserDlg& dlg) {
    SetItem(dlg, "username", "operator");
    SetItem(dlg, "password", "pw");
    SetItem(dlg, "full_name", "Second Operator");
    brd_test::Click(dlg, wxID_OK);
    EXPECT_TRUE(dlg.IsModal());
  });
  // The main window's command 210 runs the list.
  App().Commands().Run(kCmdUsers);

  EXPECT_EQ(names, (std::vector<std::string>{"admin", "observer", "operator"}));
  EXPECT_TRUE(own_bold);
  EXPECT_FALSE(other_bold);
  EXPECT_FALSE(delete_on_own);
  EXPECT_EQ(own_menu, (std::vector<std::string>{"\xE2\x9C\x8E Edit...",
                                                "\xE2\x9D\x8C Delete (off)", "-",
                                                "\xE2\x9E\x95 Create New"}));
  // Refused before the question, so neither of the two attempts leaves a box.
  EXPECT_EQ(d.Boxes().size(), 0u) << "no delete question for the own row";
  ASSERT_EQ(d.failures.size(), 1u);
  EXPECT_EQ(d.failures[0].title, "Unable to Add User");
  EXPECT_EQ(d.failures[0].message.rfind("An item with the same name already exists.", 0), 0u)
      << d.failures[0].message;
}

TEST_F(UsersDlgTest, ObserverEditsOnlyItsOwnAccount) {
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  AccountDialogs d;
  std::string title, editor_title;
  std::vector<std::string> names;
  bool bold = false, create = true, remove = true, role_read_only = false;
  std::string wrong_title, wrong_text;
  bool open_after_wrong = false;
  d.on_list = [&](CUsersDlg& list) {
    title = FromWx(list.GetTitle());
    names = Names(list);
    bold = RowBold(list, 0);
    create = ButtonEnabled(list, kIdUsersCreate);
    list.SelectUser("observer");
    remove = ButtonEnabled(list, kIdUsersDelete);
    // Both calls open the same account again, and the two steps below are taken in this order.
    list.OnOpen();  // the full name
    list.OnOpen();  // the password, first with a wrong current one
  };
  d.on_editor.push_back([&](CUserDlg& dlg) {
    editor_title = FromWx(dlg.GetTitle());
    role_read_only = dlg.Grid().Item("role")->HasFlag(wxPG_PROP_READONLY);
    brd_test::ExpectListScreenshot(dlg, "user_dlg_self");
    SetItem(dlg, "full_name", "Obs Erver");
    brd_test::Click(dlg, wxID_OK);
    EXPECT_FALSE(dlg.IsModal());
  });
  d.on_editor.push_back([&](CUserDlg& dlg) {
    // The own password is changed in three attempts within one editor: without the current one,
    // with a wrong one and with the right one. The new password stays in its field, so only the
    // current one is entered again.
    SetItem(dlg, "password", "new-obs-pw");
    brd_test::Click(dlg, wxID_OK);
    EXPECT_EQ(SelectedItem(dlg), "old_password") << "a new own password needs the current one";
    SetItem(dlg, "old_password", "not it");
    brd_test::Click(dlg, wxID_OK);
    open_after_wrong = dlg.IsModal();
    SetItem(dlg, "old_password", Password("observer"));
    brd_test::Click(dlg, wxID_OK);
    EXPECT_FALSE(dlg.IsModal());
  });
  CUsersDlg list;
  list.DoModal();

  EXPECT_EQ(title, "Remote Access Users: Self Only");
  EXPECT_EQ(names, std::vector<std::string>{"observer"});
  EXPECT_TRUE(bold);
  EXPECT_FALSE(create);
  EXPECT_FALSE(remove);
  EXPECT_EQ(editor_title, "Edit User: Self");
  EXPECT_TRUE(role_read_only);
  EXPECT_TRUE(open_after_wrong) << "a refused save keeps the editor open";
  // The missing current password is caught in the editor and is not an error dialog. The wrong one
  // is refused by the save and is the single failure.
  ASSERT_EQ(d.failures.size(), 1u);
  EXPECT_EQ(d.failures[0].title, "Unable to Edit User");
  EXPECT_NE(d.failures[0].message.find("Check that the current password is right."),
            std::string::npos)
      << d.failures[0].message;
  // The second save changed the password only, so the full name from the first editor must still
  // be there, and the role must be untouched.
  EXPECT_EQ(SqliteValue("SELECT FullName || '|' || RoleName FROM Users WHERE Username='observer';"),
            "Obs Erver|Observer");
  EXPECT_EQ(LoginStatus(Port(), "observer", "new-obs-pw"), 200);
  // The former password has to stop working, which shows that it was replaced.
  EXPECT_EQ(LoginStatus(Port(), "observer", Password("observer")), 401);
}

}  // namespace
