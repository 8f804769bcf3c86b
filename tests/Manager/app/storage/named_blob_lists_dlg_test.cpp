// The named-blob lists and the custom names dialog with the real server: locally on the storage
// index Brd7Server made and remotely through the management API. Each list is opened by its
// command and driven once on screen; editors, boxes and error dialogs are answered and
// recorded. Installed blobs are files of the installation folder.

#include "Manager/app/storage/named_blob_lists_dlg.h"

#include <filesystem>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/app/storage/facility_severity_dlg.h"
#include "Manager/app/storage/named_blob_dlg.h"
#include "Manager/common/formatter.h"
#include "Manager/shell/interfaces.h"
#include "core/core_common.h"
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
using console::BlobRow;

// Binds the shared list script to the blob list and the blob editor. Entries of on_editor are used
// in the order in which editors open, one for each editor, so a test must add them in the order of
// its steps.
struct BlobListScript : brd_test::ListDialogScript<CNamedBlobListDlg, CNamedBlobDlg> {
  BlobListScript() : ListDialogScript(wxID_OK) {}
};

// "type:name" of the rows in display order.
std::vector<std::string> ShownRows(const CNamedBlobListDlg& list) {
  std::vector<std::string> rows;
  // Type 0 marks a blob from the storage and type 1 an installed one, so "1:Syslog" is the
  // installed Syslog.
  for (const BlobRow* row : list.DisplayRows())
    rows.push_back(std::to_string(row->type) + ":" + row->header.name);
  return rows;
}

// Gives an empty string when no row is selected, so the result can be compared without a null
// check.
std::string SelectedName(const CNamedBlobListDlg& list) {
  const BlobRow* row = list.Selected();
  return row != nullptr ? row->header.name : std::string();
}

// Writes the file layout that the editor's export also uses: description, separator, content. The
// kind is the folder name and, in lower case, the extension, so kind "FL" with name "Syslog"
// becomes FL/Syslog.fl below the installation folder.
void WriteInstalledBlob(const std::string& kind, const std::string& name,
                        const std::string& description, const std::string& content) {
  std::string extension = kind;
  // tolower is defined only for unsigned char values and EOF, so the character is converted before
  // the call and back after it.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  brd_test::WriteText(core::GetInstallDir() / kind / (name + "." + extension),
                      description + "\r\n---\r\n" + content);
}

IStorageExtra& Storage() { return App().GetInterface<IStorageExtra>(); }

// The ASSERT leaves only this helper; a caller goes on after a failed add. The stored blob has the
// description "about " plus its name and a count of 1.
void AddStored(const std::string& kind, const std::string& name) {
  auto added = Storage().AddNamedBlob(kind, {name, "about " + name, 1}, "x");
  ASSERT_TRUE(added) << name << ": " << (added ? "" : added.error().message());
}

// The index of the local storage, for tests that read or damage it behind the console's back.
// Remote tests check through the API instead.
fs::path LocalIndex() { return brd_test::TwoPrograms::StorageDir() / "storage7.index"; }

class NamedBlobListsDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  // Starts the console without a connection. The tests write their installed files first, then
  // connect, and open the list last.
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    Start();
  }
};

// Locally: both groups, the numbering of new and duplicated names, create and duplicate through
// the editor, the installed row's question, delete selecting the neighbour.
TEST_F(NamedBlobListsDlgTest, LocalFilterListsCreateDuplicateOpenAndDelete) {
  WriteInstalledBlob("FL", "Syslog", "the standard list", "a\r\nb\r\n");
  WriteInstalledBlob("FL", "Syslog1", "", "c\r\n");
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  // These two names settle the number of the next new list. "List3" counts as 3, while "List007"
  // with its leading zeros does not count as 7, so the next one is List4.
  AddStored("FL", "List3");
  AddStored("FL", "List007");

  BlobListScript d;
  std::string title, open_label, created_name, copy_name, read_only_title;
  std::vector<std::string> at_start, after_create, after_delete;
  std::string selected_after_create, selected_after_copy, selected_after_delete;
  bool delete_enabled_on_installed = true, dup_enabled_at_start = true;
  int editors_after_cancel = -1;
  // The first editor belongs to Create New. The proposed name is read before ApplyChanges stores
  // the blob under it.
  d.on_editor.push_back([&](CNamedBlobDlg& e) {
    created_name = e.Header().name;
    e.ApplyChanges();
  });
  d.on_editor.push_back([&](CNamedBlobDlg& e) {
    copy_name = e.Header().name;
    // The copy starts with the content of the installed Syslog, shown with LF line ends.
    EXPECT_EQ(FromWx(e.ContentBox().GetValue()), "a\nb\n");
    e.ApplyChanges();
  });
  d.on_editor.push_back([&](CNamedBlobDlg& e) { read_only_title = FromWx(e.GetTitle()); });
  // Runs while the list is open. The OnBn handlers return only after the editor or question they
  // raise has closed, so the rows and the selection can be read straight after each call.
  d.on_list = [&](CNamedBlobListDlg& list) {
    title = FromWx(list.GetTitle());
    open_label = FromWx(list.OpenButton()->GetLabel());
    at_start = ShownRows(list);
    // No row is selected when the list opens, so there is nothing to duplicate yet.
    dup_enabled_at_start = list.DuplicateButton()->IsEnabled();
    brd_test::ExpectListScreenshot(list, "filter_lists_dlg");
    list.OnBnAddItem();
    after_create = ShownRows(list);
    selected_after_create = SelectedName(list);
    // An installed row: not deletable; Yes on the question duplicates it.
    list.List()->Select(wxDataViewItem(const_cast<BlobRow*>(list.DisplayRows()[3])));
    // Select does not send a selection event when called from code, so one is sent by hand.
    // Without it the buttons would keep the state of the row selected before.
    wxDataViewEvent changed(wxEVT_DATAVIEW_SELECTION_CHANGED, list.List(), wxDataViewItem());
    list.List()->ProcessWindowEvent(changed);
    delete_enabled_on_installed = list.DeleteButton()->IsEnabled();
    {
      const auto menu = list.MakeContextMenu(true);
      // A failed ASSERT leaves only this lambda; the checks after the command still run, on the
      // values collected so far.
      ASSERT_NE(menu, nullptr);
      // Delete is missing from the menu of an installed row, in line with the disabled button,
      // while Duplicate and Create New remain.
      EXPECT_EQ(menu->FindItem(kIdUsersDelete), nullptr);
      EXPECT_NE(menu->FindItem(kIdListDuplicate), nullptr);
      EXPECT_NE(menu->FindItem(kIdUsersCreate), nullptr);
    }
    // Set before the call, because the question is asked and answered inside OnBnEditItem.
    d.box_answer = wxID_YES;
    list.OnBnEditItem();
    selected_after_copy = SelectedName(list);
    // Cancel opens nothing; No opens it read-only.
    list.List()->Select(wxDataViewItem(const_cast<BlobRow*>(list.DisplayRows().back())));
    d.box_answer = wxID_CANCEL;
    list.OnBnEditItem();
    // Still 2, one editor for the create and one for the copy, which shows that Cancel opened
    // none.
    editors_after_cancel = d.editors_shown;
    d.box_answer = wxID_NO;
    list.OnBnEditItem();
    // Delete of List3 selects the row after it.
    d.box_answer = wxID_OK;
    // The rows are List007, List3, List4 and so on, so once List3 is deleted the selection has to
    // move on to List4.
    list.SelectByName("List3");
    list.OnBnDeleteItem();
    after_delete = ShownRows(list);
    selected_after_delete = SelectedName(list);
  };
  // Returns only when the list has closed, so the expectations below see the finished run. The
  // script object has to exist before the command opens the list.
  App().Commands().Run(kCmdFilterLists);

  EXPECT_EQ(d.lists_shown, 1);
  EXPECT_EQ(title, "Filter Lists");
  EXPECT_EQ(open_label, "\xE2\x9C\x8E Edit...");
  EXPECT_FALSE(dup_enabled_at_start);
  // Stored blobs come before installed ones and each group is sorted by name; "List007" stands
  // before "List3" because names are compared as text.
  EXPECT_EQ(at_start,
            (std::vector<std::string>{"0:List007", "0:List3", "1:Syslog", "1:Syslog1"}));
  EXPECT_EQ(created_name, "List4");
  EXPECT_EQ(after_create, (std::vector<std::string>{"0:List007", "0:List3", "0:List4",
                                                    "1:Syslog", "1:Syslog1"}));
  EXPECT_EQ(selected_after_create, "List4");
  EXPECT_FALSE(delete_enabled_on_installed);
  // Installed names count for filter lists: Syslog1 exists, so the copy is Syslog2.
  EXPECT_EQ(copy_name, "Syslog2");
  EXPECT_EQ(selected_after_copy, "Syslog2");
  EXPECT_EQ(editors_after_cancel, 2);
  EXPECT_EQ(d.editors_shown, 3);
  EXPECT_EQ(read_only_title, "Filter List (Read Only)");
  EXPECT_EQ(after_delete, (std::vector<std::string>{"0:List007", "0:List4", "0:Syslog2",
                                                    "1:Syslog", "1:Syslog1"}));
  EXPECT_EQ(selected_after_delete, "List4");
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
  const auto boxes = d.Boxes();
  // Three questions about opening an installed row, answered Yes, Cancel and No in turn, and one
  // confirmation of the delete.
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].title, "Edit Filter List");
  EXPECT_EQ(boxes[3].title, "Confirmation Required");
  EXPECT_NE(boxes[3].message.find("Filter list: List3"), std::string::npos) << boxes[3].message;
  // Reads the table itself, so the result does not rest on what the list shows: the created list
  // and the copy are stored, and List3 is gone.
  const auto stored = brd_test::RunSqlite(LocalIndex(), "select Name from FL order by Name;");
  EXPECT_EQ(stored.out, "List007\nList4\nSyslog2\n");
}

// Remotely: a blob added through the API shows after the next refresh; an installed Syslog1
// does not raise a collection's copy number; Enter and Insert go through the key hook.
TEST_F(NamedBlobListsDlgTest, RemoteFieldCollectionsFollowTheApi) {
  WriteInstalledBlob("FC", "Syslog", "", "#a\r\nx=(?<X>\\S+)\r\n");
  WriteInstalledBlob("FC", "Syslog1", "", "#b\r\n");
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  // A login apart from the console's, so that the blob posted below comes from another client and
  // the list learns of it only by refreshing.
  const std::string sid = Login("admin");

  BlobListScript d;
  std::vector<std::string> before, after;
  std::int64_t counter_before = -1, counter_after = -1;
  std::string copy_name, new_name, new_content;
  // Neither editor applies anything, so the copy leaves no blob behind that could change the
  // number of the new collection.
  d.on_editor.push_back([&](CNamedBlobDlg& e) { copy_name = e.Header().name; });
  d.on_editor.push_back([&](CNamedBlobDlg& e) {
    new_name = e.Header().name;
    new_content = FromWx(e.ContentBox().GetValue());
  });
  d.on_list = [&](CNamedBlobListDlg& list) {
    before = ShownRows(list);
    counter_before = list.ChangeCounter();
    // "Coll5" is what makes the next new collection "Coll6". It also moves the installed Syslog
    // from row 0 to row 1, the row selected further down.
    const auto posted = Call(sid, "POST", "/api/fc",
                             R"({"name":"Coll5","description":"web","count":2,"content":"#a"})");
    EXPECT_EQ(posted.status, 204) << posted.body;
    list.RefreshList();
    after = ShownRows(list);
    counter_after = list.ChangeCounter();
    brd_test::ExpectListScreenshot(list, "field_collections_dlg");
    // Enter on the installed Syslog: the question, answered Yes, runs the copy.
    d.box_answer = wxID_YES;
    // The list takes the focus first, so that the keys sent below reach the dialog as they do when
    // a user works in the rows.
    list.List()->SetFocus();
    list.List()->Select(wxDataViewItem(const_cast<BlobRow*>(list.DisplayRows()[1])));
    brd_test::PressDialogKey(list, WXK_RETURN);
    // Insert follows once the copy's editor has closed, since the press of Enter does not return
    // before that.
    brd_test::PressDialogKey(list, WXK_INSERT);
  };
  App().Commands().Run(kCmdFieldCollections);

  EXPECT_EQ(before, (std::vector<std::string>{"1:Syslog", "1:Syslog1"}));
  EXPECT_EQ(after, (std::vector<std::string>{"0:Coll5", "1:Syslog", "1:Syslog1"}));
  // Only the difference is checked, not the value, because the size of the step is up to the
  // server.
  EXPECT_NE(counter_after, counter_before);
  // The copy of a collection may carry the name of an installed one. A filter list in the same
  // situation is numbered Syslog2.
  EXPECT_EQ(copy_name, "Syslog1");
  EXPECT_EQ(new_name, "Coll6");
  EXPECT_EQ(new_content, "#EXAMPLE-MSG1\nip=(?<IP>\\S+)\n\n#EXAMPLE-MSG2\nIP:(?<IP>\\S+)");
  EXPECT_EQ(d.editors_shown, 2);
}

// More than 1000 rows refuse Create New with the warning; Duplicate is not limited.
TEST_F(NamedBlobListsDlgTest, MoreThanAThousandRowsRefuseCreate) {
  // Writes d0 to d1000, which makes 1001 rows, the smallest number that is above the limit.
  for (int i = 0; i < 1001; ++i) WriteInstalledBlob("FD", "d" + std::to_string(i), "", "#k\r\n");
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  BlobListScript d;
  d.on_list = [&](CNamedBlobListDlg& list) {
    EXPECT_EQ(list.DisplayRows().size(), 1001u);
    brd_test::ExpectListScreenshot(list, "field_dictionaries_dlg");
    // Shows the warning and opens no editor, so the one editor counted at the end belongs to the
    // copy below.
    list.OnBnAddItem();
    list.List()->Select(wxDataViewItem(const_cast<BlobRow*>(list.DisplayRows()[0])));
    list.OnBnCopyItem();
  };
  App().Commands().Run(kCmdFieldDictionaries);
  const auto boxes = d.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message, "Maximum number of items reached.");
  EXPECT_EQ(boxes[0].title, "Field Dictionaries");
  EXPECT_EQ(d.editors_shown, 1);
}

// An observer: read-only title and buttons, installed blobs open without a question.
TEST_F(NamedBlobListsDlgTest, ObserverSeesAReadOnlyList) {
  WriteInstalledBlob("FL", "Syslog", "", "a\r\n");
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  BlobListScript d;
  std::string title, open_label, editor_title;
  // Both flags start as the opposite of what is expected, so a run in which the script did not get
  // to the list cannot pass.
  bool add_enabled = true, open_enabled = false;
  d.on_editor.push_back([&](CNamedBlobDlg& e) { editor_title = FromWx(e.GetTitle()); });
  d.on_list = [&](CNamedBlobListDlg& list) {
    title = FromWx(list.GetTitle());
    open_label = FromWx(list.OpenButton()->GetLabel());
    add_enabled = list.AddButton()->IsEnabled();
    list.SelectByName("Syslog");  // installed: not selected this way
    EXPECT_EQ(list.Selected(), nullptr);
    list.List()->Select(wxDataViewItem(const_cast<BlobRow*>(list.DisplayRows()[0])));
    wxDataViewEvent changed(wxEVT_DATAVIEW_SELECTION_CHANGED, list.List(), wxDataViewItem());
    list.List()->ProcessWindowEvent(changed);
    open_enabled = list.OpenButton()->IsEnabled();
    // In the read-only list the context menu asked for with false is not built at all, so the
    // result is null.
    EXPECT_EQ(list.MakeContextMenu(false), nullptr);
    // The handlers are called directly, past the disabled buttons, so create and delete have to
    // refuse by themselves. Only the edit call opens an editor, read-only and without a question.
    list.OnBnAddItem();
    list.OnBnDeleteItem();
    list.OnBnEditItem();
  };
  App().Commands().Run(kCmdFilterLists);
  EXPECT_EQ(title, "Filter Lists (Read Only)");
  EXPECT_EQ(open_label, "\xF0\x9F\x91\x81 View...");
  EXPECT_FALSE(add_enabled);
  EXPECT_TRUE(open_enabled);
  EXPECT_EQ(d.editors_shown, 1);
  EXPECT_EQ(editor_title, "Filter List (Read Only)");
  EXPECT_TRUE(d.Boxes().empty());
}

// A stored list that cannot be read: the error dialog, then the list ends with wxID_CLOSE.
TEST_F(NamedBlobListsDlgTest, UnreadableListShowsTheErrorAndCloses) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  // Damages the index behind the console's back. The timeout makes sqlite wait up to ten seconds
  // for a lock held by the running program instead of failing at once.
  ASSERT_EQ(brd_test::RunSqlite(LocalIndex(), ".timeout 10000\ndrop table FC;").exit_code, 0);
  // Has to exist before the dialog does, because it answers the error dialog raised while the list
  // loads.
  BlobListScript d;
  // Opened directly and not by its command, so that the result of DoModal can be checked.
  CFieldCollectionsDlg dlg(App().MainFrame());
  EXPECT_EQ(dlg.DoModal(), wxID_CLOSE);
  // The load fails before the list comes up, so the script does not count it as shown.
  EXPECT_EQ(d.lists_shown, 0);
  ASSERT_EQ(d.failures.size(), 1u);
  EXPECT_EQ(d.failures[0].title, "Unable to Load");
}

// An empty list (nothing stored, nothing installed); a lost remote session ends it without a
// question.
TEST_F(NamedBlobListsDlgTest, LostSessionEndsTheList) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  BlobListScript d;
  bool closed = false;
  // Both flags and the number below start with values the test does not expect, so each has to be
  // set by the script.
  bool list_shown = true, only_create = false;
  std::int32_t next = 0;
  d.on_list = [&](CNamedBlobListDlg& list) {
    // Nothing stored or installed: the empty text, only "Create New", Dict1 next.
    list_shown = list.List()->IsShown();
    only_create = list.AddButton()->IsEnabled() && !list.DuplicateButton()->IsEnabled() &&
                  !list.OpenButton()->IsEnabled() && !list.DeleteButton()->IsEnabled();
    next = list.NextNumber();
    // Stands for the loss of the session. The list closes through the event loop, which is why the
    // loop is run on the next line until the list is no longer modal.
    CancelOpenDialogs();
    closed = brd_test::RunLoopUntil([&] { return !list.IsModal(); }, brd_test::kUserStepLimitMs);
  };
  App().Commands().Run(kCmdFieldDictionaries);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(list_shown);
  EXPECT_TRUE(only_create);
  EXPECT_EQ(next, 1);
  EXPECT_TRUE(d.Boxes().empty());
  EXPECT_TRUE(d.failures.empty());
}

// ---- The custom names dialog ----

// Runs the dialog of command 358 with `action`, recording boxes and error dialogs.
struct CustomNamesRun {
  // Used for every message box of a run. With OK the discard question lets the dialog close; a
  // test that wants it to stay open sets wxID_CANCEL first.
  int box_answer = wxID_OK;
  std::vector<brd_test::DialogAnswerer::Shown> boxes;
  // Support keywords of the error dialogs, in the order in which they appeared. Such dialogs are
  // kept apart from boxes, so a test can count the questions alone.
  std::vector<std::string> keywords;
  int shown = 0;

  // The command creates the dialog itself, so it is recognised by its type when it appears and the
  // action is attached at that point. The call returns after the dialog has closed, with the boxes
  // filled in.
  void Run(const std::function<void(CFacilitySeverityDlg&)>& action) {
    brd_test::DialogAnswerer answers([&](wxDialog& dialog) -> int {
      if (auto* dlg = dynamic_cast<CFacilitySeverityDlg*>(&dialog)) {
        ++shown;
        brd_test::WhenShown(*dlg, [dlg, action] {
          action(*dlg);
          // Ends a dialog that the action left open, since the command would otherwise not return.
          if (dlg->IsModal()) dlg->EndModal(wxID_CANCEL);
        });
        // Leaves the names dialog on screen so that the action can work on it; other answers would
        // end it.
        return wxID_NONE;
      }
      if (auto* failure = dynamic_cast<CErrMessageDlg*>(&dialog)) {
        keywords.push_back(failure->SupportKeyword);
        return wxID_OK;
      }
      if (dynamic_cast<wxMessageDialogBase*>(&dialog) != nullptr) return box_answer;
      return wxID_CANCEL;
    });
    App().Commands().Run(kCmdCustomNames);
    for (const auto& box : answers.ShownDialogs())
      if (!box.message.empty()) boxes.push_back(box);
  }
};

// The item has to come from the same dialog's grid. Facility codes run from 0 to 23, and
// FacilityItem gives null beyond that.
void SetName(CFacilitySeverityDlg& dlg, wxPGProperty* item, const std::string& name) {
  dlg.Grid().GetGrid()->SetPropertyValue(item, ToWx(name));
}

class CustomNamesDlgTest : public NamedBlobListsDlgTest {
 protected:
  // Reads the local index, so it is of use only in tests that called StartLocal. The raw text of
  // the setting is returned, which is enough to compare it before and after or to search it for a
  // name.
  static std::string StoredSetting(const char* name) {
    const auto r = brd_test::RunSqlite(
        LocalIndex(),
        std::string(".timeout 10000\nselect Value from Settings where Name='") + name + "';");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r.out;
  }
};

TEST_F(CustomNamesDlgTest, LocalApplyStoresOnlyTheChangedList) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  // Taken before the dialog opens, as the reference that shows the severity setting was not
  // touched.
  const std::string severities_before = StoredSetting("Severities");
  CustomNamesRun run;
  std::string title, caption0, value3;
  bool closed = false;
  run.Run([&](CFacilitySeverityDlg& dlg) {
    title = FromWx(dlg.GetTitle());
    caption0 = FromWx(dlg.SeverityItem(0)->GetLabel());
    value3 = FromWx(dlg.FacilityItem(3)->GetValueAsString());
    // The one choice of a row is its standard name.
    const wxPGChoices& choices = dlg.FacilityItem(3)->GetChoices();
    EXPECT_EQ(choices.GetCount(), 1u);
    if (choices.GetCount() == 1) { EXPECT_EQ(FromWx(choices.GetLabel(0)), "system daemons"); }
    // 23 is the last facility code; the item for 24 has to be missing, not an empty row.
    EXPECT_EQ(dlg.FacilityItem(23) != nullptr, true);
    EXPECT_EQ(dlg.FacilityItem(24), nullptr);
    brd_test::ExpectListScreenshot(dlg, "custom_names_dlg");
    SetName(dlg, dlg.FacilityItem(3), "daemons");
    SetName(dlg, dlg.SeverityItem(1), "Alarm");
    // Puts the standard name back. The label is "(1) " followed by that name, and substr(4) cuts
    // those four characters off. The list was edited but ends up as it was loaded, so Apply must
    // not store it.
    SetName(dlg, dlg.SeverityItem(1), FromWx(dlg.SeverityItem(1)->GetLabel()).substr(4));
    dlg.OnBnApply();
    closed = !dlg.IsModal();
  });
  EXPECT_EQ(title, "Severity and Facility Names");
  EXPECT_EQ(caption0, "(0) Emergency");
  EXPECT_EQ(value3, "system daemons");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_EQ(StoredSetting("Severities"), severities_before);
  const std::string facilities = StoredSetting("Facilities");
  EXPECT_NE(facilities.find("daemons"), std::string::npos) << facilities;
  // The formatter gives the new name without a reconnect, so Apply also refreshed the names held
  // in memory. Facility 4 next to it keeps its standard name.
  EXPECT_EQ(App().GetInterface<IFormatter>().GetFacilityName(3), "daemons");
  EXPECT_EQ(App().GetInterface<IFormatter>().GetFacilityName(4), "security/authorization");
}

TEST_F(CustomNamesDlgTest, RemoteApplyStoresAllTwentyFourNames) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  CustomNamesRun run;
  run.Run([&](CFacilitySeverityDlg& dlg) {
    // Only one name is changed, but the whole list is sent: the server returns 24 names, with the
    // new one at index 16, the facility's own code.
    SetName(dlg, dlg.FacilityItem(16), "firewall");
    dlg.OnBnApply();
  });
  EXPECT_TRUE(run.boxes.empty());
  const auto got = Call(Login("admin"), "GET", "/api/custom-names?type=Facilities");
  ASSERT_EQ(got.status, 200) << got.body;
  const auto names = boost::json::parse(got.body);
  ASSERT_TRUE(names.is_array()) << got.body;
  EXPECT_EQ(names.as_array().size(), 24u);
  EXPECT_EQ(names.as_array()[16].as_string(), "firewall");
  EXPECT_EQ(App().GetInterface<IFormatter>().GetFacilityName(16), "firewall");
}

// An empty severity is named before any facility and nothing is stored; Escape with edits asks.
TEST_F(CustomNamesDlgTest, EmptySeverityIsRefusedFirst) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::string facilities_before = StoredSetting("Facilities");
  CustomNamesRun run;
  // Cancel keeps the dialog open at the discard question, so the last flag can tell a refused
  // close from an accepted one.
  run.box_answer = wxID_CANCEL;
  bool open_after_apply = false, open_after_escape = false;
  run.Run([&](CFacilitySeverityDlg& dlg) {
    // A facility and a severity are both left blank, so the message shows which one is checked
    // first. Facility 5 gets a valid change, which must not be stored either.
    SetName(dlg, dlg.FacilityItem(0), "");
    SetName(dlg, dlg.FacilityItem(5), "changed");
    SetName(dlg, dlg.SeverityItem(6), "");
    dlg.OnBnApply();
    open_after_apply = dlg.IsModal();
    // The refusal also moves the selection to the blank row, so the user lands on the name to fill
    // in.
    EXPECT_EQ(dlg.Grid().GetGrid()->GetSelection(), dlg.SeverityItem(6));
    dlg.OnCancel();  // Cancel in the question keeps the dialog
    open_after_escape = dlg.IsModal();
  });
  EXPECT_TRUE(open_after_apply);
  EXPECT_TRUE(open_after_escape);
  ASSERT_EQ(run.boxes.size(), 2u);
  EXPECT_EQ(run.boxes[0].message, "Please enter a non-blank severity level name.");
  EXPECT_EQ(run.boxes[1].title, "Changes Not Applied");
  EXPECT_EQ(StoredSetting("Facilities"), facilities_before);
}

// A store that fails shows the error with its keyword, then the discard question.
TEST_F(CustomNamesDlgTest, FailedStoreShowsTheErrorThenTheQuestion) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  // The settings table is removed after the console has loaded its names, so the dialog opens as
  // usual and only the store fails.
  ASSERT_EQ(brd_test::RunSqlite(LocalIndex(), ".timeout 10000\ndrop table Settings;").exit_code,
            0);
  CustomNamesRun run;
  bool closed = false;
  run.Run([&](CFacilitySeverityDlg& dlg) {
    SetName(dlg, dlg.FacilityItem(2), "post");
    dlg.OnBnApply();
    // The discard question that follows the error is answered with the default OK, so the dialog
    // closes. With Cancel it would stay open.
    closed = !dlg.IsModal();
  });
  EXPECT_EQ(run.keywords, (std::vector<std::string>{"BRD_ERR_SET_FACILITY_SEVERITY"}));
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].title, "Changes Not Applied");
  EXPECT_TRUE(closed);
}

// An observer's dialog is read-only: Apply disabled, Escape asks nothing; "✖ Cancel" closes at
// once even with edits.
TEST_F(CustomNamesDlgTest, ReadOnlyClosesWithoutAQuestion) {
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  CustomNamesRun run;
  std::string title;
  bool apply_enabled = true, closed = false;
  run.Run([&](CFacilitySeverityDlg& dlg) {
    title = FromWx(dlg.GetTitle());
    apply_enabled = dlg.ApplyButton().IsEnabled();
    // The value is changed from code although the dialog is read-only, so the close without a
    // question cannot be explained by unchanged names.
    SetName(dlg, dlg.FacilityItem(1), "users");
    dlg.OnCancel();
    closed = !dlg.IsModal();
  });
  EXPECT_EQ(title, "Severity and Facility Names (Read Only)");
  EXPECT_FALSE(apply_enabled);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(run.boxes.empty());
}

TEST_F(CustomNamesDlgTest, CancelButtonClosesAtOnce) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  CustomNamesRun local;
  bool closed = false;
  local.Run([&](CFacilitySeverityDlg& dlg) {
    // Shows that the dialog can be edited, so the silent close below is due to the Cancel button
    // and not to a read-only dialog, which would not ask either.
    EXPECT_FALSE(dlg.ReadOnly());
    SetName(dlg, dlg.FacilityItem(1), "users");
    brd_test::Click(dlg, 3042);
    closed = !dlg.IsModal();
  });
  EXPECT_TRUE(closed);
  EXPECT_TRUE(local.boxes.empty());
  // The edited name was dropped: the formatter still gives the standard one.
  EXPECT_EQ(App().GetInterface<IFormatter>().GetFacilityName(1), "user-level");
}

// Without a connection the caches hold no names: the dialog opens with the standard names, read
// only, and nothing differs from what it loaded.
TEST_F(CustomNamesDlgTest, EmptyCacheOpensWithTheStandardNames) {
  // The test rests on an empty cache, so it stops if names are already there. For the same reason
  // it calls neither StartLocal nor ConnectAs.
  ASSERT_EQ(App().GetInterface<IFormatter>().GetSeverityName(0), "");
  CustomNamesRun run;
  std::string severity0, facility23, title;
  bool closed = false;
  run.Run([&](CFacilitySeverityDlg& dlg) {
    title = FromWx(dlg.GetTitle());
    // Read through the getters, which give the names as the dialog holds them, so the standard
    // names have replaced the empty cache entries.
    severity0 = dlg.GetSeverityNames()[0];
    facility23 = dlg.GetFacilityNames()[23];
    // The dialog compares with what it loaded after filling in the standard names. A comparison
    // with the empty cache would find 24 changed facilities.
    dlg.OnCancel();
    closed = !dlg.IsModal();
  });
  EXPECT_EQ(title, "Severity and Facility Names (Read Only)");
  EXPECT_EQ(severity0, "Emergency");
  EXPECT_EQ(facility23, "local7");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(run.boxes.empty());
}

}  // namespace
