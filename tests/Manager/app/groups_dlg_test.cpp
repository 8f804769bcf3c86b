// The originator picker and the group dialogs with the real server, locally on the storage
// index and remotely through the management API. Each dialog is driven once on screen inside
// its modal loop; boxes and error dialogs are answered and recorded.

#include "Manager/app/groups_dlg.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/manager.h>

#include "Manager/app/command_ids.h"
#include "Manager/app/report_filter_cells.h"
#include "Manager/app/select_originators_dlg.h"
#include "Manager/app/tarvik_manager.h"
#include "Manager/app/wx_text.h"
#include "storage/group.h"
#include "storage/originator.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/list_dialog_script.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

using brd_test::App;

// Goes through the interface of whatever session is active, so the same helper fills the storage
// locally or over the management API. A failed add is recorded without stopping the test and
// yields -1 in place of the storage index.
std::int64_t AddPickRow(const std::string& id, const std::string& name, bool enabled) {
  strg::Originator o;
  o.id = id;
  o.name = name;
  o.enabled = enabled;
  auto added = App().GetInterface<IOriginators>().AddOriginator(o);
  EXPECT_TRUE(added) << id << ": " << (added ? "" : added.error().message());
  return added ? *added : -1;
}

// Members are storage indexes as returned by AddPickRow, not originator ids. As there, -1 means
// the add failed and was recorded.
std::int64_t AddGroupRow(const std::string& name, std::set<std::int64_t> members = {}) {
  strg::Group g;
  g.name = name;
  g.originators = std::move(members);
  auto added = App().GetInterface<IGroups>().AddGroup(g);
  EXPECT_TRUE(added) << name << ": " << (added ? "" : added.error().message());
  return added ? *added : -1;
}

// Shown() holds positions in Records(), so the result follows the filters and the display order.
// Cell 2 holds the originator id.
std::vector<std::string> PickShownIds(const CSelectOriginatorsDlg& dlg) {
  std::vector<std::string> ids;
  for (std::size_t record : dlg.Shown()) ids.push_back(dlg.Records()[record].cells[2]);
  return ids;
}

// Searches all records, also those a filter hides, and gives the position that ToggleRecord and
// SelectRecord take. An id that is not found records a failure and returns the record count, one
// past the last valid position.
std::size_t PickRecordOf(const CSelectOriginatorsDlg& dlg, const std::string& id) {
  for (std::size_t i = 0; i < dlg.Records().size(); ++i)
    if (dlg.Records()[i].cells[2] == id) return i;
  ADD_FAILURE() << id << " is not listed";
  return dlg.Records().size();
}

// The group editor and the picker it opens, driven in place of a person; boxes answer OK.
struct GroupEditorScript : brd_test::ListDialogScript<CGroupDlg, CSelectOriginatorsDlg> {
  GroupEditorScript() : ListDialogScript(wxID_OK) {}
};
// The group list and its editor.
struct GroupListScript : brd_test::ListDialogScript<CGroupsDlg, CGroupDlg> {
  // The OK answer is also what confirms the delete question in the list.
  GroupListScript() : ListDialogScript(wxID_OK) {}
};

class GroupsDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  // No session is opened here: each test picks StartLocal or ConnectAs itself, so one Expect
  // method can serve both ways.
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    Start();
  }

  // Id mode: a preset id no originator has is a grey, checked row that the start's Active
  // filter "Yes" hides; it counts as deleted and Apply keeps it.
  void ExpectUnknownIdKept() {
    // Two enabled rows and one disabled row; the preset then names the disabled one and an id that
    // was never added, so neither enabled row starts out checked.
    AddPickRow("10.3.0.1", "Router-1", true);
    AddPickRow("10.3.0.2", "core-router", true);
    AddPickRow("10.3.0.3", "switch", false);
    CSelectOriginatorsDlg dlg(App().MainFrame());
    dlg.m_bIdMode = true;
    dlg.m_setIds = {"10.3.0.3", "gone.example"};
    std::string caption;
    std::vector<std::string> at_start, any, rout;
    bool grey = false;
    // The action has to be registered before DoModal, which blocks until the dialog closes. What
    // it sees is copied into locals and compared afterwards.
    brd_test::WhenShown(dlg, [&] {
      caption = FromWx(dlg.GetTitle());
      at_start = PickShownIds(dlg);
      brd_test::ExpectListScreenshot(dlg, "select_originators_dlg");
      // Choice 0 lifts the Active restriction, which brings back both the disabled row and the
      // unknown id.
      dlg.ActiveFilter()->ChooseIndex(0);
      any = PickShownIds(dlg);
      const auto& gone = dlg.Records()[PickRecordOf(dlg, "gone.example")];
      grey = gone.unregistered && gone.checked;
      // Matches the name column, ignoring case and at any position: "ROUT" finds both "Router-1"
      // and "core-router".
      dlg.TextFilter(3)->SetValue("ROUT");
      rout = PickShownIds(dlg);
      // Applied while the text filter hides both preset rows, so the result also shows that a
      // hidden row keeps its check.
      dlg.OnApply();
    });
    EXPECT_EQ(dlg.DoModal(), wxID_OK);
    EXPECT_EQ(caption, "Select Originators [0 / 2] + inactive 1 + deleted 1");
    EXPECT_EQ(at_start, (std::vector<std::string>{"10.3.0.1", "10.3.0.2"}));
    EXPECT_EQ(any, (std::vector<std::string>{"10.3.0.1", "10.3.0.2", "10.3.0.3", "gone.example"}));
    EXPECT_TRUE(grey);
    EXPECT_EQ(rout, (std::vector<std::string>{"10.3.0.1", "10.3.0.2"}));
    EXPECT_EQ(dlg.m_setIds, (std::set<std::string>{"10.3.0.3", "gone.example"}));
  }

  // Index mode: a deleted member's index is not listed, so Escape always asks and Apply drops
  // it; the check filter "No" hides a row as soon as it is checked.
  void ExpectDeletedIndexDropped() {
    const std::int64_t a = AddPickRow("10.4.0.1", "alpha", true);
    const std::int64_t b = AddPickRow("10.4.0.2", "beta", true);
    CSelectOriginatorsDlg dlg(App().MainFrame());
    dlg.m_bIndexMode = true;
    // 999999 stands for the deleted member: no originator in this test has that index.
    dlg.m_setIndexes = {a, 999999};
    std::string caption_after;
    std::vector<std::string> unchecked, after_check;
    bool open_after_cancel = false;
    brd_test::WhenShown(dlg, [&] {
      // Choice 2 is "No": alpha is checked by the preset and disappears, leaving beta.
      dlg.CheckFilter()->ChooseIndex(2);
      unchecked = PickShownIds(dlg);
      // Checking beta takes it out of the "No" filter at once, so the list becomes empty while the
      // caption counts 2 of 2.
      dlg.ToggleRecord(PickRecordOf(dlg, "10.4.0.2"));
      after_check = PickShownIds(dlg);
      caption_after = FromWx(dlg.GetTitle());
      // Toggling goes by record position, so it works on the row that is now hidden. The checks
      // are back to alpha alone, yet the preset was {a, 999999}, so the sets still differ and the
      // discard question must come.
      dlg.ToggleRecord(PickRecordOf(dlg, "10.4.0.2"));
      // The macro expects this one message box during the call and answers it with Cancel, which
      // must leave the picker open for the Apply below.
      wxTEST_DIALOG(dlg.OnDiscard(), brd_test::ExpectMessageBox(wxID_CANCEL));
      open_after_cancel = dlg.IsModal();
      dlg.OnApply();
    });
    EXPECT_EQ(dlg.DoModal(), wxID_OK);
    EXPECT_EQ(unchecked, (std::vector<std::string>{"10.4.0.2"}));
    EXPECT_TRUE(after_check.empty());
    EXPECT_EQ(caption_after, "Select Originators [2 / 2]");
    EXPECT_TRUE(open_after_cancel) << "the unchanged set still differs from the preset";
    EXPECT_EQ(dlg.m_setIndexes, (std::set<std::int64_t>{a}));
    (void)b;
  }

  // A new group with three members picked in the picker; the storage and the API then list
  // the same members.
  void ExpectNewGroupWithPickedMembers() {
    const std::int64_t a = AddPickRow("127.0.0.1", "loopback", true);
    const std::int64_t b = AddPickRow("10.5.0.1", "gamma", true);
    const std::int64_t c = AddPickRow("10.5.0.2", "delta", true);
    // The fourth originator is never picked; it makes "3 originators" and the member set differ
    // from simply taking all rows.
    AddPickRow("10.5.0.3", "omega", true);
    // Must exist before the editor's DoModal, because its answerer hooks the dialogs as they open,
    // both the editor and the picker nested in it.
    GroupEditorScript d;
    std::string count_text, title;
    d.on_list = [&](CGroupDlg& editor) {
      title = FromWx(editor.GetTitle());
      // Runs the picker modally from inside the editor's own action. The on_editor action below
      // drives it, and the call returns once the picker closes, so the next line already reads the
      // new member count.
      editor.GridGroup().MembersItem()->SelectOriginators();
      count_text = FromWx(editor.GridGroup().MembersItem()->GetValueAsString());
      brd_test::ExpectListScreenshot(editor, "group_dlg");
      editor.OnBnApply();
    };
    d.on_editor.push_back([&](CSelectOriginatorsDlg& picker) {
      for (const char* id : {"127.0.0.1", "10.5.0.1", "10.5.0.2"}) {
        // SetChecks works on the selection. Checks made in earlier passes stay, so three passes
        // leave three originators checked.
        picker.SelectRecord(PickRecordOf(picker, id));
        picker.SetChecks(1);
      }
      picker.OnApply();
    });
    strg::Group group;
    group.name = "Picked";
    CGroupDlg editor(App().MainFrame(), false, group);
    EXPECT_EQ(editor.DoModal(), wxID_OK);
    EXPECT_EQ(title, "New Group");
    EXPECT_EQ(count_text, "3 originators");
    // After a successful Apply the editor's group carries the index it was stored under, so a
    // caller can use it without loading the group again.
    EXPECT_NE(editor.Group().id, -1);
    EXPECT_EQ(editor.Group().originators, (std::set<std::int64_t>{a, b, c}));
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
    std::vector<strg::Group> loaded;
    ASSERT_TRUE(App().GetInterface<IGroups>().LoadGroups(-1, loaded));
    // Fatal, because front() below needs an element; the test stores just this one group.
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.front().originators, (std::set<std::int64_t>{a, b, c}));
  }

  // A taken name shows 31103 and keeps the editor open; an empty name shows 31017.
  void ExpectTakenAndEmptyName() {
    AddGroupRow("Taken");
    GroupEditorScript d;
    bool open_after_taken = false, open_after_empty = false;
    std::vector<brd_test::DialogAnswerer::Shown> boxes;
    wxPGProperty* selected = nullptr;
    wxPGProperty* name_item = nullptr;
    d.on_list = [&](CGroupDlg& editor) {
      // The name is refused by the storage, not by the editor. The script records the error dialog
      // and answers OK, and control comes back here with the editor still modal.
      editor.OnBnApply();
      open_after_taken = editor.IsModal();
      editor.GridGroup().NameItem()->SetValueFromString("");
      // The empty name is reported in a plain message box, so it ends up in Boxes() and not in
      // failures.
      editor.OnBnApply();
      open_after_empty = editor.IsModal();
      name_item = editor.GridGroup().NameItem();
      // Read while the dialog is still up: after the empty name, the grid must have the name field
      // selected.
      selected = editor.GridGroup().Grid()->GetGrid()->GetSelection();
    };
    strg::Group group;
    group.name = "Taken";
    CGroupDlg editor(App().MainFrame(), false, group);
    // Neither Apply closed the editor, so the script ends it with Cancel after the action.
    EXPECT_EQ(editor.DoModal(), wxID_CANCEL);
    EXPECT_TRUE(open_after_taken);
    EXPECT_TRUE(open_after_empty);
    ASSERT_EQ(d.failures.size(), 1u);
    EXPECT_EQ(d.failures[0].title, "Unable to Add Group");
    // The error dialog adds its support keyword below the message.
    EXPECT_EQ(d.failures[0].message.rfind(
                  "An item with the same name already exists.\r\nPlease specify a different "
                  "name.\r\n\r\nSupport keyword: BRD_ERR_ADD_ORIGINATOR_GROUP",
                  0),
              0u)
        << d.failures[0].message;
    const auto shown = d.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "Please enter a name.");
    EXPECT_EQ(selected, name_item);
  }
};

TEST_F(GroupsDlgTest, UnknownPresetIdIsGreyCountedAndKept) {
  StartLocal();
  // A fatal assertion inside a helper leaves only that helper, so the test has to check for it and
  // stop by itself.
  ASSERT_FALSE(HasFatalFailure());
  ExpectUnknownIdKept();
}

TEST_F(GroupsDlgTest, DeletedPresetIndexAlwaysAsksAndIsDropped) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  ExpectDeletedIndexDropped();
}

TEST_F(GroupsDlgTest, NewGroupWithPickedMembersLocally) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  ExpectNewGroupWithPickedMembers();
  // Reads the index file with a separate tool, so the group is proven to be in the file and not
  // just in the application's memory.
  const auto r = brd_test::RunSqlite(brd_test::TwoPrograms::StorageDir() / "storage7.index",
                                     "SELECT Name FROM Groups;\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Picked"), std::string::npos) << r.out;
}

TEST_F(GroupsDlgTest, NewGroupWithPickedMembersRemotely) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  ExpectNewGroupWithPickedMembers();
  // Asks the server directly under its own login, independent of the console's session.
  const auto reply = Call(Login("admin"), "GET", "/api/groups?ch=-1", "");
  EXPECT_NE(reply.body.find("Picked"), std::string::npos) << reply.body;
}

TEST_F(GroupsDlgTest, TakenAndEmptyNamesLocally) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  ExpectTakenAndEmptyName();
}

TEST_F(GroupsDlgTest, TakenAndEmptyNamesRemotely) {
  // The same texts are expected as in the local run, so the server's refusal must reach the user
  // unchanged through the API.
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  ExpectTakenAndEmptyName();
}

TEST_F(GroupsDlgTest, ListNamesNewGroupsDuplicatesAndDeletes) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  // The names fix the expected numbering. The highest "Group N" is 3, so New proposes "Group 4"
  // and does not fill the gap at 2; "Group x" has no number. Copies 1 and 5 of "A" give "A - copy
  // 6", not 2.
  for (const char* name : {"Group 1", "Group 3", "Group 03", "Group x", "A", "A - copy 1",
                           "A - copy 5"})
    AddGroupRow(name);
  GroupListScript d;
  std::vector<std::string> editor_names;
  std::string screenshot_title;
  // Starts at a value different from `above`, so the final comparison fails if the list action
  // never runs.
  std::int64_t selected_after_delete = -2;
  std::int64_t above = -1;
  d.on_list = [&](CGroupsDlg& list) {
    screenshot_title = FromWx(list.GetTitle());
    brd_test::ExpectListScreenshot(list, "groups_dlg");
    // The editor action only notes the proposed name and the script then cancels, so neither New
    // nor Duplicate stores a group and the rows stay the seven added above.
    list.OnBnNew();
    list.SelectGroup(list.Records()[0].group.id);  // "A"
    list.OnBnDuplicate();
    // The last row in name order goes; the one above it is selected.
    const auto& rows = list.Records();
    // The id is copied before the delete, since the rows change with it.
    above = rows[rows.size() - 2].group.id;
    list.SelectGroup(rows.back().group.id);
    list.OnBnDelete();
    selected_after_delete = list.SelectedId();
  };
  auto record_name = [&](CGroupDlg& editor) {
    editor_names.push_back(FromWx(editor.GridGroup().NameItem()->GetValueAsString()));
  };
  // Queued twice, as each editor takes one action: the first is for New, the second for Duplicate.
  d.on_editor.push_back(record_name);
  d.on_editor.push_back(record_name);
  // Returns after the list closes, so the values gathered by the actions are complete below.
  ASSERT_TRUE(App().Commands().Run(kCmdGroups));
  EXPECT_EQ(d.lists_shown, 1);
  EXPECT_EQ(editor_names, (std::vector<std::string>{"Group 4", "A - copy 6"}));
  EXPECT_EQ(selected_after_delete, above);
  const auto boxes = d.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message,
            "Are you sure you want to delete the items listed below?\n\nGroup: Group x");
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
}

TEST_F(GroupsDlgTest, MoreThan500GroupsStopNewButNotDuplicate) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  // 501 is the first count above 500.
  for (int i = 0; i < 501; ++i) AddGroupRow("G" + std::to_string(i));
  GroupListScript d;
  d.on_list = [&](CGroupsDlg& list) {
    list.OnBnNew();
    list.SelectGroup(list.Records()[0].group.id);
    list.OnBnDuplicate();
  };
  ASSERT_TRUE(App().Commands().Run(kCmdGroups));
  // New was stopped by the box before an editor opened, so the single editor comes from Duplicate.
  EXPECT_EQ(d.editors_shown, 1);
  const auto boxes = d.Boxes();
  ASSERT_GE(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message, "Maximum number of items reached.");
}

TEST_F(GroupsDlgTest, EscapeAfterAnEditAsksCancelDoesNot) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  strg::Group group;
  group.id = AddGroupRow("Edited");
  group.name = "Edited";
  {
    CGroupDlg editor(App().MainFrame(), false, group);
    bool open_after_no = false;
    brd_test::WhenShown(editor, [&] {
      editor.GridGroup().NameItem()->SetValueFromString("Changed");
      // Cancel keeps the editor and the edit, so the second discard has to ask again; OK then
      // closes it with wxID_CANCEL.
      wxTEST_DIALOG(editor.OnDiscard(), brd_test::ExpectMessageBox(wxID_CANCEL));
      open_after_no = editor.IsModal();
      wxTEST_DIALOG(editor.OnDiscard(), brd_test::ExpectMessageBox(wxID_OK));
    });
    EXPECT_EQ(editor.DoModal(), wxID_CANCEL);
    EXPECT_TRUE(open_after_no);
  }
  {
    CGroupDlg editor(App().MainFrame(), false, group);
    brd_test::WhenShown(editor, [&] {
      editor.GridGroup().NameItem()->SetValueFromString("Changed");
      // No dialog is expected while this hook lives, in contrast to the Escape case above with the
      // same edit.
      brd_test::GtestModalHook no_boxes;
      wxCommandEvent press(wxEVT_BUTTON, 3042);
      // The event goes straight to the button's handler, so the reaction to a click runs without
      // moving the mouse.
      editor.FindWindow(3042)->GetEventHandler()->ProcessEvent(press);
    });
    EXPECT_EQ(editor.DoModal(), wxID_CANCEL);
  }
}

TEST_F(GroupsDlgTest, ObserverSeesReadOnlyGroups) {
  // The group is added as admin first; the session is then closed so that the observer can log in
  // on the same App.
  ConnectAs("admin");
  AddGroupRow("Seen");
  App().Disconnect();
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  GroupListScript d;
  std::string title;
  // Both flags start opposite to what is expected, so actions that never ran cannot pass.
  bool apply_enabled = true, list_read_only = false;
  d.on_list = [&](CGroupsDlg& list) {
    list_read_only = list.ReadOnly();
    list.SelectGroup(list.Records()[0].group.id);
    list.OnBnOpen();
  };
  d.on_editor.push_back([&](CGroupDlg& editor) {
    title = FromWx(editor.GetTitle());
    apply_enabled = editor.ApplyButton()->IsEnabled();
    // Even with a changed value in the grid, a read-only editor must close without the discard
    // question.
    editor.GridGroup().NameItem()->SetValueFromString("Changed");
    brd_test::GtestModalHook no_boxes;
    editor.OnDiscard();
  });
  ASSERT_TRUE(App().Commands().Run(kCmdGroups));
  EXPECT_TRUE(list_read_only);
  EXPECT_EQ(title, "Group (Read Only)");
  EXPECT_FALSE(apply_enabled);
}

}  // namespace
