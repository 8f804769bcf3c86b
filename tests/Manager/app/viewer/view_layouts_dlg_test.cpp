// The view layout list and editor with the real server: locally on the storage index that
// Brd7Server made, remotely through the management API as an administrator and as an observer.
// The list and each editor are driven once on screen; boxes, file dialogs and error dialogs are
// answered and recorded.

#include "Manager/app/viewer/view_layouts_dlg.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>

#include <boost/json.hpp>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/viewer/layout_grid.h"
#include "Manager/app/viewer/sel_layout_dlg.h"
#include "Manager/app/viewer/view_layout_dlg.h"
#include "Manager/shell/interfaces.h"
#include "core/core_common.h"
#include "options/layout_json.h"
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
namespace json = boost::json;
using brd_test::App;

// The name inside the JSON is not the one the list shows: the tests find this layout as
// "Firewall", after the file name SetUp gives it. Its single column and its severity filter are
// what the remote test reads back from the row as "1" and a check mark.
constexpr char kFirewallLayout[] =
    R"({"name":"ignored","description":"Installed","columns":[{"name":"Message",)"
    R"("format":"{MESSAGE}","width":300}],"filter":{"min_severity":2}})";

// A test sets on_list to drive the list and pushes one on_editor callback for each editor it wants
// to drive, in the order in which they will open. Error dialogs are collected in failures and
// question boxes in Boxes().
struct LayoutListScript : brd_test::ListDialogScript<CViewLayoutsDlg, CViewLayoutDlg> {
  LayoutListScript() : ListDialogScript(wxID_OK) {}
};

// The one column is resizable on purpose: the Escape test relies on this layout coming back from
// the grid unchanged, which a fixed column does not.
view::Layout OneColumnLayout(const std::string& name) {
  view::Layout layout;
  layout.name = name;
  layout.columns.push_back({"Message", "{MESSAGE}", 200, true});
  return layout;
}

// Goes through the interface of the running session, so the same helper works locally and
// remotely. It uses EXPECT rather than ASSERT, so a failure is reported with the layout's name and
// the caller carries on.
void AddLayoutRow(const view::Layout& layout) {
  auto added = App().GetInterface<IViewLayouts>().AddViewLayout(layout);
  EXPECT_TRUE(added) << layout.name << ": " << (added ? "" : added.error().message());
}

// "Name|Changes" lines of the local storage index's layouts, by name.
std::string StoredLayoutRows() {
  // The table is read straight from the index file, past the program under test, so it shows what
  // was really stored. The timeout lets sqlite wait up to 10 seconds for a lock instead of failing
  // at once.
  const auto r = brd_test::RunSqlite(brd_test::TwoPrograms::StorageDir() / "storage7.index",
                                     ".timeout 10000\nselect Name,Changes from ViewLayouts "
                                     "order by Name;\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return r.out;
}

// The line of `name` in StoredLayoutRows; empty when there is none.
std::string StoredLayoutLine(const std::string& rows, const std::string& name) {
  std::size_t at = 0;
  while (at < rows.size()) {
    const std::size_t end = rows.find('\n', at);
    // With no further newline, npos is passed as the count and substr takes the rest of the text,
    // so a last line without a line break is still examined.
    const std::string line = rows.substr(at, end == std::string::npos ? end : end - at);
    // The bar is part of the searched prefix, so "Layout 1" matches "Layout 1|0" but not "Layout
    // 10|0".
    if (line.rfind(name + "|", 0) == 0) return line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {};
}

// Selects the installed row of `name` (or a group heading) as a click would.
void SelectLayoutItem(CViewLayoutsDlg& list, const wxDataViewItem& item) {
  list.List()->UnselectAll();
  list.List()->Select(item);
  list.List()->SetCurrentItem(item);
  // The event is sent by hand so that the dialog's handlers run as they would after a click; the
  // tests read the state of the buttons right afterwards.
  wxDataViewEvent event(wxEVT_DATAVIEW_SELECTION_CHANGED, list.List(), item);
  list.List()->ProcessWindowEvent(event);
}

// The origin is compared as well as the name, because a stored layout could carry the same name as
// an installed one. The returned pointer refers to the list's own row, and the result is null when
// there is no match.
const CViewLayoutRecord* InstalledLayoutRow(CViewLayoutsDlg& list, const std::string& name) {
  for (const CViewLayoutRecord* row : list.DisplayRows())
    if (row->origin == CViewLayoutRecord::kInstalled && row->layout.name == name) return row;
  return nullptr;
}

// A null menu gives an empty vector, and a separator becomes "-", so a whole menu can be compared
// with one list of strings. GetItemLabelText leaves out mnemonics and accelerators.
std::vector<std::string> LayoutMenuLabels(wxMenu* menu) {
  std::vector<std::string> labels;
  if (menu == nullptr) return labels;
  for (const wxMenuItem* item : menu->GetMenuItems())
    labels.push_back(item->IsSeparator() ? "-" : FromWx(item->GetItemLabelText()));
  return labels;
}

// Each test picks its own session after SetUp, with StartLocal or ConnectAs, and then checks
// HasFatalFailure.
class ViewLayoutsDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    const fs::path installed = core::GetInstallDir() / "ViewLayouts";
    fs::create_directories(installed);
    // Written after the base SetUp and before Start, so the installed layout is already on disk
    // when anything that Start launches looks for it.
    brd_test::WriteText(installed / "Firewall.layout", kFirewallLayout);
    Start();
  }
};

// Locally, on the index the server made: create, an unchanged OK, a rename, a rename onto a
// taken name, and a delete, each seen in the table.
TEST_F(ViewLayoutsDlgTest, LocalCreateEditRenameAndDelete) {
  StartLocal();
  // A failed ASSERT inside a helper only leaves that helper. This check ends the test too, instead
  // of going on without a session.
  ASSERT_FALSE(HasFatalFailure());

  LayoutListScript d;
  std::string title, offered, new_title, new_ok, after_create, after_unchanged, after_rename;
  std::string selected_after_rename, selected_after_delete;
  bool open_after_taken = false;
  // The five New and Edit calls below use up the five on_editor callbacks in order: create,
  // unchanged OK, rename, create again, rename onto a taken name. Adding or moving a call here
  // means doing the same with the callbacks.
  d.on_list = [&](CViewLayoutsDlg& list) {
    title = FromWx(list.GetTitle());
    brd_test::ExpectListScreenshot(list, "view_layouts_dlg");
    // The editor is modal, so this returns only after the editor has closed, and the table read on
    // the next line already shows its result.
    list.OnBnNew();
    after_create = StoredLayoutRows();
    list.SelectByName("Layout 1");
    list.OnBnEdit();  // OK without a change
    after_unchanged = StoredLayoutRows();
    // Nothing is selected again before this call, so it also depends on the row staying selected
    // after the unchanged OK.
    list.OnBnEdit();  // renamed
    selected_after_rename = list.Selected() != nullptr ? list.Selected()->layout.name : "";
    after_rename = StoredLayoutRows();
    // The rename freed the name, so the list offers "Layout 1" once more although "Renamed" is
    // stored by now.
    list.OnBnNew();  // Layout 1 again
    list.SelectByName("Layout 1");
    list.OnBnEdit();  // renamed onto "Renamed": refused
    list.SelectByName("Renamed");
    list.OnBnDelete();
    // With "Renamed" gone, the selection is expected to move to the remaining stored row, not to
    // vanish.
    selected_after_delete = list.Selected() != nullptr ? list.Selected()->layout.name : "";
  };
  d.on_editor.push_back([&](CViewLayoutDlg& editor) {
    new_title = FromWx(editor.GetTitle());
    new_ok = FromWx(editor.ApplyButton()->GetLabel());
    offered = FromWx(editor.Grid()->NameItem()->GetValueAsString());
    editor.Grid()->Columns()->AddColumn();
    brd_test::ExpectListScreenshot(editor, "view_layout_dlg");
    editor.OnApply();
  });
  d.on_editor.push_back([&](CViewLayoutDlg& editor) { editor.OnApply(); });
  d.on_editor.push_back([&](CViewLayoutDlg& editor) {
    editor.Grid()->NameItem()->SetValueFromString("Renamed");
    editor.OnApply();
  });
  d.on_editor.push_back([&](CViewLayoutDlg& editor) {
    editor.Grid()->Columns()->AddColumn();
    editor.OnApply();
  });
  d.on_editor.push_back([&](CViewLayoutDlg& editor) {
    editor.Grid()->NameItem()->SetValueFromString("Renamed");
    editor.OnApply();
    // Read straight after the refused OK: the editor must still be running, so that the user can
    // enter another name without losing the changes.
    open_after_taken = editor.IsModal();
  });
  // Runs the menu command instead of creating the dialog, so the command's wiring is covered too.
  // It returns when the list has closed; the script object must exist before it, and the recorded
  // values are checked after it.
  EXPECT_TRUE(App().Commands().Run(kCmdViewLayouts));

  EXPECT_EQ(d.lists_shown, 1);
  EXPECT_EQ(title, "View Layouts");
  EXPECT_EQ(offered, "Layout 1");
  EXPECT_EQ(new_title, "New View Layout");
  EXPECT_EQ(new_ok, "\xE2\x9C\x94 Create");
  const std::string created = StoredLayoutLine(after_create, "Layout 1");
  EXPECT_FALSE(created.empty()) << after_create;
  // The compared line holds the Changes value as well as the name, so a needless save that altered
  // the counter would show even though the layout itself is the same.
  EXPECT_EQ(StoredLayoutLine(after_unchanged, "Layout 1"), created)
      << "OK without a change stored the layout again";
  EXPECT_TRUE(StoredLayoutLine(after_rename, "Layout 1").empty()) << after_rename;
  EXPECT_FALSE(StoredLayoutLine(after_rename, "Renamed").empty()) << after_rename;
  EXPECT_EQ(selected_after_rename, "Renamed");
  EXPECT_TRUE(open_after_taken);
  ASSERT_EQ(d.failures.size(), 1u);
  EXPECT_EQ(d.failures[0].title, "Unable to Edit Layout");
  // rfind with position 0 tests for a prefix. The message goes on after this text with the support
  // keyword, which is checked separately below.
  EXPECT_EQ(d.failures[0].message.rfind(
                "An item with the same name already exists.\r\nPlease specify a different name.",
                0),
            0u)
      << d.failures[0].message;
  EXPECT_NE(d.failures[0].message.find("BRD_ERR_EDIT_VIEW_LAYOUT_A"), std::string::npos);
  const auto boxes = d.Boxes();
  // The delete confirmation is the only question in the whole run; the refused rename is counted
  // under failures, not here.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Confirmation Required");
  EXPECT_EQ(boxes[0].message,
            "Are you sure you want to delete the items listed below?\n\nView Layout: Renamed");
  EXPECT_EQ(selected_after_delete, "Layout 1");

  const std::string rows = StoredLayoutRows();
  EXPECT_FALSE(StoredLayoutLine(rows, "Layout 1").empty()) << "the refused rename lost it";
  EXPECT_TRUE(StoredLayoutLine(rows, "Renamed").empty()) << rows;
}

// Remotely as an administrator: the next new name, the installed layout's question answered
// Yes twice (two copies), No (read-only) and Cancel, and the buttons on installed and group rows.
TEST_F(ViewLayoutsDlgTest, RemoteNamesCopiesOfInstalledAndTheQuestion) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  // The stored numbers are 1, 3 and 03, and the next name is expected to be "Layout 4": the free
  // number 2 is not filled in.
  AddLayoutRow(OneColumnLayout("Layout 1"));
  AddLayoutRow(OneColumnLayout("Layout 3"));
  AddLayoutRow(OneColumnLayout("Layout 03"));

  LayoutListScript d;
  std::string next_name, first_copy, second_copy, read_only_title, filter_cell, columns_cell;
  // The flags start with the opposite of what is expected, so if the list callback stops early or
  // never runs, the checks at the end fail instead of passing by accident.
  bool read_only_ok_enabled = true, delete_on_installed = true, delete_on_group = true;
  bool open_on_group = true, duplicate_on_installed = false;
  int editors_after_cancel = -1;
  std::vector<std::string> installed_menu;
  std::vector<std::string> group_captions;
  d.on_list = [&](CViewLayoutsDlg& list) {
    next_name = list.NextName();
    const CViewLayoutRecord* firewall = InstalledLayoutRow(list, "Firewall");
    // Inside a lambda a failed ASSERT only leaves the lambda. The test goes on to the checks below
    // with the initial values.
    ASSERT_NE(firewall, nullptr);
    // Cell 2 is the filter mark and cell 3 the number of columns.
    filter_cell = list.CellText(*firewall, 2);
    columns_cell = list.CellText(*firewall, 3);
    for (int group : {CViewLayoutRecord::kStored, CViewLayoutRecord::kInstalled}) {
      wxVariant caption;
      // Group headings are items of the model too, and their caption is the value of column 0.
      list.List()->GetModel()->GetValue(caption, list.GroupItem(group), 0);
      group_captions.push_back(FromWx(caption.GetString()));
    }
    SelectLayoutItem(list, CGroupedListModel::ItemOf(firewall));
    delete_on_installed = list.DeleteButton()->IsEnabled();
    duplicate_on_installed = list.DuplicateButton()->IsEnabled();
    // The menu is a temporary that lives until the end of this statement, which is long enough
    // because the labels are copied out as strings.
    installed_menu = LayoutMenuLabels(list.MakeContextMenu(true).get());
    d.box_answer = wxID_YES;
    list.OnBnEdit();
    // The row is looked up afresh instead of using `firewall` again, since the edit has just
    // stored a copy and the list may have rebuilt its rows.
    SelectLayoutItem(list, CGroupedListModel::ItemOf(InstalledLayoutRow(list, "Firewall")));
    list.OnBnEdit();
    SelectLayoutItem(list, CGroupedListModel::ItemOf(InstalledLayoutRow(list, "Firewall")));
    d.box_answer = wxID_NO;
    // With No the same call opens the installed layout itself, read-only, which is the third and
    // last editor of this test.
    list.OnBnEdit();
    d.box_answer = wxID_CANCEL;
    SelectLayoutItem(list, CGroupedListModel::ItemOf(InstalledLayoutRow(list, "Firewall")));
    // Only the difference is used: earlier editors are already in the counter, and Cancel must add
    // none.
    const int before = d.editors_shown;
    list.OnBnEdit();
    editors_after_cancel = d.editors_shown - before;
    SelectLayoutItem(list, list.GroupItem(CViewLayoutRecord::kStored));
    delete_on_group = list.DeleteButton()->IsEnabled();
    open_on_group = list.OpenButton()->IsEnabled();
  };
  d.on_editor.push_back([&](CViewLayoutDlg& editor) {
    // The name is read before OK, so it is the one the program proposes. The second copy gets
    // number 2 because "Firewall copy 1" is stored by then.
    first_copy = FromWx(editor.Grid()->NameItem()->GetValueAsString());
    editor.OnApply();
  });
  d.on_editor.push_back([&](CViewLayoutDlg& editor) {
    second_copy = FromWx(editor.Grid()->NameItem()->GetValueAsString());
    editor.OnApply();
  });
  d.on_editor.push_back([&](CViewLayoutDlg& editor) {
    read_only_title = FromWx(editor.GetTitle());
    read_only_ok_enabled = editor.ApplyButton()->IsEnabled();
  });
  CViewLayoutsDlg list(App().MainFrame());
  list.DoModal();

  EXPECT_EQ(next_name, "Layout 4");
  EXPECT_EQ(filter_cell, "\xE2\x9C\x94");
  EXPECT_EQ(columns_cell, "1");
  EXPECT_EQ(group_captions, (std::vector<std::string>{"Syslog Storage", "Installation"}));
  EXPECT_FALSE(delete_on_installed);
  EXPECT_TRUE(duplicate_on_installed);
  EXPECT_EQ(installed_menu,
            (std::vector<std::string>{"\xE2\x9C\x8E Edit...", "\xE2\xA7\x89 Duplicate", "-",
                                      "\xE2\x9E\x95 Create New"}));
  EXPECT_EQ(first_copy, "Firewall copy 1");
  EXPECT_EQ(second_copy, "Firewall copy 2");
  EXPECT_EQ(read_only_title, "View Layout (Read Only)");
  EXPECT_FALSE(read_only_ok_enabled);
  EXPECT_EQ(editors_after_cancel, 0);
  EXPECT_FALSE(delete_on_group);
  EXPECT_FALSE(open_on_group);
  EXPECT_EQ(d.editors_shown, 3);
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().title << ": " << d.failures.front().message;
  const auto boxes = d.Boxes();
  // One box for each of the four Edit calls: Yes, Yes, No and Cancel.
  ASSERT_EQ(boxes.size(), 4u);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.title, "Edit View Layout");
    EXPECT_EQ(box.message.rfind("Entities in the installation folder are read-only.", 0), 0u);
  }

  // Asks the server through its API with a separate login, so the check covers what is stored
  // there and not merely what the list displays.
  const brd_test::HttpResult reply = Call(Login("admin"), "GET", "/api/view-layouts?ch=-1");
  ASSERT_EQ(reply.status, 200) << reply.body;
  std::vector<std::string> stored;
  const json::value listed = json::parse(reply.body);
  // A reply without an items array leaves `stored` empty, and the comparison below then fails with
  // a readable difference instead of an exception.
  if (const auto* items = listed.as_object().if_contains("items"); items && items->is_array())
    for (const json::value& item : items->as_array())
      stored.push_back(json::value_to<view::Layout>(item).name);
  // The comparison depends on the order, so the names are sorted by bytes first; that puts "Layout
  // 03" before "Layout 1".
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"Firewall copy 1", "Firewall copy 2", "Layout 03",
                                              "Layout 1", "Layout 3"}));
}

// An observer's list is read-only: View instead of Edit, no Create New, an installed layout opens
// read-only without the question, and its editor still exports.
TEST_F(ViewLayoutsDlgTest, ObserverListIsReadOnly) {
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());

  LayoutListScript d;
  std::string title, open_caption, editor_title;
  bool add_enabled = true, duplicate_enabled = true, delete_enabled = true, ok_enabled = true;
  std::vector<std::string> row_menu;
  bool empty_menu = false;
  d.on_list = [&](CViewLayoutsDlg& list) {
    title = FromWx(list.GetTitle());
    SelectLayoutItem(list, CGroupedListModel::ItemOf(InstalledLayoutRow(list, "Firewall")));
    open_caption = FromWx(list.OpenButton()->GetLabel());
    add_enabled = list.AddButton()->IsEnabled();
    duplicate_enabled = list.DuplicateButton()->IsEnabled();
    delete_enabled = list.DeleteButton()->IsEnabled();
    row_menu = LayoutMenuLabels(list.MakeContextMenu(true).get());
    // True asks for the menu of a row and false for the menu of the empty area. A read-only list
    // has nothing to offer there and returns null.
    empty_menu = list.MakeContextMenu(false) == nullptr;
    list.OnBnNew();  // refused
    list.OnBnEdit();
  };
  d.on_editor.push_back([&](CViewLayoutDlg& editor) {
    editor_title = FromWx(editor.GetTitle());
    ok_enabled = editor.ApplyButton()->IsEnabled();
  });
  EXPECT_TRUE(App().Commands().Run(kCmdViewLayouts));

  EXPECT_EQ(title, "View Layouts (Read Only)");
  EXPECT_EQ(open_caption, "\xF0\x9F\x91\x81 View...");
  EXPECT_FALSE(add_enabled);
  EXPECT_FALSE(duplicate_enabled);
  EXPECT_FALSE(delete_enabled);
  EXPECT_EQ(row_menu, (std::vector<std::string>{"\xF0\x9F\x91\x81 View..."}));
  EXPECT_TRUE(empty_menu);
  // Two calls were made, New and Edit, but only Edit may open an editor; a count of 2 would mean
  // that New was not refused.
  EXPECT_EQ(d.editors_shown, 1);
  EXPECT_EQ(editor_title, "View Layout (Read Only)");
  EXPECT_FALSE(ok_enabled);
  EXPECT_TRUE(d.Boxes().empty()) << "a read-only list asked about the installed layout";
}

// Import converts a previous-version file and reads a current one as it is; a file too large
// and a JSON array are refused; an export starts with the version and a write that fails is
// reported.
TEST_F(ViewLayoutsDlgTest, ImportAndExportFiles) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  const fs::path root = brd_test::TestRoot();
  // The previous version wrote its numbers as decimal texts.
  const std::string body =
      R"("name":"Old","fit_columns":false,"columns":[{"name":"Msg","format":"{MESSAGE}",)"
      R"("width":"250","resizable":false}])";
  const fs::path previous = root / "previous.json";
  brd_test::WriteText(previous, "{\"max_rows\":100," + body + "}");
  const fs::path current = root / "current.layout";
  brd_test::WriteText(current, "{" + body + "}");
  const fs::path array = root / "array.layout";
  brd_test::WriteText(array, "[1,2]");
  const fs::path large = root / "large.layout";
  // 1048577 is 1024 * 1024 + 1, one byte more than 1 MiB.
  brd_test::WriteText(large, std::string(1048577, ' '));
  const fs::path exported = root / "out";
  // A plain file used as a folder: "plain file/out.layout" cannot be created whatever rights the
  // test runs with.
  const fs::path blocker = root / "plain file";
  brd_test::WriteText(blocker, "x");

  CViewLayoutDlg editor(App().MainFrame(), OneColumnLayout("Start"), CViewLayoutDlg::kEdit,
                        false);
  std::vector<brd_test::DialogAnswerer::Shown> shown;
  std::vector<std::pair<std::string, std::string>> failures;
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
    // wxID_NONE leaves the editor itself open, as the callback below drives and ends it. Other
    // dialogs are closed with OK, and error dialogs are recorded first.
    if (&dialog == &editor) return static_cast<int>(wxID_NONE);
    if (auto* failure = dynamic_cast<CErrMessageDlg*>(&dialog))
      failures.emplace_back(FromWx(failure->GetTitle()), failure->Message);
    return static_cast<int>(wxID_OK);
  });
  view::Layout from_previous, from_current;
  bool array_taken = true, large_taken = true, blocked_written = true;
  std::string name_after_refused;
  std::vector<std::string> captions;
  // Runs once the editor is on screen. It has to finish with EndModal, otherwise DoModal below
  // would not return.
  brd_test::WhenShown(editor, [&] {
    captions = editor.MenuCaptions();
    EXPECT_TRUE(editor.ImportFile(previous));
    from_previous = editor.Grid()->GetLayout(false);
    EXPECT_TRUE(editor.ImportFile(current));
    from_current = editor.Grid()->GetLayout(false);
    array_taken = editor.ImportFile(array);
    large_taken = editor.ImportFile(large);
    // The refused files come after the two good ones, so the name "Old" proves that neither
    // refusal touched the grid.
    name_after_refused = editor.Grid()->GetLayout(false).name;
    // The path is given without an extension; the check for out.layout below shows that the export
    // adds it.
    wxTEST_DIALOG(editor.RunMenuCommand(CViewLayoutDlg::kIdExport),
                  brd_test::ExpectFileDialog(exported.string(), wxID_OK));
    blocked_written = editor.ExportFile(blocker / "out.layout");
    editor.EndModal(wxID_CANCEL);
  });
  editor.DoModal();

  EXPECT_EQ(captions, (std::vector<std::string>{"Export to File...", "Import from File..."}));
  EXPECT_EQ(from_previous.name, "Old");
  ASSERT_EQ(from_previous.columns.size(), 1u);
  EXPECT_EQ(from_previous.columns[0].name, "Msg");
  EXPECT_EQ(from_previous.columns[0].width, 250u);
  // The file itself says false, so a true here can only come from the conversion.
  EXPECT_TRUE(from_previous.fit_columns) << "the previous version always fits its columns";
  EXPECT_FALSE(from_current.fit_columns) << "a current file is read as it is";
  ASSERT_EQ(from_current.columns.size(), 1u);
  // The same text "250" that is converted for the previous version is not accepted as a number
  // here, and the column ends up with a width of 100.
  EXPECT_EQ(from_current.columns[0].width, 100u) << "a current file's width is a number";
  EXPECT_FALSE(array_taken);
  EXPECT_FALSE(large_taken);
  EXPECT_EQ(name_after_refused, "Old") << "a refused import changed the grid";
  EXPECT_FALSE(blocked_written);
  // In the order of the calls: the array, the large file, the blocked export. The checks below use
  // these positions.
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0].first, "Failed to Import Configuration");
  EXPECT_EQ(failures[0].second.rfind("\r\n\r\nSupport keyword: BRD_ERR_IMPORT_LAYOUT", 0), 0u)
      << "an array is refused without a message: " << failures[0].second;
  EXPECT_EQ(failures[1].first, "Failed to Import Configuration");
  EXPECT_NE(failures[1].second.rfind("\r\n\r\nSupport keyword", 0), 0u)
      << "the reader's error is missing: " << failures[1].second;
  EXPECT_EQ(failures[2].first, "Failed to Export Configuration");
  EXPECT_NE(failures[2].second.find("BRD_ERR_EXPORT_LAYOUT"), std::string::npos);

  const fs::path written = root / "out.layout";
  ASSERT_TRUE(fs::exists(written)) << "the default extension was not added";
  // keys_unsorted keeps the order of the file, while jq's plain keys would sort the names and hide
  // a version that is not written first.
  EXPECT_EQ(brd_test::RunTool({"jq", "-r", "keys_unsorted[0]", written.string()}).out,
            "version\n");
  EXPECT_EQ(brd_test::RunTool({"jq", "-c", "[.version, .name, .columns[0].name]",
                               written.string()}).out,
            "[\"7\",\"Old\",\"Msg\"]\n");
  EXPECT_EQ(brd_test::ReadText(written).find('\n'), std::string::npos) << "not compact";
}

// Escape asks only when the grid's layout differs (a non-resizable column always does) and never
// in a read-only editor; the Cancel button ends at once; the tab's editor offers the storage
// commands and takes a layout without columns.
TEST_F(ViewLayoutsDlgTest, EditorAsksBeforeDroppingAndTheTabModeTakesAnything) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  // `change` adds a column before Escape is pressed, and `what` names the case in failure
  // messages.
  struct Case {
    const char* what;
    view::Layout layout;
    int mode;
    bool read_only;
    bool change;
    bool expect_question;
  };
  view::Layout fixed = OneColumnLayout("Fixed");
  fixed.columns[0].resizable = false;
  const Case cases[] = {
      {"unchanged", OneColumnLayout("Plain"), CViewLayoutDlg::kEdit, false, false, false},
      {"a column added", OneColumnLayout("Plain"), CViewLayoutDlg::kEdit, false, true, true},
      {"a fixed column", fixed, CViewLayoutDlg::kEdit, false, false, true},
      {"read-only, changed", OneColumnLayout("Plain"), CViewLayoutDlg::kEdit, true, true, false},
  };
  for (const Case& c : cases) {
    CViewLayoutDlg editor(App().MainFrame(), c.layout, c.mode, c.read_only);
    brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
      // The question is answered with Cancel, which keeps the editor open. That is why
      // open_after_escape must equal expect_question in each case.
      return &dialog == &editor ? static_cast<int>(wxID_NONE) : static_cast<int>(wxID_CANCEL);
    });
    bool open_after_escape = false, closed_by_button = false;
    brd_test::WhenShown(editor, [&] {
      if (c.change) editor.Grid()->Columns()->AddColumn();
      brd_test::PressEscape(editor);
      open_after_escape = editor.IsModal();
      // Without a question Escape has already ended the editor, so there is nothing left for the
      // Cancel button to close.
      if (!editor.IsModal()) return;
      wxCommandEvent click(wxEVT_BUTTON, kIdEditorCancel);
      click.SetEventObject(editor.FindWindow(kIdEditorCancel));
      editor.FindWindow(kIdEditorCancel)->ProcessWindowEvent(click);
      closed_by_button = !editor.IsModal();
    });
    EXPECT_EQ(editor.DoModal(), wxID_CANCEL) << c.what;
    std::size_t questions = 0;
    for (const auto& box : answers.ShownDialogs())
      if (box.title == "Changes Not Applied") ++questions;
    // Counted over Escape and the Cancel button together: a total of 1 in the changed cases also
    // shows that the button did not ask.
    EXPECT_EQ(questions, c.expect_question ? 1u : 0u) << c.what;
    EXPECT_EQ(open_after_escape, c.expect_question) << c.what;
    if (c.expect_question) {
      EXPECT_TRUE(closed_by_button) << c.what;
    }
  }

  view::Layout tab_layout = OneColumnLayout("Tab's");
  CViewLayoutDlg tab_editor(App().MainFrame(), tab_layout, CViewLayoutDlg::kTab, false);
  std::vector<std::string> captions;
  brd_test::WhenShown(tab_editor, [&] {
    captions = tab_editor.MenuCaptions();
    // Removes the only column, so OK is given a layout with none and must still end with wxID_OK.
    tab_editor.Grid()->Columns()->DeleteEntry(0);
    tab_editor.OnApply();
  });
  EXPECT_EQ(tab_editor.DoModal(), wxID_OK);
  EXPECT_EQ(tab_editor.GetTitle(), "Edit View Layout");
  // The empty caption is the separator between the storage commands and the file commands.
  EXPECT_EQ(captions,
            (std::vector<std::string>{"Save Layout to Storage...", "Load from Existing Layout...",
                                      "", "Export to File...", "Import from File..."}));
  EXPECT_TRUE(tab_editor.EditedLayout().columns.empty());
  EXPECT_EQ(tab_editor.EditedLayout().name, "Tab's");
}

// The tab's editor loads an installed layout through its picker and saves the grid as a new and
// then as an existing stored layout, each after its question; a new layout under a name the
// server already holds is refused with the duplicate-name message.
TEST_F(ViewLayoutsDlgTest, TabEditorLoadsAndSavesThroughThePickers) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  IViewLayouts& layouts = App().GetInterface<IViewLayouts>();
  CViewLayoutDlg editor(App().MainFrame(), OneColumnLayout("Tab's"), CViewLayoutDlg::kTab, false);
  std::vector<std::string> questions;
  std::string save_name = "Saved";
  bool save_new = true;
  view::Layout loaded_in_grid;
  {
    // The surrounding block ends this answerer before the second one is set up for the other
    // editor further down.
    brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
      if (&dialog == &editor) return static_cast<int>(wxID_NONE);
      if (auto* load = dynamic_cast<CSelLayoutToLoadDlg*>(&dialog)) {
        // The pickers are not operated on screen: their result members are filled in directly and
        // OK is returned. Here m_stored is false, which chooses the installed layout.
        load->m_layoutName = "Firewall";
        load->m_stored = false;
        return static_cast<int>(wxID_OK);
      }
      if (auto* save = dynamic_cast<CSelLayoutToSaveDlg*>(&dialog)) {
        save->m_layoutName = save_name;
        save->m_new = save_new;
        return static_cast<int>(wxID_OK);
      }
      if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog)) {
        questions.push_back(FromWx(box->GetTitle()) + ": " + FromWx(box->GetMessage()));
        return static_cast<int>(wxID_YES);
      }
      return static_cast<int>(wxID_CANCEL);
    });
    brd_test::WhenShown(editor, [&] {
      editor.RunMenuCommand(CViewLayoutDlg::kIdLoadExisting);
      loaded_in_grid = editor.Grid()->GetLayout(false);
      editor.RunMenuCommand(CViewLayoutDlg::kIdSaveToStorage);
      editor.Grid()->Columns()->AddColumn();
      // The answerer captured this by reference, so the next save picker answers with an existing
      // layout under the same name "Saved".
      save_new = false;
      editor.RunMenuCommand(CViewLayoutDlg::kIdSaveToStorage);
      editor.EndModal(wxID_CANCEL);
    });
    editor.DoModal();
  }

  EXPECT_EQ(loaded_in_grid.name, "Firewall");
  EXPECT_EQ(loaded_in_grid.description, "Installed");
  EXPECT_EQ(loaded_in_grid.filter.min_severity, 2);
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0],
            "Save To Layout: Are you sure you want to create a new view layout?\n\nSaved");
  EXPECT_EQ(questions[1],
            "Save To Layout: Are you sure you want to save changes to the view layout?\n\nSaved");
  auto saved = layouts.LoadViewLayout("Saved");
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->description, "Installed");
  // One column came with "Firewall" and one was added between the two saves, so 2 columns mean the
  // second save reached the server.
  EXPECT_EQ(saved->columns.size(), 2u) << "the second save did not replace the first";

  // The editor is opened on its own, without a list, under a name stored a moment ago, so the
  // refusal has to come from saving it.
  CViewLayoutDlg taken(App().MainFrame(), OneColumnLayout("Saved"), CViewLayoutDlg::kNew, false);
  std::vector<std::pair<std::string, std::string>> failures;
  brd_test::DialogAnswerer taken_answers([&](wxDialog& dialog) {
    if (&dialog == &taken) return static_cast<int>(wxID_NONE);
    if (auto* failure = dynamic_cast<CErrMessageDlg*>(&dialog))
      failures.emplace_back(FromWx(failure->GetTitle()), failure->Message);
    return static_cast<int>(wxID_OK);
  });
  bool open_after = false;
  brd_test::WhenShown(taken, [&] {
    taken.OnApply();
    open_after = taken.IsModal();
    // The refused OK leaves the editor open, so it is ended here; otherwise DoModal would wait
    // forever.
    if (taken.IsModal()) taken.EndModal(wxID_CANCEL);
  });
  EXPECT_EQ(taken.DoModal(), wxID_CANCEL);
  EXPECT_TRUE(open_after);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, "Unable to Add Layout");
  EXPECT_EQ(failures[0].second.rfind("An item with the same name already exists.", 0), 0u)
      << failures[0].second;
  EXPECT_NE(failures[0].second.find("BRD_ERR_ADD_VIEW_LAYOUT"), std::string::npos);
}

// Create New is still allowed with exactly 1,000 layouts in the list (the installed one
// included) and refused with more; Duplicate has no bound.
TEST_F(ViewLayoutsDlgTest, CreateNewStopsAfterAThousandLayouts) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  LayoutListScript d;
  std::size_t at_limit = 0, over_limit = 0;
  int editors_at_limit = -1, editors_over_limit = -1, editors_duplicate = -1;
  d.on_list = [&](CViewLayoutsDlg& list) {
    // The rows already shown count towards the limit: with only the installed layout in the list
    // this is 999, and the list then holds exactly 1000.
    const std::size_t fillers = 1000 - list.DisplayRows().size();
    // A recursive query counts from 1 to the number of fillers and inserts them in one statement,
    // much quicker than hundreds of calls through the interface.
    const auto r = brd_test::RunSqlite(
        brd_test::TwoPrograms::StorageDir() / "storage7.index",
        ".timeout 10000\nWITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
            std::to_string(fillers) +
            ") INSERT INTO ViewLayouts(Name,Value,Changes) SELECT 'Filler '||i,"
            "'{\"name\":\"Filler '||i||'\"}',0 FROM n;\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // The rows were written behind the dialog's back, so it has to load them before its count is
    // right.
    list.LoadLayouts();
    at_limit = list.DisplayRows().size();
    int before = d.editors_shown;
    list.OnBnNew();
    editors_at_limit = d.editors_shown - before;
    AddLayoutRow(OneColumnLayout("One more"));
    list.LoadLayouts();
    // Expected to be 1001, which also shows that the editor opened at the limit stored nothing:
    // 1000 rows plus "One more".
    over_limit = list.DisplayRows().size();
    before = d.editors_shown;
    list.OnBnNew();
    editors_over_limit = d.editors_shown - before;
    list.SelectByName("One more");
    before = d.editors_shown;
    list.OnBnDuplicate();
    editors_duplicate = d.editors_shown - before;
  };
  CViewLayoutsDlg list(App().MainFrame());
  list.DoModal();

  EXPECT_EQ(at_limit, 1000u);
  EXPECT_EQ(editors_at_limit, 1);
  EXPECT_EQ(over_limit, 1001u);
  EXPECT_EQ(editors_over_limit, 0);
  EXPECT_EQ(editors_duplicate, 1);
  const auto boxes = d.Boxes();
  // The single box belongs to the refused New; neither the New at the limit nor Duplicate may show
  // one.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "View Layouts");
  EXPECT_EQ(boxes[0].message, "Maximum number of items reached.");
}

// A stored list that cannot be read is reported and ends the list with 8.
TEST_F(ViewLayoutsDlgTest, FailedLoadEndsTheListWith8) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  // Without the change counters no layout list can be read.
  const auto r = brd_test::RunSqlite(brd_test::TwoPrograms::StorageDir() / "storage7.index",
                                     ".timeout 10000\nALTER TABLE Changes RENAME TO Away;\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  LayoutListScript d;
  CViewLayoutsDlg list(App().MainFrame());
  EXPECT_EQ(list.DoModal(), 8);
  // The load fails before the list appears, so the error dialog is the only thing the user sees.
  EXPECT_EQ(d.lists_shown, 0);
  ASSERT_EQ(d.failures.size(), 1u);
  EXPECT_EQ(d.failures[0].title, "Unable to Load Layouts");
  EXPECT_NE(d.failures[0].message.find("BRD_ERR_LOAD_VIEW_LAYOUTS"), std::string::npos);
}

// The end of the session closes the editor without its question, then the list; nothing is
// stored.
TEST_F(ViewLayoutsDlgTest, EndOfTheSessionClosesBothWindows) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  LayoutListScript d;
  bool list_closed = false;
  d.on_list = [&](CViewLayoutsDlg& list) {
    list.OnBnNew();
    // Read while still inside the list's callback: the list must already have ended its modal
    // state when the call that opened the editor returns.
    list_closed = !list.IsModal();
  };
  d.on_editor.push_back([&](CViewLayoutDlg& editor) {
    editor.Grid()->NameItem()->SetValueFromString("Never Stored");
    editor.Grid()->Columns()->AddColumn();
    // Called with a changed name and an added column, a state in which Escape would ask; the
    // checks below expect no box and no error.
    App().CancelDialogs();
  });
  CViewLayoutsDlg list(App().MainFrame());
  EXPECT_EQ(list.DoModal(), wxID_CANCEL);
  EXPECT_EQ(d.editors_shown, 1);
  EXPECT_TRUE(d.Boxes().empty());
  EXPECT_TRUE(d.failures.empty());
  EXPECT_FALSE(App().GetInterface<IViewLayouts>().LoadViewLayout("Never Stored"));
  EXPECT_TRUE(list_closed) << "the list stayed open";
}

}  // namespace
