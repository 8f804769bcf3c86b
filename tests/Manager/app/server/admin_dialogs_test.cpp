// The secrets list and editor, the storage location and the storage limits dialogs with the
// real server: locally through the files and index of the Brd7Server the console started,
// remotely through the management API of the in-process server. Each dialog is driven once on
// screen; boxes and error dialogs are answered and recorded.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/propgrid/editors.h>
#include <wx/propgrid/propgrid.h>
#include <wx/textentry.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/app/server/secrets_dlg.h"
#include "Manager/app/storage/storage_dlgs.h"
#include "core/config_file.h"
#include "core/core_common.h"
#include "core/secrets.h"
#include "email/smtp_profile.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/list_dialog_script.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/files.h"
#include "tests/support/http_client.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/smtp_account.h"
#include "tests/support/smtp_sink.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
using brd_test::App;

// A test sets on_list, pushes callbacks for the editor onto on_editor, then runs the command and
// reads the recorded boxes, failures and show counts. Declare it before the dialogs open.
struct SecretDialogs : brd_test::ListDialogScript<CSecretsDlg, CSecretDlg> {
  SecretDialogs() : ListDialogScript(wxID_OK) {}
};

// The local tests and the remote ones look in this same folder, so a secret added through the API
// can be checked as a file too.
fs::path SecretsFolder() { return core::GetSecretsDir(false); }

// The error code form of the iterator makes a missing folder an empty list instead of an
// exception, so a test can ask before a first secret was written.
std::vector<std::string> SecretFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(SecretsFolder(), ec))
    if (entry.path().extension() == ".secret") files.push_back(entry.path().filename().string());
  // Directory order is unspecified, and the tests compare with exact lists.
  std::sort(files.begin(), files.end());
  return files;
}

// Reads column 0 through the list's model, so the result is the text of the cell: the secret DB
// comes back as "%DB%", while Rows() holds the bare name.
std::vector<std::string> ShownNames(CSecretsDlg& list) {
  std::vector<std::string> shown;
  wxDataViewModel* model = list.List()->GetModel();
  // GetValueByRow belongs to the index list model, so this cast holds only while the list uses a
  // model of that kind. The rows are model rows, not positions after a sort on screen.
  auto* index = static_cast<wxDataViewIndexListModel*>(model);
  for (unsigned row = 0; row < list.Rows().size(); ++row) {
    wxVariant value;
    index->GetValueByRow(value, row, 0);
    shown.push_back(FromWx(value.GetString()));
  }
  return shown;
}

// The bare name without percent signs, or an empty string when no row is selected.
std::string SelectedSecret(const CSecretsDlg& list) {
  auto row = list.SelectedRow();
  return row ? list.Rows()[*row].name : std::string();
}

// The property's internal name, such as "value" or "confirmation", not its label. Empty when the
// grid has no selection.
std::string SelectedItem(CSecretDlg& dlg) {
  wxPGProperty* p = dlg.Grid().GetGrid()->GetSelection();
  return p != nullptr ? FromWx(p->GetName()) : std::string();
}

// Sets the four properties by name without going through the keyboard. Value and confirmation are
// separate so that a test can make them differ.
void TypeSecret(CSecretDlg& dlg, const std::string& name, const std::string& description,
                const std::string& value, const std::string& confirmation) {
  wxPropertyGrid* grid = dlg.Grid().GetGrid();
  grid->SetPropertyValue("name", ToWx(name));
  grid->SetPropertyValue("description", ToWx(description));
  grid->SetPropertyValue("value", ToWx(value));
  grid->SetPropertyValue("confirmation", ToWx(confirmation));
}

// A control that does not exist counts as disabled, so EXPECT_FALSE on the result does not prove
// that the button is there.
bool Enabled(wxWindow& dlg, int id) {
  wxWindow* w = dlg.FindWindow(id);
  return w != nullptr && w->IsEnabled();
}

// Each test picks its mode after SetUp: StartLocalStorage for a local server, or ConnectAs with a
// role for the management API.
class AdminDialogsTest : public brd_test::ConsoleSessionTest {
 protected:
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    Start();
  }
  // Local mode with the storage in `storage_` (storage.config.json written first), the index
  // made by the server.
  void StartLocalStorage() {
    // Lies under the test root, and is remembered because the tests later open the index in it and
    // build other spellings of its path.
    storage_ = brd_test::TestRoot() / "data" / "s";
    fs::create_directories(storage_);
    ASSERT_TRUE(core::SaveStorageConfig(storage_));
    StartLocal();
    // A fatal assertion leaves only the function it stands in, so a failure inside StartLocal has
    // to be asked for here. The tests repeat the check after this helper for the same reason.
    ASSERT_FALSE(HasFatalFailure());
    // The server makes the index in its own time, so its presence is the sign that it has taken up
    // the folder.
    ASSERT_TRUE(brd_test::WaitUntil([&] { return fs::exists(storage_ / "storage7.index"); },
                                    std::chrono::seconds(30)));
  }
  // Adds one secret through the list and its editor; the list's rows, names as shown and the
  // selection afterwards.
  struct Added {
    // As the cells show them, with percent signs, whereas `selected` below is the bare name.
    std::vector<std::string> shown;
    std::string selected;
    std::vector<SecretDialogs::Failure> failures;
  };
  Added AddThroughDialogs(const std::string& name, const std::string& description,
                          const std::string& value) {
    Added added;
    SecretDialogs d;
    // OnNew returns only after the editor has closed, so the rows and the selection read after it
    // already include the new secret.
    d.on_list = [&](CSecretsDlg& list) {
      list.OnNew();
      added.shown = ShownNames(list);
      added.selected = SelectedSecret(list);
    };
    // The value is passed twice, as value and confirmation, so the editor's comparison passes.
    d.on_editor.push_back([&](CSecretDlg& editor) {
      TypeSecret(editor, name, description, value, value);
      editor.OnCreate();
    });
    // The command returns once the list is closed. That is why the callbacks may capture locals by
    // reference, and why `failures` is complete when it is copied below.
    App().Commands().Run(kCmdSecrets);
    added.failures = d.failures;
    return added;
  }
  // Set by StartLocalStorage alone; it stays empty in the tests that connect remotely.
  fs::path storage_;
};

// ---- Secrets ----

TEST_F(AdminDialogsTest, LocalSecretIsStoredListedAndSelected) {
  // Adds a secret next to one that is already stored, and checks the list, the selection, the file
  // names and both values, so an add that disturbed the older secret would show.
  StartLocalStorage();
  ASSERT_FALSE(HasFatalFailure());
  // A secret stored before under its hex file name.
  ASSERT_TRUE(core::Secrets::Write(SecretsFolder(), "legacy", "", "old value"));
  // The file name is the secret's name in hex, two digits a byte: l is 6c, e is 65, and so on to
  // y, 79. DB becomes 4442 in the same way.
  ASSERT_EQ(SecretFiles(), std::vector<std::string>{"6c6567616379.secret"});

  const Added added = AddThroughDialogs("DB", "Database", "Pa55-word");
  EXPECT_TRUE(added.failures.empty());
  EXPECT_EQ(added.shown, (std::vector<std::string>{"%DB%", "%legacy%"}));
  EXPECT_EQ(added.selected, "DB");
  EXPECT_EQ(SecretFiles(), (std::vector<std::string>{"4442.secret", "6c6567616379.secret"}));
  EXPECT_EQ(core::Secrets::Read(SecretsFolder(), "DB"), "Pa55-word");
  EXPECT_EQ(core::Secrets::Read(SecretsFolder(), "legacy"), "old value");
}

// A name of 200 letters is cut to 128 rather than refused, and the cut name is what the list, the
// selection and the store use from then on.
TEST_F(AdminDialogsTest, LocalLongNameIsCutStoredAndReadableAfterReconnecting) {
  StartLocalStorage();
  ASSERT_FALSE(HasFatalFailure());
  const std::string name(200, 'k');
  const std::string cut(128, 'k');
  const Added added = AddThroughDialogs(name, "long", "long-name-value");
  EXPECT_TRUE(added.failures.empty())
      << (added.failures.empty() ? "" : added.failures[0].message);
  // The list shows 130 characters: the 128 that were kept and the two percent signs.
  EXPECT_EQ(added.shown, std::vector<std::string>{"%" + cut + "%"});
  EXPECT_EQ(added.selected, cut);

  // The new connection reads the names from the store again, so the check below does not rest on
  // what the dialog still held.
  App().Disconnect();
  brd_test::DialogAnswerer answers;
  App().ManageLocal();
  ASSERT_TRUE(brd_test::Manager().IsLocal());
  // With true, each entry is a pair of the name and its description.
  auto listed = App().GetInterface<IServer>().EnumSecrets(true);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0], (std::pair<std::string, std::string>{cut, "long"}));
  // Reads by name instead of comparing a file name: 128 letters in plain hex would be 256 digits
  // before the extension, more than the 255 characters common file systems allow in a name.
  EXPECT_EQ(core::Secrets::Read(SecretsFolder(), cut), "long-name-value");
}

TEST_F(AdminDialogsTest, EditorChecksAndTheLimitOfRows) {
  StartLocalStorage();
  ASSERT_FALSE(HasFatalFailure());
  // One refused input: what is typed, the text of the first box, and the property that must be
  // selected afterwards so the user lands on the field to correct.
  struct Case {
    const char* name;
    std::string secret, value, confirmation;
    const char* message;
    const char* item;
  };
  // Each row passes the checks of the rows it is not about. The two strings of 1025 characters are
  // equal, for example, so the length is refused and not the confirmation. "Secret" against
  // "secret" shows that the comparison minds the case.
  const Case cases[] = {
      {"percent", "a%b", "v", "v",
       "The name cannot contain a percent sign (%). Please enter a different name.", "name"},
      {"empty value", "ok", "", "", "Please enter a secret string.", "value"},
      {"case only", "ok", "Secret", "secret", "The secret string and confirmation do not match.",
       "confirmation"},
      {"too long", "ok", std::string(1025, 'v'), std::string(1025, 'v'),
       "The secret string is too long.", "value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SecretDialogs d;
    std::string selected;
    d.on_list = [&](CSecretsDlg& list) { list.OnNew(); };
    // The state is read inside the callback, straight after OnCreate, because the editor is closed
    // once the callback is over.
    d.on_editor.push_back([&](CSecretDlg& editor) {
      TypeSecret(editor, c.secret, "", c.value, c.confirmation);
      editor.OnCreate();
      EXPECT_TRUE(editor.IsModal()) << "the editor stays open";
      selected = SelectedItem(editor);
    });
    App().Commands().Run(kCmdSecrets);
    const auto boxes = d.Boxes();
    // The box, then the question on closing the editor with text in it.
    ASSERT_GE(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, c.message);
    EXPECT_EQ(boxes[0].title, "Secret String");
    EXPECT_EQ(selected, c.item);
  }
  // None of the refused inputs may have left a file. The rows written next also need the empty
  // folder for their count to be exact.
  EXPECT_TRUE(SecretFiles().empty());

  // 100 rows still open the editor; 101 show the limit.
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(core::Secrets::Write(SecretsFolder(), "s" + std::to_string(i), "", "v"));
  // The order matters: the second pass adds one secret to the 100 that are there, so the list
  // opens with 101.
  for (int rows : {100, 101}) {
    SCOPED_TRACE(rows);
    if (rows == 101) { ASSERT_TRUE(core::Secrets::Write(SecretsFolder(), "extra", "", "v")); }
    SecretDialogs d;
    std::size_t listed = 0;
    d.on_list = [&](CSecretsDlg& list) {
      listed = list.Rows().size();
      list.OnNew();
    };
    App().Commands().Run(kCmdSecrets);
    EXPECT_EQ(listed, static_cast<std::size_t>(rows));
    // At 100 rows the editor opens without a callback and nothing is typed into it, so it closes
    // without the question about discarded changes and no box is recorded.
    EXPECT_EQ(d.editors_shown, rows == 100 ? 1 : 0);
    const auto boxes = d.Boxes();
    if (rows == 101) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].message, "Maximum number of items reached.");
      EXPECT_EQ(boxes[0].title, "Secret Strings");
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
}

// The first half deletes the last row through the command. The second half runs the list directly
// on a folder that cannot be read.
TEST_F(AdminDialogsTest, DeleteSelectsTheNeighbourAndAFailedListingCloses) {
  StartLocalStorage();
  ASSERT_FALSE(HasFatalFailure());
  for (const char* name : {"a", "b", "c"})
    ASSERT_TRUE(core::Secrets::Write(SecretsFolder(), name, "", "v"));
  SecretDialogs d;
  std::vector<std::string> after_last, after_only;
  std::string selected_after_last;
  d.on_list = [&](CSecretsDlg& list) {
    // c is the last row, so no row can move up into its place and the selection has to go to the
    // one before it, b.
    list.SelectSecret("c");
    EXPECT_TRUE(Enabled(list, kIdUsersDelete));
    list.OnDelete();
    selected_after_last = SelectedSecret(list);
    for (const auto& row : list.Rows()) after_last.push_back(row.name);
    brd_test::ExpectListScreenshot(list, "secrets-list");
  };
  App().Commands().Run(kCmdSecrets);
  EXPECT_EQ(after_last, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(selected_after_last, "b");
  // One box in all: the question before the delete. A failed delete would be recorded among the
  // failures.
  ASSERT_EQ(d.Boxes().size(), 1u);
  EXPECT_EQ(d.Boxes()[0].message,
            "Are you sure you want to delete the items listed below?\n\nSecret String: c");
  EXPECT_FALSE(fs::exists(SecretsFolder() / core::Secrets::EncodeName("c")));

  // A folder that cannot be listed: the error, and the list ends at once.
  fs::remove_all(SecretsFolder());
  brd_test::WriteText(SecretsFolder(), "not a folder");
  // Has to exist before DoModal, because it is what answers and records the error dialog.
  SecretDialogs failing;
  CSecretsDlg dlg(App().MainFrame());
  // Run directly instead of through the command, so that the return code of the list can be
  // checked.
  EXPECT_EQ(dlg.DoModal(), wxID_CLOSE);
  ASSERT_EQ(failing.failures.size(), 1u);
  EXPECT_EQ(failing.failures[0].title, "Unable to Enumerate Secrets");
  // The listing fails before the window appears, so the script counts no list.
  EXPECT_EQ(failing.lists_shown, 0);
}

TEST_F(AdminDialogsTest, FailedAddKeepsTheEditorAndEscapeAsks) {
  StartLocalStorage();
  ASSERT_FALSE(HasFatalFailure());
  // The name is taken from the start, which is what makes the add in the editor fail.
  ASSERT_TRUE(core::Secrets::Write(SecretsFolder(), "DB", "", "first"));
  SecretDialogs d;
  std::vector<std::string> menu_on_row, menu_off_row;
  // Each flag starts at the value its check rejects, so a callback that did not run fails the test
  // instead of passing it unnoticed.
  bool open_after_failure = false, open_after_refused_escape = false, open_after_escape = true;
  // Turns a menu into comparable text: a separator becomes "-", and no menu at all becomes an
  // empty list.
  auto labels = [](const std::unique_ptr<wxMenu>& menu) {
    std::vector<std::string> out;
    if (menu == nullptr) return out;
    for (const wxMenuItem* item : menu->GetMenuItems())
      out.push_back(item->IsSeparator() ? "-" : FromWx(item->GetItemLabelText()));
    return out;
  };
  d.on_list = [&](CSecretsDlg& list) {
    list.SelectSecret("DB");
    // True asks for the menu over a row, which offers Delete as well; false asks for the one over
    // the empty part of the list.
    menu_on_row = labels(list.MakeContextMenu(true));
    menu_off_row = labels(list.MakeContextMenu(false));
    list.OnNew();
  };
  d.on_editor.push_back([&](CSecretDlg& editor) {
    TypeSecret(editor, "DB", "", "second", "second");
    editor.OnCreate();
    // The failed add must leave the editor open, so that the typed text is not lost.
    open_after_failure = editor.IsModal();
    // Cancel refuses to discard the changes, so the first Escape must leave the editor open. The
    // answer is then switched to OK, and the second Escape closes it.
    d.box_answer = wxID_CANCEL;
    brd_test::PressDialogKey(editor, WXK_ESCAPE);
    open_after_refused_escape = editor.IsModal();
    d.box_answer = wxID_OK;
    brd_test::PressDialogKey(editor, WXK_ESCAPE);
    open_after_escape = editor.IsModal();
  });
  App().Commands().Run(kCmdSecrets);
  EXPECT_EQ(menu_on_row, (std::vector<std::string>{"❌ Delete", "-", "➕ Create New"}));
  EXPECT_EQ(menu_off_row, std::vector<std::string>{"➕ Create New"});
  ASSERT_EQ(d.failures.size(), 1u);
  EXPECT_EQ(d.failures[0].title, "Unable to Add Secret String");
  EXPECT_TRUE(open_after_failure);
  EXPECT_TRUE(open_after_refused_escape);
  EXPECT_FALSE(open_after_escape);
  const auto boxes = d.Boxes();
  // Two boxes for two presses of Escape. The failed add is not among them, as it is recorded under
  // `failures`.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].message, "The changes you have made will be discarded.");
  EXPECT_EQ(boxes[0].title, "Changes Not Applied");
  // The add must not overwrite: the stored value is still the first one.
  EXPECT_EQ(core::Secrets::Read(SecretsFolder(), "DB"), "first");
}

// Follows one secret the whole way: typed in the console, stored by the API server, listed over
// HTTP, and finally used by the server as the password of an email account.
TEST_F(AdminDialogsTest, RemoteSecretReachesTheApiAndAnEmailServer) {
  if (const std::string why = brd_test::SmtpSinkMissingReason(); !why.empty()) GTEST_SKIP() << why;
  brd_test::SmtpSinkOptions options;
  // The sink's login and password are the ones the account below has to present, the password by
  // way of the secret.
  options.login = "mailer";
  options.password = "Relay-Secret-5";
  brd_test::SmtpSink sink(options);
  ASSERT_TRUE(sink.Running());
  // The text is a piece of JSON, starting with a comma, that goes into the server's configuration.
  // The sink must run already, since its port is part of it.
  StartApiServer("", R"(,"email_accounts":[{"name":"relay","server":"127.0.0.1","port":)" +
                         std::to_string(sink.Port()) + "}]");
  ASSERT_FALSE(HasFatalFailure());
  // Set by hand because this test starts the server itself to pass its own configuration; the
  // other remote tests call ConnectAs alone.
  api_started_ = true;
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());

  const Added added = AddThroughDialogs("DB", "Relay password", "Relay-Secret-5");
  EXPECT_TRUE(added.failures.empty());
  EXPECT_EQ(added.shown, std::vector<std::string>{"%DB%"});
  EXPECT_EQ(added.selected, "DB");
  EXPECT_EQ(SecretFiles(), std::vector<std::string>{"4442.secret"});
  // A second session apart from the console's, so the answer shows what the API holds and not what
  // the console remembers.
  brd_test::CookieJar jar(Port(), (brd_test::TestRoot() / "cookies").string());
  ASSERT_EQ(jar.Login("admin", Password("admin")), 200);
  const brd_test::HttpResult listed = jar.Call("GET", "/api/secrets?description=1");
  EXPECT_EQ(listed.status, 200);
  // Pairs of name and description; the value of the secret is not part of the answer.
  EXPECT_EQ(listed.body, R"([["DB","Relay password"]])");

  SmtpProfile account = brd_test::SinkAccount(sink.Port());
  account.login = "mailer";
  // The account carries the reference and not the password. The server has to put the stored value
  // in its place to log in at the sink.
  account.password = "%DB%";
  IServer& server = App().GetInterface<IServer>();
  auto id = server.StartTestEmail(account, "ops@example.com");
  ASSERT_TRUE(id) << id.error().message();
  boost::json::value result;
  // Polls until the status is something other than "pending". The outcome of the wait itself is
  // not checked: the mail decides below, and the last result is printed if it does not arrive.
  brd_test::WaitUntil(
      [&] {
        auto r = server.GetTestResult(*id);
        // An error or an answer that is no object counts as not finished yet, so the poll goes on.
        if (!r || !r->is_object()) return false;
        result = *r;
        const boost::json::value* status = r->as_object().if_contains("status");
        return status != nullptr && *status != "pending";
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(sink.WaitForMails(1)) << result;
  EXPECT_EQ(sink.Mails().at(0).login, "mailer");
}

TEST_F(AdminDialogsTest, RemoteRoleWithoutTheRightSeesAReadOnlyList) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  // The observer may not add secrets, so the admin puts one there first; with an empty list the
  // disabled buttons would say little.
  ASSERT_TRUE(App().GetInterface<IServer>().AddSecret("DB", "d", "v"));
  App().Disconnect();
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  SecretDialogs d;
  d.on_list = [&](CSecretsDlg& list) {
    EXPECT_TRUE(list.ReadOnly());
    EXPECT_EQ(FromWx(list.GetTitle()), "Secret Strings (Read Only)");
    // Selecting still works in a read-only list. With a row selected, Delete is disabled because
    // of the role and not for want of a selection.
    list.SelectSecret("DB");
    EXPECT_EQ(SelectedSecret(list), "DB");
    EXPECT_FALSE(Enabled(list, kIdUsersCreate));
    EXPECT_FALSE(Enabled(list, kIdUsersDelete));
    EXPECT_EQ(list.MakeContextMenu(true), nullptr);
    EXPECT_EQ(list.MakeContextMenu(false), nullptr);
    // Tries the ways past the disabled buttons: the two keys, then the handlers called directly.
    // The counts below show that neither an editor nor a question came up.
    brd_test::PressDialogKey(list, WXK_INSERT);
    brd_test::PressDialogKey(list, WXK_DELETE);
    list.OnNew();
    list.OnDelete();
    EXPECT_EQ(ShownNames(list), std::vector<std::string>{"%DB%"});
  };
  App().Commands().Run(kCmdSecrets);
  EXPECT_EQ(d.lists_shown, 1);
  EXPECT_EQ(d.editors_shown, 0);
  EXPECT_TRUE(d.Boxes().empty());
  EXPECT_EQ(SecretFiles(), std::vector<std::string>{"4442.secret"});
}

TEST_F(AdminDialogsTest, SecretEditorScreenshot) {
  StartLocalStorage();
  ASSERT_FALSE(HasFatalFailure());
  SecretDialogs d;
  d.on_list = [&](CSecretsDlg& list) { list.OnNew(); };
  d.on_editor.push_back([&](CSecretDlg& editor) {
    TypeSecret(editor, "DB", "Database password", "x", "x");
    brd_test::ExpectListScreenshot(editor, "secret-editor");
  });
  // The editor closes with text in it, which brings up the question on discarding; OK lets it
  // close without storing anything.
  d.box_answer = wxID_OK;
  App().Commands().Run(kCmdSecrets);
  EXPECT_EQ(d.editors_shown, 1);
  EXPECT_TRUE(SecretFiles().empty());
}

// The names the console makes for typed passwords are longer than the opening width of the
// name column: once the rows are in, the column is as wide as its longest name (the text's
// extent and the cell's margins), so no name shows cut.
TEST_F(AdminDialogsTest, TheNameColumnShowsTheConsolesLongestNamesWhole) {
  // The names are stored before the list opens, because the width is fitted to the rows it loads.
  StartLocalStorage();
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<std::string> names = {"DB", "PWD_PROC_run_as", "PWD_PROC_run_as_1",
                                          "PWD_SMTP_Alerts_account_of_the_night_shift_1"};
  for (const std::string& name : names)
    ASSERT_TRUE(core::Secrets::Write(SecretsFolder(), name, "For program feature run as", "x"));
  SecretDialogs d;
  int width = 0;
  int needed = 0;
  d.on_list = [&](CSecretsDlg& list) {
    wxDataViewColumn* column = list.List()->GetColumn(0);
    // Leaves only the callback. Both numbers then stay 0, and the check at the end fails as well,
    // since 0 is less than 0 + 8.
    ASSERT_NE(column, nullptr);
    width = column->GetWidth();
    // Measured with the percent signs and in the list's own font, as the cells draw them.
    for (const std::string& name : names)
      needed = std::max(needed, list.List()->GetTextExtent(ToWx("%" + name + "%")).x);
    brd_test::ExpectListScreenshot(list, "secrets-list-long-names");
  };
  App().Commands().Run(kCmdSecrets);
  EXPECT_EQ(d.lists_shown, 1);
  // Room for the text and the cell's own margins on both sides.
  EXPECT_GE(width, needed + 8) << "the column is " << width << " px, its longest name "
                               << needed << " px";
}

// ---- Storage location ----

// Answers every box OK and lets the storage dialogs show (the test runs them).
brd_test::DialogAnswerer LetStorageDialogsShow() {
  // wxID_NONE stands for no answer, so the dialog really opens and the test drives it. It is
  // recorded all the same: in ShownDialogs the storage dialog is entry 0 and the boxes follow from
  // 1.
  return brd_test::DialogAnswerer([](wxDialog& dialog) {
    if (dynamic_cast<CStorageLocationDlg*>(&dialog) != nullptr ||
        dynamic_cast<CStorageParametersDlg*>(&dialog) != nullptr)
      return static_cast<int>(wxID_NONE);
    return static_cast<int>(wxID_OK);
  });
}

// The location dialog once on screen; `action` runs in it, then it is cancelled when still open.
int RunLocation(const std::function<void(CStorageLocationDlg&)>& action) {
  // The action has to be registered before DoModal, which blocks until the dialog ends.
  CStorageLocationDlg dlg(App().MainFrame());
  brd_test::WhenShown(dlg, [&] {
    action(dlg);
    // An action that leaves the dialog open would keep DoModal from returning. A test can
    // therefore read wxID_CANCEL as "not applied" and wxID_OK as "applied".
    if (dlg.IsModal()) dlg.EndModal(wxID_CANCEL);
  });
  return dlg.DoModal();
}

// Sets the property only; the checks and the write come with OnApply.
void SetPath(CStorageLocationDlg& dlg, const std::string& path) {
  dlg.Grid()->GetGrid()->SetPropertyValue("path", ToWx(path));
}

TEST_F(AdminDialogsTest, LocationRefusesNetworkFoldersAndKeepsAnEqualFolder) {
  StartLocalStorage();
  ASSERT_FALSE(HasFatalFailure());
  const fs::path config = core::GetStorageConfigFile(false);
  const std::string before = brd_test::ReadText(config);
  // Writing the same text again would leave the content equal, so only the time shows that the
  // file was not touched.
  const auto written = fs::last_write_time(config);

  auto answers = LetStorageDialogsShow();
  const int unc = RunLocation([&](CStorageLocationDlg& dlg) {
    EXPECT_FALSE(dlg.ReadOnly());
    // Escaped for C++; the path typed is \\server\share\syslog.
    SetPath(dlg, "\\\\server\\share\\syslog");
    dlg.OnApply();
    EXPECT_TRUE(dlg.IsModal());
    SetPath(dlg, "");
    dlg.OnApply();
    EXPECT_TRUE(dlg.IsModal());
  });
  EXPECT_EQ(unc, wxID_CANCEL);
  // The location dialog, the box about network folders and the box about the blank path.
  ASSERT_EQ(answers.ShownDialogs().size(), 3u);
  EXPECT_EQ(answers.ShownDialogs()[1].message,
            "Network folders (mapped drives and UNC paths) cannot be used as the syslog storage "
            "location. Please choose a folder on a local disk.");
  EXPECT_EQ(answers.ShownDialogs()[1].title, "Storage Location");
  EXPECT_EQ(answers.ShownDialogs()[2].message, "Please enter a non-blank path.");

  // The same folder spelled differently, with a "." in the middle and a separator at the end. A
  // plain comparison of the text would take it for a move.
  const fs::path same = storage_.parent_path() / "." / "s" / "";
  const int equal = RunLocation([&](CStorageLocationDlg& dlg) {
    SetPath(dlg, same.string());
    dlg.OnApply();
  });
  // Applying an equal folder ends the dialog as a success although nothing is written.
  EXPECT_EQ(equal, wxID_OK);
  EXPECT_EQ(brd_test::ReadText(config), before);
  EXPECT_EQ(fs::last_write_time(config), written);
}

// Runs the whole command: the new folder is written to the configuration, the console disconnects,
// and the server moves over to the folder by itself.
TEST_F(AdminDialogsTest, LocationCommandWritesANewFolderAndDisconnects) {
  StartLocalStorage();
  ASSERT_FALSE(HasFatalFailure());
  const fs::path moved = brd_test::TestRoot() / "moved storage";
  std::string notice;
  // The command creates the dialog itself, so the test gets hold of it here, at the moment it is
  // about to show, and schedules its steps for when it is on screen.
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
    if (auto* dlg = dynamic_cast<CStorageLocationDlg*>(&dialog)) {
      // The pointer is captured by value because it is a local of the answerer, which has returned
      // by the time the steps run.
      brd_test::WhenShown(*dlg, [dlg, &moved] {
        brd_test::ExpectListScreenshot(*dlg, "storage-location");
        SetPath(*dlg, moved.string());
        dlg->OnApply();
        if (dlg->IsModal()) dlg->EndModal(wxID_CANCEL);
      });
      return static_cast<int>(wxID_NONE);
    }
    return static_cast<int>(wxID_OK);
  });
  App().Commands().Run(kCmdStorageLocation);
  EXPECT_EQ(core::LoadStorageConfig(false).value(), moved);
  ASSERT_GE(answers.ShownDialogs().size(), 2u);
  EXPECT_EQ(answers.ShownDialogs().back().message,
            "To apply the change, Brindle Manager will be disconnected from the server.");
  EXPECT_FALSE(brd_test::Manager().IsLocal());
  // The new index shows that the running server read the changed configuration; the test does not
  // restart it.
  EXPECT_TRUE(brd_test::WaitUntil([&] { return fs::exists(moved / "storage7.index"); },
                                  std::chrono::seconds(60)))
      << "the server did not move to the new folder";
}

TEST_F(AdminDialogsTest, RemoteLocationShowsOnlyTheWarning) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  // Records the warning. The dialog itself would be recorded too if it opened, so the single entry
  // below proves that it did not.
  brd_test::DialogAnswerer answers;
  CStorageLocationDlg dlg(App().MainFrame());
  EXPECT_EQ(dlg.DoModal(), wxID_CANCEL);
  ASSERT_EQ(answers.ShownDialogs().size(), 1u);
  EXPECT_EQ(answers.ShownDialogs()[0].message,
            "You do not have permission to change the syslog storage location.");
  EXPECT_EQ(answers.ShownDialogs()[0].title, "Storage Location");
  // Without the right to change the location the path row is not even created, so code using
  // PathItem() has to expect null here.
  EXPECT_EQ(dlg.PathItem(), nullptr);
  // The command runs no dialog at all remotely.
  App().Commands().Run(kCmdStorageLocation);
  EXPECT_EQ(answers.ShownDialogs().size(), 1u);
  EXPECT_TRUE(brd_test::Manager().IsRemote());
}

// ---- Storage limits ----

std::string SqliteLimits(const fs::path& storage) {
  // Reads the index file itself, so the checks do not depend on what the server or the dialog
  // reports. The sorting fixes the output to KeepGB first, then KeepHours, one "name|value" a
  // line.
  const auto r = brd_test::RunSqlite(
      storage / "storage7.index",
      "select Name,Value from Settings where Name in ('KeepHours','KeepGB') order by Name;");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return r.out;
}

// The counterpart of RunLocation for the limits: the action runs once the dialog is on screen, and
// a dialog left open is cancelled so that DoModal returns.
int RunLimits(const std::function<void(CStorageParametersDlg&)>& action) {
  CStorageParametersDlg dlg(App().MainFrame());
  brd_test::WhenShown(dlg, [&] {
    action(dlg);
    if (dlg.IsModal()) dlg.EndModal(wxID_CANCEL);
  });
  return dlg.DoModal();
}

TEST_F(AdminDialogsTest, LimitsAreWrittenToTheIndex) {
  StartLocalStorage();
  ASSERT_FALSE(HasFatalFailure());
  IServer& server = App().GetInterface<IServer>();
  // The limits cannot be edited from the first moment after the start, so the test waits until the
  // server allows it.
  ASSERT_TRUE(brd_test::WaitUntil([&] { return server.CanEditStorageLimits(); },
                                  std::chrono::seconds(30)));
  // Hours first, then gigabytes. 36 is no multiple of 24, so the dialog cannot show it as whole
  // days.
  ASSERT_TRUE(server.SetStorageLimits(36, 50));
  ASSERT_EQ(SqliteLimits(storage_), "KeepGB|50\nKeepHours|36\n");

  // 36 hours open as 36 hours; a new size keeps them.
  std::string shown;
  EXPECT_EQ(RunLimits([&](CStorageParametersDlg& dlg) {
              EXPECT_FALSE(dlg.ReadOnly());
              shown = FromWx(dlg.KeepItem()->GetValueAsString());
              dlg.SizeItem()->SetValue(60L);
              brd_test::ExpectListScreenshot(dlg, "storage-limits");
              dlg.OnApply();
            }),
            wxID_OK);
  EXPECT_EQ(shown, "36 hours");
  EXPECT_EQ(SqliteLimits(storage_), "KeepGB|60\nKeepHours|36\n");

  // Nothing changed: nothing written (the index would show 24 or other hours otherwise).
  ASSERT_TRUE(server.SetStorageLimits(36, 50));
  EXPECT_EQ(RunLimits([&](CStorageParametersDlg& dlg) { dlg.OnApply(); }), wxID_OK);
  EXPECT_EQ(SqliteLimits(storage_), "KeepGB|50\nKeepHours|36\n");

  // 99999 days are refused; 36500 days are the largest period.
  auto answers = LetStorageDialogsShow();
  EXPECT_EQ(RunLimits([&](CStorageParametersDlg& dlg) {
              // The pair is the count and whether it means days. The refusal leaves the dialog
              // open, and the second period is applied in the same run: 36500 × 24 = 876000 hours.
              dlg.KeepItem()->SetPeriod({99999, true});
              dlg.OnApply();
              EXPECT_TRUE(dlg.IsModal());
              dlg.KeepItem()->SetPeriod({36500, true});
              dlg.OnApply();
            }),
            wxID_OK);
  ASSERT_EQ(answers.ShownDialogs().size(), 2u);
  EXPECT_EQ(answers.ShownDialogs()[1].message,
            "Please enter a valid retention period and a maximum storage size.");
  EXPECT_EQ(answers.ShownDialogs()[1].title, "Storage Settings");
  EXPECT_EQ(SqliteLimits(storage_), "KeepGB|50\nKeepHours|876000\n");

  // Limits not set open as the largest values; changing only the size keeps the age unlimited
  // for all practical purposes instead of deleting files older than some default.
  const auto unset = brd_test::RunSqlite(
      storage_ / "storage7.index",
      "update Settings set Value=0 where Name in ('KeepHours','KeepGB');");
  ASSERT_EQ(unset.exit_code, 0) << unset.out;
  std::string keep, size;
  // The zeros in the index open as 36500 days and 1000000. Applying the new size writes the shown
  // age with it, so KeepHours goes from 0 to 876000.
  EXPECT_EQ(RunLimits([&](CStorageParametersDlg& dlg) {
              keep = FromWx(dlg.KeepItem()->GetValueAsString());
              size = FromWx(dlg.SizeItem()->GetValueAsString());
              dlg.SizeItem()->SetValue(70L);
              dlg.OnApply();
            }),
            wxID_OK);
  EXPECT_EQ(keep, "36500 days");
  EXPECT_EQ(size, "1000000");
  EXPECT_EQ(SqliteLimits(storage_), "KeepGB|70\nKeepHours|876000\n");
}

TEST_F(AdminDialogsTest, HoldingPlusStepsAtThePressAndEvery250ms) {
  StartLocalStorage();
  ASSERT_FALSE(HasFatalFailure());
  IServer& server = App().GetInterface<IServer>();
  ASSERT_TRUE(brd_test::WaitUntil([&] { return server.CanEditStorageLimits(); },
                                  std::chrono::seconds(30)));
  // The row selected with the grid focused, and the count's text box opened by a click.
  for (const bool click_into_count : {false, true}) {
    SCOPED_TRACE(click_into_count);
    // 240 hours open as 10 days, so a step changes the count by one day. Setting it again gives
    // both passes the same start.
    ASSERT_TRUE(server.SetStorageLimits(240, 50));
    std::vector<std::int32_t> counts;
    // Starts as true so that a callback that stopped early does not look like a clean release.
    bool repeating_after_release = true;
    RunLimits([&](CStorageParametersDlg& dlg) {
      wxPropertyGrid* grid = dlg.Grid()->GetGrid();
      if (click_into_count) {
        ASSERT_TRUE(brd_test::UserOpensEditor(*grid, *dlg.KeepItem()));
      } else {
        grid->SetFocus();
        // Selecting with focus opens the row's editor, and with it the step buttons fetched below.
        grid->SelectProperty(dlg.KeepItem(), true);
      }
      // The step buttons sit in the editor's secondary control: 0 is minus and 1 is plus. They
      // exist only while the row is being edited.
      auto* buttons = dynamic_cast<wxPGMultiButton*>(grid->GetEditorControlSecondary());
      ASSERT_NE(buttons, nullptr);
      ASSERT_EQ(buttons->GetCount(), 2u);
      // Weak: a button that went with its editor is a failure, not a crash.
      wxWeakRef<CCtrlRepeatableButton> plus(
          dynamic_cast<CCtrlRepeatableButton*>(buttons->GetButton(1)));
      ASSERT_NE(plus.get(), nullptr);
      EXPECT_EQ(FromWx(plus->GetLabel()), " + ");
      counts.push_back(dlg.KeepItem()->Period().count);
      wxUIActionSimulator mouse;
      const wxRect rect = plus->GetScreenRect();
      mouse.MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetTop() + rect.GetHeight() / 2);
      // The condition is never true, so this simply runs the event loop for 100 ms and lets the
      // move arrive before the press.
      brd_test::RunLoopUntil([] { return false; }, 100);
      mouse.MouseDown();
      // Ends as soon as the first step is seen, so the count read next is still 11 and not one the
      // repeat has raised.
      brd_test::RunLoopUntil([&] { return dlg.KeepItem()->Period().count > counts[0]; },
                             brd_test::kUserStepLimitMs);
      counts.push_back(dlg.KeepItem()->Period().count);
      // Three steps in all, from 10 to 13: one from the press and two from the repeat while the
      // button is held.
      brd_test::RunLoopUntil([&] { return dlg.KeepItem()->Period().count >= counts[0] + 3; },
                             brd_test::kUserStepLimitMs);
      counts.push_back(dlg.KeepItem()->Period().count);
      mouse.MouseUp();
      // The release has to pass through the event loop before the button stops, so the final count
      // is read only after that.
      brd_test::RunLoopUntil([&] { return !plus || !plus->Repeating(); });
      ASSERT_NE(plus.get(), nullptr) << "the button lives as long as its editor";
      repeating_after_release = plus->Repeating();
      const std::int32_t released = dlg.KeepItem()->Period().count;
      // 600 ms is more than two periods of 250 ms, so a repeat still running would change the
      // count.
      brd_test::RunLoopUntil([] { return false; }, 600);
      counts.push_back(dlg.KeepItem()->Period().count);
      EXPECT_EQ(counts.back(), released) << "no step after the release";
    });
    // An assertion inside the callback ends only the callback and leaves fewer entries; this keeps
    // the indexing below in range.
    ASSERT_EQ(counts.size(), 4u);
    EXPECT_EQ(counts[0], 10);
    EXPECT_EQ(counts[1], 11) << "one step at the press";
    EXPECT_GE(counts[2], 13) << "steps every 250 ms while held";
    EXPECT_FALSE(repeating_after_release);
  }
}

// The limits dialog once on screen; `action` runs in it and may end it by a real click or key,
// which the dialog's own modal loop then handles. A dialog still open 5 s after the action
// ends with wxID_ABORT: it no longer answered.
int RunLimitsEndedByUser(const std::function<void(CStorageParametersDlg&)>& action) {
  CStorageParametersDlg dlg(App().MainFrame());
  brd_test::WhenShown(dlg, [&] {
    action(dlg);
    // The dialog is a local of this function and may be gone when the watcher looks again, so the
    // watcher holds a weak reference, by value.
    wxWeakRef<wxDialog> open(&dlg);
    brd_test::WhenTrue([open] { return !open || !open->IsModal(); },
                       [open](bool ended) {
                         if (!ended && open && open->IsModal()) open->EndModal(wxID_ABORT);
                       },
                       5000);
  });
  return dlg.DoModal();
}

// The user clicks into the count, so its text box holds the focus, then clicks " − " or " + "
// once and lets go: one step, no more, and the dialog still answers its Cancel button.
TEST_F(AdminDialogsTest, OneClickOnAStepButtonWhileTheCountIsEditedStepsOnce) {
  StartLocalStorage();
  ASSERT_FALSE(HasFatalFailure());
  IServer& server = App().GetInterface<IServer>();
  ASSERT_TRUE(brd_test::WaitUntil([&] { return server.CanEditStorageLimits(); },
                                  std::chrono::seconds(30)));
  // The count starts at 10 days: plus makes it 11 and minus 9.
  struct Case {
    unsigned button;  // 0 " − ", 1 " + "
    std::int32_t after_click;
  };
  for (const Case& c : {Case{1, 11}, Case{0, 9}}) {
    SCOPED_TRACE(c.button);
    ASSERT_TRUE(server.SetStorageLimits(240, 50));
    std::vector<std::int32_t> counts;
    bool editor_opened = false, repeating = true;
    auto answers = LetStorageDialogsShow();
    const int code = RunLimitsEndedByUser([&](CStorageParametersDlg& dlg) {
      wxPropertyGrid* grid = dlg.Grid()->GetGrid();
      editor_opened = brd_test::UserOpensEditor(*grid, *dlg.KeepItem());
      auto* buttons = dynamic_cast<wxPGMultiButton*>(grid->GetEditorControlSecondary());
      ASSERT_NE(buttons, nullptr);
      wxWeakRef<CCtrlRepeatableButton> step(
          dynamic_cast<CCtrlRepeatableButton*>(buttons->GetButton(c.button)));
      ASSERT_NE(step.get(), nullptr);
      counts.push_back(dlg.KeepItem()->Period().count);
      brd_test::UserClick(*step);
      // Read twice, straight after the click and again after the wait. Both must be the same, for
      // example 10, 11, 11 for plus.
      counts.push_back(dlg.KeepItem()->Period().count);
      // Four periods of the repeat: a runaway button would have stepped again by now.
      brd_test::RunLoopFor(4 * CCtrlRepeatableButton::kRepeatMs);
      counts.push_back(dlg.KeepItem()->Period().count);
      // A button that no longer exists counts as not repeating.
      repeating = step && step->Repeating();
      if (c.button == 1) brd_test::ExpectListScreenshot(dlg, "storage-limits-after-step");
      wxWindow* cancel = dlg.FindWindow(wxID_CANCEL);
      ASSERT_NE(cancel, nullptr);
      // Returns without waiting for the dialog to end, because its modal loop can handle the click
      // only once this callback is over. If it does not, the watcher ends the dialog with
      // wxID_ABORT and the check of the code fails.
      brd_test::UserClickThenReturn(*cancel);
    });
    EXPECT_TRUE(editor_opened) << "the click did not open the count's text box";
    EXPECT_EQ(counts, (std::vector<std::int32_t>{10, c.after_click, c.after_click}));
    EXPECT_FALSE(repeating) << "the button repeats after its release";
    EXPECT_EQ(code, wxID_CANCEL) << "the Cancel button did not end the dialog";
  }
}

// The dialog is cancelled at the end, so the periods typed here are shown by the row but not
// applied.
TEST_F(AdminDialogsTest, TypedPeriodKeepsOrSwitchesTheUnit) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  auto answers = LetStorageDialogsShow();
  std::vector<std::string> shown;
  std::string edit_text;
  RunLimits([&](CStorageParametersDlg& dlg) {
    wxPropertyGrid* grid = dlg.Grid()->GetGrid();
    grid->SetFocus();
    grid->SelectProperty(dlg.KeepItem(), true);
    auto* edit = dynamic_cast<wxTextEntry*>(grid->GetEditorControl());
    ASSERT_NE(edit, nullptr);
    // Editing starts from the bare count.
    edit_text = FromWx(edit->GetValue());
    // Each text builds on the one before. 12 keeps the days of the opening 30; "hour(s)" keeps the
    // 12 and changes the unit; "abc" counts as 0; 100000 is held at 99999; "day(s)" changes the
    // unit back without converting the count.
    for (const char* text : {"12", "hour(s)", "abc", "100000", "day(s)"}) {
      edit->SetValue(text);  // as typed: the grid hears the change
      // The row takes over the text only on the commit; without it the value read next would be
      // the previous one.
      grid->CommitChangesFromEditor();
      shown.push_back(FromWx(dlg.KeepItem()->GetValueAsString()));
    }
  });
  EXPECT_EQ(edit_text, "30");
  EXPECT_EQ(shown, (std::vector<std::string>{"12 days", "12 hours", "0 hours", "99999 hours",
                                             "99999 days"}));
}

TEST_F(AdminDialogsTest, RemoteLimitsOfARoleWithoutTheRightAreReadOnly) {
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  auto answers = LetStorageDialogsShow();
  std::string title, keep, size;
  // Starts as true, so the check fails if the callback did not run.
  bool apply_enabled = true;
  const int code = RunLimits([&](CStorageParametersDlg& dlg) {
    title = FromWx(dlg.GetTitle());
    // wxID_OK is the id of the button that applies the limits.
    apply_enabled = Enabled(dlg, wxID_OK);
    keep = FromWx(dlg.KeepItem()->GetValueAsString());
    size = FromWx(dlg.SizeItem()->GetValueAsString());
  });
  EXPECT_EQ(code, wxID_CANCEL);
  // The dialog itself only: no error box.
  ASSERT_EQ(answers.ShownDialogs().size(), 1u)
      << answers.ShownDialogs().back().title << ": " << answers.ShownDialogs().back().message;
  EXPECT_EQ(title, "Storage Settings (Read Only)");
  EXPECT_FALSE(apply_enabled);
  // A fresh storage's limits.
  EXPECT_EQ(keep, "30 days");
  EXPECT_EQ(size, "100");
}

}  // namespace
