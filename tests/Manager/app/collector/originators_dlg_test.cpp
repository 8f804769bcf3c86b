// The originators list and the originator editor with the real server, locally on the storage
// index of the Brd7Server the console started and remotely through the management API. Each
// dialog is driven once on screen; boxes and error dialogs are answered and recorded.

#include "Manager/app/collector/originators_dlg.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/manager.h>
#include <wx/propgrid/propgrid.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textentry.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/collector/originator_dlg.h"
#include "Manager/app/dialogs/report_filter_cells.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/grid/option_item.h"
#include "core/core_common.h"
#include "storage/group.h"
#include "storage/group_json.h"
#include "storage/originator.h"
#include "storage/parser.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/list_dialog_script.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "tests/support/wx_cells.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_test.h"
#include "tests/support/x11_windows.h"

namespace {

namespace fs = std::filesystem;
using brd_test::App;
using brd_test::Manager;

// The originators list and its editors driven in place of a person; boxes answer Yes.
struct OriginatorDialogs : brd_test::ListDialogScript<COriginatorsDlg, COriginatorDlg> {
  OriginatorDialogs() : ListDialogScript(wxID_YES) {}
};

std::vector<std::string> OrigShownIds(const COriginatorsDlg& list) {
  std::vector<std::string> ids;
  for (const COriginatorRecord* row : list.ShownRows()) ids.push_back(row->originator.id);
  return ids;
}

void TypeFilter(CReportItemTextFilter& cell, const std::string& text) {
  cell.SetValue(ToWx(text));  // one wxEVT_TEXT, as a keystroke gives
}

std::int64_t AddOrigRow(const std::string& id, const std::string& name, bool enabled,
                        std::int64_t parser = 0) {
  strg::Originator o;
  o.id = id;
  o.name = name;
  o.enabled = enabled;
  o.parser = parser;
  auto added = App().GetInterface<IOriginators>().AddOriginator(o);
  EXPECT_TRUE(added) << id << ": " << (added ? "" : added.error().message());
  return added ? *added : -1;
}

class OriginatorsDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    Start();
  }
  // Three active originators and one inactive, in the session's storage, each with the
  // storage's default parser as a new originator gets it.
  void AddFour() {
    auto parser = App().GetInterface<IParsers>().GetDefaultParser();
    ASSERT_TRUE(parser) << parser.error().message();
    AddOrigRow("10.1.0.1", "core-switch", true, *parser);
    AddOrigRow("10.1.0.2", "edge-router", true, *parser);
    AddOrigRow("10.2.0.1", "firewall", true, *parser);
    AddOrigRow("10.1.9.9", "old-printer", false, *parser);
  }
  // The filters, the title and typing as the list is opened by its command.
  void ExpectListFilters() {
    OriginatorDialogs d;
    std::string title;
    std::vector<std::string> yes, any, no, typed1, typed10_1, typed10_2;
    d.on_list = [&](COriginatorsDlg& list) {
      title = FromWx(list.GetTitle());
      yes = OrigShownIds(list);
      brd_test::ExpectListScreenshot(list, "originators_dlg");
      list.ActiveFilter()->ChooseIndex(0);
      any = OrigShownIds(list);
      list.ActiveFilter()->ChooseIndex(2);
      no = OrigShownIds(list);
      list.ActiveFilter()->ChooseIndex(0);
      TypeFilter(*list.TextFilter(1), "1");
      typed1 = OrigShownIds(list);
      TypeFilter(*list.TextFilter(1), "10.1");
      typed10_1 = OrigShownIds(list);
      TypeFilter(*list.TextFilter(1), "10.1.0");
      typed10_2 = OrigShownIds(list);
      EXPECT_EQ(FromWx(list.GetTitle()), title) << "the title counts every row";
    };
    ASSERT_TRUE(App().Commands().Run(kCmdOriginators));
    EXPECT_EQ(d.lists_shown, 1);
    EXPECT_EQ(title, "Syslog Originators [3 + inactive 1]");
    // Sorted by name.
    EXPECT_EQ(yes, (std::vector<std::string>{"10.1.0.1", "10.1.0.2", "10.2.0.1"}));
    EXPECT_EQ(any, (std::vector<std::string>{"10.1.0.1", "10.1.0.2", "10.2.0.1", "10.1.9.9"}));
    EXPECT_EQ(no, (std::vector<std::string>{"10.1.9.9"}));
    EXPECT_EQ(typed1.size(), 4u);
    EXPECT_EQ(typed10_1, (std::vector<std::string>{"10.1.0.1", "10.1.0.2", "10.1.9.9"}));
    EXPECT_EQ(typed10_2, (std::vector<std::string>{"10.1.0.1", "10.1.0.2"}));
    EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
  }
  // A new originator's starting values, then the id of a stored one refused with its own text
  // (the storage's constraint error, also as the API reports it) and the editor left open.
  void ExpectNewAndTakenId(const std::string& screenshot) {
    AddOrigRow("10.9.9.9", "taken", true);
    OriginatorDialogs d;
    std::string active, parser, focus, title;
    bool modal_after_taken = false;
    d.on_editor.push_back([&](COriginatorDlg& dlg) {
      title = FromWx(dlg.GetTitle());
      active = FromWx(dlg.ActiveItem()->GetValueAsString());
      parser = dlg.ParserItem()->ShownText();
      // The caret moves there once the 150 ms timer runs.
      ASSERT_TRUE(brd_test::RunLoopUntil(
          [&] { return dlg.Grid()->GetGrid()->GetSelection() != nullptr; }, 20000));
      focus = FromWx(dlg.Grid()->GetGrid()->GetSelection()->GetName());
      brd_test::ExpectListScreenshot(dlg, screenshot);
      dlg.Grid()->GetGrid()->SetPropertyValue("id", "10.9.9.9");
      dlg.Grid()->GetGrid()->SetPropertyValue("name", "again");
      dlg.OnBnApply();
      modal_after_taken = dlg.IsModal();
    });
    d.on_list = [&](COriginatorsDlg& list) { list.OnBnAddItem(); };
    ASSERT_TRUE(App().Commands().Run(kCmdOriginators));
    EXPECT_EQ(title, "New Syslog Originator");
    EXPECT_EQ(active, "Yes");
    EXPECT_FALSE(parser.empty());
    EXPECT_NE(parser, "<unknown parser>");
    EXPECT_EQ(focus, "id");
    EXPECT_TRUE(modal_after_taken);
    ASSERT_EQ(d.failures.size(), 1u);
    EXPECT_EQ(d.failures[0].title, "Unable to Add Originator");
    // The error dialog adds its support keyword below the message.
    EXPECT_EQ(
        d.failures[0].message.rfind(
            "An originator with the same ID already exists.\r\nPlease specify a different ID.", 0),
        0u)
        << d.failures[0].message;
  }
};

TEST_F(OriginatorsDlgTest, ListFiltersLocally) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  AddFour();
  ExpectListFilters();
}

// At the size the list opens with, the Groups cell of a member of three groups lists all
// three, and the other cells show whole too, among more rows than the list measures.
TEST_F(OriginatorsDlgTest, GroupsShowWholeAtTheOpeningSize) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  AddFour();
  for (int i = 0; i < 80; ++i)
    AddOrigRow("10.4.0." + std::to_string(i + 1), "host-" + std::to_string(i), true);
  const std::int64_t member = AddOrigRow("10.3.0.1", "branch-gateway", true);
  for (const char* name : {"Branch offices", "Core switches", "Firewalls in the DMZ"}) {
    strg::Group group;
    group.name = name;
    group.originators = {member};
    auto id = App().GetInterface<IGroups>().AddGroup(group);
    ASSERT_TRUE(id) << name << ": " << id.error().message();
  }
  OriginatorDialogs d;
  std::vector<std::string> cut;
  d.on_list = [&](COriginatorsDlg& list) {
    brd_test::ExpectListScreenshot(list, "originators_dlg_groups");
    for (unsigned column = 0; column < COriginatorRecord::kCells; ++column)
      for (const std::string& text : brd_test::CutCells(*list.List(), column))
        cut.push_back(text);
  };
  ASSERT_TRUE(App().Commands().Run(kCmdOriginators));
  EXPECT_EQ(d.lists_shown, 1);
  EXPECT_TRUE(cut.empty()) << "cut: " << testing::PrintToString(cut);
}

TEST_F(OriginatorsDlgTest, ListFiltersRemotely) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  AddFour();
  ExpectListFilters();
}

TEST_F(OriginatorsDlgTest, NewOriginatorStartsActiveWithTheDefaultParserAndRefusesATakenId) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  ExpectNewAndTakenId("originator_dlg_new");
}

// Escape as the X server delivers it in the editor of a new originator, whose ID row opens
// for typing: the first Escape ends that edit and drops what was typed, the next one closes
// the editor (nothing was changed, so without a question).
TEST_F(OriginatorsDlgTest, EscapeEndsTheOpenEditThenTheEditor) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  std::vector<strg::Originator> originators;
  COriginatorDlg dlg(App().MainFrame(), originators, false);
  bool editing = false, open_after_first = false, editing_after_first = true, left_open = true;
  std::string typed, after;
  brd_test::DialogAnswerer answers([](wxDialog& dialog) {
    return dynamic_cast<COriginatorDlg*>(&dialog) != nullptr ? static_cast<int>(wxID_NONE)
                                                            : static_cast<int>(wxID_OK);
  });
  brd_test::RunSteps(dlg, {[&] {
    wxPropertyGrid& grid = *dlg.Grid()->GetGrid();
    editing = brd_test::RunLoopUntil([&] { return brd_test::GridEditorFocused(grid); }, 20000);
    brd_test::UserKeyUntil('7', [&] {
      if (auto* text = dynamic_cast<wxTextEntry*>(grid.GetEditorControl()))
        typed = FromWx(text->GetValue());
      return !typed.empty();
    });
    brd_test::UserKeyThenReturn(WXK_ESCAPE);
  }, {[&] {  // once the first Escape has ended the edit (or the editor)
    return !dlg.IsModal() || !brd_test::GridEditorFocused(*dlg.Grid()->GetGrid());
  }, [&] {
    open_after_first = dlg.IsModal();
    editing_after_first = brd_test::GridEditorFocused(*dlg.Grid()->GetGrid());
    after = FromWx(dlg.Item("id")->GetValueAsString());
    brd_test::UserKeyThenReturn(WXK_ESCAPE);
  }}}, &left_open);
  EXPECT_EQ(dlg.DoModal(), wxID_CANCEL);
  EXPECT_TRUE(editing) << "the ID row did not open for typing";
  EXPECT_EQ(typed, "7");
  EXPECT_TRUE(open_after_first) << "the first Escape closed the editor";
  EXPECT_FALSE(editing_after_first) << "the first Escape did not end the edit";
  EXPECT_EQ(after, "");
  EXPECT_FALSE(left_open) << "the second Escape did not close the editor";
  EXPECT_EQ(answers.ShownDialogs().size(), 1u) << answers.ShownDialogs().back().message;
}

// A click on a group's check row in the editor leaves the description box explaining the
// Groups row (its caption and text) rather than empty.
TEST_F(OriginatorsDlgTest, AGroupCheckRowShowsTheGroupsDescription) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  strg::Group group;
  group.name = "Routers";
  ASSERT_TRUE(App().GetInterface<IGroups>().AddGroup(group));
  std::vector<strg::Originator> originators;
  COriginatorDlg dlg(App().MainFrame(), originators, false);
  std::vector<std::string> texts;
  bool selected = false, left_open = true;
  brd_test::DialogAnswerer answers([](wxDialog& dialog) {
    return dynamic_cast<COriginatorDlg*>(&dialog) != nullptr ? static_cast<int>(wxID_NONE)
                                                            : static_cast<int>(wxID_OK);
  });
  brd_test::RunSteps(dlg, {[&] {
    wxPropertyGrid& grid = *dlg.Grid()->GetGrid();
    ASSERT_EQ(dlg.GroupsItem()->OptionCount(), 1u);
    wxPGProperty& option = *dlg.GroupsItem()->Item(0);
    brd_test::UserClickValue(grid, option);
    selected = brd_test::RunLoopUntil([&] { return grid.GetSelection() == &option; }, 20000);
  }, [&] {
    // The description box: the manager's caption and text.
    for (wxWindow* child : dlg.Grid()->GetChildren())
      if (auto* text = wxDynamicCast(child, wxStaticText)) texts.push_back(FromWx(text->GetLabel()));
    brd_test::ExpectListScreenshot(dlg, "originator_dlg_group_row");
    dlg.EndModal(wxID_CANCEL);
  }}, &left_open);
  dlg.DoModal();
  EXPECT_TRUE(selected) << "the click did not select the group's row";
  const std::vector<std::string> wanted = {FromWx(dlg.GroupsItem()->GetLabel()),
                                           FromWx(dlg.GroupsItem()->GetHelpString())};
  EXPECT_FALSE(wanted[1].empty());
  EXPECT_EQ(texts, wanted);
}

// Escape as the X server delivers it, typed in a filter cell after filtering the list there:
// the first one clears that filter (every row comes back, the list stays), the next one, in the
// now empty cell, closes the list (nothing is unsaved).
TEST_F(OriginatorsDlgTest, EscapeInAFilterCellClearsItThenClosesTheList) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  AddFour();
  COriginatorsDlg dlg(App().MainFrame());
  brd_test::DialogAnswerer answers([](wxDialog& dialog) {
    return dynamic_cast<COriginatorsDlg*>(&dialog) != nullptr ? static_cast<int>(wxID_NONE)
                                                             : static_cast<int>(wxID_OK);
  });
  bool left_open = true, typed_in_cell = false, open_after_first = false;
  std::string cell_after_first = "<not seen>";
  std::vector<std::string> all, filtered, after_first;
  brd_test::RunSteps(dlg, {[&] {
    EXPECT_TRUE(brd_test::X11FocusWindow(FromWx(dlg.GetTitle())));
    all = OrigShownIds(dlg);
    CReportItemTextFilter& cell = *dlg.TextFilter(2);  // Name
    brd_test::UserClick(cell);
    typed_in_cell = brd_test::RunLoopUntil([&] { return wxWindow::FindFocus() == &cell; }, 20000);
    for (const char key : std::string("edg")) brd_test::UserKey(key);
    brd_test::UserKeyUntil('e', [&] { return OrigShownIds(dlg).size() == 1; });
    filtered = OrigShownIds(dlg);
    brd_test::UserKeyThenReturn(WXK_ESCAPE);
  }, {[&] {  // once the first Escape has cleared the cell (or ended the list)
    return !dlg.IsModal() ||
           (dlg.TextFilter(2)->Text().empty() && OrigShownIds(dlg).size() == all.size());
  }, [&] {
    open_after_first = dlg.IsModal();
    cell_after_first = dlg.TextFilter(2)->Text();
    after_first = OrigShownIds(dlg);
    brd_test::UserKeyThenReturn(WXK_ESCAPE);
  }}}, &left_open);
  EXPECT_EQ(dlg.DoModal(), wxID_CANCEL);
  EXPECT_TRUE(typed_in_cell) << "the click did not put the keys into the filter cell";
  EXPECT_EQ(filtered, (std::vector<std::string>{"10.1.0.2"}));
  EXPECT_TRUE(open_after_first) << "the first Escape closed the list";
  EXPECT_EQ(cell_after_first, "");
  EXPECT_EQ(after_first, all);
  EXPECT_GT(all.size(), filtered.size());
  EXPECT_FALSE(left_open) << "the second Escape did not close the list";
  EXPECT_EQ(answers.ShownDialogs().size(), 1u) << answers.ShownDialogs().back().message;
}

TEST_F(OriginatorsDlgTest, TakenIdIsRefusedRemotely) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  ExpectNewAndTakenId("originator_dlg_new_remote");
}

TEST_F(OriginatorsDlgTest, GroupChangedMeanwhileKeepsItsOtherMembers) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t a = AddOrigRow("10.3.0.1", "a", true);
  const std::int64_t b = AddOrigRow("10.3.0.2", "b", true);
  const std::int64_t c = AddOrigRow("10.3.0.3", "c", true);
  IGroups& groups = App().GetInterface<IGroups>();
  strg::Group group;
  group.name = "Routers";
  group.originators = {a};
  auto id = groups.AddGroup(group);
  ASSERT_TRUE(id) << id.error().message();
  OriginatorDialogs d;
  d.on_editor.push_back([&](COriginatorDlg& dlg) {
    ASSERT_EQ(dlg.GroupsItem()->OptionCount(), 1u);
    EXPECT_EQ(dlg.GroupsItem()->GetOptionState(0), 0);
    // Someone adds c while the editor of b is open.
    std::vector<strg::Group> now;
    ASSERT_TRUE(groups.LoadGroups(-1, now));
    ASSERT_EQ(now.size(), 1u);
    now[0].originators.insert(c);
    ASSERT_TRUE(groups.EditGroup(now[0]));
    dlg.GroupsItem()->ToggleOption(0);
    dlg.OnBnApply();
    EXPECT_FALSE(dlg.IsModal());
  });
  d.on_list = [&](COriginatorsDlg& list) {
    list.ActiveFilter()->ChooseIndex(0);
    list.SelectOriginator(b);
    list.OnBnEditItem();
  };
  ASSERT_TRUE(App().Commands().Run(kCmdOriginators));
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
  std::vector<strg::Group> after;
  ASSERT_TRUE(groups.LoadGroups(-1, after));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].originators, (std::set<std::int64_t>{a, b, c}));
}

TEST_F(OriginatorsDlgTest, SeveralWithDifferentParsersNeedAPickAndAddAsksFirst) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  auto fallback = App().GetInterface<IParsers>().GetDefaultParser();
  ASSERT_TRUE(fallback) << fallback.error().message();
  const std::int64_t a = AddOrigRow("10.4.0.1", "a", true, *fallback);
  const std::int64_t b = AddOrigRow("10.4.0.2", "b", false, 987654);
  OriginatorDialogs d;
  d.box_answer = wxID_NO;  // the add question, and nothing else asks Yes/No here
  std::string shown_parser, active, title;
  bool modal_after_warning = false;
  d.on_editor.push_back([&](COriginatorDlg& dlg) {
    title = FromWx(dlg.GetTitle());
    shown_parser = dlg.ParserItem()->ShownText();
    active = FromWx(dlg.ActiveItem()->GetValueAsString());
    dlg.OnBnApply();
    modal_after_warning = dlg.IsModal();
    // Picking the default parser by its name applies it to both.
    const int at = dlg.ParserItem()->GetChoices().Index(
        ToWx(App().GetInterface<IParsers>().EnumParserNames()->at(*fallback)));
    ASSERT_GE(at, 0);
    dlg.ParserItem()->SetChoiceSelection(at);
    dlg.OnBnApply();
    EXPECT_FALSE(dlg.IsModal());
  });
  std::size_t boxes_before_add = 0;
  std::vector<std::size_t> asked;
  d.on_list = [&](COriginatorsDlg& list) {
    list.ActiveFilter()->ChooseIndex(0);
    list.SelectOriginator(a);
    list.SelectOriginator(b, true);
    list.OnBnEditItem();
    boxes_before_add = d.Boxes().size();
    // The add question, answered No (no editor opens), by the collector's setting.
    const fs::path config = core::GetCollectorConfigFile();
    fs::create_directories(config.parent_path());
    for (const char* text :
         {R"({"collector":{"originators":{"create_originators":true}}})", R"({"collector":{}})",
          R"({"collector":{"originators":{"create_originators":false}}})"}) {
      std::ofstream(config, std::ios::binary | std::ios::trunc) << text;
      list.OnBnAddItem();
      asked.push_back(d.Boxes().size() - boxes_before_add);
    }
  };
  ASSERT_TRUE(App().Commands().Run(kCmdOriginators));
  EXPECT_EQ(title, "Edit Multiple Syslog Originators");
  EXPECT_EQ(shown_parser, "<different parsers>");
  EXPECT_EQ(active, "<different states>");
  EXPECT_TRUE(modal_after_warning);
  const auto boxes = d.Boxes();
  ASSERT_GE(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].message, "Please select a parser.");
  // Asked when true and when absent, not when false.
  EXPECT_EQ(asked, (std::vector<std::size_t>{1, 2, 2}));
  EXPECT_EQ(boxes.back().title, "Confirmation Required");
  EXPECT_NE(boxes.back().message.find("Do you still want to add an originator manually?"),
            std::string::npos);
  EXPECT_TRUE(d.on_editor.empty());
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
  std::vector<strg::Originator> stored;
  ASSERT_TRUE(App().GetInterface<IOriginators>().LoadOriginators(-1, stored));
  for (const strg::Originator& o : stored) {
    EXPECT_EQ(o.parser, *fallback) << o.id;
    EXPECT_EQ(o.enabled, o.index == a) << "the mixed active state was left alone";
  }
}

// The same over the management API: the group is changed by another session's request while
// the editor is open.
TEST_F(OriginatorsDlgTest, GroupChangedThroughTheApiMeanwhileKeepsItsOtherMembers) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t a = AddOrigRow("10.3.1.1", "a", true);
  const std::int64_t b = AddOrigRow("10.3.1.2", "b", true);
  const std::int64_t c = AddOrigRow("10.3.1.3", "c", true);
  IGroups& groups = App().GetInterface<IGroups>();
  strg::Group group;
  group.name = "Switches";
  group.originators = {a};
  auto id = groups.AddGroup(group);
  ASSERT_TRUE(id) << id.error().message();
  group.id = *id;
  OriginatorDialogs d;
  int put_status = 0;
  d.on_editor.push_back([&](COriginatorDlg& dlg) {
    strg::Group changed = group;
    changed.originators.insert(c);
    put_status = Call(Login("admin"), "PUT", "/api/group?id=" + std::to_string(*id),
                      boost::json::serialize(boost::json::value_from(changed)))
                     .status;
    dlg.GroupsItem()->ToggleOption(0);
    dlg.OnBnApply();
    EXPECT_FALSE(dlg.IsModal());
  });
  d.on_list = [&](COriginatorsDlg& list) {
    list.SelectOriginator(b);
    list.OnBnEditItem();
  };
  ASSERT_TRUE(App().Commands().Run(kCmdOriginators));
  EXPECT_EQ(put_status, 204) << "the API took the change";
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
  std::vector<strg::Group> after;
  ASSERT_TRUE(groups.LoadGroups(-1, after));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].originators, (std::set<std::int64_t>{a, b, c}));
}

// Insert, Delete and Enter belong to the list while it has the focus; in a filter cell they
// edit the filter's text.
TEST_F(OriginatorsDlgTest, KeysActOnTheListOnlyWhileItHasTheFocus) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t a = AddOrigRow("10.4.1.1", "a", true);
  OriginatorDialogs d;
  std::vector<COriginatorDlg::Mode> modes;
  for (int i = 0; i < 2; ++i)
    d.on_editor.push_back([&](COriginatorDlg& dlg) { modes.push_back(dlg.GetMode()); });
  std::size_t boxes_in_filter = 0;
  int editors_in_filter = 0;
  d.on_list = [&](COriginatorsDlg& list) {
    list.SelectOriginator(a);
    list.TextFilter(2)->SetFocus();
    ASSERT_TRUE(
        brd_test::RunLoopUntil([&] { return wxWindow::FindFocus() == list.TextFilter(2); }));
    for (int key : {WXK_INSERT, WXK_DELETE, WXK_RETURN}) brd_test::PressDialogKey(list, key);
    boxes_in_filter = d.Boxes().size();
    editors_in_filter = d.editors_shown;
    list.Grid()->SetFocus();
    ASSERT_TRUE(brd_test::RunLoopUntil([&] { return wxWindow::FindFocus() == list.Grid(); }));
    brd_test::PressDialogKey(list, WXK_RETURN);
    brd_test::PressDialogKey(list, WXK_INSERT);
  };
  ASSERT_TRUE(App().Commands().Run(kCmdOriginators));
  EXPECT_EQ(boxes_in_filter, 0u);
  EXPECT_EQ(editors_in_filter, 0);
  EXPECT_EQ(modes, (std::vector<COriginatorDlg::Mode>{COriginatorDlg::Mode::kOne,
                                                       COriginatorDlg::Mode::kNew}));
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
}

// A parser id the storage does not know shows "<unknown parser>" in red, in the list and in the
// editor; an Apply that does not pick another parser keeps the stored id rather than writing 0.
TEST_F(OriginatorsDlgTest, UnknownParserIsKeptUnlessAnotherIsPicked) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t a = AddOrigRow("10.4.2.1", "a", true, 987654);
  OriginatorDialogs d;
  std::string shown;
  wxColour colour;
  d.on_editor.push_back([&](COriginatorDlg& dlg) {
    shown = dlg.ParserItem()->ShownText();
    colour = dlg.ParserItem()->GetCell(1).GetFgCol();
    dlg.Grid()->GetGrid()->SetPropertyValue("name", "renamed");
    dlg.OnBnApply();
    EXPECT_FALSE(dlg.IsModal());
  });
  std::string cell;
  bool red = false;
  d.on_list = [&](COriginatorsDlg& list) {
    ASSERT_EQ(list.ShownRows().size(), 1u);
    cell = list.ShownRows()[0]->cells[3];
    wxDataViewItemAttr attr;
    auto* model = static_cast<wxDataViewVirtualListModel*>(list.Grid()->GetModel());
    red = model->GetAttrByRow(0, 3, attr) && attr.GetColour() == wxColour(255, 0, 0);
    list.SelectOriginator(a);
    list.OnBnEditItem();
  };
  ASSERT_TRUE(App().Commands().Run(kCmdOriginators));
  EXPECT_EQ(cell, "<unknown parser>");
  EXPECT_TRUE(red);
  EXPECT_EQ(shown, "<unknown parser>");
  EXPECT_EQ(colour, wxColour(255, 0, 0));
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
  std::vector<strg::Originator> stored;
  ASSERT_TRUE(App().GetInterface<IOriginators>().LoadOriginators(-1, stored));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "renamed");
  EXPECT_EQ(stored[0].parser, 987654);
}

// ---- Originators the real collector added ----

// Messages sent by logger over IPv4 and IPv6 make the collector add their originators to the
// index the server keeps; the console, attached locally, lists them and filters them.
TEST_F(OriginatorsDlgTest, CollectorOriginatorsFromLoggerAreListed) {
  const std::uint16_t v4 = brd_test::FreeLoopbackPort();
  std::uint16_t v6 = brd_test::FreeLoopbackPort();
  while (v6 == v4) v6 = brd_test::FreeLoopbackPort();
  ASSERT_TRUE(v4 != 0 && v6 != 0);
  brd_test::TwoPrograms programs(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM);
  programs.StartServer();
  ASSERT_FALSE(HasFatalFailure());
  programs.StartCollector(brd_test::TwoPrograms::CollectorConfig(
      brd_test::TwoPrograms::UdpEntry(v4) + R"(,{"type":"udp","addr":"::1","port":)" +
      std::to_string(v6) + "}"));
  ASSERT_FALSE(HasFatalFailure());
  programs.WaitListener("UDP/127.0.0.1/" + std::to_string(v4));
  ASSERT_FALSE(HasFatalFailure());
  programs.WaitListener("UDP/::1/" + std::to_string(v6));
  ASSERT_FALSE(HasFatalFailure());
  for (const auto& [host, port, marker] :
       {std::tuple<std::string, std::uint16_t, std::string>{"127.0.0.1", v4, "orig-list-v4"},
        {"::1", v6, "orig-list-v6"}}) {
    const auto sent = brd_test::RunTool(
        {"logger", "--udp", "-n", host, "-P", std::to_string(port), "-p", "user.info", marker});
    ASSERT_EQ(sent.exit_code, 0) << sent.out;
    ASSERT_TRUE(brd_test::TwoPrograms::WaitText(marker)) << marker;
  }
  const std::int64_t v4_index = brd_test::TwoPrograms::OriginatorIndex("127.0.0.1");
  const std::int64_t v6_index = brd_test::TwoPrograms::OriginatorIndex("::1");
  ASSERT_GE(v4_index, 0);
  ASSERT_GE(v6_index, 0);

  auto attached = App().Session().AttachLocal();
  ASSERT_TRUE(attached) << attached.error().message();
  ASSERT_TRUE(Manager().IsLocal());
  // One made inactive, for the Active filter's "No".
  ASSERT_TRUE(App().GetInterface<IOriginators>().EnableOriginators(false, {v6_index}));

  OriginatorDialogs d;
  std::string title;
  std::vector<std::string> yes, any, no, typed;
  d.on_list = [&](COriginatorsDlg& list) {
    title = FromWx(list.GetTitle());
    yes = OrigShownIds(list);
    list.ActiveFilter()->ChooseIndex(0);
    any = OrigShownIds(list);
    list.ActiveFilter()->ChooseIndex(2);
    no = OrigShownIds(list);
    list.ActiveFilter()->ChooseIndex(0);
    TypeFilter(*list.TextFilter(1), ":");
    typed = OrigShownIds(list);
  };
  ASSERT_TRUE(App().Commands().Run(kCmdOriginators));
  EXPECT_EQ(title, "Syslog Originators [1 + inactive 1]");
  EXPECT_EQ(yes, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(std::set<std::string>(any.begin(), any.end()),
            (std::set<std::string>{"127.0.0.1", "::1"}));
  EXPECT_EQ(no, std::vector<std::string>{"::1"});
  EXPECT_EQ(typed, std::vector<std::string>{"::1"});
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
  App().Session().Detach();
}

// A reload after others deleted an originator keeps the selection on the same originators,
// though the rows below the deleted one moved up.
TEST_F(OriginatorsDlgTest, SelectionStaysWithItsOriginatorWhenOthersAreDeleted) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t a = AddOrigRow("10.5.1.1", "a", true);
  const std::int64_t b = AddOrigRow("10.5.1.2", "b", true);
  const std::int64_t c = AddOrigRow("10.5.1.3", "c", true);
  const std::int64_t d4 = AddOrigRow("10.5.1.4", "d", true);
  OriginatorDialogs d;
  std::vector<std::int64_t> selected;
  std::size_t shown = 0;
  d.on_list = [&](COriginatorsDlg& list) {
    list.SelectOriginator(b);
    list.SelectOriginator(d4, true);
    ASSERT_TRUE(App().GetInterface<IOriginators>().DeleteOriginator(a));
    ASSERT_TRUE(App().GetInterface<IOriginators>().DeleteOriginator(c));
    list.UpdateGrid();
    selected = list.SelectedIndexes();
    shown = list.ShownRows().size();
  };
  ASSERT_TRUE(App().Commands().Run(kCmdOriginators));
  EXPECT_EQ(shown, 2u);
  EXPECT_EQ(selected, (std::vector<std::int64_t>{b, d4}));
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
}

// ---- Installed parsers ----

class OriginatorParserCopyTest : public OriginatorsDlgTest {
 protected:
  void TearDown() override {
    std::error_code ec;
    for (const char* name : {"Edge", "Fresh"})
      fs::remove(core::GetInstallDir() / "Parsers" / (std::string(name) + ".parser"), ec);
    OriginatorsDlgTest::TearDown();
  }
  // The stored parser's name of the originator `id`, read by the sqlite3 program.
  static std::string StoredParserName(const std::string& id) {
    const auto r = brd_test::RunSqlite(
        brd_test::TwoPrograms::StorageDir() / "storage7.index",
        ".parameter set @id '" + id +
            "'\nSELECT p.Name FROM Originators o JOIN Parsers p ON p.Id=o.Parser "
            "WHERE o.Id=@id;\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // An installed parser picked for one originator is copied into the storage and assigned:
  // under its own name when that is free, else as "<name> copy <n>" with the first free n.
  // Declining the question leaves the editor open and copies nothing.
  void ExpectInstalledParserCopies() {
    const std::string body = R"({"version":"7","sections":[{"type":"header-rfc"}]})";
    for (const char* name : {"Edge", "Fresh"})
      brd_test::WriteText(core::GetInstallDir() / "Parsers" / (std::string(name) + ".parser"),
                          body);
    IParsers& parsers = App().GetInterface<IParsers>();
    for (const char* name : {"Edge", "Edge copy 1"}) {
      strg::Parser p;
      p.name = name;
      p.sections = {{"header-rfc", ""}};
      auto id = parsers.AddParser(p);
      ASSERT_TRUE(id) << name << ": " << id.error().message();
    }
    const std::int64_t first = AddOrigRow("10.6.0.1", "first", true);
    const std::int64_t second = AddOrigRow("10.6.0.2", "second", true);
    const std::size_t parsers_before = parsers.EnumParserNames()->size();

    OriginatorDialogs d;
    auto pick = [](COriginatorDlg& dlg, const std::string& text) {
      const int at = dlg.ParserItem()->GetChoices().Index(ToWx(text));
      ASSERT_GE(at, 0) << text;
      dlg.ParserItem()->SetChoiceSelection(at);
    };
    bool open_after_no = false;
    std::size_t parsers_after_no = 0;
    d.on_editor.push_back([&](COriginatorDlg& dlg) {
      pick(dlg, "Installation: Edge");
      d.box_answer = wxID_NO;
      dlg.OnBnApply();
      open_after_no = dlg.IsModal();
      parsers_after_no = parsers.EnumParserNames()->size();
      d.box_answer = wxID_YES;
      dlg.OnBnApply();
      EXPECT_FALSE(dlg.IsModal());
    });
    d.on_editor.push_back([&](COriginatorDlg& dlg) {
      pick(dlg, "Installation: Fresh");
      dlg.OnBnApply();
      EXPECT_FALSE(dlg.IsModal());
    });
    d.on_list = [&](COriginatorsDlg& list) {
      list.SelectOriginator(first);
      list.OnBnEditItem();
      list.SelectOriginator(second);
      list.OnBnEditItem();
    };
    ASSERT_TRUE(App().Commands().Run(kCmdOriginators));
    EXPECT_TRUE(d.on_editor.empty());
    EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
    EXPECT_TRUE(open_after_no);
    EXPECT_EQ(parsers_after_no, parsers_before);
    const auto boxes = d.Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_NE(boxes[0].message.find("Parsers from the installation cannot be assigned"),
              std::string::npos)
        << boxes[0].message;
    EXPECT_EQ(StoredParserName("10.6.0.1"), "Edge copy 2");
    EXPECT_EQ(StoredParserName("10.6.0.2"), "Fresh");
    EXPECT_EQ(parsers.EnumParserNames()->size(), parsers_before + 2);
  }
};

TEST_F(OriginatorParserCopyTest, InstalledParserIsCopiedLocally) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  ExpectInstalledParserCopies();
}

TEST_F(OriginatorParserCopyTest, InstalledParserIsCopiedRemotely) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  ExpectInstalledParserCopies();
}

// ---- Groups of several originators ----

// A group that holds some of the edited originators starts indeterminate: left alone it keeps
// every member; one click unchecks it and removes all edited originators, nobody else.
TEST_F(OriginatorsDlgTest, IndeterminateGroupsKeepOrDropTheEditedOnes) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t a = AddOrigRow("10.7.0.1", "a", true);
  const std::int64_t b = AddOrigRow("10.7.0.2", "b", true);
  const std::int64_t other = AddOrigRow("10.7.0.3", "other", true);
  IGroups& groups = App().GetInterface<IGroups>();
  // In map order: "Both" (a and b), "Kept" and "Dropped" (only a, and someone else), "None".
  const std::vector<std::pair<std::string, std::set<std::int64_t>>> start{
      {"Both", {a, b}}, {"Dropped", {a, other}}, {"Kept", {a, other}}, {"None", {other}}};
  for (const auto& [name, members] : start) {
    strg::Group group;
    group.name = name;
    group.originators = members;
    auto id = groups.AddGroup(group);
    ASSERT_TRUE(id) << name << ": " << id.error().message();
  }
  OriginatorDialogs d;
  std::vector<std::string> captions;
  std::vector<int> states, after_click;
  d.on_editor.push_back([&](COriginatorDlg& dlg) {
    CPropertyGridItemOption& item = *dlg.GroupsItem();
    for (std::size_t i = 0; i < item.OptionCount(); ++i) {
      captions.push_back(FromWx(item.GetOptionCaption(static_cast<int>(i))));
      states.push_back(item.GetOptionState(static_cast<int>(i)));
    }
    item.ToggleOption(1);  // "Dropped"
    for (std::size_t i = 0; i < item.OptionCount(); ++i)
      after_click.push_back(item.GetOptionState(static_cast<int>(i)));
    dlg.OnBnApply();
    EXPECT_FALSE(dlg.IsModal());
  });
  d.on_list = [&](COriginatorsDlg& list) {
    list.SelectOriginator(a);
    list.SelectOriginator(b, true);
    list.OnBnEditItem();
  };
  ASSERT_TRUE(App().Commands().Run(kCmdOriginators));
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
  EXPECT_EQ(captions, (std::vector<std::string>{"Both", "Dropped", "Kept", "None"}));
  EXPECT_EQ(states, (std::vector<int>{1, 2, 2, 0}));
  EXPECT_EQ(after_click, (std::vector<int>{1, 0, 2, 0}));
  std::vector<strg::Group> after;
  ASSERT_TRUE(groups.LoadGroups(-1, after));
  std::map<std::string, std::set<std::int64_t>> members;
  for (const strg::Group& g : after) members[g.name] = g.originators;
  EXPECT_EQ(members["Both"], (std::set<std::int64_t>{a, b}));
  EXPECT_EQ(members["Dropped"], (std::set<std::int64_t>{other}));
  EXPECT_EQ(members["Kept"], (std::set<std::int64_t>{a, other}));
  EXPECT_EQ(members["None"], (std::set<std::int64_t>{other}));
}

// A group checked by a real click on its box stays readable: the option row, now selected and
// checked, still shows the group's name, as its unchecked neighbour does.
TEST_F(OriginatorsDlgTest, ACheckedGroupKeepsItsNameOnScreen) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t a = AddOrigRow("10.8.0.1", "a", true);
  for (const char* name : {"Branch offices", "Core switches", "Firewalls"}) {
    strg::Group group;
    group.name = name;
    auto id = App().GetInterface<IGroups>().AddGroup(group);
    ASSERT_TRUE(id) << name << ": " << id.error().message();
  }
  OriginatorDialogs d;
  int state = -1, clicked_ink = -1, neighbour_ink = -1;
  d.on_editor.push_back([&](COriginatorDlg& dlg) {
    CPropertyGridItemOption& item = *dlg.GroupsItem();
    wxPropertyGrid& grid = *item.GetGrid();
    ASSERT_EQ(item.OptionCount(), 3u);
    wxPGProperty* clicked = item.Item(1);
    wxPGProperty* neighbour = item.Item(2);
    grid.EnsureVisible(neighbour);
    brd_test::UserClickValue(grid, *clicked);
    brd_test::RunLoopUntil([&] { return item.GetOptionState(1) == 1; }, brd_test::kUserStepLimitMs);
    brd_test::RunLoopFor(300);
    state = item.GetOptionState(1);
    brd_test::ExpectListScreenshot(dlg, "originator_dlg_group_checked");
    const wxImage shot = brd_test::CaptureWindow(dlg);
    const wxPoint origin = dlg.GetScreenPosition();
    const auto caption_area = [&](wxPGProperty* row) {
      const wxRect rect = grid.GetPropertyRect(row, row);
      // The caption begins after the box, two dozen pixels into the value cell.
      const int left = grid.GetSplitterPosition() + grid.FromDIP(24);
      const wxPoint top_left =
          grid.ClientToScreen(grid.CalcScrolledPosition(wxPoint(left, rect.y + 1))) - origin;
      return wxRect(top_left, wxSize(grid.GetClientSize().x - left - 2, rect.height - 2));
    };
    clicked_ink = brd_test::InkPixels(shot, caption_area(clicked));
    neighbour_ink = brd_test::InkPixels(shot, caption_area(neighbour));
  });
  d.on_list = [&](COriginatorsDlg& list) {
    list.SelectOriginator(a);
    list.OnBnEditItem();
  };
  ASSERT_TRUE(App().Commands().Run(kCmdOriginators));
  EXPECT_EQ(d.editors_shown, 1);
  EXPECT_EQ(state, 1) << "the click did not check the group";
  EXPECT_GT(neighbour_ink, 20);
  EXPECT_GT(clicked_ink, neighbour_ink / 2) << "the checked group's name does not show";
}

// ---- Read-only ----

// An observer sees the list read-only: the mark in the title, View in place of Edit, no add or
// delete from buttons, keys or menu, and an editor whose Apply stores nothing.
TEST_F(OriginatorsDlgTest, ObserverSeesTheListReadOnly) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t a = AddOrigRow("10.8.0.1", "a", true);
  AddOrigRow("10.8.0.2", "b", false);
  App().Disconnect();
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());

  OriginatorDialogs d;
  std::string title, edit_label, editor_title;
  bool add_enabled = true, delete_enabled = true, edit_enabled = false, read_only = false;
  bool apply_enabled = true;
  std::vector<std::string> row_menu;
  bool menu_off_row = true;
  std::size_t rows_after = 0;
  d.on_editor.push_back([&](COriginatorDlg& dlg) {
    editor_title = FromWx(dlg.GetTitle());
    auto* apply = dlg.FindWindow(3032);
    apply_enabled = apply != nullptr && apply->IsEnabled();
    dlg.Grid()->GetGrid()->SetPropertyValue("name", "renamed");
    dlg.OnBnApply();
  });
  d.on_list = [&](COriginatorsDlg& list) {
    read_only = list.ReadOnly();
    title = FromWx(list.GetTitle());
    edit_label = FromWx(list.EditButton()->GetLabel());
    list.SelectOriginator(a);
    add_enabled = list.AddButton()->IsEnabled();
    delete_enabled = list.DeleteButton()->IsEnabled();
    edit_enabled = list.EditButton()->IsEnabled();
    if (auto menu = list.MakeContextMenu(true))
      for (wxMenuItem* item : menu->GetMenuItems())
        row_menu.push_back(FromWx(item->GetItemLabelText()));
    menu_off_row = list.MakeContextMenu(false) != nullptr;
    list.OnBnAddItem();
    list.OnBnDeleteItem();
    list.Grid()->SetFocus();
    ASSERT_TRUE(brd_test::RunLoopUntil([&] { return wxWindow::FindFocus() == list.Grid(); }));
    for (int key : {WXK_INSERT, WXK_DELETE}) brd_test::PressDialogKey(list, key);
    rows_after = list.RecordCount();
    list.OnBnEditItem();
  };
  ASSERT_TRUE(App().Commands().Run(kCmdOriginators));
  EXPECT_TRUE(read_only);
  EXPECT_EQ(title, "Syslog Originators [1 + inactive 1] (Read Only)");
  EXPECT_EQ(edit_label, "\xF0\x9F\x91\x81 View...");
  EXPECT_FALSE(add_enabled);
  EXPECT_FALSE(delete_enabled);
  EXPECT_TRUE(edit_enabled);
  EXPECT_EQ(row_menu, std::vector<std::string>{"\xF0\x9F\x91\x81 View..."});
  EXPECT_FALSE(menu_off_row);
  EXPECT_EQ(rows_after, 2u);
  EXPECT_EQ(editor_title, "Originator (Read Only)");
  EXPECT_FALSE(apply_enabled);
  EXPECT_TRUE(d.Boxes().empty()) << d.Boxes().front().message;
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
  EXPECT_TRUE(d.on_editor.empty());
  std::vector<strg::Originator> stored;
  ASSERT_TRUE(App().GetInterface<IOriginators>().LoadOriginators(-1, stored));
  ASSERT_EQ(stored.size(), 2u);
  for (const strg::Originator& o : stored) EXPECT_NE(o.name, "renamed");
}

// ---- Delete ----

// The question names what goes, Cancel keeps it; the selection moves to the first unselected
// row after the deleted ones, else to the row above; a deletion that fails stops there and
// the list shows what was deleted before it.
TEST_F(OriginatorsDlgTest, DeleteAsksSelectsTheNeighbourAndStopsAtAFailure) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  std::map<std::string, std::int64_t> index;
  for (const char* name : {"a", "b", "c", "d", "e", "f"})
    index[name] =
        AddOrigRow(std::string("10.5.0.") + static_cast<char>(name[0] - 'a' + '1'), name, true);
  // The storage refuses to delete "b", as a failing index would.
  const auto trigger = brd_test::RunSqlite(
      brd_test::TwoPrograms::StorageDir() / "storage7.index",
      "CREATE TRIGGER KeepB BEFORE DELETE ON Originators WHEN OLD.Id='10.5.0.2' "
      "BEGIN SELECT RAISE(ABORT,'kept'); END;");
  ASSERT_EQ(trigger.exit_code, 0) << trigger.out;

  OriginatorDialogs d;
  auto names_of = [](const COriginatorsDlg& list) {
    std::vector<std::string> names;
    for (const COriginatorRecord* row : list.ShownRows()) names.push_back(row->originator.name);
    return names;
  };
  auto selected_of = [](const COriginatorsDlg& list) {
    std::vector<std::string> names;
    for (std::int64_t at : list.SelectedIndexes())
      for (const COriginatorRecord* row : list.ShownRows())
        if (row->originator.index == at) names.push_back(row->originator.name);
    return names;
  };
  struct Step {
    std::vector<std::string> rows, selected;
  };
  std::vector<Step> steps;
  std::size_t boxes_after_cancel = 0;
  d.on_list = [&](COriginatorsDlg& list) {
    // Cancelled: nothing goes.
    d.box_answer = wxID_CANCEL;
    list.SelectOriginator(index["c"]);
    list.OnBnDeleteItem();
    boxes_after_cancel = d.Boxes().size();
    steps.push_back({names_of(list), selected_of(list)});
    // Two in the middle, by the Delete key in the grid: the next row after them.
    d.box_answer = wxID_OK;
    list.SelectOriginator(index["d"], true);
    list.Grid()->SetFocus();
    ASSERT_TRUE(brd_test::RunLoopUntil([&] { return wxWindow::FindFocus() == list.Grid(); }));
    brd_test::PressDialogKey(list, WXK_DELETE);
    steps.push_back({names_of(list), selected_of(list)});
    // The last row, from the context menu: the row above it.
    list.SelectOriginator(index["f"]);
    wxCommandEvent menu(wxEVT_MENU, kIdUsersDelete);
    menu.SetEventObject(&list);
    list.ProcessWindowEvent(menu);
    steps.push_back({names_of(list), selected_of(list)});
    // "a" goes, "b" is refused: the rest stays.
    list.SelectOriginator(index["a"]);
    list.SelectOriginator(index["b"], true);
    list.SelectOriginator(index["e"], true);
    list.OnBnDeleteItem();
    steps.push_back({names_of(list), selected_of(list)});
  };
  ASSERT_TRUE(App().Commands().Run(kCmdOriginators));
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].rows, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(steps[0].selected, std::vector<std::string>{"c"});
  EXPECT_EQ(steps[1].rows, (std::vector<std::string>{"a", "b", "e", "f"}));
  EXPECT_EQ(steps[1].selected, std::vector<std::string>{"e"});
  EXPECT_EQ(steps[2].rows, (std::vector<std::string>{"a", "b", "e"}));
  EXPECT_EQ(steps[2].selected, std::vector<std::string>{"e"});
  EXPECT_EQ(steps[3].rows, (std::vector<std::string>{"b", "e"}));
  const auto boxes = d.Boxes();
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes_after_cancel, 1u);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.title, "Confirmation Required");
    EXPECT_EQ(box.message.rfind("Are you sure you want to delete the items listed below?", 0), 0u)
        << box.message;
  }
  EXPECT_NE(boxes[0].message.find("Originator: 10.5.0.3 (c)"), std::string::npos)
      << boxes[0].message;
  EXPECT_NE(boxes[1].message.find("2 Syslog Originators"), std::string::npos) << boxes[1].message;
  EXPECT_NE(boxes[3].message.find("3 Syslog Originators"), std::string::npos) << boxes[3].message;
  ASSERT_EQ(d.failures.size(), 1u);
  EXPECT_EQ(d.failures[0].title, "Unable to Delete");
  std::vector<strg::Originator> stored;
  ASSERT_TRUE(App().GetInterface<IOriginators>().LoadOriginators(-1, stored));
  std::set<std::string> left;
  for (const strg::Originator& o : stored) left.insert(o.name);
  EXPECT_EQ(left, (std::set<std::string>{"b", "e"}));
}

}  // namespace
