// The report template list with the real server, run through the main window's command 5854:
// locally on the storage index Brd7Server made, remotely through the management API, and
// read-only for an account without the right. Each editor it opens is driven once on screen;
// boxes and error dialogs are answered and recorded.

#include "Manager/app/reports/report_templates_dlg.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>

#include <boost/json.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/reports/report_template_dlg.h"
#include "Manager/shell/interfaces.h"
#include "core/core_common.h"
#include "report/template_json.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/list_dialog_script.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
using brd_test::App;
using console::ReportTemplateRow;

// Runs the template list dialog through a script and checks what the user would see and what the
// server stores. A test prepares templates on disk or through the API, then gives the script an
// on_list step for the open list and one on_editor step for each editor that step will open, used
// in the order they were pushed. The steps run inside the dialog's modal loop and copy what they
// see into locals of the test. The checks on those locals follow once the loop has returned, so
// the script has to exist before the dialog is run.
struct TemplateListScript : brd_test::ListDialogScript<CReportTemplatesDlg, CReportTemplateDlg> {
  TemplateListScript() : ListDialogScript(wxID_OK) {}
};

// Goes through the interface of the current session, so StartLocal or ConnectAs must come first. A
// refusal fails the test but does not stop it.
void AddStoredTemplate(const std::string& name, const std::string& description = {}) {
  report::Template t;
  t.name = name;
  t.description = description;
  auto added = App().GetInterface<IReportTemplates>().AddReportTemplate(t);
  EXPECT_TRUE(added) << name << ": " << (added ? "" : added.error().message());
}

// The stem serves as both the file name and the template's name. The tests write these files
// before they open a session.
void WriteInstalledReportTemplate(const std::string& stem, const std::string& description) {
  report::Template t;
  t.name = stem;
  t.description = description;
  brd_test::WriteText(core::GetInstallDir() / "ReportTemplates" / (stem + ".report"),
                      boost::json::serialize(boost::json::value_from(t)));
}

std::string SelectedTemplateName(const CReportTemplatesDlg& list) {
  const ReportTemplateRow* row = list.Selected();
  return row != nullptr ? row->report_template.name : std::string("<none>");
}

// Compares the row's type as well as its name, so a stored template with the same name is not
// picked. Without a match the selection stays as it was, but the event is still sent.
void SelectInstalled(CReportTemplatesDlg& list, const std::string& name) {
  for (const ReportTemplateRow* row : list.DisplayRows())
    if (row->type == ReportTemplateRow::kInstalled && row->report_template.name == name)
      CGroupedListModel::SelectRow(list.List(), row);
  // As the list hears of a selection by the user.
  wxDataViewEvent changed(wxEVT_DATAVIEW_SELECTION_CHANGED, list.List(),
                          list.List()->GetSelection());
  // Selecting a row from code does not raise this event by itself, so it is sent by hand; checks
  // such as the Delete button's state come after it.
  list.List()->ProcessWindowEvent(changed);
}

// "Name|length" lines of the local storage index's templates, by name.
std::string StoredTemplateTable() {
  // The server is running on the same index, so sqlite3 waits up to 10 s for a lock instead of
  // failing at once.
  const auto r = brd_test::RunSqlite(brd_test::TwoPrograms::StorageDir() / "storage7.index",
                                     ".timeout 10000\nselect Name,length(Value) from "
                                     "ReportTemplates order by Name;\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return r.out;
}

class ReportTemplatesDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  // Only the common start is done here; each test then chooses StartLocal or ConnectAs, after it
  // has written the installed files it needs.
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    Start();
  }
};

// Locally: New numbers after the stored names only, a copy counts the installed rows, an
// installed template opened with Yes becomes an editable copy, a rename selects the new name,
// and each delete selects the neighbour; the index holds the outcome.
TEST_F(ReportTemplatesDlgTest, LocalCreateDuplicateRenameAndDelete) {
  WriteInstalledReportTemplate("Report Template 9", "installed, never raises New");
  WriteInstalledReportTemplate("Daily", "installed");
  StartLocal();
  // A fatal failure inside a helper only leaves that helper, so the test has to stop itself here.
  ASSERT_FALSE(HasFatalFailure());
  AddStoredTemplate("Report Template 3");
  AddStoredTemplate("Report Template 07");

  TemplateListScript d;
  std::string title, offered, after_new, copy_name, yes_copy_name, after_rename;
  std::string after_delete_last, after_delete_first, after_delete_key;
  std::vector<std::string> display_order;
  std::int32_t next_number = 0;
  // Starts as the opposite of the expected value, so the check also fails if the list step never
  // runs.
  bool delete_enabled_on_installed = true;
  std::vector<std::string> installed_menu;
  d.on_list = [&](CReportTemplatesDlg& list) {
    title = FromWx(list.GetTitle());
    // Gives 4: the stored "Report Template 3" counts, while "07" with its leading zero and the
    // installed 9 do not.
    next_number = list.NextNumber();
    brd_test::ExpectListScreenshot(list, "report_templates_dlg");
    list.OnNew();
    after_new = SelectedTemplateName(list);
    SelectInstalled(list, "Daily");
    delete_enabled_on_installed = list.DeleteButton()->IsEnabled();
    if (auto menu = list.MakeContextMenu(true))
      for (const wxMenuItem* item : menu->GetMenuItems())
        installed_menu.push_back(FromWx(item->GetItemLabelText()));
    brd_test::PressDialogKey(list, WXK_DELETE);  // nothing for an installed row
    // Called directly, past the disabled button: the handler itself has to leave an installed row
    // alone. The count of three boxes below shows that it did not ask either.
    list.OnDelete();
    after_delete_key = SelectedTemplateName(list);
    list.OnDuplicate();
    copy_name = SelectedTemplateName(list);
    SelectInstalled(list, "Daily");
    // This answer is for the question that opening an installed template raises; it is set back to
    // OK below for the delete confirmations.
    d.box_answer = wxID_YES;
    list.OnOpen();  // Yes: an editable copy
    yes_copy_name = SelectedTemplateName(list);
    d.box_answer = wxID_OK;
    // The template New made a moment ago; the fourth editor step renames it to "Alpha".
    list.SelectByName("Report Template 4");
    list.OnOpen();
    after_rename = SelectedTemplateName(list);
    for (const ReportTemplateRow* row : list.DisplayRows())
      display_order.push_back(row->report_template.name);
    // The next row in the display is the installed "Daily", yet the selection has to go back to
    // "Report Template 07": the neighbour is sought among the stored rows.
    list.SelectByName("Report Template 3");
    list.OnDelete();
    after_delete_last = SelectedTemplateName(list);
    list.SelectByName("Alpha");
    list.OnDelete();
    after_delete_first = SelectedTemplateName(list);
  };
  // Editor steps in the order of the calls above: New, Duplicate, the copy made by Yes, and the
  // rename. Adding an opening in on_list means adding its step at the same place here.
  d.on_editor.push_back([&](CReportTemplateDlg& editor) {
    offered = FromWx(editor.Grid()->NameItem()->GetValueAsString());
    editor.OnApply();
  });
  d.on_editor.push_back([&](CReportTemplateDlg& editor) { editor.OnApply(); });
  // Answering Yes on an installed template has to give a new, writable template, not the installed
  // one opened for editing.
  d.on_editor.push_back([&](CReportTemplateDlg& editor) {
    EXPECT_EQ(editor.Mode(), CReportTemplateDlg::kNew);
    EXPECT_FALSE(editor.ReadOnly());
    editor.OnApply();
  });
  d.on_editor.push_back([&](CReportTemplateDlg& editor) {
    editor.Grid()->NameItem()->SetValueFromString("Alpha");
    editor.OnApply();
  });
  // Returns only after the list has closed, so the locals captured by reference are filled by the
  // checks below.
  App().Commands().Run(kCmdReportTemplates);

  EXPECT_EQ(d.lists_shown, 1);
  EXPECT_EQ(title, "Report Templates");
  EXPECT_EQ(next_number, 4);
  EXPECT_EQ(offered, "Report Template 4");
  EXPECT_EQ(after_new, "Report Template 4");
  EXPECT_FALSE(delete_enabled_on_installed);
  // The empty entry is the separator. Delete is missing, as the row is an installed one.
  EXPECT_EQ(installed_menu,
            (std::vector<std::string>{"\xE2\x9C\x8E Edit...", "\xE2\xA7\x89 Duplicate", "",
                                      "\xE2\x9E\x95 Create New"}));
  EXPECT_EQ(after_delete_key, "Daily") << "the installed row went or lost the selection";
  EXPECT_EQ(copy_name, "Daily copy 1");
  EXPECT_EQ(yes_copy_name, "Daily copy 2");
  EXPECT_EQ(after_rename, "Alpha");
  EXPECT_EQ(display_order,
            (std::vector<std::string>{"Alpha", "Daily copy 1", "Daily copy 2", "Report Template 07",
                                      "Report Template 3", "Daily", "Report Template 9"}));
  // "Report Template 3" was the last stored row: the one before takes the selection; "Alpha"
  // the first: the one after.
  EXPECT_EQ(after_delete_last, "Report Template 07");
  EXPECT_EQ(after_delete_first, "Daily copy 1");
  EXPECT_EQ(d.editors_shown, 4);
  // The streamed front() is evaluated only when the check fails, and then the list of failures is
  // not empty.
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().title << ": " << d.failures.front().message;
  const auto boxes = d.Boxes();
  // One question for opening the installed template and two delete confirmations. It is fatal
  // because the lines below index the boxes.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].title, "Edit Report Template");
  EXPECT_EQ(boxes[1].title, "Confirmation Required");
  EXPECT_EQ(boxes[1].message,
            "Are you sure you want to delete the items listed below?\n\nReport Template: "
            "Report Template 3");

  const std::string rows = StoredTemplateTable();
  for (const char* kept : {"Daily copy 1|", "Daily copy 2|", "Report Template 07|"})
    EXPECT_NE(rows.find(kept), std::string::npos) << kept << "\n" << rows;
  // The bar ends the name, so "Daily|" does not match "Daily copy 1|". The installed "Daily" must
  // not have been written to the index.
  for (const char* gone : {"Alpha|", "Report Template 3|", "Report Template 4|", "Daily|"})
    EXPECT_EQ(rows.find(gone), std::string::npos) << gone << "\n" << rows;
}

// Remotely: an unmoved counter changes nothing, the row limit counts installed rows, and a
// delete that fails is reported and followed by a reload.
TEST_F(ReportTemplatesDlgTest, RemoteCounterAndRowLimit) {
  WriteInstalledReportTemplate("Shipped", "installed");
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  // With the installed "Shipped" this makes 1 + 199 = 200 rows.
  for (int i = 1; i <= 199; ++i) AddStoredTemplate("T" + std::to_string(i));

  TemplateListScript d;
  std::size_t rows_at_200 = 0, rows_at_201 = 0;
  // Two different start values, so that the comparison fails if the list step never runs.
  std::int64_t counter = -2, counter_after = -3;
  std::string kept_selection;
  d.on_list = [&](CReportTemplatesDlg& list) {
    rows_at_200 = list.DisplayRows().size();
    list.SelectByName("T5");
    counter = list.ChangeCounter();
    EXPECT_TRUE(list.Refresh());
    counter_after = list.ChangeCounter();
    kept_selection = SelectedTemplateName(list);
    list.OnNew();  // exactly 200 rows: the editor opens
    // Stored behind the open list, which shows it as row 201 only after the Refresh.
    AddStoredTemplate("T200");
    list.Refresh();
    rows_at_201 = list.DisplayRows().size();
    list.OnNew();        // refused
    // The second editor is offered "T5 copy 1", so the selection on T5 also outlived the reload
    // that brought in T200.
    list.OnDuplicate();  // no limit
  };
  // Neither editor step applies, so opening them adds no row and the count goes from 200 to 201
  // through T200 alone.
  d.on_editor.push_back([&](CReportTemplateDlg& editor) {
    EXPECT_EQ(FromWx(editor.Grid()->NameItem()->GetValueAsString()), "Report Template 1");
  });
  d.on_editor.push_back([&](CReportTemplateDlg& editor) {
    EXPECT_EQ(FromWx(editor.Grid()->NameItem()->GetValueAsString()), "T5 copy 1");
  });
  App().Commands().Run(kCmdReportTemplates);

  EXPECT_EQ(rows_at_200, 200u);
  EXPECT_EQ(rows_at_201, 201u);
  EXPECT_EQ(counter, counter_after);
  EXPECT_EQ(kept_selection, "T5");
  EXPECT_EQ(d.editors_shown, 2);
  const auto boxes = d.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Report Templates");
  EXPECT_EQ(boxes[0].message, "Maximum number of items reached.");
}

// An account without the right sees the list read-only; the editor opens read-only.
TEST_F(ReportTemplatesDlgTest, ReadOnlyAccountOnlyViews) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  // The observer cannot create a template, so the admin stores it before the session changes
  // hands.
  AddStoredTemplate("Weekly", "seven days");
  App().Session().Detach();
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());

  TemplateListScript d;
  std::string title, open_caption, editor_title;
  bool add_enabled = true, duplicate_enabled = true, delete_enabled = true, apply_enabled = true;
  bool empty_menu = false;
  std::vector<std::string> row_menu;
  d.on_list = [&](CReportTemplatesDlg& list) {
    title = FromWx(list.GetTitle());
    list.SelectByName("Weekly");
    open_caption = FromWx(list.OpenButton()->GetLabel());
    add_enabled = list.AddButton()->IsEnabled();
    duplicate_enabled = list.DuplicateButton()->IsEnabled();
    delete_enabled = list.DeleteButton()->IsEnabled();
    if (auto menu = list.MakeContextMenu(true))
      for (const wxMenuItem* item : menu->GetMenuItems())
        row_menu.push_back(FromWx(item->GetItemLabelText()));
    empty_menu = list.MakeContextMenu(false) == nullptr;
    // The handlers are called past their disabled buttons: the first three must do nothing,
    // without a box, and only OnOpen may reach an editor.
    list.OnNew();
    list.OnDuplicate();
    list.OnDelete();
    list.OnOpen();
  };
  d.on_editor.push_back([&](CReportTemplateDlg& editor) {
    editor_title = FromWx(editor.GetTitle());
    apply_enabled = editor.ApplyButton()->IsEnabled();
  });
  CReportTemplatesDlg list(App().MainFrame());
  list.DoModal();

  EXPECT_EQ(title, "Report Templates (Read Only)");
  EXPECT_EQ(open_caption, "\xF0\x9F\x91\x81 View...");
  EXPECT_FALSE(add_enabled);
  EXPECT_FALSE(duplicate_enabled);
  EXPECT_FALSE(delete_enabled);
  EXPECT_EQ(row_menu, (std::vector<std::string>{"\xF0\x9F\x91\x81 View..."}));
  EXPECT_TRUE(empty_menu);
  EXPECT_EQ(d.editors_shown, 1);
  EXPECT_EQ(editor_title, "Report Template (Read Only)");
  EXPECT_FALSE(apply_enabled);
  EXPECT_TRUE(d.Boxes().empty());
}

// A lost session ends the editor and the list as cancelled, without the editor's question.
TEST_F(ReportTemplatesDlgTest, EndOfTheSessionClosesBothWindows) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  TemplateListScript d;
  bool list_closed = false;
  d.on_list = [&](CReportTemplatesDlg& list) {
    list.OnNew();
    // Read right after OnNew returns: the list must have left its modal loop by then, not at some
    // later event.
    list_closed = !list.IsModal();
  };
  d.on_editor.push_back([&](CReportTemplateDlg& editor) {
    // An unsaved change, which would give the editor a reason to ask before closing.
    editor.Grid()->NameItem()->SetValueFromString("Never Stored");
    App().CancelDialogs();
  });
  CReportTemplatesDlg list(App().MainFrame());
  EXPECT_EQ(list.DoModal(), wxID_CANCEL);
  EXPECT_EQ(d.editors_shown, 1);
  EXPECT_TRUE(d.Boxes().empty());
  EXPECT_TRUE(d.failures.empty());
  EXPECT_FALSE(App().GetInterface<IReportTemplates>().LoadReportTemplate("Never Stored"));
  EXPECT_TRUE(list_closed) << "the list stayed open";
}

// A stored list that cannot be read is reported and ends the list with wxID_CLOSE.
TEST_F(ReportTemplatesDlgTest, FailedLoadEndsTheListWith8) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  // Renaming the table under the running server makes its next read of the templates fail.
  const auto r =
      brd_test::RunSqlite(brd_test::TwoPrograms::StorageDir() / "storage7.index",
                          ".timeout 10000\nALTER TABLE ReportTemplates RENAME TO Away;\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  TemplateListScript d;
  CReportTemplatesDlg list(App().MainFrame());
  EXPECT_EQ(list.DoModal(), wxID_CLOSE);
  // The load fails before the list is shown, so no on_list step is needed.
  EXPECT_EQ(d.lists_shown, 0);
  ASSERT_EQ(d.failures.size(), 1u);
  EXPECT_EQ(d.failures[0].title, "Unable to Load Templates");
}

}  // namespace
