// The feature editor dialog for each of the six kinds, under Xvfb against the in-process server
// (remote mode): the titles and the Create / Apply button, an empty name refused with the name
// row selected and nothing sent, Create returning the stored id, Escape and the close question,
// "✖ Cancel" that never asks, export and import through the file dialogs (one compact line,
// a round trip equal under `jq -S`, the size limit, a non-object, another kind's file), the
// divider kept under the editor's help id, read-only, and a screenshot per kind. Then, end to
// end in local mode: a database feature made in the dialog with the builder's data source,
// resumed, writes what `logger` sent through the real Brd7Collector and Brd7Server into the
// SQLite database.

#include "Manager/app/server/server_feature_dlg.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/combo.h>
#include <wx/propgrid/propgrid.h>
#include <wx/textctrl.h>

#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "Manager/Settings/feature_editor_rules.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/odbc_source_dlg.h"
#include "Manager/app/grid/multipart_items.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/app/server/feature_email_editor.h"
#include "Manager/app/server/feature_files_editor.h"
#include "Manager/app/server/feature_http_editor.h"
#include "Manager/app/server/feature_odbc_editor.h"
#include "Manager/app/server/feature_proc_editor.h"
#include "Manager/app/server/feature_syslog_editor.h"
#include "Manager/common/window_sizes.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/files.h"
#include "tests/support/json_text.h"
#include "tests/support/odbc_sqlite.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::App;

// What differs per kind: its title, a document that Create accepts, and a document of another
// kind for the import that must change nothing.
template <class T>
struct FeatureKind;
template <>
struct FeatureKind<CFPGFwdFiles> {
  static constexpr const char* kTitle = "Export to Files";
  // Every kDocument carries its own "kind" code and a non-empty name, so Create can accept it once
  // a test has put a name back, and the tests read the kind from it instead of repeating it.
  static constexpr const char* kDocument =
      R"({"kind":"WF","name":"files","active":true,"exp":{"dir":"/tmp/brd-out","filename":"f.txt",)"
      R"("formatters":[{"filter":"","format":"{MESSAGE}"}]}})";
  // A well-formed document whose kind is SE, so the WF editor can turn it down only because of the
  // kind. The email editor needs the reverse, since SE is its own kind.
  static constexpr const char* kOther = R"({"kind":"SE","name":"mail","exp":{"to":"a@b.c"}})";
};
template <>
struct FeatureKind<CFPGFwdOdbc> {
  static constexpr const char* kTitle = "Export to DB (ODBC)";
  // The raw strings use the delimiter j because the SQL contains `')"`. A plain R"(...)" literal
  // would end at that `)"`.
  static constexpr const char* kDocument =
      R"j({"kind":"EO","name":"db","active":true,"exp":{"connection_string":"DSN=logs",)j"
      R"j("per_transaction":100,"commands":[{"filter":"","format":"INSERT INTO t(msg) VALUES ('{MESSAGE}')"}]}})j";
  static constexpr const char* kOther = R"({"kind":"SE","name":"mail","exp":{"to":"a@b.c"}})";
};
template <>
struct FeatureKind<CFPGFwdSyslog> {
  static constexpr const char* kTitle = "Forward to Syslog Server";
  static constexpr const char* kDocument =
      R"({"kind":"FS","name":"fwd","active":true,"exp":{"server":"127.0.0.1"}})";
  static constexpr const char* kOther = R"({"kind":"SE","name":"mail","exp":{"to":"a@b.c"}})";
};
template <>
struct FeatureKind<CFPGFwdProc> {
  static constexpr const char* kTitle = "Execute Program/Script";
  static constexpr const char* kDocument =
      R"({"kind":"EC","name":"run","active":true,"exp":{"file":"/bin/true"}})";
  static constexpr const char* kOther = R"({"kind":"SE","name":"mail","exp":{"to":"a@b.c"}})";
};
template <>
struct FeatureKind<CFPGFwdHttp> {
  static constexpr const char* kTitle = "Send HTTP Requests";
  static constexpr const char* kDocument =
      R"({"kind":"SH","name":"http","active":true,"exp":{"resource":"/in"}})";
  static constexpr const char* kOther = R"({"kind":"SE","name":"mail","exp":{"to":"a@b.c"}})";
};
template <>
struct FeatureKind<CFPGFwdEmail> {
  static constexpr const char* kTitle = "Send Emails";
  static constexpr const char* kDocument =
      R"({"kind":"SE","name":"mail","active":true,"exp":{"to":"ops@example.com"}})";
  // WF here, because the SE document that the other kinds use would be this editor's own kind and
  // would be imported.
  static constexpr const char* kOther = R"({"kind":"WF","name":"files","exp":{"dir":"/tmp"}})";
};

// Types `text` into the row's editor box as the user does and confirms it.
void TypeIntoRow(CFPGFwd& editor, wxPGProperty& row, const std::string& text) {
  CPGGrid& grid = *editor.Grid();
  // Selecting with focus makes the grid create the row's editor control. Without the selection
  // GetEditorControl() returns null and there is nothing to type into.
  grid.SelectProperty(&row, true);
  wxWindow* control = grid.GetEditorControl();
  ASSERT_NE(control, nullptr);
  // A row is edited either in a plain text box or in a combo control, which is not a wxTextCtrl,
  // so both are tried. SetValue sends a text event as typing does, which lets the grid see the row
  // as modified.
  if (auto* box = wxDynamicCast(control, wxTextCtrl))
    box->SetValue(ToWx(text));
  else if (auto* combo = wxDynamicCast(control, wxComboCtrl))
    combo->SetValue(ToWx(text));
  else
    FAIL() << "no text in the editor of " << row.GetName();
  // Up to here the text is only in the control. The commit moves it into the property, where the
  // dialog's checks and the saved document can see it.
  grid.CommitChangesFromEditor();
}

// Runs `dlg` modally; `drive` runs once it is on screen and must end it.
int RunFeatureDlg(CServerFeatureDlgBase& dlg, std::function<void()> drive) {
  // Registered before DoModal, which blocks until the dialog ends. For the same reason `drive` may
  // capture the caller's locals by reference: they outlive the modal loop. The result is the code
  // given to EndModal.
  brd_test::WhenShown(dlg, std::move(drive));
  return dlg.DoModal();
}

// What an error dialog said.
struct FeatureErrSeen {
  std::string title;
  std::string message;
  std::string keyword;
};
// The returned expectation keeps a reference to `seen`, so `seen` must live until the
// wxTEST_DIALOG that uses it is done. The error dialog is answered with OK.
brd_test::ExpectDialog<CErrMessageDlg> ExpectFeatureErr(FeatureErrSeen& seen) {
  return brd_test::ExpectDialog<CErrMessageDlg>(wxID_OK, [&seen](CErrMessageDlg& err) {
    // The fields are copied while the dialog exists, so the tests can compare them after it has
    // closed.
    seen.title = FromWx(err.GetTitle());
    seen.message = err.Message;
    seen.keyword = err.SupportKeyword;
  });
}

// Returns the file's JSON with object keys sorted, so two exports that differ only in key order
// compare equal: {"b":1,"a":2} and {"a":2,"b":1} give the same text. Arrays keep their order. If
// jq fails, the expectation fails the test, so two empty outputs cannot pass as a match.
std::string JqSorted(const fs::path& file) {
  const brd_test::ToolResult sorted = brd_test::RunTool({"jq", "-S", ".", file.string()});
  EXPECT_EQ(sorted.exit_code, 0) << file;
  return sorted.out;
}

// Clears the tracked expansion state before and after each test, so rows that one test left open
// or closed do not change how the next test's grid starts. Both calls run while the session
// fixture is up: after its SetUp and before its TearDown.
class FeatureDlgTestBase : public brd_test::ConsoleSessionTest {
 protected:
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    sets::SaveTrackedExpansion({});
  }
  void TearDown() override {
    sets::SaveTrackedExpansion({});
    ConsoleSessionTest::TearDown();
  }
};

// Runs each test once per editor type. The base class depends on T, which is why the test bodies
// reach fixture members through `this->`.
template <class T>
class FeatureDlgKindTest : public FeatureDlgTestBase {
 protected:
  // Parsed anew on each call, so a test can change its copy, such as emptying the name, without
  // affecting another.
  static json::value Document() { return brd_test::J(FeatureKind<T>::kDocument); }
  // The two-letter kind code of the document, such as "WF", and not the feature's "name". It also
  // keeps the exported files and screenshots of the kinds apart.
  static std::string Name() {
    return brd_test::J(FeatureKind<T>::kDocument).at("kind").as_string().c_str();
  }
};

using FeatureEditorKinds = ::testing::Types<CFPGFwdFiles, CFPGFwdOdbc, CFPGFwdSyslog, CFPGFwdProc,
                                            CFPGFwdHttp, CFPGFwdEmail>;
TYPED_TEST_SUITE(FeatureDlgKindTest, FeatureEditorKinds);

TYPED_TEST(FeatureDlgKindTest, CreateRefusesEmptyNameThenReturnsTheNewId) {
  this->ConnectAs("admin");
  // An ASSERT inside ConnectAs returns only from ConnectAs, so the test has to check for a fatal
  // failure itself before it goes on.
  ASSERT_FALSE(this->HasFatalFailure());
  IServerFeatures& features = App().GetInterface<IServerFeatures>();
  // The id -1 opens the dialog for a new feature, while an id such as 5 opens it for editing. The
  // last argument is the read-only flag.
  CServerFeatureDlg<TypeParam> dlg(nullptr, -1, false);
  json::value document = this->Document();
  document.as_object()["name"] = "";
  dlg.m_document = document;
  std::string title, button, caption, text;
  bool name_selected = false;
  // Starts at 99 so that a failed EnumFeatures, which leaves it unchanged, cannot look like the
  // expected 0.
  std::size_t stored_after_refusal = 99;
  std::vector<brd_test::DialogAnswerer::Shown> boxes;
  // The callback only collects what it sees, and the checks follow once the dialog has closed. An
  // ASSERT in here would leave the callback early, with the dialog still open.
  const int code = RunFeatureDlg(dlg, [&] {
    title = FromWx(dlg.GetTitle());
    button = FromWx(dlg.ApplyButton().GetLabel());
    wxTEST_DIALOG(dlg.OnOK(), brd_test::ExpectMessageBox(wxID_OK, &caption, &text));
    name_selected = dlg.Editor().Grid()->GetSelection() == dlg.Editor().NameItem();
    // Asks the features interface, not the dialog, whether something was stored. This has to come
    // before the second OnOK, which does store a feature.
    std::map<console::ItemId, feature::Cfg> stored;
    if (features.EnumFeatures(stored)) stored_after_refusal = stored.size();
    TypeIntoRow(dlg.Editor(), *dlg.Editor().NameItem(), "created");
    // The kinds' own warnings (no e-mail accounts, no HTTP endpoints) are answered OK.
    brd_test::DialogAnswerer answers;
    dlg.OnOK();
    boxes = answers.ShownDialogs();
    // If the second OnOK was refused as well, the dialog would stay open and DoModal would not
    // return. Ending it with wxID_ABORT turns that into a failure of the wxID_OK check below.
    if (dlg.IsModal()) dlg.EndModal(wxID_ABORT);
  });
  EXPECT_EQ(title, std::string("New Feature: ") + FeatureKind<TypeParam>::kTitle);
  EXPECT_EQ(button, "\u2714 Create");
  EXPECT_EQ(caption, title);
  EXPECT_EQ(text, "Please enter a name.");
  EXPECT_TRUE(name_selected);
  EXPECT_EQ(stored_after_refusal, 0u) << "nothing sent";
  // The answerer accepts whatever comes up, so the recorded types are checked afterwards: a dialog
  // that is not a plain message box fails the test.
  for (const auto& box : boxes)
    EXPECT_NE(box.type.find("wxMessageDialog"), std::string::npos) << box.title;
  ASSERT_EQ(code, wxID_OK);
  ASSERT_GE(dlg.FeatureId(), 0);
  // Loads the feature by the returned id, which shows that the id belongs to what was just stored
  // and that the name typed after the refusal was the one sent.
  auto loaded = features.LoadFeature(dlg.FeatureId());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->at("name"), "created");
  EXPECT_EQ(loaded->at("kind").as_string(), this->Name());
}

TYPED_TEST(FeatureDlgKindTest, EscapeAsksOnlyAfterAnEditAndCancelNeverAsks) {
  this->ConnectAs("admin");
  ASSERT_FALSE(this->HasFatalFailure());
  // No feature with id 5 has to exist: the document is handed to the dialog directly, and each
  // path through this test ends in a cancel, so nothing is stored.
  CServerFeatureDlg<TypeParam> untouched(nullptr, 5, false);
  untouched.m_document = this->Document();
  std::string title, button, shot;
  int code = RunFeatureDlg(untouched, [&] {
    title = FromWx(untouched.GetTitle());
    button = FromWx(untouched.ApplyButton().GetLabel());
    // Escape is pressed from inside the capture callback, so the dialog cannot close before its
    // picture is taken.
    brd_test::WhenDrawn(untouched, std::string("server_feature_dlg_") + this->Name(),
                        [&](const fs::path& file) {
                          shot = file.string();
                          // No dialog is expected while this hook lives, so a close question on an
                          // unedited feature would count as a failure.
                          brd_test::GtestModalHook no_box;
                          brd_test::PressEscape(untouched);
                        });
    // On screen already: it paints again only when asked, and the capture waits for that.
    untouched.Refresh();
  });
  EXPECT_EQ(code, wxID_CANCEL);
  EXPECT_EQ(title, std::string("Edit Feature: ") + FeatureKind<TypeParam>::kTitle);
  EXPECT_EQ(button, "\u2714 Apply");
  EXPECT_FALSE(shot.empty()) << "every capture was blank";

  CServerFeatureDlg<TypeParam> edited(nullptr, 5, false);
  edited.m_document = this->Document();
  std::string caption, text;
  bool open_after_question = false;
  code = RunFeatureDlg(edited, [&] {
    TypeIntoRow(edited.Editor(), *edited.Editor().DescriptionItem(), "changed");
    // Answering the question with Cancel must leave the dialog open with its edit intact. The
    // Cancel button is then tried on that same unsaved edit, where no question may appear.
    wxTEST_DIALOG(brd_test::PressEscape(edited),
                  brd_test::ExpectMessageBox(wxID_CANCEL, &caption, &text));
    open_after_question = edited.IsModal();
    brd_test::GtestModalHook no_box;
    brd_test::Click(edited, CServerFeatureDlgBase::kIdCancel);
  });
  EXPECT_EQ(code, wxID_CANCEL);
  EXPECT_EQ(caption, "Changes Not Applied");
  EXPECT_EQ(text, "The changes you have made will be discarded.");
  EXPECT_TRUE(open_after_question);
}

TYPED_TEST(FeatureDlgKindTest, ExportImportRoundTripAndRefusedFiles) {
  this->ConnectAs("admin");
  ASSERT_FALSE(this->HasFatalFailure());
  const fs::path dir = brd_test::TestRoot() / "feature-files";
  fs::create_directories(dir);
  const fs::path exported = dir / ("a-" + this->Name() + ".feature");
  const fs::path again = dir / ("b-" + this->Name() + ".feature");
  // Files left by an earlier run would satisfy the exists check below even if the export wrote
  // nothing.
  fs::remove(exported);
  fs::remove(again);
  {
    CServerFeatureDlg<TypeParam> dlg(nullptr, -1, false);
    dlg.m_document = this->Document();
    dlg.m_document.as_object()["name"] = "";  // an unfinished feature exports too
    RunFeatureDlg(dlg, [&] {
      brd_test::GtestModalHook no_box_but_the_file_dialog;
      wxTEST_DIALOG(dlg.OnExport(), brd_test::ExpectFileDialog(exported.string(), wxID_OK));
      // EndModal ends the dialog directly and so bypasses the close question, which is not under
      // test here.
      dlg.EndModal(wxID_CANCEL);
    });
  }
  ASSERT_TRUE(fs::exists(exported));
  const std::string text = brd_test::ReadText(exported);
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
  EXPECT_EQ(brd_test::J(text).at("name"), "");

  const fs::path big = dir / "big.feature";
  {
    std::string padded = R"({"kind":"WF","name":"big"})";
    // Spaces after the object keep the JSON valid, so only the size can be the reason for refusal.
    // The object has 26 characters, so 65511 spaces bring the file to 65537 bytes, one over the
    // limit.
    padded.append(65537 - padded.size(), ' ');
    brd_test::WriteText(big, padded);
  }
  const fs::path largest = dir / "largest.feature";
  {
    // Uses the editor's own kind, or the import would be dropped for its kind and say nothing
    // about the size. With a two-letter kind the object has 30 characters, so 65506 spaces make
    // exactly 65536 bytes.
    std::string padded = R"({"kind":")" + this->Name() + R"(","name":"largest"})";
    padded.append(65536 - padded.size(), ' ');
    brd_test::WriteText(largest, padded);
  }
  const fs::path array = dir / "array.feature";
  brd_test::WriteText(array, "[1,2]");
  // A bare string is valid JSON, as the array is, so both files get past the parser and are
  // refused only because they are not objects.
  const fs::path string = dir / "string.json";
  brd_test::WriteText(string, "\"feature\"");
  const fs::path other = dir / "other.feature";
  brd_test::WriteText(other, FeatureKind<TypeParam>::kOther);

  CServerFeatureDlg<TypeParam> dlg(nullptr, -1, false);
  // Starts with the name "blank", while the exported file has an empty name. If the import did
  // nothing, the second export would still say "blank" and the comparison would fail.
  dlg.m_document = brd_test::J(R"({"kind":")" + this->Name() + R"(","name":"blank"})");
  FeatureErrSeen too_large, not_object, a_string;
  json::value before_other, after_other;
  std::string largest_name;
  RunFeatureDlg(dlg, [&] {
    wxTEST_DIALOG(dlg.OnImport(), brd_test::ExpectFileDialog(exported.string(), wxID_OK));
    wxTEST_DIALOG(dlg.OnExport(), brd_test::ExpectFileDialog(again.string(), wxID_OK));
    // ImportFrom takes the path directly, so the refused files need no file dialog and the error
    // dialog is the only one expected.
    wxTEST_DIALOG(dlg.ImportFrom(big), ExpectFeatureErr(too_large));
    wxTEST_DIALOG(dlg.ImportFrom(array), ExpectFeatureErr(not_object));
    wxTEST_DIALOG(dlg.ImportFrom(string), ExpectFeatureErr(a_string));
    // Taken after the round trip and the refused files, right before the foreign import, so a
    // difference can come only from that import.
    before_other = dlg.Editor().GetCfg(false);
    {
      brd_test::GtestModalHook no_box;
      dlg.ImportFrom(other);
    }
    after_other = dlg.Editor().GetCfg(false);
    {
      brd_test::GtestModalHook no_box;
      // Comes last because it succeeds and replaces the grid's contents, which would upset the
      // comparisons before it.
      dlg.ImportFrom(largest);
    }
    largest_name = FromWx(dlg.Editor().NameItem()->GetValueAsString());
    dlg.EndModal(wxID_CANCEL);
  });
  EXPECT_EQ(JqSorted(again), JqSorted(exported));
  EXPECT_EQ(too_large.title, "Unable to Import Feature");
  // The dialog adds the support keyword below the text.
  const std::string too_large_text =
      boost::system::errc::make_error_code(boost::system::errc::file_too_large).message();
  // rfind with position 0 can match only at the start, so this is a "starts with" test that allows
  // for the keyword below.
  EXPECT_EQ(too_large.message.rfind(too_large_text, 0), 0u) << too_large.message;
  EXPECT_EQ(too_large.keyword, "BRD_ERR_IMPORT_FEATURE");
  EXPECT_EQ(not_object.message.rfind(
                "The selected file does not contain a valid feature configuration.", 0),
            0u)
      << not_object.message;
  EXPECT_EQ(a_string.message, not_object.message);
  EXPECT_EQ(after_other, before_other) << "another kind's file changes nothing";
  EXPECT_EQ(largest_name, "largest") << "a file of exactly 65536 bytes is read";
}

TYPED_TEST(FeatureDlgKindTest, DividerAndReadOnly) {
  this->ConnectAs("observer");
  ASSERT_FALSE(this->HasFatalFailure());
  // The temporary dialog exists only to supply its editor's help id, which is the key of the saved
  // window size. The string is copied before the dialog goes away.
  const std::string key = CServerFeatureDlg<TypeParam>(nullptr, -1, false).Editor().GetHelpId();
  // "0" and "1" would leave one column without width and "x" is no number, so all three must give
  // the default share of 0.4. Only "0.7" is taken as saved.
  for (const char* saved : {"0", "1", "x", "0.7"}) {
    SCOPED_TRACE(saved);
    // Saved before the dialog is constructed, so that the dialog finds the value when it sets up
    // its divider.
    ASSERT_TRUE(SaveWindowSizeFile(key, {760, 640}, saved));
    CServerFeatureDlg<TypeParam> dlg(nullptr, 5, true);
    dlg.m_document = this->Document();
    double share = 0;
    std::string title;
    bool apply_enabled = true;
    RunFeatureDlg(dlg, [&] {
      CPGGrid& grid = *dlg.Editor().Grid();
      // The cast makes this a floating-point division; with two integers the share would come out
      // as 0.
      share = static_cast<double>(grid.GetSplitterPosition()) / grid.GetClientSize().GetWidth();
      title = FromWx(dlg.GetTitle());
      apply_enabled = dlg.ApplyButton().IsEnabled();
      // Read-only: Escape asks nothing even after an import changed the grid.
      brd_test::GtestModalHook no_box;
      brd_test::PressEscape(dlg);
    });
    // The splitter sits on whole pixels, so the share is only near the saved value. The accepted
    // ranges, 0.37 to 0.43 and 0.67 to 0.73, do not overlap, so the default cannot pass for the
    // saved value.
    EXPECT_NEAR(share, std::string(saved) == "0.7" ? 0.7 : 0.4, 0.03);
    EXPECT_EQ(title, std::string(FeatureKind<TypeParam>::kTitle) + " (Read Only)");
    EXPECT_FALSE(apply_enabled);
  }
}

// ---- refused stores and a lost session ----

class FeatureDlgFailures : public FeatureDlgTestBase {};

TEST_F(FeatureDlgFailures, RefusedStoreKeepsTheDialogOpenAndRetries) {
  // An Observer may not store features: the server refuses, the dialog says so and stays.
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  // Opened as editable although the user is an observer. A read-only dialog has its button
  // disabled, and the refusal has to come from the store.
  CServerFeatureDlg<CFPGFwdOdbc> added(nullptr, -1, false);
  added.m_document = brd_test::J(FeatureKind<CFPGFwdOdbc>::kDocument);
  FeatureErrSeen first, second;
  bool open_after_failure = false;
  RunFeatureDlg(added, [&] {
    wxTEST_DIALOG(added.OnOK(), ExpectFeatureErr(first));
    open_after_failure = added.IsModal();
    wxTEST_DIALOG(added.OnOK(), ExpectFeatureErr(second));
    added.EndModal(wxID_CANCEL);
  });
  EXPECT_EQ(first.title, "Unable to Add Feature");
  EXPECT_EQ(first.keyword, "BRD_ERR_ADD_FEATURE");
  EXPECT_FALSE(first.message.empty());
  EXPECT_TRUE(open_after_failure);
  EXPECT_EQ(second.title, first.title) << "a retry adds again";
  // The id stays -1 after a refusal, which is what makes the next OnOK add again and not edit.
  EXPECT_EQ(added.FeatureId(), -1);

  // Any id other than -1 takes the edit path, which reports a failure under its own title and
  // keyword.
  CServerFeatureDlg<CFPGFwdOdbc> edited(nullptr, 12345, false);
  edited.m_document = brd_test::J(FeatureKind<CFPGFwdOdbc>::kDocument);
  FeatureErrSeen edit_error;
  RunFeatureDlg(edited, [&] {
    wxTEST_DIALOG(edited.OnOK(), ExpectFeatureErr(edit_error));
    edited.EndModal(wxID_CANCEL);
  });
  EXPECT_EQ(edit_error.title, "Unable to Edit Feature");
  EXPECT_EQ(edit_error.keyword, "BRD_ERR_EDIT_FEATURE");
}

TEST_F(FeatureDlgFailures, LostSessionClosesWithoutAQuestion) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  CServerFeatureDlg<CFPGFwdOdbc> dlg(nullptr, 5, false);
  dlg.m_document = brd_test::J(FeatureKind<CFPGFwdOdbc>::kDocument);
  const int code = RunFeatureDlg(dlg, [&] {
    // The pending edit matters: with it Escape would ask, so a silent close shows that
    // CancelOpenDialogs skips the question.
    TypeIntoRow(dlg.Editor(), *dlg.Editor().DescriptionItem(), "changed");
    brd_test::GtestModalHook no_box;
    CancelOpenDialogs();
  });
  EXPECT_EQ(code, wxID_CANCEL);
}

// ---- end to end ----

class FeatureDlgOdbcEndToEnd : public FeatureDlgTestBase {};

TEST_F(FeatureDlgOdbcEndToEnd, CreatedFeatureWritesLoggerMessagesAsRows) {
  // Register returns the reason for a failure, and an empty string means success.
  const std::string why = brd_test::OdbcSqlite::Register();
  ASSERT_TRUE(why.empty()) << why;
  const fs::path db = brd_test::TestRoot() / "feature-dlg.db";
  // A fresh file lets CREATE TABLE succeed, and no row from an earlier run can be mistaken for a
  // new one.
  fs::remove(db);
  ASSERT_EQ(brd_test::RunSqlite(db, "CREATE TABLE t(msg TEXT);").exit_code, 0);
  // The name given here must match the one picked in the data source dialog further down.
  ASSERT_TRUE(brd_test::OdbcSqlite::AddDataSource("BrindleDlgOdbc", db));
  const std::uint16_t collector_udp = brd_test::FreeLoopbackPort();
  ASSERT_NE(collector_udp, 0);

  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  brd_test::TwoPrograms programs(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM);
  programs.StartCollector(
      brd_test::TwoPrograms::CollectorConfig(brd_test::TwoPrograms::UdpEntry(collector_udp)));
  // A datagram sent to a port that nobody listens on is lost, so the test waits for the
  // collector's listener before it goes on.
  programs.WaitListener("UDP/127.0.0.1/" + std::to_string(collector_udp));
  ASSERT_FALSE(HasFatalFailure());

  CServerFeatureDlg<CFPGFwdOdbc> dlg(nullptr, -1, false);
  // Carries neither a name nor an "exp" part, so the name, the connection string and the command
  // in the stored feature must come from the steps below.
  dlg.m_document = brd_test::J(R"({"kind":"EO","active":true,"suspended":false})");
  const int code = RunFeatureDlg(dlg, [&] {
    CFPGFwdOdbc& editor = dlg.TypedEditor();
    TypeIntoRow(editor, *editor.NameItem(), "to sqlite");
    wxTEST_DIALOG(editor.ExporterCategory()->ConnStringItem()->BuildConnectionString(),
                  brd_test::ExpectDialog<COdbcSourceDlg>(wxID_OK, [](COdbcSourceDlg& picker) {
                    EXPECT_TRUE(picker.PickDataSource("BrindleDlgOdbc"));
                  }));
    TypeIntoRow(editor, *editor.ExporterCategory()->PerTransactionItem(), "0");
    editor.ExporterCategory()->CommandsItem()->SingleItem()->SetText(
        "INSERT INTO t(msg) VALUES ('{MESSAGE}');");
    brd_test::GtestModalHook no_box;
    dlg.OnOK();
    // Ends a dialog that refused to store, so the test fails on the code instead of hanging in
    // DoModal.
    if (dlg.IsModal()) dlg.EndModal(wxID_ABORT);
  });
  ASSERT_EQ(code, wxID_OK);
  IServerFeatures& features = App().GetInterface<IServerFeatures>();
  // An empty start time means "from now", so the messages have to be sent after this call.
  auto resumed = features.ResumeFeature(dlg.FeatureId(), std::string());
  ASSERT_TRUE(resumed) << resumed.error().message();

  // Looks for the marker anywhere in the table and does not count rows, because the loop below may
  // send it several times.
  const auto stored = [&] {
    return brd_test::RunSqlite(db, "SELECT msg FROM t;").out.find("eo-marker") != std::string::npos;
  };
  // Each round sends one message and polls the table for up to 1.5 s, so there are at most about
  // 40 rounds in 60 s. Sending again covers a lost datagram or one that came before the feature
  // was ready.
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] {
        brd_test::RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P",
                           std::to_string(collector_udp), "-p", "user.warning", "eo-marker"});
        return brd_test::WaitUntil(stored, 1500ms);
      },
      60s))
      << brd_test::RunSqlite(db, "SELECT * FROM t;").out;
}

}  // namespace
