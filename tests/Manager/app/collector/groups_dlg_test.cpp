// The originator picker and the group dialogs with the real server, locally on the storage
// index and remotely through the management API. Each dialog is driven once on screen inside
// its modal loop; boxes and error dialogs are answered and recorded.

#include "Manager/app/collector/groups_dlg.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/manager.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/collector/select_originators_dlg.h"
#include "Manager/app/dialogs/report_filter_cells.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "core/core_common.h"
#include "storage/group.h"
#include "storage/originator.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/list_dialog_script.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/wx_input.h"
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

// Goes through the app's current IOriginators interface, so the same call works in a local and in
// a remote session. Returns the index the storage gave the row. A failed add is recorded as a
// non-fatal failure and yields -1, so the caller runs on.
std::int64_t AddPickRow(const std::string& id, const std::string& name, bool enabled) {
  strg::Originator o;
  o.id = id;
  o.name = name;
  o.enabled = enabled;
  auto added = App().GetInterface<IOriginators>().AddOriginator(o);
  EXPECT_TRUE(added) << id << ": " << (added ? "" : added.error().message());
  return added ? *added : -1;
}

// Returns the new group's id, or -1 after a recorded non-fatal failure. The members are originator
// indexes as returned by AddPickRow; left out, the group is stored empty.
std::int64_t AddGroupRow(const std::string& name, std::set<std::int64_t> members = {}) {
  strg::Group g;
  g.name = name;
  g.originators = std::move(members);
  auto added = App().GetInterface<IGroups>().AddGroup(g);
  EXPECT_TRUE(added) << name << ": " << (added ? "" : added.error().message());
  return added ? *added : -1;
}

// Shown() holds positions into Records(), not rows themselves, so the result has the order of the
// grid and leaves out what the filters hide. Cell 2 holds the id text.
std::vector<std::string> PickShownIds(const CSelectOriginatorsDlg& dlg) {
  std::vector<std::string> ids;
  for (std::size_t record : dlg.Shown()) ids.push_back(dlg.Records()[record].cells[2]);
  return ids;
}

// Searches every record, also those a filter hides, and returns the position in Records(), which
// is not the row number in the grid. An id that is not found is recorded as a failure and gives
// Records().size(), one past the last record.
std::size_t PickRecordOf(const CSelectOriginatorsDlg& dlg, const std::string& id) {
  for (std::size_t i = 0; i < dlg.Records().size(); ++i)
    if (dlg.Records()[i].cells[2] == id) return i;
  ADD_FAILURE() << id << " is not listed";
  return dlg.Records().size();
}

// The checked rows' ids, in record order.
std::vector<std::string> PickCheckedIds(const CSelectOriginatorsDlg& dlg) {
  std::vector<std::string> ids;
  for (const auto& record : dlg.Records())
    if (record.checked) ids.push_back(record.cells[2]);
  return ids;
}

// The screen point in the middle of a shown record's cell, once the grid's layout has settled
// and its own hit test finds that cell there.
wxPoint PickCellOnScreen(const CSelectOriginatorsDlg& dlg, std::size_t record, unsigned column) {
  // The place of the record within Shown() is its row in the grid. With records 0 and 2 shown,
  // record 2 is row 1.
  const auto at = std::find(dlg.Shown().begin(), dlg.Shown().end(), record);
  EXPECT_NE(at, dlg.Shown().end()) << record << " is not shown";
  wxDataViewCtrl* grid = dlg.Grid();
  // The virtual list model makes an item from a row number, which the base class returned by
  // GetModel() cannot do; hence the cast.
  const wxDataViewItem item = static_cast<wxDataViewVirtualListModel*>(grid->GetModel())
                                  ->GetItem(static_cast<unsigned>(at - dlg.Shown().begin()));
  const std::optional<wxPoint> spot =
      brd_test::SettledCellOnScreen(*grid, item, grid->GetColumn(column));
  const wxRect cell = grid->GetItemRect(item, grid->GetColumn(column));
  EXPECT_TRUE(spot) << "the grid never settled with the cell at " << cell.x << "," << cell.y
                    << " " << cell.width << "x" << cell.height;
  // Without a settled cell the failure is already recorded; the computed middle of the cell still
  // gives the caller a point, so its modal dialog can run on to its end.
  return spot ? *spot : grid->ClientToScreen(cell.GetPosition() + cell.GetSize() / 2);
}

// The group editor and the picker it opens, driven in place of a person; boxes answer OK.
struct GroupEditorScript : brd_test::ListDialogScript<CGroupDlg, CSelectOriginatorsDlg> {
  GroupEditorScript() : ListDialogScript(wxID_OK) {}
};
// The group list and its editor.
struct GroupListScript : brd_test::ListDialogScript<CGroupsDlg, CGroupDlg> {
  GroupListScript() : ListDialogScript(wxID_OK) {}
};

// The Expect methods hold the checks and leave opening the session to the test, which calls
// StartLocal or ConnectAs first. That way one check can run against the local storage index and
// through the management API.
class GroupsDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    Start();
  }

  // Id mode: a preset id no originator has is a grey, checked row that the start's Active
  // filter "Yes" hides; it counts as deleted and Apply keeps it.
  void ExpectUnknownIdKept() {
    // Two active originators and one inactive one. The preset below names the inactive one and an
    // unknown one, so at the start both checked rows are hidden and both visible rows are
    // unchecked.
    AddPickRow("10.3.0.1", "Router-1", true);
    AddPickRow("10.3.0.2", "core-router", true);
    AddPickRow("10.3.0.3", "switch", false);
    CSelectOriginatorsDlg dlg(App().MainFrame());
    dlg.m_bIdMode = true;
    // The set is input and output: it gives the checks the dialog starts with, and after Apply it
    // holds the result.
    dlg.m_setIds = {"10.3.0.3", "gone.example"};
    std::string caption;
    std::vector<std::string> at_start, any, rout;
    bool grey = false;
    // The steps run inside DoModal below, once the dialog is on screen. They only copy what they
    // see into locals; the comparisons follow after the dialog has closed, so a failed one cannot
    // leave the modal loop hanging.
    brd_test::WhenShown(dlg, [&] {
      caption = FromWx(dlg.GetTitle());
      at_start = PickShownIds(dlg);
      brd_test::ExpectListScreenshot(dlg, "select_originators_dlg");
      // Lifts the start filter on Active, so the inactive and the unknown row appear too; the
      // unknown one comes last.
      dlg.ActiveFilter()->ChooseIndex(0);
      any = PickShownIds(dlg);
      const auto& gone = dlg.Records()[PickRecordOf(dlg, "gone.example")];
      grey = gone.unregistered && gone.checked;
      // Text filter 3 works on the name. "ROUT" finds both "Router-1" and "core-router", so the
      // match ignores case and may lie anywhere in the name.
      dlg.TextFilter(3)->SetValue("ROUT");
      rout = PickShownIds(dlg);
      // Apply runs while the name filter hides both checked rows. The result must still hold them,
      // so it has to come from the records and not from the visible rows.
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
    // Index 999999 belongs to none of the stored originators and stands for a member that has been
    // deleted since the set was saved.
    dlg.m_setIndexes = {a, 999999};
    std::string caption_after;
    std::vector<std::string> unchecked, after_check;
    bool open_after_cancel = false;
    brd_test::WhenShown(dlg, [&] {
      // Choice 2 of the check filter is "No". Alpha is checked by the preset, so beta alone
      // remains.
      dlg.CheckFilter()->ChooseIndex(2);
      unchecked = PickShownIds(dlg);
      // Beta leaves the list the moment it is checked. Its record can still be found for the
      // second toggle because PickRecordOf looks through all records, not the visible ones.
      dlg.ToggleRecord(PickRecordOf(dlg, "10.4.0.2"));
      after_check = PickShownIds(dlg);
      caption_after = FromWx(dlg.GetTitle());
      // Takes back the only change made here. The checks are now {a}, while the preset was {a,
      // 999999}, so the two sets still differ and Escape has to ask.
      dlg.ToggleRecord(PickRecordOf(dlg, "10.4.0.2"));
      // Cancel in the question means not to discard, so the dialog must still be modal afterwards.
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
    // Omega is never picked. It is there to show that the members are the picked rows and not
    // simply all rows.
    AddPickRow("10.5.0.3", "omega", true);
    GroupEditorScript d;
    std::string count_text, title;
    // In this script on_list drives the outer dialog, the group editor, and on_editor drives the
    // picker opened from it.
    d.on_list = [&](CGroupDlg& editor) {
      title = FromWx(editor.GetTitle());
      // Opens the picker modally and returns once the on_editor handler below has applied it, so
      // the member count read next is already the new one.
      editor.GridGroup().MembersItem()->SelectOriginators();
      count_text = FromWx(editor.GridGroup().MembersItem()->GetValueAsString());
      brd_test::ExpectListScreenshot(editor, "group_dlg");
      editor.OnBnApply();
    };
    d.on_editor.push_back([&](CSelectOriginatorsDlg& picker) {
      for (const char* id : {"127.0.0.1", "10.5.0.1", "10.5.0.2"}) {
        // Selecting without a second argument replaces the previous selection, so SetChecks(1)
        // touches one row per round. The checks of earlier rounds stay, and after three rounds
        // three rows are checked.
        picker.SelectRecord(PickRecordOf(picker, id));
        picker.SetChecks(1);
      }
      picker.OnApply();
    });
    // No id is set, which makes the editor treat the group as a new one; the title "New Group" and
    // the id assigned on Apply depend on it.
    strg::Group group;
    group.name = "Picked";
    CGroupDlg editor(App().MainFrame(), false, group);
    EXPECT_EQ(editor.DoModal(), wxID_OK);
    EXPECT_EQ(title, "New Group");
    EXPECT_EQ(count_text, "3 originators");
    EXPECT_NE(editor.Group().id, -1);
    EXPECT_EQ(editor.Group().originators, (std::set<std::int64_t>{a, b, c}));
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
    std::vector<strg::Group> loaded;
    ASSERT_TRUE(App().GetInterface<IGroups>().LoadGroups(-1, loaded));
    // Fatal, because the next line reads the first element.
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
      // The name is refused by the storage, so this Apply ends in an error dialog, which the
      // script records in failures. The empty name further down gets an ordinary message box,
      // recorded in Boxes().
      editor.OnBnApply();
      open_after_taken = editor.IsModal();
      editor.GridGroup().NameItem()->SetValueFromString("");
      editor.OnBnApply();
      open_after_empty = editor.IsModal();
      name_item = editor.GridGroup().NameItem();
      // After the empty name is refused, the grid's selection must be on the name item, so that
      // the user lands where the input is missing. The two pointers are only compared later.
      selected = editor.GridGroup().Grid()->GetGrid()->GetSelection();
    };
    strg::Group group;
    group.name = "Taken";
    CGroupDlg editor(App().MainFrame(), false, group);
    // Neither Apply succeeded, so the dialog ends with Cancel and not with OK.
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

  // A failed load of the group list shows its error and ends the list with 8 (IDCLOSE): on the
  // reload after a command while it is open, and at the start, before it is shown.
  void ExpectLoadFailureClosesWith8() {
    // Two groups, so that the list still has one to load after the delete. "Doomed" sorts first
    // and is therefore Records()[0].
    AddGroupRow("Doomed");
    AddGroupRow("Kept");
    const fs::path index = brd_test::TwoPrograms::StorageDir() / "storage7.index";
    // Without the change counters no group list can be read.
    const auto break_index = [&] {
      // The timeout makes the sqlite3 shell wait up to 10 seconds for a lock held by another
      // connection, rather than fail at once with a busy database.
      const auto r = brd_test::RunSqlite(index, ".timeout 10000\nALTER TABLE Changes RENAME TO "
                                                "ChangesAway;\n");
      EXPECT_EQ(r.exit_code, 0) << r.out;
    };
    {
      GroupListScript d;
      bool closed_by_reload = false;
      d.on_list = [&](CGroupsDlg& list) {
        // The order matters: the list has loaded and a row is selected before the index is broken,
        // so that the failure comes from the reload that follows the delete.
        list.SelectGroup(list.Records()[0].group.id);
        break_index();
        list.OnBnDelete();
        // Read inside the handler, right after the command, to show that the reload itself ended
        // the dialog and not the script later on.
        closed_by_reload = !list.IsModal();
      };
      CGroupsDlg list(App().MainFrame());
      EXPECT_EQ(list.DoModal(), CGroupsDlg::kIdGroupsLoadFailed);
      EXPECT_EQ(CGroupsDlg::kIdGroupsLoadFailed, 8);
      EXPECT_EQ(d.lists_shown, 1);
      EXPECT_TRUE(closed_by_reload);
      // One failure only, titled for the load: the delete command adds no error of its own.
      ASSERT_EQ(d.failures.size(), 1u);
      EXPECT_EQ(d.failures[0].title, "Unable to Load Groups");
      EXPECT_NE(d.failures[0].message.find("BRD_ERR_LOAD_GROUPS"), std::string::npos)
          << d.failures[0].message;
    }
    {
      // The index is still broken from the block above, so this list already fails on its first
      // load. No on_list handler is needed, since the list must not come on screen.
      GroupListScript d;
      CGroupsDlg list(App().MainFrame());
      EXPECT_EQ(list.DoModal(), CGroupsDlg::kIdGroupsLoadFailed);
      EXPECT_EQ(d.lists_shown, 0);
      ASSERT_EQ(d.failures.size(), 1u);
      EXPECT_EQ(d.failures[0].title, "Unable to Load Groups");
    }
  }
};

TEST_F(GroupsDlgTest, UnknownPresetIdIsGreyCountedAndKept) {
  StartLocal();
  // A fatal assertion inside a helper returns from that helper only. Without this check the test
  // would go on with no working session.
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
  // Reads the index file directly, past the app's own interfaces, to show that the group has
  // reached the disk.
  const auto r = brd_test::RunSqlite(brd_test::TwoPrograms::StorageDir() / "storage7.index",
                                     "SELECT Name FROM Groups;\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Picked"), std::string::npos) << r.out;
}

// End to end: a group whose one member was picked in the picker filters a files feature that
// the running server loads from its folder. The collector stores logger messages from
// 127.0.0.1 (the member) and ::1; only the member's reach the file.
TEST_F(GroupsDlgTest, GroupPickedInTheDialogFiltersAFilesFeature) {
  const std::uint16_t v4 = brd_test::FreeLoopbackPort();
  // Two separate calls may come up with the same port, so the second is drawn again until it
  // differs from the first.
  std::uint16_t v6 = brd_test::FreeLoopbackPort();
  while (v6 == v4) v6 = brd_test::FreeLoopbackPort();
  ASSERT_TRUE(v4 != 0 && v6 != 0);
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  brd_test::TwoPrograms programs(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM);
  // One listener per loopback address. The raw string begins with a comma because it adds a second
  // JSON entry after the one built by UdpEntry.
  programs.StartCollector(brd_test::TwoPrograms::CollectorConfig(
      brd_test::TwoPrograms::UdpEntry(v4) + R"(,{"type":"udp","addr":"::1","port":)" +
      std::to_string(v6) + "}"));
  ASSERT_FALSE(HasFatalFailure());
  // UDP gives the sender no word of a datagram that nobody receives, so nothing is sent before
  // both listeners are up.
  programs.WaitListener("UDP/127.0.0.1/" + std::to_string(v4));
  programs.WaitListener("UDP/::1/" + std::to_string(v6));
  ASSERT_FALSE(HasFatalFailure());
  // Sends a real datagram with the logger tool. Over loopback the source address equals the
  // destination, so the host chosen here decides which originator the message is stored under.
  const auto send = [&](const std::string& host, std::uint16_t port, const std::string& text) {
    const auto sent = brd_test::RunTool(
        {"logger", "--udp", "-n", host, "-P", std::to_string(port), "-p", "user.info", text});
    EXPECT_EQ(sent.exit_code, 0) << sent.out;
  };
  // The first message of each address registers its originator.
  for (const auto& [host, port, marker] :
       {std::tuple<std::string, std::uint16_t, std::string>{"127.0.0.1", v4, "grp-first-v4"},
        {"::1", v6, "grp-first-v6"}}) {
    send(host, port, marker);
    // Waiting for the text in the storage also means that the originator exists, which the index
    // lookups and the picker below rely on.
    ASSERT_TRUE(brd_test::TwoPrograms::WaitText(marker)) << marker;
  }
  const std::int64_t v4_index = brd_test::TwoPrograms::OriginatorIndex("127.0.0.1");
  ASSERT_GE(v4_index, 0);
  ASSERT_GE(brd_test::TwoPrograms::OriginatorIndex("::1"), 0);

  GroupEditorScript d;
  std::vector<std::string> listed;
  d.on_list = [&](CGroupDlg& editor) {
    editor.GridGroup().MembersItem()->SelectOriginators();
    editor.OnBnApply();
  };
  d.on_editor.push_back([&](CSelectOriginatorsDlg& picker) {
    // Taken before anything is checked, to show that both senders were offered and that leaving
    // out ::1 was a choice.
    listed = PickShownIds(picker);
    picker.SelectRecord(PickRecordOf(picker, "127.0.0.1"));
    picker.SetChecks(1);
    picker.OnApply();
  });
  strg::Group group;
  group.name = "IPv4 loopback";
  CGroupDlg editor(App().MainFrame(), false, group);
  // Fatal, because the feature written below refers to this group.
  ASSERT_EQ(editor.DoModal(), wxID_OK);
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
  EXPECT_EQ(listed, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_EQ(editor.Group().originators, (std::set<std::int64_t>{v4_index}));

  // Placed as an administrator places one by hand: written beside the folder, then moved in.
  const fs::path out_dir = brd_test::TestRoot() / "group-out";
  const fs::path out = out_dir / "out.txt";
  fs::create_directories(out_dir);
  const fs::path staged = core::GetFeaturesDir(true) / "staged.json";
  // The filter names the group by its name, so the text must equal group.name above. The format
  // writes the message text, which is what the markers are searched in.
  brd_test::WriteText(staged, json::serialize(json::object{
                                  {"active", true},
                                  {"suspended", false},
                                  {"name", "loopback v4 to file"},
                                  {"kind", "WF"},
                                  {"filter", {{"group", "IPv4 loopback"}}},
                                  {"exp",
                                   {{"dir", out_dir.string()},
                                    {"filename", "out.txt"},
                                    {"formatters", json::array{json::object{
                                                       {"format", "{MESSAGE}"}}}}}}}));
  // A rename within one file system is atomic: the server finds either no file or a complete one,
  // never a half-written one.
  fs::rename(staged, core::GetFeatureConfigsDir(true) / "40.json");
  // Returns a condition for WaitUntil. The marker is copied because the argument is a temporary
  // that is gone when the wait runs; the path is held by reference, as it outlives each wait.
  const auto written = [&](const std::string& marker) {
    return [&out, marker] {
      return fs::exists(out) && brd_test::ReadText(out).find(marker) != std::string::npos;
    };
  };
  // The feature exports what arrives after its start: send until a message is written.
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        // A message sent before the feature runs is not exported, so every round sends a fresh one
        // and gives it 1.5 seconds to show up, for at most 60 seconds.
        send("127.0.0.1", v4, "grp-start-v4");
        return brd_test::WaitUntil(written("grp-start-v4"), 1500ms);
      },
      60s))
      << brd_test::RunTool({"find", out_dir.string()}).out;
  // Stored in this order, the ::1 message comes before the member's in the feature's pass.
  send("::1", v6, "grp-late-v6");
  // Only when the ::1 message is stored is the member's message sent; this fixes their order in
  // the storage.
  ASSERT_TRUE(brd_test::TwoPrograms::WaitText("grp-late-v6"));
  send("127.0.0.1", v4, "grp-late-v4");
  // Once this later message is in the file, the feature has already passed the ::1 message. Its
  // absence below is then a result and not just a delay.
  EXPECT_TRUE(brd_test::WaitUntil(written("grp-late-v4"), 20s));
  const std::string text = brd_test::ReadText(out);
  EXPECT_EQ(text.find("v6"), std::string::npos) << text;
  EXPECT_EQ(text.find("grp-first"), std::string::npos) << "stored before the feature started";
}

TEST_F(GroupsDlgTest, NewGroupWithPickedMembersRemotely) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  ExpectNewGroupWithPickedMembers();
  // Asks the management API under a login of its own, so the answer does not depend on what the
  // app holds in memory.
  const auto reply = Call(Login("admin"), "GET", "/api/groups?ch=-1", "");
  EXPECT_NE(reply.body.find("Picked"), std::string::npos) << reply.body;
}

TEST_F(GroupsDlgTest, TakenAndEmptyNamesLocally) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  ExpectTakenAndEmptyName();
}

TEST_F(GroupsDlgTest, TakenAndEmptyNamesRemotely) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  ExpectTakenAndEmptyName();
}

TEST_F(GroupsDlgTest, ListNamesNewGroupsDuplicatesAndDeletes) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  // The names pin the numbering rule, which is the highest number in use plus one. "Group 1",
  // "Group 3" and "Group 03" lead to "Group 4", and "Group x" does not count. "A - copy 1" and "A
  // - copy 5" lead to "A - copy 6", not to the free 2.
  for (const char* name : {"Group 1", "Group 3", "Group 03", "Group x", "A", "A - copy 1",
                           "A - copy 5"})
    AddGroupRow(name);
  GroupListScript d;
  std::vector<std::string> editor_names;
  std::string screenshot_title;
  // Starts at another value than the variable below, so the comparison at the end fails if the
  // handler never runs.
  std::int64_t selected_after_delete = -2;
  std::int64_t above = -1;
  d.on_list = [&](CGroupsDlg& list) {
    screenshot_title = FromWx(list.GetTitle());
    brd_test::ExpectListScreenshot(list, "groups_dlg");
    list.OnBnNew();
    list.SelectGroup(list.Records()[0].group.id);  // "A"
    list.OnBnDuplicate();
    // The last row in name order goes; the one above it is selected.
    const auto& rows = list.Records();
    // Read before the delete, because rows refers to the list's own records, which change when the
    // list reloads.
    above = rows[rows.size() - 2].group.id;
    list.SelectGroup(rows.back().group.id);
    list.OnBnDelete();
    selected_after_delete = list.SelectedId();
  };
  auto record_name = [&](CGroupDlg& editor) {
    editor_names.push_back(FromWx(editor.GridGroup().NameItem()->GetValueAsString()));
  };
  // Each opening of the editor uses up one handler: the first is for New, the second for
  // Duplicate.
  d.on_editor.push_back(record_name);
  d.on_editor.push_back(record_name);
  // Opens the list through its command and not by constructing it, so the command's wiring is
  // tested too. The call returns after the list has closed.
  ASSERT_TRUE(App().Commands().Run(kCmdGroups));
  EXPECT_EQ(d.lists_shown, 1);
  EXPECT_EQ(editor_names, (std::vector<std::string>{"Group 4", "A - copy 6"}));
  EXPECT_EQ(selected_after_delete, above);
  const auto boxes = d.Boxes();
  // The one box is the question before the delete; New and Duplicate raise none here.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message,
            "Are you sure you want to delete the items listed below?\n\nGroup: Group x");
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
}

TEST_F(GroupsDlgTest, MoreThan500GroupsStopNewButNotDuplicate) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  // 501 groups are one more than the 500 after which New is refused.
  for (int i = 0; i < 501; ++i) AddGroupRow("G" + std::to_string(i));
  GroupListScript d;
  d.on_list = [&](CGroupsDlg& list) {
    list.OnBnNew();
    list.SelectGroup(list.Records()[0].group.id);
    list.OnBnDuplicate();
  };
  ASSERT_TRUE(App().Commands().Run(kCmdGroups));
  // New must stop at its message before any editor opens, so the single editor counted is the one
  // from Duplicate.
  EXPECT_EQ(d.editors_shown, 1);
  const auto boxes = d.Boxes();
  // The message from New is the first box because New runs first; how many boxes follow is left
  // open.
  ASSERT_GE(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message, "Maximum number of items reached.");
}

TEST_F(GroupsDlgTest, EscapeAfterAnEditAsksCancelDoesNot) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  strg::Group group;
  // The id of the stored row makes this an edit of an existing group and not a new one.
  group.id = AddGroupRow("Edited");
  group.name = "Edited";
  {
    CGroupDlg editor(App().MainFrame(), false, group);
    bool open_after_no = false;
    brd_test::WhenShown(editor, [&] {
      editor.GridGroup().NameItem()->SetValueFromString("Changed");
      // The same question is answered twice: Cancel keeps the editor open with its change, OK
      // drops the change and ends the dialog.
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
      // Set up before the press, so it is in place while the event is handled. No answer is
      // prepared, since this way out must not ask although the name was changed.
      brd_test::GtestModalHook no_boxes;
      // The event goes straight to the button with this id; being a command event, it climbs to
      // the dialog if the button itself does not handle it.
      wxCommandEvent press(wxEVT_BUTTON, 3042);
      editor.FindWindow(3042)->GetEventHandler()->ProcessEvent(press);
    });
    EXPECT_EQ(editor.DoModal(), wxID_CANCEL);
  }
}

// Space, a double click and the right-click menu, as the X server delivers them, act on the
// selected rows; the box column's own toggling is the grid's.
TEST_F(GroupsDlgTest, PickerKeysClicksAndMenuActOnSelectedRows) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t a = AddPickRow("10.7.0.1", "first", true);
  AddPickRow("10.7.0.2", "second", true);
  AddPickRow("10.7.0.3", "third", true);
  CSelectOriginatorsDlg dlg(App().MainFrame());
  dlg.m_bIndexMode = true;
  dlg.m_setIndexes = {a};
  // Produces real pointer and key input, which arrives through the event loop some time later.
  // That is why each action below is followed by a wait for its effect.
  wxUIActionSimulator input;
  std::vector<std::string> after_space, after_double_click, after_menu;
  std::string caption_after_menu;
  bool space_done = false, double_click_done = false, menu_done = false;
  brd_test::WhenShown(dlg, [&] {
    // Makes a condition for the waits. The ids are copied into it, so it stays valid after the
    // call that created it.
    const auto checked_are = [&](std::vector<std::string> ids) {
      return [&dlg, ids] { return PickCheckedIds(dlg) == ids; };
    };
    const std::size_t first = PickRecordOf(dlg, "10.7.0.1");
    const std::size_t second = PickRecordOf(dlg, "10.7.0.2");
    const std::size_t third = PickRecordOf(dlg, "10.7.0.3");
    // Space inverts the two selected rows: the checked one is cleared, the other set.
    dlg.SelectRecord(first);
    // The second argument adds the row to the selection instead of replacing it.
    dlg.SelectRecord(second, true);
    dlg.Grid()->SetFocus();
    input.MouseMove(PickCellOnScreen(dlg, third, 3));
    // Keys go to whichever window has the focus. Sent before the grid's inner window has it, the
    // Space would be lost.
    brd_test::RunLoopUntil([&] { return wxWindow::FindFocus() == dlg.Grid()->GetMainWindow(); },
                           brd_test::kUserStepLimitMs);
    input.Char(WXK_SPACE);
    // The first row was checked and the second was not, so inverting both leaves the second alone.
    // The outcome of the wait is kept and judged after the dialog has closed.
    space_done = brd_test::RunLoopUntil(checked_are({"10.7.0.2"}), brd_test::kUserStepLimitMs);
    after_space = PickCheckedIds(dlg);
    // A double click on a name selects that row alone and inverts it.
    input.MouseMove(PickCellOnScreen(dlg, third, 3));
    input.MouseDblClick();
    // The first and second rows were still selected before the double click. That they keep their
    // state shows that only the third row was inverted.
    double_click_done = brd_test::RunLoopUntil(checked_are({"10.7.0.2", "10.7.0.3"}),
                                               brd_test::kUserStepLimitMs);
    after_double_click = PickCheckedIds(dlg);
    // The menu of a right click on a selected row: its second item clears both rows.
    dlg.SelectRecord(second);
    dlg.SelectRecord(third, true);
    // The keys go once the menu is on the screen.
    input.MouseMove(PickCellOnScreen(dlg, third, 2));
    // Two Down keys lead to the second item and Return chooses it. Both selected rows are checked
    // at this point, so the expected result is an empty set.
    menu_done = brd_test::UserAnswersMenu(
        [&] { input.MouseClick(wxMOUSE_BTN_RIGHT); },
        {[&] { input.Char(WXK_DOWN); }, [&] { input.Char(WXK_DOWN); },
         [&] { input.Char(WXK_RETURN); }},
        checked_are({}));
    caption_after_menu = FromWx(dlg.GetTitle());
    after_menu = PickCheckedIds(dlg);
    dlg.OnApply();
  });
  EXPECT_EQ(dlg.DoModal(), wxID_OK);
  EXPECT_TRUE(space_done) << "Space did not invert the selected rows";
  EXPECT_EQ(after_space, (std::vector<std::string>{"10.7.0.2"}));
  EXPECT_TRUE(double_click_done) << "the double click did not invert its row";
  EXPECT_EQ(after_double_click, (std::vector<std::string>{"10.7.0.2", "10.7.0.3"}));
  EXPECT_TRUE(menu_done) << "Clear Checkmarks did not clear the selected rows";
  EXPECT_TRUE(after_menu.empty());
  EXPECT_EQ(caption_after_menu, "Select Originators [0 / 3]");
  // The preset had one index. Apply must write the empty choice back and not leave the old set in
  // place.
  EXPECT_TRUE(dlg.m_setIndexes.empty());
}

// The text under the grid: an empty storage says so; filters that hide every row say that.
TEST_F(GroupsDlgTest, PickerEmptyStorageAndEmptyFilterTexts) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char* name;
    std::vector<std::string> originators;
    const char* name_filter;
    const char* text;
  };
  // The order counts: all cases share one storage, so the empty one has to run before any
  // originator is added.
  const Case cases[] = {
      {"empty storage", {}, "", "There are no registered originators in the syslog storage."},
      {"all filtered out", {"10.8.0.1"}, "nothing like it",
       "There are no syslog originators that match the specified filters."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& id : c.originators) AddPickRow(id, "named " + id, true);
    CSelectOriginatorsDlg dlg(App().MainFrame());
    dlg.m_bIdMode = true;
    std::string text;
    bool shown = false;
    brd_test::WhenShown(dlg, [&] {
      // For the first case the filter text is empty and hides nothing, so the empty grid comes
      // from the storage alone.
      dlg.TextFilter(3)->SetValue(c.name_filter);
      text = FromWx(dlg.EmptyText()->GetLabel());
      // Both halves are needed: the text has to be visible, and there must be no rows above it.
      shown = dlg.EmptyText()->IsShown() && dlg.Shown().empty();
      dlg.OnApply();
    });
    EXPECT_EQ(dlg.DoModal(), wxID_OK);
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(dlg.m_setIds.empty());
    EXPECT_TRUE(dlg.m_setIndexes.empty());
  }
}

TEST_F(GroupsDlgTest, GroupListLoadFailureClosesWith8Locally) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  ExpectLoadFailureClosesWith8();
}

TEST_F(GroupsDlgTest, GroupListLoadFailureClosesWith8Remotely) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  ExpectLoadFailureClosesWith8();
}

TEST_F(GroupsDlgTest, ObserverSeesReadOnlyGroups) {
  ConnectAs("admin");
  // Added as admin, because the observer's list is read-only and could not create the group it is
  // to see.
  AddGroupRow("Seen");
  App().Disconnect();
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  GroupListScript d;
  std::string title;
  // Both start at the opposite of what is expected, so a handler that never runs makes the test
  // fail.
  bool apply_enabled = true, list_read_only = false;
  d.on_list = [&](CGroupsDlg& list) {
    list_read_only = list.ReadOnly();
    list.SelectGroup(list.Records()[0].group.id);
    list.OnBnOpen();
  };
  d.on_editor.push_back([&](CGroupDlg& editor) {
    title = FromWx(editor.GetTitle());
    apply_enabled = editor.ApplyButton()->IsEnabled();
    // Sets the name from code, past the user's input, so that the discard below is tried under the
    // same condition that makes an editable group ask.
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
