// The report template editor and its grid rows: the commands read back, move and are checked in
// display order; the editor stores locally on the storage index Brd7Server made and remotely
// through the management API (add, rename as add then delete, nothing for an unchanged template,
// a taken name), opens read-only for an account without the right, and imports and exports
// files, previous-version ones included.

#include "Manager/app/reports/report_template_dlg.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/testing.h>

#include <algorithm>
#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/reports/report_template_items.h"
#include "Manager/shell/expression_editors.h"
#include "Manager/shell/interfaces.h"
#include "report/report_request.h"
#include "report/template_json.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/list_dialog_script.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/files.h"
#include "tests/support/http_client.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "tests/support/wx_cells.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
using brd_test::App;

// The three commands differ in both filter and SQL text, so a comparison of `cmds` notices any
// change of order. The middle one has an empty filter, which the row checks must accept. The local
// and remote store tests start from this template too.
report::Template ThreeCommandTemplate() {
  report::Template t;
  t.name = "Daily";
  t.description = "Errors per host";
  t.collector.cmd_pre = "CREATE TABLE hits(host TEXT, n INT)";
  t.collector.cmds = {{"{SEVERITY_NUM} <= 3", "INSERT INTO hits VALUES('{HOSTNAME}', 1)"},
                      {"", "UPDATE hits SET n = n + 1"},
                      {"{FACILITY_NUM} = 4", "INSERT INTO hits VALUES('auth', 1)"}};
  t.collector.cmd_post = "DELETE FROM hits WHERE n = 0";
  t.output.filename = "daily-{GENERATED}.html";
  return t;
}

// What one modal run of an editor showed and returned.
struct TemplateEditorRun {
  // DoModal's result. wxID_CANCEL is ambiguous, because RunTemplateEditor itself ends a dialog
  // that is still open with that code; read it together with `open_after_action`.
  int code = 0;
  // Taken right after the action and before the forced cancel, so true means that the editor
  // refused to close by itself.
  bool open_after_action = false;
  // Error dialogs in the order shown, kept apart from `boxes` so that a test can tell a failed
  // store from a question to the user.
  std::vector<brd_test::ListDialogScript<CReportTemplateDlg, CReportTemplateDlg>::Failure> failures;
  // Dialogs that carried a message text, such as the questions; those with an empty message are
  // left out.
  std::vector<brd_test::DialogAnswerer::Shown> boxes;
};

// Runs `dlg` modally; `action` runs once it shows, the dialog is cancelled after it when still
// open. Error dialogs are recorded and closed, message boxes answered with `box_answer`, file
// choosers with `file` (cancelled when empty).
TemplateEditorRun RunTemplateEditor(CReportTemplateDlg& dlg,
                                    const std::function<void(CReportTemplateDlg&)>& action,
                                    int box_answer = wxID_OK, const std::string& file = {}) {
  TemplateEditorRun run;
  // Every dialog shown during the run comes through this callback, the editor included. The error
  // dialog is tested before the fallback, so `box_answer` decides only the remaining dialogs and
  // never changes how an error is closed.
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) -> int {
    if (auto* chooser = dynamic_cast<wxFileDialog*>(&dialog)) {
      if (file.empty()) return wxID_CANCEL;
      brd_test::SetFileDialogPath(*chooser, file);
      return wxID_OK;
    }
    if (&dialog == &dlg) {
      // The action has to wait until the editor shows, since DoModal blocks and the action needs a
      // running modal dialog to apply to, press keys in or close.
      brd_test::WhenShown(dlg, [&] {
        action(dlg);
        run.open_after_action = dlg.IsModal();
        // Without this an editor that stays open, for example after a refused Apply, would keep
        // DoModal from returning and hang the test. The check is needed because the action may
        // already have ended the dialog.
        if (dlg.IsModal()) dlg.EndModal(wxID_CANCEL);
      });
      // The editor gets no answer here: its run ends through its own commands or through the
      // EndModal above.
      return wxID_NONE;
    }
    if (auto* failure = dynamic_cast<CErrMessageDlg*>(&dialog)) {
      run.failures.push_back({FromWx(failure->GetTitle()), failure->Message});
      return wxID_OK;
    }
    return box_answer;
  });
  run.code = dlg.DoModal();
  for (const auto& shown : answers.ShownDialogs())
    if (!shown.message.empty()) run.boxes.push_back(shown);
  return run;
}

// "Name|length" lines of the local storage index's templates, by name.
std::string StoredTemplateRows() {
  // Reads the database file directly instead of asking the program, so the check does not depend
  // on the code under test. The timeout lets sqlite wait for a lock held by the running server,
  // and the ordering makes the result comparable with a fixed list.
  const auto r = brd_test::RunSqlite(brd_test::TwoPrograms::StorageDir() / "storage7.index",
                                     ".timeout 10000\nselect Name,length(Value) from "
                                     "ReportTemplates order by Name;\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return r.out;
}

// Start() runs for each test, but a connection does not: tests that store or check rights call
// StartLocal or ConnectAs themselves, and the others work on the dialog alone.
class ReportTemplateDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    Start();
  }

  // Creates `t` through a new-template editor and checks that it was stored.
  static void CreateThroughEditor(const report::Template& t) {
    CReportTemplateDlg dlg(App().MainFrame(), t, CReportTemplateDlg::kNew, false);
    const TemplateEditorRun run =
        RunTemplateEditor(dlg, [](CReportTemplateDlg& d) { d.OnApply(); });
    // wxID_OK can only come from OnApply closing the editor; had it stayed open, the helper would
    // have ended it with wxID_CANCEL.
    EXPECT_EQ(run.code, wxID_OK) << t.name;
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(run.failures.empty()) << run.failures.front().message;
  }

  // Create, unchanged Apply, a taken name, a rename whose add fails and one that succeeds.
  static void RunStoreScenario(const std::function<std::vector<std::string>()>& names) {
    // `names` returns the stored names by a route outside the console's own interface: the
    // database file for the local run, a separate HTTP session for the remote one. It must return
    // them sorted, because they are compared with literal lists.
    const report::Template daily = ThreeCommandTemplate();
    ASSERT_NO_FATAL_FAILURE(CreateThroughEditor(daily));
    IReportTemplates& templates = App().GetInterface<IReportTemplates>();
    auto stored = templates.LoadReportTemplate("Daily");
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(*stored, daily);
    std::vector<report::Template> loaded;
    // The returned counter marks the state of the store at this point; it is handed back below to
    // see whether anything was stored since.
    const auto counter = templates.LoadReportTemplates(-1, loaded);
    ASSERT_TRUE(counter);

    {  // unchanged: IDOK and nothing sent
      CReportTemplateDlg dlg(App().MainFrame(), *stored, CReportTemplateDlg::kExisting, false);
      const TemplateEditorRun run =
          RunTemplateEditor(dlg, [](CReportTemplateDlg& d) { d.OnApply(); });
      EXPECT_EQ(run.code, wxID_OK);
      std::vector<report::Template> again;
      // An equal counter shows that Apply sent nothing. Comparing the templates alone would miss a
      // store of identical content.
      EXPECT_EQ(*templates.LoadReportTemplates(*counter, again), *counter);
    }
    {  // a new template under a taken name
      report::Template taken;
      // Only the name is set, and a template without commands passes the row checks, so the
      // refusal comes from the store and arrives as an error dialog rather than a message box.
      taken.name = "Daily";
      CReportTemplateDlg dlg(App().MainFrame(), taken, CReportTemplateDlg::kNew, false);
      const TemplateEditorRun run =
          RunTemplateEditor(dlg, [](CReportTemplateDlg& d) { d.OnApply(); });
      // This code comes from the helper's forced cancel, as the next check confirms: the editor
      // stays open so that the user can pick another name.
      EXPECT_EQ(run.code, wxID_CANCEL);
      EXPECT_TRUE(run.open_after_action);
      ASSERT_EQ(run.failures.size(), 1u);
      EXPECT_EQ(run.failures[0].title, "Unable to Add Template");
      EXPECT_EQ(run.failures[0].message,
                "An item with the same name already exists.\r\nPlease specify a different name."
                "\r\n\r\nSupport keyword: BRD_ERR_ADD_REPORT_TEMPLATE");
    }
    report::Template weekly;
    weekly.name = "Weekly";
    ASSERT_NO_FATAL_FAILURE(CreateThroughEditor(weekly));
    {  // renamed onto a taken name: the add fails and nothing is deleted
      // Opened as existing under "Weekly", so the changed name makes Apply a rename. The add comes
      // first, which is why a refusal costs nothing: the delete of "Weekly" is not reached.
      CReportTemplateDlg dlg(App().MainFrame(), weekly, CReportTemplateDlg::kExisting, false);
      const TemplateEditorRun run = RunTemplateEditor(dlg, [](CReportTemplateDlg& d) {
        d.Grid()->NameItem()->SetValueFromString("Daily");
        d.OnApply();
      });
      EXPECT_TRUE(run.open_after_action);
      ASSERT_EQ(run.failures.size(), 1u);
      EXPECT_EQ(run.failures[0].title, "Unable to Edit Template");
      EXPECT_EQ(run.failures[0].message,
                "An item with the same name already exists.\r\nPlease specify a different name."
                "\r\n\r\nSupport keyword: BRD_ERR_EDIT_REPORT_TEMPLATE_A");
      // Template() must still give the stored state and not the text typed into the grid; after
      // the successful rename below it gives "Monthly".
      EXPECT_EQ(dlg.Template().name, "Weekly");
    }
    // Checked before the next rename, while both names must still be there; afterwards a wrongly
    // deleted "Weekly" could no longer be told from a renamed one.
    EXPECT_EQ(names(), (std::vector<std::string>{"Daily", "Weekly"}));
    {  // renamed: added under the new name, the old one deleted
      // `weekly` still matches what is stored, because the failed rename changed nothing.
      CReportTemplateDlg dlg(App().MainFrame(), weekly, CReportTemplateDlg::kExisting, false);
      const TemplateEditorRun run = RunTemplateEditor(dlg, [](CReportTemplateDlg& d) {
        d.Grid()->NameItem()->SetValueFromString("Monthly");
        d.OnApply();
      });
      EXPECT_EQ(run.code, wxID_OK);
      EXPECT_TRUE(run.failures.empty());
      EXPECT_EQ(dlg.Template().name, "Monthly");
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"Daily", "Monthly"}));
  }
};

TEST_F(ReportTemplateDlgTest, CommandsReadBackMoveAndKeepTheirTexts) {
  report::Template given = ThreeCommandTemplate();
  // The grid reads `dump_data` back as false whatever it was given. A template stored with true
  // therefore differs from what the grid returns, and the flag is reset below to compare all the
  // other fields.
  given.collector.dump_data = true;
  CReportTemplateDlg dlg(App().MainFrame(), given, CReportTemplateDlg::kExisting, false);
  CPGridReportTemplate& grid = *dlg.Grid();
  CPGICollectCommands& commands = *grid.CollectorItem()->CommandsItem();

  report::Template shown;
  // With false the rows are read without being checked, so incomplete texts come back as they are;
  // true, used at the end of this test, also validates them.
  grid.GetTemplate(shown, false);
  EXPECT_EQ(shown.collector.cmds, given.collector.cmds);
  EXPECT_FALSE(shown.collector.dump_data);
  EXPECT_FALSE(shown == given) << "dump_data true must read as a change";
  given.collector.dump_data = false;
  EXPECT_EQ(shown, given);

  // The second argument is the direction, true for up. Moving the first command up and the last
  // one down must leave the order alone.
  commands.MoveCommand(0, true);
  commands.MoveCommand(2, false);
  grid.GetTemplate(shown, false);
  EXPECT_EQ(shown.collector.cmds, given.collector.cmds) << "a move past either end changed";

  // Only the row about to move is expanded, to show that its expanded state travels with it.
  grid.Grid()->Expand(commands.CommandItem(2));
  // From the order 0, 1, 2 this gives 0, 2, 1: the third command is now at index 1, and the
  // selection must have followed it there.
  commands.MoveCommand(2, true);
  grid.GetTemplate(shown, false);
  const std::vector<report::Template::FilterCmd> moved{
      given.collector.cmds[0], given.collector.cmds[2], given.collector.cmds[1]};
  EXPECT_EQ(shown.collector.cmds, moved);
  EXPECT_EQ(grid.Grid()->GetSelection(), commands.CommandItem(1));
  EXPECT_TRUE(commands.CommandItem(1)->IsExpanded());
  // Moving the first row down turns 0, 2, 1 into 2, 0, 1, so index 1 now holds the original first
  // command and is the selected row.
  commands.MoveCommand(0, false);
  grid.GetTemplate(shown, false);
  EXPECT_EQ(shown.collector.cmds[1], given.collector.cmds[0]);
  EXPECT_EQ(grid.Grid()->GetSelection(), commands.CommandItem(1));

  // The remaining commands shift down after each delete, so deleting index 0 three times empties
  // the list.
  commands.DeleteCommand(0);
  commands.DeleteCommand(0);
  commands.DeleteCommand(0);
  grid.GetTemplate(shown, true);  // no command, empty SQL texts: valid
  EXPECT_TRUE(shown.collector.cmds.empty());
}

// The row buttons as the user presses them: "Add Commands", ✖ (only after Yes), ↑, and the
// list's Expand / Collapse menu; the changes follow once the press is over.
// At the size and divider the editor opens with, every caption shows whole, the longest
// ("Initialization (SQL commands)", one level down) too.
TEST_F(ReportTemplateDlgTest, CaptionsShowWholeAtTheOpeningDivider) {
  CReportTemplateDlg dlg(App().MainFrame(), ThreeCommandTemplate(), CReportTemplateDlg::kExisting,
                         false);
  std::vector<std::string> cut;
  // Starts as false so that the test also fails if the action never ran.
  bool pre_measured = false;
  RunTemplateEditor(dlg, [&](CReportTemplateDlg& d) {
    wxPropertyGrid& grid = *d.Grid()->Grid();
    // The longest caption belongs to a nested row, so everything is expanded and scrolled to the
    // top before measuring.
    d.Grid()->ExpandAll();
    grid.ClearSelection();
    grid.Scroll(0, 0);
    // Lets the event loop handle layout and painting before the screenshot and the measurement.
    brd_test::RunLoopFor(300);
    brd_test::ExpectListScreenshot(d, "report_template_dlg_captions");
    wxPGProperty* pre = d.Grid()->CollectorItem()->PreItem();
    // GetPropertyRect works in the coordinates of the whole scrolled content; the conversion gives
    // the position inside the visible window, which is compared with the client height.
    const wxPoint pre_top = grid.CalcScrolledPosition(grid.GetPropertyRect(pre, pre).GetTopLeft());
    pre_measured = pre_top.y >= 0 && pre_top.y < grid.GetClientSize().y;
    cut = brd_test::CaptionsCutAtDivider(d, grid);
  });
  // Guards the next check: an empty list of cut captions would say nothing about the longest one
  // if its row were out of view.
  EXPECT_TRUE(pre_measured) << "the initialization row is not on screen";
  EXPECT_TRUE(cut.empty()) << "cut: " << testing::PrintToString(cut);
}

// The dialog is not run modally here. The button handlers are called directly, and the event loop
// is run by hand to let the changes they post take effect.
TEST_F(ReportTemplateDlgTest, CommandButtonsAddAskMoveAndExpand) {
  const report::Template given = ThreeCommandTemplate();
  CReportTemplateDlg dlg(App().MainFrame(), given, CReportTemplateDlg::kExisting, false);
  CPGICollectCommands& commands = *dlg.Grid()->CollectorItem()->CommandsItem();
  std::vector<std::pair<int, std::string>> buttons;
  for (const RowButton& button : commands.CommandItem(0)->GetRowButtons())
    buttons.emplace_back(button.id, button.caption);
  EXPECT_EQ(buttons, (std::vector<std::pair<int, std::string>>{
                         {kExpandButtonId, " \xE2\x9D\x96 Editor... "},
                         {CPGICollectCommand::kDeleteButton, "\xE2\x9C\x96"},
                         {CPGICollectCommand::kUpButton, " \xE2\x86\x91 "},
                         {CPGICollectCommand::kDownButton, " \xE2\x86\x93 "}}));
  EXPECT_EQ(commands.GetRowButtons().front().caption, "Add Commands");

  // The handler returns before the row exists, hence the wait for the count. The new command goes
  // to the end, index 3, with empty filter and SQL text.
  commands.OnInplaceButtonDown(CPGICollectCommands::kAddButton);
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return commands.CommandCount() == 4; }, 20000));
  EXPECT_EQ(commands.CommandItem(3)->GetFilterCmd(false), report::Template::FilterCmd{});

  std::string caption, text;
  // wxTEST_DIALOG fails the test when the expected message box does not appear, so this also
  // proves that the question is asked.
  wxTEST_DIALOG(commands.CommandItem(3)->OnInplaceButtonDown(CPGICollectCommand::kDeleteButton),
                brd_test::ExpectMessageBox(wxID_NO, &caption, &text));
  // Delivers whatever the handler may have posted. Without it the count could still be 4 merely
  // because a delete had not been carried out yet.
  wxTheApp->ProcessPendingEvents();
  EXPECT_EQ(commands.CommandCount(), 4u);
  EXPECT_EQ(caption, "Delete Confirmation");
  EXPECT_EQ(text, "Are you sure you want to delete it?");
  wxTEST_DIALOG(commands.CommandItem(0)->OnInplaceButtonDown(CPGICollectCommand::kDeleteButton),
                brd_test::ExpectMessageBox(wxID_YES));
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return commands.CommandCount() == 3; }, 20000));
  // With the first command gone, the second one given has moved up to index 0.
  EXPECT_EQ(commands.CommandItem(0)->GetFilterCmd(false), given.collector.cmds[1]);

  // The list is now given 1, given 2 and the empty new command. Moving index 1 up puts given 2
  // first, and the selection has to follow it.
  commands.CommandItem(1)->OnInplaceButtonDown(CPGICollectCommand::kUpButton);
  ASSERT_TRUE(brd_test::RunLoopUntil(
      [&] { return commands.CommandItem(0)->GetFilterCmd(false) == given.collector.cmds[2]; },
      20000));
  EXPECT_EQ(dlg.Grid()->Grid()->GetSelection(), commands.CommandItem(0));

  // Unlike the row buttons, the menu commands take effect at once, so the rows are checked without
  // running the event loop.
  commands.RunMenuCommand(CPGICollectCommands::kCollapseAll);
  for (std::size_t i = 0; i < commands.CommandCount(); ++i)
    EXPECT_FALSE(commands.CommandItem(i)->IsExpanded()) << i;
  commands.RunMenuCommand(CPGICollectCommands::kExpandAll);
  for (std::size_t i = 0; i < commands.CommandCount(); ++i)
    EXPECT_TRUE(commands.CommandItem(i)->IsExpanded()) << i;
}

TEST_F(ReportTemplateDlgTest, ApplyNamesTheFirstInvalidRow) {
  // Precondition for the filter steps below: if this text were a valid expression, they would
  // prove nothing.
  ASSERT_FALSE(console::ValidateFilter("((("));
  CReportTemplateDlg dlg(App().MainFrame(), ThreeCommandTemplate(), CReportTemplateDlg::kExisting,
                         false);
  CPGridReportTemplate& grid = *dlg.Grid();
  CPGICollectCommands& commands = *grid.CollectorItem()->CommandsItem();
  // Each Apply in this test must be refused with one message box. The helper returns its text and
  // the row selected afterwards, which shows the user where to correct the input.
  const auto apply = [&dlg, &grid]() {
    std::string caption, text;
    wxTEST_DIALOG(dlg.OnApply(), brd_test::ExpectMessageBox(wxID_OK, &caption, &text));
    EXPECT_EQ(caption, "Edit Report Template");
    wxPGProperty* selected = grid.Grid()->GetSelection();
    return std::make_pair(text, selected);
  };

  // A freshly added command has no SQL text, which makes it the only invalid row at this point.
  CPGICollectCommand* added = commands.AddCommand();
  ASSERT_NE(added, nullptr);
  auto [text, selected] = apply();
  EXPECT_EQ(text, "Please enter an SQL command or delete it.");
  EXPECT_EQ(selected, added);

  // The SQL text is repaired and the filter broken, so the fault moves from the command row to its
  // filter child, and the selection must move with it.
  added->SetText("SELECT 1");
  added->FilterItem()->SetText("(((");
  std::tie(text, selected) = apply();
  EXPECT_EQ(text, "Please enter a valid filter expression.");
  EXPECT_EQ(selected, added->FilterItem());

  // Two invalid commands: the first shown is reported, also after a move.
  commands.CommandItem(0)->SetText("");
  // Index 0 now lacks its SQL text while index 3 still has the bad filter; the row higher up is
  // the one reported.
  std::tie(text, selected) = apply();
  EXPECT_EQ(selected, commands.CommandItem(0));
  // Three moves up bring the command with the bad filter from index 3 to 0 and push the one
  // without SQL to index 1. The report must switch to the filter, which shows that the check
  // follows the displayed order and not the order of creation.
  commands.MoveCommand(3, true);
  commands.MoveCommand(2, true);
  commands.MoveCommand(1, true);
  std::tie(text, selected) = apply();
  EXPECT_EQ(text, "Please enter a valid filter expression.");
  EXPECT_EQ(selected, commands.CommandItem(0)->FilterItem());
  // Repairs both commands at their new positions, so that the filename is the next row that can
  // fail.
  commands.CommandItem(0)->FilterItem()->SetText("");
  commands.CommandItem(1)->SetText("SELECT 2");

  grid.OutputItem()->FilenameItem()->SetText("");
  std::tie(text, selected) = apply();
  EXPECT_EQ(text, "Please enter a filename.");
  EXPECT_EQ(selected, grid.OutputItem()->FilenameItem());

  // The filename is still empty here, yet the name is reported, because its row is checked first.
  grid.NameItem()->SetValueFromString("");
  std::tie(text, selected) = apply();
  EXPECT_EQ(text, "Please enter a name.");
  EXPECT_EQ(selected, grid.NameItem());
}

TEST_F(ReportTemplateDlgTest, LocalCreateRenameAndTakenName) {
  StartLocal();
  // A failed ASSERT inside StartLocal only leaves that function, so the test has to stop itself.
  // The same check follows ConnectAs in other tests.
  ASSERT_FALSE(HasFatalFailure());
  RunStoreScenario([] {
    std::vector<std::string> names;
    std::string rows = StoredTemplateRows();
    // Splits the output into lines and keeps the part before the bar. For "Daily|210\nWeekly|90\n"
    // the first newline is at 9, giving "Daily", and `at` becomes 10; the second is at 19, `at`
    // becomes 20, which is the size, and the loop ends.
    for (std::size_t at = 0; at < rows.size();) {
      const std::size_t end = rows.find('\n', at);
      // For a last line without a newline, `end` is npos and the count is far too large, but
      // substr cuts it to what is left.
      const std::string line = rows.substr(at, end - at);
      names.push_back(line.substr(0, line.find('|')));
      EXPECT_NE(line.find('|'), std::string::npos) << line;
      at = end == std::string::npos ? rows.size() : end + 1;
    }
    return names;
  });
  EXPECT_NE(StoredTemplateRows().find("Daily|"), std::string::npos);
}

TEST_F(ReportTemplateDlgTest, RemoteCreateRenameAndTakenName) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  RunStoreScenario([this] {
    // A login of its own, separate from the console's session, so the list is what the server
    // holds and not what the console remembers.
    brd_test::CookieJar jar(Port(), (brd_test::TestRoot() / "templates.jar").string());
    EXPECT_EQ(jar.Login("admin", Password("admin")), 200);
    const brd_test::HttpResult listed = jar.Call("GET", "/api/report-template-names");
    EXPECT_EQ(listed.status, 200) << listed.body;
    std::vector<std::string> names;
    boost::system::error_code ec;
    // With an error code parse does not throw. A bad body leaves a null value, if_array gives no
    // array, and the empty name list then fails the comparison in the scenario.
    const boost::json::value parsed = boost::json::parse(listed.body, ec);
    if (const boost::json::array* items = parsed.if_array())
      for (const boost::json::value& item : *items)
        if (item.is_string()) names.emplace_back(item.get_string());
    // The scenario compares with sorted literals, so the order of the server's answer must not
    // matter.
    std::sort(names.begin(), names.end());
    return names;
  });
}

TEST_F(ReportTemplateDlgTest, ReadOnlyEditorStoresNothingAndNeverAsks) {
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  // The observer account lacks the right to change templates. The dialog's read-only state is
  // still passed in explicitly below and not worked out by the dialog in this test.
  EXPECT_FALSE(App().GetInterface<IReportTemplates>().GetReportTemplateAccess());
  CReportTemplateDlg dlg(App().MainFrame(), ThreeCommandTemplate(), CReportTemplateDlg::kExisting,
                         true);
  EXPECT_EQ(FromWx(dlg.GetTitle()), "Report Template (Read Only)");
  EXPECT_FALSE(dlg.ApplyButton()->IsEnabled());
  // The name is changed and Apply called directly, past the disabled button. Neither may store
  // anything, and Escape must still close the editor without asking about the change.
  const TemplateEditorRun run = RunTemplateEditor(dlg, [](CReportTemplateDlg& d) {
    d.Grid()->NameItem()->SetValueFromString("Changed");
    d.OnApply();
    brd_test::PressEscape(d);
  });
  EXPECT_EQ(run.code, wxID_CANCEL);
  // The exit code would be wxID_CANCEL in either case; only this flag tells Escape closing the
  // editor from the helper's forced cancel.
  EXPECT_FALSE(run.open_after_action) << "Escape did not close the read-only editor";
  EXPECT_TRUE(run.boxes.empty()) << run.boxes.front().message;
  EXPECT_TRUE(run.failures.empty());
}

TEST_F(ReportTemplateDlgTest, EscapeAsksOnlyAfterAChange) {
  CReportTemplateDlg unchanged(App().MainFrame(), ThreeCommandTemplate(),
                               CReportTemplateDlg::kExisting, false);
  TemplateEditorRun run =
      RunTemplateEditor(unchanged, [](CReportTemplateDlg& d) { brd_test::PressEscape(d); });
  EXPECT_FALSE(run.open_after_action);
  EXPECT_TRUE(run.boxes.empty());

  CReportTemplateDlg changed(App().MainFrame(), ThreeCommandTemplate(),
                             CReportTemplateDlg::kExisting, false);
  EXPECT_EQ(FromWx(changed.GetTitle()), "Edit Report Template");
  EXPECT_EQ(FromWx(changed.ApplyButton()->GetLabel()), "\xE2\x9C\x94 Apply");
  run = RunTemplateEditor(
      changed,
      [](CReportTemplateDlg& d) {
        // Taken before the edit, so the picture shows the template as it was opened.
        brd_test::ExpectListScreenshot(d, "report_template_dlg");
        d.Grid()->CollectorItem()->PreItem()->SetText("CREATE TABLE other(x)");
        brd_test::PressEscape(d);
      },
      wxID_CANCEL);
  // wxID_CANCEL was the answer to the question, meaning that the user wants to go on editing, so
  // the editor has to be still open when the action ends.
  EXPECT_TRUE(run.open_after_action) << "Cancel on the question closed the editor";
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].title, "Changes Not Applied");
  EXPECT_EQ(run.boxes[0].message, "The changes you have made will be discarded.");
}

TEST_F(ReportTemplateDlgTest, ImportAndExportFiles) {
  const fs::path folder = brd_test::TestRoot() / "template files";
  fs::create_directories(folder);
  CReportTemplateDlg dlg(App().MainFrame(), ThreeCommandTemplate(), CReportTemplateDlg::kNew,
                         false);
  EXPECT_EQ(FromWx(dlg.GetTitle()), "New Report Template");
  CPGridReportTemplate& grid = *dlg.Grid();
  grid.NameItem()->SetValueFromString("");  // export takes an incomplete template
  report::Template shown;
  // Keeps what the grid holds, empty name included, as the expected content of the exported file.
  grid.GetTemplate(shown, false);

  // Chosen without an extension on purpose: the export has to add ".report" itself, and the file
  // is looked for under that name.
  const fs::path exported = folder / "daily";
  wxTEST_DIALOG(dlg.OnExport(), brd_test::ExpectFileDialog(exported.string(), wxID_OK));
  const fs::path written = folder / "daily.report";
  const std::string text = brd_test::ReadText(written);
  EXPECT_EQ(text.find('\n'), std::string::npos) << "not compact";
  // jq parses the text independently of the program's own JSON code and exits with an error if it
  // is malformed.
  EXPECT_EQ(brd_test::RunTool({"jq", "."}, std::chrono::seconds(10), text).exit_code, 0);

  // Empties the grid first, so that the equality below can only come from the imported file and
  // not from values left in the rows.
  grid.SetTemplate(report::Template{});
  ASSERT_TRUE(dlg.ImportFile(written));
  report::Template imported;
  grid.GetTemplate(imported, false);
  EXPECT_EQ(imported, shown);

  // A previous-version file: converted onto the defaults; nothing else of the editor changes.
  const fs::path previous = folder / "old.json";
  // The raw string needs its own delimiter, because the JSON contains a parenthesis followed by a
  // quote, which would end a plain one.
  brd_test::WriteText(previous, R"json({"name":"Old daily","description":"from v6",
      "collector":{"cmd_pre":"CREATE TABLE t(x)","cmds":[{"filter":"","cmd":"INSERT INTO t VALUES(1)"}],
                   "cmd_post":"","debug_copy":"C:\\copy.db"},
      "output":{"dir":"C:\\Reports","filename":"old.html"}})json");
  ASSERT_TRUE(dlg.ImportFile(previous));
  grid.GetTemplate(imported, false);
  EXPECT_EQ(imported.name, "Old daily");
  EXPECT_EQ(imported.collector.cmds,
            (std::vector<report::Template::FilterCmd>{{"", "INSERT INTO t VALUES(1)"}}));
  EXPECT_EQ(imported.output.filename, "old.html");
  // The old file has no body, so the default one must appear. This shows that the conversion
  // starts from a default template and not from the rows shown before.
  EXPECT_EQ(imported.output.body, report::Template::Output::kDefaultBody);
  EXPECT_EQ(dlg.Mode(), CReportTemplateDlg::kNew);

  // Refused files: the grid stays, the error dialog names the file's fault (none for an array).
  const fs::path array = folder / "array.report";
  // Valid JSON but not an object, whereas the next file breaks off in the middle; the two reach
  // the error dialog by different faults.
  brd_test::WriteText(array, "[1,2]");
  const fs::path broken = folder / "broken.report";
  brd_test::WriteText(broken, "{\"name\":");
  std::vector<std::pair<std::string, std::string>> failures;
  {
    brd_test::DialogAnswerer answers([&failures](wxDialog& dialog) {
      if (auto* failure = dynamic_cast<CErrMessageDlg*>(&dialog))
        failures.emplace_back(FromWx(failure->GetTitle()), failure->Message);
      return static_cast<int>(wxID_OK);
    });
    EXPECT_FALSE(dlg.ImportFile(array));
    EXPECT_FALSE(dlg.ImportFile(broken));
  }
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].first, "Failed to Import Configuration");
  // Only the support keyword follows the empty message of an array; the parser's text comes
  // before it for the broken file.
  EXPECT_EQ(failures[0].second.rfind("\r\n\r\nSupport keyword: BRD_ERR_IMPORT_REPORT_TEMPLATE", 0),
            0u)
      << failures[0].second;
  // Searching backwards from position 0 can only match at the start, so this says that the message
  // does not begin with a line break: some text stands before the support keyword.
  EXPECT_NE(failures[1].second.rfind("\r\n", 0), 0u) << failures[1].second;
  report::Template after;
  grid.GetTemplate(after, false);
  // Both refused imports must leave the rows as the previous-version file set them, without a
  // partial change.
  EXPECT_EQ(after, imported);
}

// A file imported into a stored template under another name replaces it only when the user
// says so at Apply: the question names both, Yes replaces, No adds the import beside the
// original, Cancel stores nothing and keeps the editor open. When the imported name is another
// stored template's, the question names that one: Yes replaces it (the edited one stays), No
// stores nothing, keeps the editor open, and a second Apply asks again. Driven by the pointer
// and keys; what is stored is read back through the server's API.
TEST_F(ReportTemplateDlgTest, ImportUnderAnotherNameAsksBeforeReplacing) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  IReportTemplates& templates = App().GetInterface<IReportTemplates>();
  report::Template imported = ThreeCommandTemplate();
  imported.name = "Imported";
  imported.description = "from a file";
  const fs::path file = brd_test::TestRoot() / "imported.report";
  // The file is written with the JSON conversion directly, so this test does not depend on the
  // export command.
  brd_test::WriteText(file, boost::json::serialize(boost::json::value_from(imported)));
  // "name=description" of every stored template, by name.
  const auto stored = [&templates] {
    std::vector<report::Template> loaded;
    EXPECT_TRUE(templates.LoadReportTemplates(-1, loaded));
    std::vector<std::string> listed;
    for (const report::Template& t : loaded) listed.push_back(t.name + "=" + t.description);
    std::sort(listed.begin(), listed.end());
    return listed;
  };
  const std::string replace_daily =
      "Replace the report template \"Daily\" with the imported template \"Imported\"?\n\n"
      "Yes stores \"Imported\" and deletes \"Daily\". No stores \"Imported\" and keeps "
      "\"Daily\".";
  const std::string replace_other =
      "A report template named \"Imported\" already exists.\n\nReplace \"Imported\" with the "
      "imported template? \"Daily\" is kept either way.";
  // One row per answer. `applies` is how often Apply is clicked, `stored` the expected list in
  // sorted order, `open` whether the editor must survive the last click, and `question` points to
  // one of the two strings above.
  const struct {
    bool other_exists;  // a stored template is named as the file's
    int answer;
    int applies;
    std::vector<std::string> stored;
    bool open;
    const std::string* question;
  } cases[] = {
      {false, wxID_NO, 1, {"Daily=Errors per host", "Imported=from a file"}, false, &replace_daily},
      {false, wxID_YES, 1, {"Imported=from a file"}, false, &replace_daily},
      {false, wxID_CANCEL, 1, {"Daily=Errors per host"}, true, &replace_daily},
      {true, wxID_NO, 2, {"Daily=Errors per host", "Imported=stored before"}, true, &replace_other},
      {true, wxID_YES, 1, {"Daily=Errors per host", "Imported=from a file"}, false,
       &replace_other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.answer) + (c.other_exists ? " other exists" : ""));
    (void)templates.DeleteReportTemplate("Imported");
    (void)templates.DeleteReportTemplate("Daily");
    // The deletes before it clear what the previous case left, since an existing "Daily" would
    // make this add fail; their results are ignored because either name may be absent.
    ASSERT_TRUE(templates.AddReportTemplate(ThreeCommandTemplate()));
    if (c.other_exists) {
      report::Template other;
      other.name = "Imported";
      other.description = "stored before";
      ASSERT_TRUE(templates.AddReportTemplate(other));
    }
    CReportTemplateDlg dlg(App().MainFrame(), ThreeCommandTemplate(),
                           CReportTemplateDlg::kExisting, false);
    std::string shown_name;
    const TemplateEditorRun run = RunTemplateEditor(
        dlg,
        [&](CReportTemplateDlg& d) {
          // "Import from File..." of the Import / Export menu; the chooser gives the file.
          d.OnImport();
          shown_name = FromWx(d.Grid()->NameItem()->GetValueAsString());
          // Stops early once the editor has closed. In the case with two clicks the first must
          // leave it open, otherwise fewer questions than `applies` are counted.
          for (int i = 0; i < c.applies && d.IsModal(); ++i) {
            brd_test::ClickOnScreen(*d.ApplyButton());
            // When the editor is expected to close, the wait ends as soon as it does. When it must
            // stay open the condition should not come true, so the full shorter limit passes,
            // giving a wrong close time to show.
            brd_test::YieldUntil([&] { return !d.IsModal(); },
                                 c.open ? 1500 : brd_test::kUserStepLimitMs);
          }
        },
        c.answer, file.string());
    EXPECT_EQ(shown_name, "Imported");
    EXPECT_TRUE(run.failures.empty()) << run.failures.front().message;
    // One question for each click: for No with another template of that name, two clicks must give
    // two boxes, which shows that the first answer is not remembered.
    ASSERT_EQ(run.boxes.size(), static_cast<std::size_t>(c.applies));
    for (const auto& box : run.boxes) EXPECT_EQ(box.message, *c.question);
    EXPECT_EQ(run.open_after_action, c.open);
    EXPECT_EQ(stored(), c.stored);
    // After Yes and No alike, a closed editor stands for the imported template, even where "Daily"
    // is kept beside it.
    if (!c.open) { EXPECT_EQ(dlg.Template().name, "Imported"); }
  }
}

// A template made in the editor (a command added, the texts typed) and stored locally: the real
// server's engine generates a page from it that passes xmllint.
TEST_F(ReportTemplateDlgTest, ServerReportFromAnEditedTemplateIsValidHtml) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  report::Template fresh;
  fresh.name = "Report Template 1";
  CReportTemplateDlg dlg(App().MainFrame(), fresh, CReportTemplateDlg::kNew, false);
  const TemplateEditorRun run = RunTemplateEditor(dlg, [](CReportTemplateDlg& d) {
    CPGridReportTemplate& grid = *d.Grid();
    grid.NameItem()->SetValueFromString("Edited");
    grid.CollectorItem()->PreItem()->SetText("CREATE TABLE s(sev INTEGER NOT NULL);");
    CPGICollectCommand* command = grid.CollectorItem()->CommandsItem()->AddCommand();
    command->SetText("INSERT INTO s VALUES({SEVERITY_NUM});");
    command->FilterItem()->SetText("{SEVERITY_NUM} <= 7");
    grid.OutputItem()->FilenameItem()->SetText("edited-{GENERATED|%Y%m%d%H%M%S}.html");
    grid.OutputItem()->BodyItem()->SetText(
        "<!doctype html>\r\n<html lang=en>\r\n<head>\r\n<meta charset=utf-8>\r\n"
        "<title>Edited</title>\r\n</head>\r\n<body>\r\n<p>Generated {GENERATED}</p>\r\n"
        "<table>\r\n{{EXECUTE SELECT sev, COUNT(*) FROM s GROUP BY sev ORDER BY sev}}"
        "<tr><td>{0}</td><td>{1}</td></tr>\r\n{{END}}</table>\r\n</body>\r\n</html>");
    d.OnApply();
  });
  // Fatal, because without a stored "Edited" template there is nothing to generate a report from.
  ASSERT_EQ(run.code, wxID_OK);
  ASSERT_TRUE(run.failures.empty()) << run.failures.front().message;

  IReports& reports = App().GetInterface<IReports>();
  report::Request request;
  request.template_name = "Edited";
  // This only queues the report. The server generates it afterwards, so the records have to be
  // polled until one is finished.
  auto tm = reports.ScheduleReport(request);
  ASSERT_TRUE(tm) << tm.error().message();
  report::Record done;
  ASSERT_TRUE(brd_test::RunLoopUntil(
      [&] {
        std::vector<report::Record> records;
        // A failed load counts as not ready yet and is tried again until the limit.
        if (!reports.LoadReportRecords(-1, 3, records)) return false;
        for (const report::Record& record : records)
          if (record.Status == report::kStatusGenerated || record.Status == report::kStatusFailed) {
            // A failed report ends the wait as well, so the next assertion can print its reason at
            // once instead of running into the time limit.
            done = record;
            return true;
          }
        return false;
      },
      60000));
  ASSERT_EQ(done.Status, report::kStatusGenerated) << done.Info;
  // Info has two meanings: the path of the generated page here, and the failure text printed by
  // the assertion above.
  const auto lint = brd_test::RunTool({"xmllint", "--html", "--noout", done.Info});
  EXPECT_EQ(lint.exit_code, 0) << lint.out;
  // A page can be valid HTML and still not be ours; the title shows that it was made from the body
  // typed into the editor.
  EXPECT_NE(brd_test::ReadText(done.Info).find("<title>Edited</title>"), std::string::npos);
}

}  // namespace
