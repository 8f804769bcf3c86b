// The database feature editor in a small window of its own under Xvfb: the messages per
// transaction row (typed values clamped, 0 shown as OFF, a loaded value kept), the defaults of
// a document without "exp", the check order and the warning for a feature without SQL, the
// previous-version import question, and the connection-string builder: in local mode it lists
// this machine's data sources (the SQLite ODBC driver registered in a private odbc.ini) and
// stores the string the driver completed, with which isql connects; a failed connection keeps
// the text; elsewhere, and on a read-only row, it changes nothing.

#include "Manager/app/server/feature_odbc_editor.h"

#include <gtest/gtest.h>
#include <wx/combo.h>
#include <wx/dialog.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <boost/json.hpp>
#include <algorithm>
#include <filesystem>
#include <string>

#include "Manager/Settings/feature_editor_rules.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/odbc_source_dlg.h"
#include "Manager/app/grid/multipart_items.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/app/server/server_feature_dlg.h"
#include "core/secret_refs.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/server/feature_editor_fixture.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/json_text.h"
#include "tests/support/odbc_sqlite.h"
#include "tests/support/run_tool.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::CheckedSaveError;
using brd_test::DisplayedText;
using brd_test::OdbcSqlite;

constexpr char kOdbcUiSource[] = "BrindleUiOdbc";

class OdbcEditorHostDlg final : public brd_test::FeatureEditorHostDlg<CFPGFwdOdbc> {
 public:
  OdbcEditorHostDlg()
      : FeatureEditorHostDlg("Export to DB (ODBC)", wxSize(640, 560), wxSize(700, 700)) {}

  // Types `text` into the row's editor box as the user does and confirms it.
  void Type(wxPGProperty& row, const std::string& text) const {
    Grid().SelectProperty(&row, true);
    wxWindow* control = Grid().GetEditorControl();
    ASSERT_NE(control, nullptr);
    if (auto* box = wxDynamicCast(control, wxTextCtrl))
      box->SetValue(ToWx(text));
    else if (auto* combo = wxDynamicCast(control, wxComboCtrl))
      combo->SetValue(ToWx(text));
    else
      FAIL() << "no text in the editor of " << row.GetName();
    Grid().CommitChangesFromEditor();
  }
  std::string Conn() const { return FromWx(Exp().ConnStringItem()->GetValueAsString()); }
};

json::value OdbcDocument(const std::string& exp) {
  return json::parse(R"({"kind":"EO","name":"db","active":true)" +
                     (exp.empty() ? std::string() : R"(,"exp":)" + exp) + "}");
}

class OdbcEditorTest : public brd_test::FeatureEditorTest {
 protected:
  void SetUp() override {
    FeatureEditorTest::SetUp();
    const std::string why = OdbcSqlite::Register();
    ASSERT_TRUE(why.empty()) << why;
    db_ = brd_test::TestRoot() / "odbc-ui.db";
    fs::remove(db_);
    ASSERT_EQ(brd_test::RunSqlite(db_, "CREATE TABLE t(msg TEXT);").exit_code, 0);
    ASSERT_TRUE(OdbcSqlite::AddDataSource(kOdbcUiSource, db_));
  }
  fs::path db_;
};

TEST_F(OdbcEditorTest, MessagesPerTransactionShownAndWritten) {
  struct Case {
    const char* name;
    std::string exp;    // the loaded "exp" ("" for none)
    const char* typed;  // typed into the row after loading, or null
    const char* shown;
    int written;
  };
  const Case cases[] = {
      {"typed above the range", R"({"connection_string":"DSN=x"})", "2000000", "1000000", 1000000},
      {"typed 0", R"({"connection_string":"DSN=x"})", "0", "OFF", 0},
      {"typed below the range", R"({"connection_string":"DSN=x"})", "-3", "OFF", 0},
      {"typed OFF back", R"({"connection_string":"DSN=x","per_transaction":0})", "OFF", "OFF", 0},
      {"loaded above the range", R"({"connection_string":"DSN=x","per_transaction":5000000})",
       nullptr, "5000000", 5000000},
      {"loaded 0", R"({"connection_string":"DSN=x","per_transaction":0})", nullptr, "OFF", 0},
      {"no exp", "", nullptr, "10000", 10000},
  };
  OdbcEditorHostDlg dlg;
  dlg.Show();
  brd_test::GtestModalHook no_box;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dlg.editor.Load(OdbcDocument(c.exp));
    if (c.typed != nullptr) dlg.Type(*dlg.Exp().PerTransactionItem(), c.typed);
    dlg.Grid().ClearSelection();
    EXPECT_EQ(DisplayedText(dlg.Exp().PerTransactionItem()), c.shown);
    const json::value saved = dlg.editor.GetCfg(false);
    EXPECT_EQ(saved.at_pointer("/exp/per_transaction"), c.written);
  }
  dlg.editor.Load(OdbcDocument(""));
  EXPECT_EQ(dlg.Conn(), "") << "a document without exp";
}

TEST_F(OdbcEditorTest, ChecksAndWarningOnSave) {
  OdbcEditorHostDlg dlg;
  dlg.editor.Load(OdbcDocument(R"({"connection_string":""})"));
  CSetsError error = CheckedSaveError(dlg.editor);
  EXPECT_EQ(error.message, "Please enter a connection string.");
  EXPECT_EQ(dlg.editor.ItemByKey(error.item), dlg.Exp().ConnStringItem());

  dlg.editor.Load(
      OdbcDocument(R"({"connection_string":"DSN=x","commands":[{"filter":"","format":""}]})"));
  std::string caption, text;
  json::value saved;
  wxTEST_DIALOG(saved = dlg.editor.GetCfg(true),
                brd_test::ExpectMessageBox(wxID_OK, &caption, &text));
  EXPECT_EQ(caption, "Export to DB (ODBC)");
  EXPECT_EQ(text, "No SQL commands. The output database will be empty.");
  EXPECT_EQ(saved.at("kind"), "EO");
  EXPECT_EQ(saved.at("fwd"), brd_test::J(R"({"heartbeat":5,"retry_after":30,"pause_after":600})"));
  EXPECT_EQ(saved.at_pointer("/exp/connection_string"), "DSN=x");

  // The written keys of the exporter part, in their order.
  dlg.editor.Load(OdbcDocument(
      R"j({"connection_string":"DSN=x","commands":[{"filter":"","format":"INSERT INTO t VALUES (1)"}]})j"));
  brd_test::GtestModalHook no_box;
  saved = dlg.editor.GetCfg(true);
  std::string keys;
  for (const auto& member : saved.at("exp").as_object()) keys += std::string(member.key()) + ",";
  EXPECT_EQ(keys, "connection_string,per_transaction,commands,");
  EXPECT_EQ(saved.at_pointer("/exp/commands/0/format"), "INSERT INTO t VALUES (1)");
}

TEST_F(OdbcEditorTest, PreviousVersionDocumentImportedOnlyOnYes) {
  const json::value previous = brd_test::J(R"j({"name":"old","active":"true",
      "destination_db":{"connection_string":"DSN=old","per_transaction":"7",
                        "commands":[{"command":"INSERT INTO t VALUES ('{MESSAGE}')"}]}})j");
  OdbcEditorHostDlg dlg;
  dlg.editor.Load(OdbcDocument(R"({"connection_string":"DSN=now","per_transaction":50})"));
  std::string caption;
  wxTEST_DIALOG(dlg.editor.Load(previous), brd_test::ExpectMessageBox(wxID_NO, &caption));
  EXPECT_EQ(caption, "ODBC Configuration");
  EXPECT_EQ(dlg.Conn(), "DSN=now");

  wxTEST_DIALOG(dlg.editor.Load(previous), brd_test::ExpectMessageBox(wxID_YES));
  EXPECT_EQ(DisplayedText(dlg.editor.NameItem()), "old");
  EXPECT_EQ(dlg.Conn(), "DSN=old");
  EXPECT_EQ(dlg.Exp().PerTransactionItem()->GetNumber(), 7);
  brd_test::GtestModalHook no_warning;
  EXPECT_EQ(dlg.editor.GetCfg(true).at_pointer("/exp/commands/0/format"),
            "INSERT INTO t VALUES ('{MESSAGE}')");

  // Another kind, and a document of no kind, change nothing and say nothing.
  dlg.editor.Load(brd_test::J(R"({"kind":"SE","name":"mail"})"));
  dlg.editor.Load(brd_test::J(R"({"name":"plain"})"));
  EXPECT_EQ(DisplayedText(dlg.editor.NameItem()), "old");
}

TEST_F(OdbcEditorTest, BuilderOutsideLocalModeOnlyExplains) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  OdbcEditorHostDlg dlg;
  dlg.editor.Load(OdbcDocument(R"({"connection_string":"DSN=typed"})"));
  std::string caption, text;
  wxTEST_DIALOG(dlg.Exp().ConnStringItem()->OnInplaceButtonDown(CPGIConnString::kBuildButton),
                brd_test::ExpectMessageBox(wxID_OK, &caption, &text));
  EXPECT_EQ(caption, "Connection String Builder");
  EXPECT_EQ(text.rfind("The connection string is used by the server, not by this computer.", 0), 0u)
      << text;
  EXPECT_EQ(dlg.Conn(), "DSN=typed");

  // The double click of an editable row runs the builder too; of a read-only one, nothing.
  wxTEST_DIALOG(EXPECT_TRUE(dlg.Exp().ConnStringItem()->OnDoubleClick()),
                brd_test::ExpectMessageBox(wxID_OK));
  dlg.Grid().SetPropertyReadOnly(dlg.Exp().ConnStringItem(), true);
  brd_test::GtestModalHook no_box;
  EXPECT_TRUE(dlg.Exp().ConnStringItem()->OnDoubleClick());
  EXPECT_EQ(dlg.Conn(), "DSN=typed");
}

TEST_F(OdbcEditorTest, LocalBuilderStoresWhatTheDriverCompleted) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  OdbcEditorHostDlg dlg;
  dlg.editor.Load(OdbcDocument(R"({"connection_string":"DSN=before"})"));
  CPGIConnString& item = *dlg.Exp().ConnStringItem();

  // Cancel changes nothing.
  wxTEST_DIALOG(item.BuildConnectionString(), brd_test::ExpectDialog<COdbcSourceDlg>(wxID_CANCEL));
  EXPECT_EQ(dlg.Conn(), "DSN=before");

  // A connection that fails keeps the text and shows the driver's diagnostic.
  std::string title, message;
  wxTEST_DIALOG(item.BuildConnectionString(),
                brd_test::ExpectDialog<COdbcSourceDlg>(
                    wxID_OK,
                    [](COdbcSourceDlg& picker) {
                      EXPECT_TRUE(picker.PickDriver(OdbcSqlite::kDriverName));
                      picker.SetAttributes("Database=/nonexistent-folder/sub/x.db");
                    }),
                brd_test::ExpectDialog<CErrMessageDlg>(wxID_OK, [&](CErrMessageDlg& err) {
                  title = FromWx(err.GetTitle());
                  message = err.Message;
                }));
  EXPECT_EQ(title, "Build Connection String");
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(dlg.Conn(), "DSN=before");

  // The test data source is listed (a system one: the same odbc.ini serves both scopes) and,
  // picked, gives the string the driver completed.
  bool listed = false;
  wxTEST_DIALOG(item.BuildConnectionString(),
                brd_test::ExpectDialog<COdbcSourceDlg>(wxID_OK, [&](COdbcSourceDlg& picker) {
                  const auto& sources = picker.Catalog().data_sources;
                  listed = std::any_of(sources.begin(), sources.end(), [](const auto& s) {
                    return s.name == kOdbcUiSource && s.system;
                  });
                  EXPECT_TRUE(picker.PickDataSource(kOdbcUiSource));
                  EXPECT_TRUE(picker.ConnectButton().IsEnabled());
                }));
  EXPECT_TRUE(listed);
  const std::string stored = dlg.Conn();
  EXPECT_NE(stored, "DSN=before");
  EXPECT_NE(stored.find(kOdbcUiSource), std::string::npos) << stored;
  const brd_test::ToolResult isql =
      brd_test::RunTool({"isql", "-b", "-k", stored}, std::chrono::seconds(20),
                        std::string_view("SELECT COUNT(*) FROM t;\n"), true);
  EXPECT_EQ(isql.exit_code, 0) << isql.out;

  // A read-only row: the builder does nothing at all.
  dlg.Grid().SetPropertyReadOnly(&item, true);
  brd_test::GtestModalHook no_box;
  item.OnInplaceButtonDown(CPGIConnString::kBuildButton);
  EXPECT_TRUE(item.OnDoubleClick());
  EXPECT_EQ(dlg.Conn(), stored);
}

TEST_F(OdbcEditorTest, PickerOnScreen) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  COdbcSourceDlg picker(nullptr, feature::ListOdbcCatalog());
  picker.PickDataSource(kOdbcUiSource);
  picker.SetAttributes("UID=app");
  picker.Show();
  EXPECT_FALSE(brd_test::DrawnScreenshot(picker, "odbc_source_dlg").empty());
}

// A password typed into the connection string never reaches the feature file: at Create it is
// stored as a server secret and the string keeps the secret's reference, which reads back the
// typed text. Another role reads the row masked, as the API gives it.
TEST_F(OdbcEditorTest, TypedPasswordIsKeptAsASecret) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  const std::string typed = "DSN=logs;UID=app;PWD=s3cretpw;";
  CServerFeatureDlg<CFPGFwdOdbc> dlg(nullptr, -1, false);
  dlg.m_document = brd_test::J(R"j({"kind":"EO","name":"db export","active":false,
      "exp":{"connection_string":"","commands":[{"filter":"","format":"INSERT INTO t VALUES (1)"}]}})j");
  std::string row_after;
  int code = wxID_NONE;
  std::vector<brd_test::DialogAnswerer::Shown> shown;
  {
    brd_test::DialogAnswerer answers([&dlg, &row_after, &typed](wxDialog& dialog) -> int {
      if (&dialog != &dlg) return wxID_OK;
      brd_test::WhenShown(dlg, [&dlg, &row_after, &typed] {
        auto& editor = static_cast<CFPGFwdOdbc&>(dlg.Editor());
        CPGGrid& grid = *editor.Grid();
        wxPGProperty* row = editor.ExporterCategory()->ConnStringItem();
        grid.SelectProperty(row, true);
        wxWindow* box = grid.GetEditorControl();
        if (box == nullptr) {
          ADD_FAILURE() << "no editor box on the connection string";
          dlg.EndModal(wxID_ABORT);
          return;
        }
        brd_test::ClickOnScreen(*box);
        brd_test::RunLoopUntil([box] { return wxWindow::FindFocus() == box; });
        brd_test::TypeOnScreen(typed);
        brd_test::RunLoopUntil([box, &typed] {
          auto* text = wxDynamicCast(box, wxTextCtrl);
          return text != nullptr && FromWx(text->GetValue()) == typed;
        }, brd_test::kUserStepLimitMs);
        brd_test::ClickOnScreen(dlg.ApplyButton());
        brd_test::YieldUntil([&dlg] { return !dlg.IsModal(); });
        row_after = FromWx(row->GetValueAsString());
        if (dlg.IsModal()) dlg.EndModal(wxID_ABORT);
      });
      return wxID_NONE;
    });
    code = dlg.DoModal();
    shown = answers.ShownDialogs();
  }
  ASSERT_EQ(code, wxID_OK);
  const std::string reference = "DSN=logs;UID=app;PWD=%PWD_ODBC_db_export%;";
  EXPECT_EQ(row_after, reference);
  bool told = false;
  for (const auto& box : shown)
    told = told || box.message ==
                       "The password of the connection string was saved to Secret Strings as "
                       "PWD_ODBC_db_export.";
  EXPECT_TRUE(told);
  IServerFeatures& features = brd_test::App().GetInterface<IServerFeatures>();
  auto stored = features.LoadFeature(dlg.FeatureId());
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->at_pointer("/exp/connection_string"), reference.c_str());
  // The reference reads back what was typed; no file of the data folder holds it in clear.
  EXPECT_EQ(core::ReadSecret(reference), typed);
  for (const auto& entry : fs::recursive_directory_iterator(brd_test::DataDir())) {
    if (!entry.is_regular_file() || entry.file_size() > 4 * 1024 * 1024) continue;
    EXPECT_EQ(brd_test::ReadText(entry.path()).find("s3cretpw"), std::string::npos)
        << entry.path();
  }

  // An Observer reads the connection string with the password masked.
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  auto observed = brd_test::App().GetInterface<IServerFeatures>().LoadFeature(dlg.FeatureId());
  ASSERT_TRUE(observed) << observed.error().message();
  EXPECT_EQ(observed->at_pointer("/exp/connection_string"), "DSN=logs;UID=app;PWD=********;");
}

}  // namespace
