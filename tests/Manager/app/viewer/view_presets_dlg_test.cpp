// The view preset list and editor with the real server: locally on the storage index that
// Brd7Server made, remotely through the management API, and on a storage folder opened for
// viewing. The list and each editor are driven once on screen; boxes, file dialogs and error
// dialogs are answered and recorded.

#include "Manager/app/viewer/view_presets_dlg.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/propgrid/propgrid.h>
#include <wx/uiaction.h>

#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/grid/filter_category.h"
#include "Manager/app/grid/range_items.h"
#include "Manager/app/viewer/view_preset_dlg.h"
#include "Manager/app/viewer/view_request_dlg.h"
#include "Manager/shell/interfaces.h"
#include "core/core_common.h"
#include "options/preset_json.h"
#include "storage/index_schema.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/list_dialog_script.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::App;

// The preset list and its editor.
struct PresetListScript : brd_test::ListDialogScript<CViewPresetsDlg, CViewPresetDlg> {
  // wxID_OK is the script's answer to message boxes; the local test depends on it, because its
  // delete has to be confirmed before the row goes.
  PresetListScript() : ListDialogScript(wxID_OK) {}
};

// The preset goes in through the current session's interface, past the dialogs. A failed add is
// reported but does not end the test, so the checks that follow still run.
void AddPresetRow(const view::Preset& preset) {
  auto added = App().GetInterface<IViewPresets>().AddViewPreset(preset);
  EXPECT_TRUE(added) << preset.name << ": " << (added ? "" : added.error().message());
}

view::Preset NamedPreset(const std::string& name) {
  view::Preset preset;
  preset.name = name;
  return preset;
}

// "Name|Changes" lines of the local storage index's presets, by name.
std::string StoredPresetRows() {
  // The table is read from the index file itself, so the tests compare what was really stored and
  // not what the program holds in memory. The server may have the file in use, so sqlite waits up
  // to 10000 ms for a lock instead of failing at once.
  const auto r = brd_test::RunSqlite(brd_test::TwoPrograms::StorageDir() / "storage7.index",
                                     ".timeout 10000\nselect Name,Changes from ViewPresets "
                                     "order by Name;\n");
  // EXPECT and not ASSERT, because gtest's fatal checks cannot be used in a function that returns
  // a value.
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return r.out;
}

// SetUp only starts what the sessions have in common. Each test then picks its own session with
// StartLocal, ConnectAs or OpenViewedStorage before it touches a preset.
class ViewPresetsDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    Start();
  }

  // A new storage (with its one default preset) opened for viewing.
  static void OpenViewedStorage() {
    // The ASSERTs below leave only this helper and not the test that called it, so callers check
    // HasFatalFailure() right afterwards.
    const fs::path folder = brd_test::ProgramDataDir() / "viewed presets";
    fs::create_directories(folder);
    ASSERT_TRUE(strg::CreateStorage(folder, "Etc/UTC"));
    // The answerer has to exist before the folder is opened, since the notice comes up during that
    // call. It goes out of scope with this helper, and the test then sets up its own answers.
    brd_test::DialogAnswerer answers;  // the read-only notice
    App().OpenStorageFolder(folder);
    ASSERT_TRUE(brd_test::Manager().IsStorageFolder());
  }
};

// Locally, on the index the server made: the default preset opened and left with Escape asks
// nothing and OK stores nothing; then create, duplicate, rename and delete, each seen in the
// table and in the list's selection.
TEST_F(ViewPresetsDlgTest, LocalCreateDuplicateRenameAndDelete) {
  StartLocal();
  // A fatal failure inside StartLocal returns from that function only. Without this check the test
  // would go on without a session.
  ASSERT_FALSE(HasFatalFailure());
  const std::string at_start = StoredPresetRows();
  // rfind with position 0 can match only at the start, so this is a prefix test: the default
  // preset must be the first row by name.
  ASSERT_EQ(at_start.rfind("Last 15 Minutes|", 0), 0u) << at_start;

  PresetListScript d;
  // The callbacks only collect values here and the checks come after DoModal. An ASSERT inside a
  // callback would leave just the callback, with the dialogs still open.
  std::string title, offered, copy_name, after_rename, after_delete, edit_caption;
  std::string after_unchanged_ok;
  bool escape_closed = false;
  int boxes_before_create = -1;
  // This runs while the list is modal. Each OnBnEdit, OnBnNew or OnBnDuplicate below opens an
  // editor and returns when it has closed, and the editors use up the on_editor entries in order:
  // Escape, unchanged OK, create, duplicate, rename.
  d.on_list = [&](CViewPresetsDlg& list) {
    title = FromWx(list.GetTitle());
    edit_caption = FromWx(list.OpenButton()->GetLabel());
    brd_test::ExpectListScreenshot(list, "view_presets_dlg");
    list.SelectByName("Last 15 Minutes");
    list.OnBnEdit();  // Escape
    list.OnBnEdit();  // OK without a change
    // The rows carry the Changes counter as well as the name, so storing identical values again
    // would still show up as a difference from at_start.
    after_unchanged_ok = StoredPresetRows();
    // Counted here because the delete further down adds its own confirmation box. Up to this point
    // Escape and the unchanged OK must have produced none.
    boxes_before_create = static_cast<int>(d.Boxes().size());
    list.OnBnNew();
    list.OnBnDuplicate();
    copy_name = list.SelectedName();
    // Duplicate has moved the selection to the copy, so the original must be selected again before
    // the rename.
    list.SelectByName("Preset 1");
    list.OnBnEdit();  // renamed
    after_rename = list.SelectedName();
    // The rename left "Renamed" selected, so that is the row deleted here, and the confirmation
    // must name it.
    list.OnBnDelete();
    after_delete = list.SelectedName();
  };
  d.on_editor.push_back([&](CViewPresetDlg& editor) {
    brd_test::PressEscape(editor);
    escape_closed = !editor.IsModal();
  });
  d.on_editor.push_back([&](CViewPresetDlg& editor) { editor.OnApply(); });
  d.on_editor.push_back([&](CViewPresetDlg& editor) {
    offered = FromWx(editor.GridPreset()->NameItem()->GetValueAsString());
    brd_test::ExpectListScreenshot(editor, "view_preset_dlg");
    // The description is set on the original so that the copy can be checked for it at the end: a
    // duplicate has to carry the values and not only a new name.
    editor.GridPreset()->DescriptionItem()->SetValueFromString("made here");
    editor.OnApply();
  });
  // The duplicate's editor is accepted as it opens, so the stored name is the one the list
  // proposed.
  d.on_editor.push_back([&](CViewPresetDlg& editor) { editor.OnApply(); });
  d.on_editor.push_back([&](CViewPresetDlg& editor) {
    editor.GridPreset()->NameItem()->SetValueFromString("Renamed");
    editor.OnApply();
  });
  CViewPresetsDlg list(App().MainFrame());
  list.DoModal();

  EXPECT_EQ(title, "View/Search Presets");
  // The sign before the caption is written as escaped UTF-8 bytes, which keeps the check
  // independent of the source file's encoding. The space after the last escape matters, because
  // the "E" of "Edit" would otherwise be read as another hex digit.
  EXPECT_EQ(edit_caption, "\xE2\x9C\x8E Edit...");
  EXPECT_TRUE(escape_closed);
  EXPECT_EQ(boxes_before_create, 0) << "Escape on the unchanged default asked";
  EXPECT_EQ(after_unchanged_ok, at_start) << "OK without a change stored the preset again";
  EXPECT_EQ(offered, "Preset 1");
  EXPECT_EQ(copy_name, "Preset 1 - copy 1");
  EXPECT_EQ(after_rename, "Renamed");
  // "Renamed" was the last row: the one before it takes the selection.
  EXPECT_EQ(after_delete, "Preset 1 - copy 1");
  EXPECT_EQ(d.editors_shown, 5);
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().title << ": " << d.failures.front().message;
  const auto boxes = d.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Confirmation Required");
  EXPECT_EQ(boxes[0].message,
            "Are you sure you want to delete the items listed below?\n\nPreset: Renamed");

  const std::string rows = StoredPresetRows();
  EXPECT_NE(rows.find("Last 15 Minutes|"), std::string::npos) << rows;
  EXPECT_NE(rows.find("Preset 1 - copy 1|"), std::string::npos) << rows;
  EXPECT_EQ(rows.find("Renamed|"), std::string::npos) << rows;
  // The bar closes the name. "Preset 1 - copy 1|" does not contain "Preset 1|", while a search for
  // "Preset 1" alone would find the copy and fail.
  EXPECT_EQ(rows.find("Preset 1|"), std::string::npos) << rows;
  auto copy = App().GetInterface<IViewPresets>().LoadViewPreset("Preset 1 - copy 1");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->description, "made here");
}

// Remotely: the names offered, the limit of twenty, a rename to a taken name, and what the API
// lists afterwards.
TEST_F(ViewPresetsDlgTest, RemoteNamingLimitAndTakenName) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  IViewPresets& presets = App().GetInterface<IViewPresets>();
  // These names test the numbering. The highest number in use is 5, written both as "5" and as
  // "05", so the next name must be "Preset 6", even though "Preset 2" is free.
  for (const char* name : {"Preset 1", "Preset 5", "Preset 05", "Errors"})
    AddPresetRow(NamedPreset(name));

  PresetListScript d;
  std::string offered_new, first_copy, second_copy, taken_title;
  bool open_after_taken = false;
  std::size_t rows_at_limit = 0;
  d.on_list = [&](CViewPresetsDlg& list) {
    // NextName only works out the name and opens no editor, so it uses up none of the on_editor
    // entries.
    offered_new = list.NextName();
    list.SelectByName("Errors");
    list.OnBnDuplicate();
    // The first copy took the selection. Going back to "Errors" makes the second duplicate start
    // from the same original, and it must be numbered 2 because "Errors - copy 1" now exists.
    list.SelectByName("Errors");
    list.OnBnDuplicate();
    list.SelectByName("Preset 5");
    list.OnBnEdit();  // renamed to a taken name
    // Up to twenty, then Create New and Duplicate refuse.
    for (int i = static_cast<int>(list.Records().size()); i < 20; ++i)
      AddPresetRow(NamedPreset("Filler " + std::to_string(i)));
    // The fillers were added through the interface behind the list's back, so it must reload
    // before it can know that it is full. With seven records, for example, the loop adds "Filler
    // 7" to "Filler 19", thirteen presets, which makes twenty.
    list.LoadPresets();
    rows_at_limit = list.Records().size();
    // From here on no editor may open: both this and the duplicate below must end in a message
    // box, which leaves editors_shown at 3.
    list.OnBnNew();
    list.SelectByName("Errors");
    list.OnBnDuplicate();
  };
  d.on_editor.push_back([&](CViewPresetDlg& editor) {
    first_copy = FromWx(editor.GridPreset()->NameItem()->GetValueAsString());
    editor.OnApply();
  });
  d.on_editor.push_back([&](CViewPresetDlg& editor) {
    second_copy = FromWx(editor.GridPreset()->NameItem()->GetValueAsString());
    editor.OnApply();
  });
  d.on_editor.push_back([&](CViewPresetDlg& editor) {
    taken_title = FromWx(editor.GetTitle());
    editor.GridPreset()->NameItem()->SetValueFromString("Errors");
    editor.OnApply();
    // Read straight after the refused apply: the editor has to stay open so that the user can
    // choose another name.
    open_after_taken = editor.IsModal();
  });
  CViewPresetsDlg list(App().MainFrame());
  list.DoModal();

  EXPECT_EQ(offered_new, "Preset 6");
  EXPECT_EQ(first_copy, "Errors - copy 1");
  EXPECT_EQ(second_copy, "Errors - copy 2");
  EXPECT_EQ(taken_title, "Edit View/Search Preset");
  EXPECT_TRUE(open_after_taken);
  ASSERT_EQ(d.failures.size(), 1u);
  EXPECT_EQ(d.failures[0].title, "Unable to Edit Preset");
  // Only the start of the message is compared, since more text follows it. The support keyword is
  // looked for separately.
  EXPECT_EQ(d.failures[0].message.rfind("An item with the same name already exists.", 0), 0u)
      << d.failures[0].message;
  EXPECT_NE(d.failures[0].message.find("BRD_ERR_EDIT_VIEW_PRESET_A"), std::string::npos);
  EXPECT_EQ(rows_at_limit, 20u);
  EXPECT_EQ(d.editors_shown, 3) << "a full list opened an editor";
  const auto boxes = d.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.message, "Maximum number of items reached.");
    EXPECT_EQ(box.title, "View/Search Presets");
  }

  // The names are fetched with a login of their own over HTTP, so the result shows what the server
  // holds and not what the console believes.
  const brd_test::HttpResult reply = Call(Login("admin"), "GET", "/api/view-preset-names");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json::value names = json::parse(reply.body);
  ASSERT_TRUE(names.is_array()) << reply.body;
  // The kind is tested before as_string, which needs a string value. The comparison is exact, so
  // "Errors" would not count as "Errors - copy 1".
  const auto listed = [&](const char* name) {
    for (const json::value& n : names.as_array())
      if (n.is_string() && n.as_string() == name) return true;
    return false;
  };
  EXPECT_TRUE(listed("Errors - copy 1"));
  EXPECT_TRUE(listed("Errors - copy 2"));
  EXPECT_TRUE(listed("Preset 5")) << "the failed rename dropped the old preset";
  auto errors = presets.LoadViewPreset("Errors");
  EXPECT_TRUE(errors);
}

// A storage folder opened for viewing: everything reads, nothing can be stored.
TEST_F(ViewPresetsDlgTest, ViewedStorageIsReadOnly) {
  OpenViewedStorage();
  ASSERT_FALSE(HasFatalFailure());
  const fs::path file = brd_test::TestRoot() / "imported.preset";
  view::Preset imported;
  imported.name = "From File";
  imported.max_rows = 500;
  // The file is written from a real preset through the JSON conversion, so the import gets an
  // object of the expected form and the name alone shows that it was read.
  brd_test::WriteText(file, json::serialize(json::value_from(imported)));

  PresetListScript d;
  std::string title, open_caption, editor_title, name_after_import;
  // The flags start at the value the checks reject, so a callback that did not run cannot pass as
  // disabled buttons.
  bool add_enabled = true, duplicate_enabled = true, delete_enabled = true, ok_enabled = true;
  bool escape_closed = false;
  std::vector<std::string> row_menu;
  bool empty_menu = true;
  d.on_list = [&](CViewPresetsDlg& list) {
    title = FromWx(list.GetTitle());
    list.SelectByName("Last 15 Minutes");
    open_caption = FromWx(list.OpenButton()->GetLabel());
    add_enabled = list.AddButton()->IsEnabled();
    duplicate_enabled = list.DuplicateButton()->IsEnabled();
    delete_enabled = list.DeleteButton()->IsEnabled();
    if (auto menu = list.MakeContextMenu(true))
      for (const wxMenuItem* item : menu->GetMenuItems())
        row_menu.push_back(FromWx(item->GetItemLabelText()));
    // A null menu means there is nothing to offer away from a row, as creating is not possible in
    // a read-only storage.
    empty_menu = list.MakeContextMenu(false) == nullptr;
    list.OnBnNew();        // refused: read-only
    list.OnBnDuplicate();  // refused: read-only
    list.OnBnEdit();
  };
  d.on_editor.push_back([&](CViewPresetDlg& editor) {
    editor_title = FromWx(editor.GetTitle());
    ok_enabled = editor.ApplyButton()->IsEnabled();
    // Importing is allowed here even though OK is disabled, since it only fills the grid. The
    // Escape that follows must close without a question although the grid has changed.
    editor.ImportFile(file);
    name_after_import = FromWx(editor.GridPreset()->NameItem()->GetValueAsString());
    brd_test::PressEscape(editor);
    escape_closed = !editor.IsModal();
  });
  CViewPresetsDlg list(App().MainFrame());
  list.DoModal();

  EXPECT_EQ(title, "View/Search Presets (Read Only)");
  EXPECT_EQ(open_caption, "\xF0\x9F\x91\x81 View...");
  EXPECT_FALSE(add_enabled);
  EXPECT_FALSE(duplicate_enabled);
  EXPECT_FALSE(delete_enabled);
  EXPECT_EQ(row_menu, (std::vector<std::string>{"\xF0\x9F\x91\x81 View..."}));
  EXPECT_TRUE(empty_menu);
  // Create New and Duplicate were called directly, past their disabled buttons. A count of 1 shows
  // that only the view command opened an editor.
  EXPECT_EQ(d.editors_shown, 1);
  EXPECT_EQ(editor_title, "View/Search Preset (Read Only)");
  EXPECT_FALSE(ok_enabled);
  EXPECT_EQ(name_after_import, "From File");
  EXPECT_TRUE(escape_closed);
  EXPECT_TRUE(d.Boxes().empty());
  EXPECT_TRUE(d.failures.empty());
}

// Import refuses what is not a preset object and what is too large; an export carries the
// values without a row and a write that fails is reported.
TEST_F(ViewPresetsDlgTest, ImportAndExportFiles) {
  OpenViewedStorage();
  ASSERT_FALSE(HasFatalFailure());
  const fs::path array = brd_test::TestRoot() / "array.preset";
  // This is valid JSON, but an array and not an object, so it gets past the parser and must be
  // refused for its kind.
  brd_test::WriteText(array, "[1,2]");
  const fs::path large = brd_test::TestRoot() / "large.preset";
  // One byte more than 1048576, to land just above the size limit.
  brd_test::WriteText(large, std::string(1048577, ' '));
  const fs::path exported = brd_test::TestRoot() / "out.preset";
  // A plain file stands where the export path needs a folder. Nothing can be created below it, so
  // the write fails whatever rights the test runs with.
  const fs::path blocker = brd_test::TestRoot() / "plain file";
  brd_test::WriteText(blocker, "x");

  auto stored = App().GetInterface<IViewPresets>().LoadViewPreset("Last 15 Minutes");
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->autoscroll);
  CViewPresetDlg editor(App().MainFrame(), *stored, CViewPresetDlg::kEdit, true);
  struct Shown {
    std::string title;
    std::string message;
  };
  std::vector<Shown> failures;
  // wxID_NONE leaves the editor itself open for the scripted steps. Other dialogs are ended with
  // OK, and the error dialogs among them have their title and text kept first.
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
    if (&dialog == &editor) return static_cast<int>(wxID_NONE);
    if (auto* failure = dynamic_cast<CErrMessageDlg*>(&dialog))
      failures.push_back({FromWx(failure->GetTitle()), failure->Message});
    return static_cast<int>(wxID_OK);
  });
  bool array_taken = true, large_taken = true, written = false, blocked_written = true;
  std::string name_after;
  // The steps must be registered before DoModal, which blocks until the EndModal at their end.
  brd_test::WhenShown(editor, [&] {
    array_taken = editor.ImportFile(array);
    large_taken = editor.ImportFile(large);
    name_after = FromWx(editor.GridPreset()->NameItem()->GetValueAsString());
    // The macro answers the file dialog with the given path and also fails the test if no file
    // dialog appears.
    wxTEST_DIALOG(editor.OnExport(), brd_test::ExpectFileDialog(exported.string(), wxID_OK));
    written = fs::exists(exported);
    blocked_written = editor.ExportFile(blocker / "out.preset");
    editor.EndModal(wxID_CANCEL);
  });
  editor.DoModal();

  EXPECT_FALSE(array_taken);
  EXPECT_FALSE(large_taken);
  EXPECT_EQ(name_after, "Last 15 Minutes") << "a refused import changed the grid";
  EXPECT_TRUE(written);
  EXPECT_FALSE(blocked_written);
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0].title, "Failed to Import Configuration");
  // A message that begins directly with the support keyword has no error text before it. The large
  // file is checked for the opposite: there some text must come first.
  EXPECT_EQ(failures[0].message.rfind("\r\n\r\nSupport keyword: BRD_ERR_IMPORT_PRESET", 0), 0u)
      << "an array is refused without a message: " << failures[0].message;
  EXPECT_EQ(failures[1].title, "Failed to Import Configuration");
  EXPECT_NE(failures[1].message.rfind("\r\n\r\nSupport keyword", 0), 0u)
      << "the reader's error is missing: " << failures[1].message;
  EXPECT_EQ(failures[2].title, "Failed to Export Configuration");
  EXPECT_NE(failures[2].message.find("BRD_ERR_EXPORT_PRESET"), std::string::npos);

  // keys_unsorted keeps the order of the file, where keys would sort it, so this checks that
  // "version" is written as the first member.
  const auto first = brd_test::RunTool({"jq", "-r", "keys_unsorted[0]", exported.string()});
  EXPECT_EQ(first.out, "version\n");
  const auto kept = brd_test::RunTool(
      {"jq", "-c", "[.name, .autoscroll, .auto_refresh, .range.type]", exported.string()});
  EXPECT_EQ(kept.out, "[\"Last 15 Minutes\",true,5,3]\n");
}

// The editor's own rules: an empty name is refused on its row, Escape asks only after a change
// while Cancel ends at once, and a new preset opens on its name whatever the last editor left;
// "View Tab Defaults" keeps the state it was left in.
TEST_F(ViewPresetsDlgTest, EditorChecksTheNameAsksBeforeDroppingAndRemembersCategories) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  view::Preset stored = NamedPreset("Kept");
  stored.auto_refresh = 30;
  AddPresetRow(stored);

  std::vector<brd_test::DialogAnswerer::Shown> boxes;
  // The answerer in run reads this variable by reference, so an action can change the answer
  // between two key presses.
  int answer = wxID_CANCEL;
  // Runs one editor modally, carries out the action inside it and adds the boxes it caused to the
  // shared list. An action may close the editor itself or leave that to run.
  const auto run = [&](CViewPresetDlg& editor, std::function<void()> action) {
    brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
      if (&dialog == &editor) return static_cast<int>(wxID_NONE);
      return answer;
    });
    brd_test::WhenShown(editor, [&] {
      action();
      // The action may already have closed the editor, and wxWidgets does not allow EndModal on a
      // dialog that is not modal.
      if (editor.IsModal()) editor.EndModal(wxID_CANCEL);
    });
    const int code = editor.DoModal();
    // Dialogs recorded without a message are left out, so that boxes holds only the questions and
    // notices.
    for (const auto& shown : answers.ShownDialogs())
      if (!shown.message.empty()) boxes.push_back(shown);
    return code;
  };

  {
    CViewPresetDlg editor(App().MainFrame(), stored, CViewPresetDlg::kEdit, false);
    bool open_after_empty = false, open_after_refused = false, closed_after_ok = false;
    wxPGProperty* selected = nullptr;
    run(editor, [&] {
      CPGridViewPreset& grid = *editor.GridPreset();
      grid.NameItem()->SetValueFromString("");
      editor.OnApply();
      open_after_empty = editor.IsModal();
      selected = grid.Grid()->GetSelection();
      // The name is put back, which leaves the description as the only change. The question on
      // Escape must therefore come from that change.
      grid.NameItem()->SetValueFromString("Kept");
      grid.DescriptionItem()->SetValueFromString("changed");
      answer = wxID_CANCEL;
      brd_test::PressEscape(editor);
      open_after_refused = editor.IsModal();
      answer = wxID_OK;
      brd_test::PressEscape(editor);
      closed_after_ok = !editor.IsModal();
      // The editor is no longer modal, but the object and its grid still exist, so both categories
      // can be collapsed. The two editors below check what is remembered of this.
      grid.Grid()->Collapse(grid.PropertiesCategory());
      grid.Grid()->Collapse(grid.DefaultsCategory());
    });
    EXPECT_TRUE(open_after_empty);
    // The check has to stay inside this block, because the name property belongs to the editor's
    // grid and goes away with it.
    EXPECT_EQ(selected, editor.GridPreset()->NameItem());
    EXPECT_TRUE(open_after_refused);
    EXPECT_TRUE(closed_after_ok);
    // One box for the empty name and one for each Escape: the first was answered with Cancel and
    // kept the editor open, the second with OK and closed it.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].message, "Please enter a name.");
    EXPECT_EQ(boxes[0].title, "Edit View/Search Preset");
    EXPECT_EQ(boxes[1].title, "Changes Not Applied");
    EXPECT_EQ(boxes[1].message, "The changes you have made will be discarded.");
  }
  auto kept = App().GetInterface<IViewPresets>().LoadViewPreset("Kept");
  ASSERT_TRUE(kept);
  // The whole preset is compared and not just the description, so a partly stored edit would be
  // noticed too.
  EXPECT_EQ(*kept, stored) << "a discarded edit was stored";

  // run appends to this list, so the boxes of the first editor must go before the next one can be
  // checked for none.
  boxes.clear();
  {
    CViewPresetDlg editor(App().MainFrame(), stored, CViewPresetDlg::kEdit, false);
    bool properties_open = true, defaults_open = true, closed_by_cancel = false;
    run(editor, [&] {
      properties_open = editor.GridPreset()->PropertiesCategory()->IsExpanded();
      defaults_open = editor.GridPreset()->DefaultsCategory()->IsExpanded();
      editor.GridPreset()->DescriptionItem()->SetValueFromString("changed again");
      brd_test::Click(editor, 3042);
      closed_by_cancel = !editor.IsModal();
    });
    EXPECT_FALSE(properties_open);
    EXPECT_FALSE(defaults_open);
    EXPECT_TRUE(closed_by_cancel);
    EXPECT_TRUE(boxes.empty()) << "Cancel asked";
  }
  {
    // This editor is not shown: its constructor alone has to set the categories. Both were left
    // collapsed, so an open properties category comes from the kNew mode, while the defaults stay
    // as they were.
    CViewPresetDlg editor(App().MainFrame(), NamedPreset("Preset 1"), CViewPresetDlg::kNew, false);
    EXPECT_TRUE(editor.GridPreset()->PropertiesCategory()->IsExpanded());
    EXPECT_FALSE(editor.GridPreset()->DefaultsCategory()->IsExpanded());
    EXPECT_EQ(FromWx(editor.GetTitle()), "New View/Search Preset");
    EXPECT_EQ(FromWx(editor.ApplyButton()->GetLabel()), "\xE2\x9C\x94 Create");
  }
}

// A double click on a row opens it; one on the list's free space below the rows creates.
TEST_F(ViewPresetsDlgTest, DoubleClicksOpenARowOrCreate) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  AddPresetRow(NamedPreset("Alpha"));
  PresetListScript d;
  std::vector<std::string> opened;
  bool row_opened = false, created = false;
  d.on_list = [&](CViewPresetsDlg& list) {
    wxDataViewCtrl* grid = list.List();
    // The loop below takes row n of the model to be Records()[n], which is how the record's name
    // leads to the item to click.
    const auto* model = static_cast<wxDataViewVirtualListModel*>(grid->GetModel());
    wxDataViewItem alpha;
    for (unsigned row = 0; row < list.Records().size(); ++row)
      if (list.Records()[row].preset.name == "Alpha") alpha = model->GetItem(row);
    ASSERT_TRUE(alpha.IsOk());
    const std::optional<wxPoint> cell =
        brd_test::SettledCellOnScreen(*grid, alpha, grid->GetColumn(0));
    ASSERT_TRUE(cell) << "the list did not settle";
    // The simulator sends real mouse input in screen coordinates, so the list must be visible and
    // its cell position settled before the click.
    wxUIActionSimulator input;
    input.MouseMove(*cell);
    input.MouseDblClick();
    row_opened = brd_test::RunLoopUntil([&] { return d.editors_shown == 1; });
    // The condition is false throughout, so the loop runs for its full time. A second editor
    // caused by the same double click would turn up here.
    brd_test::RunLoopUntil([] { return false; }, 300);  // nothing more may follow
    const wxSize size = grid->GetClientSize();
    // A point in the middle, ten pixels above the lower edge. With so few presets no row reaches
    // that far down, so the click lands on free space.
    input.MouseMove(grid->ClientToScreen(wxPoint(size.x / 2, size.y - 10)));
    input.MouseDblClick();
    created = brd_test::RunLoopUntil([&] { return d.editors_shown == 2; });
    brd_test::RunLoopUntil([] { return false; }, 300);
  };
  // Three entries although two editors are expected: an extra one would also be recorded and make
  // the comparison of titles fail.
  for (int i = 0; i < 3; ++i)
    d.on_editor.push_back([&](CViewPresetDlg& editor) {
      opened.push_back(FromWx(editor.GetTitle()) + ": " +
                       FromWx(editor.GridPreset()->NameItem()->GetValueAsString()));
    });
  CViewPresetsDlg list(App().MainFrame());
  list.DoModal();
  EXPECT_TRUE(row_opened);
  EXPECT_TRUE(created);
  EXPECT_EQ(opened, (std::vector<std::string>{"Edit View/Search Preset: Alpha",
                                              "New View/Search Preset: Preset 1"}));
}

// The end of the session closes the editor and the list at once: nothing asked, nothing stored.
TEST_F(ViewPresetsDlgTest, EndOfTheSessionClosesBothWindows) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  PresetListScript d;
  bool list_closed = false;
  d.on_list = [&](CViewPresetsDlg& list) {
    // Returns only after the editor has gone. By then CancelDialogs must have ended the list too,
    // so its state is read at once.
    list.OnBnNew();
    list_closed = !list.IsModal();
  };
  d.on_editor.push_back([&](CViewPresetDlg& editor) {
    // The name is changed first because an edited editor would ask on Escape. The end of the
    // session must close it without that question.
    editor.GridPreset()->NameItem()->SetValueFromString("Never Stored");
    App().CancelDialogs();
  });
  CViewPresetsDlg list(App().MainFrame());
  EXPECT_EQ(list.DoModal(), wxID_CANCEL);
  EXPECT_EQ(d.editors_shown, 1);
  EXPECT_TRUE(d.Boxes().empty());
  EXPECT_TRUE(d.failures.empty());
  EXPECT_FALSE(App().GetInterface<IViewPresets>().LoadViewPreset("Never Stored"));
  EXPECT_TRUE(list_closed) << "the list stayed open";
}

// A list that cannot be read says so and ends with 8, before it is shown.
TEST_F(ViewPresetsDlgTest, FailedLoadEndsTheListWith8) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  // Without the change counters no preset list can be read.
  const auto r = brd_test::RunSqlite(brd_test::TwoPrograms::StorageDir() / "storage7.index",
                                     ".timeout 10000\nALTER TABLE Changes RENAME TO Away;\n");
  // Fatal, because with the table still in place the list would load normally and the rest of the
  // test would mean nothing.
  ASSERT_EQ(r.exit_code, 0) << r.out;
  PresetListScript d;
  CViewPresetsDlg list(App().MainFrame());
  EXPECT_EQ(list.DoModal(), CViewPresetsDlg::kLoadFailed);
  // The number is checked besides the constant, so changing the value does not go unnoticed.
  EXPECT_EQ(CViewPresetsDlg::kLoadFailed, 8);
  EXPECT_EQ(d.lists_shown, 0);
  ASSERT_EQ(d.failures.size(), 1u);
  EXPECT_EQ(d.failures[0].title, "Unable to Load Presets");
  EXPECT_NE(d.failures[0].message.find("BRD_ERR_LOAD_VIEW_PRESETS"), std::string::npos);
}

// The layout row keeps a preset's empty layout (the new tab keeps the last request's), offers
// it first, and gives an installed layout back with its "#".
TEST_F(ViewPresetsDlgTest, LayoutRowKeepsAnEmptyLayout) {
  const fs::path layouts = core::GetInstallDir() / "ViewLayouts";
  fs::create_directories(layouts);
  // The layout file must be there before the editor is built, so that it can be among the row's
  // choices.
  brd_test::WriteText(layouts / "Plain.layout", "{}");
  OpenViewedStorage();
  ASSERT_FALSE(HasFatalFailure());
  CViewPresetDlg editor(App().MainFrame(), NamedPreset("Any"), CViewPresetDlg::kEdit, false);
  CPGridViewPreset& grid = *editor.GridPreset();
  CPGIViewLayout& row = *grid.LayoutItem();
  EXPECT_EQ(FromWx(row.GetDisplayedString()), "<layout of the last request>");
  // The text shown for an empty layout is only a display. What goes back into the preset must
  // still be the empty string.
  EXPECT_EQ(grid.GetPreset(false).layout, "");
  ASSERT_GE(row.GetChoices().GetCount(), 2u);
  EXPECT_EQ(FromWx(row.GetChoices().GetLabel(0)), "<layout of the last request>");
  // The "#" marks a layout of the installation. It is replaced by a prefix on screen but must come
  // back unchanged in the preset.
  row.SetLayoutName("#Plain");
  EXPECT_EQ(FromWx(row.GetDisplayedString()), "Installation: Plain");
  EXPECT_EQ(grid.GetPreset(false).layout, "#Plain");
  // As the drop-down's first entry gives it.
  ASSERT_TRUE(row.SetValueFromInt(0));
  EXPECT_EQ(grid.GetPreset(false).layout, "");
  EXPECT_FALSE(row.IsNotFound());
}

// A preset stored here opens a tab through the "new tab" drop-down's first entry, the request
// dialog showing the preset's range and filter.
TEST_F(ViewPresetsDlgTest, StoredPresetOpensTheRequestDialog) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  view::Preset preset;
  // The name is chosen to sort before "Last 15 Minutes", so this preset becomes the first entry of
  // the drop-down used below.
  preset.name = "AAA errors";
  preset.range.type = 3;
  preset.range.last_num = 2;
  preset.range.last_type = 2;
  preset.filter.max_severity = 3;
  preset.filter.filter = "{MESSAGE} CONTAINS \"fail\"";
  PresetListScript d;
  d.on_list = [&](CViewPresetsDlg& list) { list.OnBnNew(); };
  d.on_editor.push_back([&](CViewPresetDlg& editor) {
    editor.GridPreset()->SetPreset(preset);
    editor.OnApply();
  });
  // The list is opened through the command, as the menu does it, and the script takes over the
  // dialog that appears.
  ASSERT_TRUE(App().Commands().Run(kCmdViewPresets));
  ASSERT_EQ(d.editors_shown, 1);
  ASSERT_TRUE(d.failures.empty()) << d.failures.front().message;

  // The menu is built before the names are read and before the first-entry command is run, so that
  // both work with a list that includes the new preset.
  ASSERT_TRUE(App().MainFrame()->MakePopupMenu(kCmdViewSearchPopup));
  ASSERT_FALSE(App().MainFrame()->PresetNames().empty());
  ASSERT_EQ(App().MainFrame()->PresetNames().front(), "AAA errors");
  strg::RequestRange range;
  strg::FilterRules filter;
  int requests = 0;
  // The range and filter are read while the request dialog is open, as it is gone afterwards. The
  // answer is Cancel, so no request is carried out.
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
    if (auto* request = dynamic_cast<CViewRequestDlg*>(&dialog)) {
      ++requests;
      range = request->RangeItem()->GetRange();
      filter = request->FilterItem()->GetFilter(false);
    }
    return static_cast<int>(wxID_CANCEL);
  });
  App().Commands().Run(kCmdFirstViewPreset);
  ASSERT_EQ(requests, 1);
  EXPECT_EQ(range.type, 3);
  EXPECT_EQ(range.last_num, 2);
  EXPECT_EQ(range.last_type, 2);
  EXPECT_EQ(filter, preset.filter);
}

}  // namespace
