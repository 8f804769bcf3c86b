// The parsers list (command 213) with the real server, locally on the storage index and
// remotely through the management API, with two parsers written to the installation's
// "Parsers" folder: the grouped rows, the Default box moved by a click on its cell, the names
// of new and copied parsers, the refused deletes, the question for an installed parser, the
// row limit of New, and Uses following the parser list's change counter.

#include "Manager/app/collector/parsers_dlg.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/collector/parser_dlg.h"
#include "Manager/app/dialogs/grouped_list_model.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/common/check_cell.h"
#include "core/core_common.h"
#include "storage/originator.h"
#include "storage/parser.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/list_dialog_script.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "tests/support/wx_cells.h"
#include "tests/support/wx_input.h"
#include "tests/support/x11_windows.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
using brd_test::App;
using console::ParserRow;
using ParsersScript = brd_test::ListDialogScript<CParsersDlg, CParserDlg>;

// Adds the parser through the application's own IParsers interface, so the same helper serves the
// local and the remote tests; the connection has to be up before the call. A refused add is
// recorded as a failure without ending the test, and the result is then -1 in place of the new id.
std::int64_t AddStoredParser(const std::string& name) {
  strg::Parser parser;
  parser.name = name;
  parser.description = "stored " + name;
  parser.sections = {{"header-rfc", ""}};
  auto added = App().GetInterface<IParsers>().AddParser(parser);
  EXPECT_TRUE(added) << name << ": " << (added ? "" : added.error().message());
  return added ? *added : -1;
}

// The JSON carries no name, so the names the tests look for, Alpha and Beta, come from the file
// names. Beta is written before Alpha while ExpectListRules expects Alpha first, so a list in
// order of writing would fail there.
void WriteInstalledParsers() {
  const fs::path folder = core::GetInstallDir() / "Parsers";
  for (const char* name : {"Beta", "Alpha"})
    brd_test::WriteText(
        folder / (std::string(name) + ".parser"),
        R"({"version":"7","description":"installed","sections":[{"type":"header-rfc"}]})");
}

// Returns the first displayed row with this name, or null after recording a failure. The pointer
// belongs to the list, so the tests look a row up again after New, Duplicate, Open or UpdateGrid
// instead of keeping it.
const ParserRow* RowNamed(const CParsersDlg& list, const std::string& name) {
  for (const ParserRow* row : list.DisplayRows())
    if (row->parser.name == name) return row;
  // ADD_FAILURE rather than an ASSERT: a fatal assertion returns without a value and so does not
  // compile in a function that returns a pointer.
  ADD_FAILURE() << name << " is not listed";
  return nullptr;
}

// A click on the Default cell of `row`, through the column's own renderer.
void ClickDefaultBox(CParsersDlg& list, const ParserRow* row) {
  wxDataViewColumn* column = list.DefaultColumn();
  const wxDataViewItem item = CGroupedListModel::ItemOf(row);
  auto* cell = dynamic_cast<wxDataViewCustomRenderer*>(column->GetRenderer());
  // This ends only the helper. The caller goes on and notices the lost click by the default that
  // did not move.
  ASSERT_NE(cell, nullptr);
  // The renderer is called directly, with no mouse event and so no click position.
  // ARealClickOnAnotherBoxMovesTheDefault covers the way from the pointer to the cell.
  cell->ActivateCell(list.List()->GetItemRect(item, column), list.List()->GetModel(), item,
                     CParsersDlg::kColDefault, nullptr);
  // Handles events the activation may have queued, so that the caller can read DefaultId and
  // IsBold right after this returns.
  wxTheApp->ProcessPendingEvents();
}

// Joins the rows in display order into one string, such as "s:Parser 1;s:Parser
// 4;i:Alpha;i:Beta;". The prefix tells stored from installed, and the closing semicolon keeps a
// search for one name from matching a longer name that starts with it.
std::string ParserListNames(const CParsersDlg& list) {
  std::string names;
  for (const ParserRow* row : list.DisplayRows())
    names += (row->type == ParserRow::kStored ? "s:" : "i:") + row->parser.name + ";";
  return names;
}

// Holds the checks that must give the same result in both connection modes. A test first starts
// locally or connects to the server, then calls ExpectListRules, which reaches the parsers through
// whichever connection is there.
class ParsersDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  // The rows, the Default box, names, refused deletes and a screenshot, in the current mode.
  void ExpectListRules(const std::string& shot) {
    WriteInstalledParsers();
    const std::int64_t p1 = AddStoredParser("Parser 1");
    // The gap between 1 and 4 matters: New is expected to offer "Parser 5", one above the highest
    // number in use, and not the first free number, 2.
    const std::int64_t p4 = AddStoredParser("Parser 4");
    ASSERT_TRUE(App().GetInterface<IParsers>().SetDefaultParser(p1));
    strg::Originator o;
    o.id = "10.9.0.1";
    o.name = "user of parser 4";
    // This one originator gives Parser 4 its use count of 1 and is the reason its delete is
    // refused further down.
    o.parser = p4;
    ASSERT_TRUE(App().GetInterface<IOriginators>().AddOriginator(o));

    ParsersScript d(wxID_OK);
    std::vector<std::string> editor_names;
    auto record_name = [&](CParserDlg& editor) { editor_names.push_back(editor.Parser().name); };
    // One entry serves one editor, in the order they open: New takes the first and Duplicate the
    // second. Both only read the proposed name and apply nothing.
    d.on_editor.push_back(record_name);
    d.on_editor.push_back(record_name);
    std::string names, title;
    std::vector<std::string> installed_cells, stored_cells;
    // The starting values here and on the next line are the opposite of what is expected, so a
    // list callback that never ran or stopped early fails the checks below.
    bool bold_moved = false, first_bold_before = false, installed_delete = true;
    std::int64_t default_after = -1, default_after_second_click = -1;
    d.on_list = [&](CParsersDlg& list) {
      title = FromWx(list.GetTitle());
      names = ParserListNames(list);
      const ParserRow* alpha = RowNamed(list, "Alpha");
      const ParserRow* one = RowNamed(list, "Parser 1");
      const ParserRow* four = RowNamed(list, "Parser 4");
      // Inside the callback a failed ASSERT leaves only the callback. Run still returns, and the
      // untouched starting values then fail the later checks.
      ASSERT_TRUE(alpha && one && four);
      for (unsigned col :
           {CParsersDlg::kColDefault, CParsersDlg::kColName, CParsersDlg::kColUses}) {
        installed_cells.push_back(list.CellText(*alpha, col));
        stored_cells.push_back(list.CellText(*four, col));
      }
      first_bold_before = list.IsBold(*one);
      list.SelectRow(alpha);
      installed_delete = list.DeleteButton()->IsEnabled();
      brd_test::ExpectListScreenshot(list, shot);
      // The click moves the check and the bold; one on the checked box changes nothing.
      ClickDefaultBox(list, four);
      default_after = list.DefaultId().value_or(-1);
      bold_moved = list.IsBold(*four) && !list.IsBold(*one);
      ClickDefaultBox(list, four);
      default_after_second_click = list.DefaultId().value_or(-1);
      // New, then a copy of the installed parser.
      list.OnBnNew();
      list.SelectRow(RowNamed(list, "Alpha"));
      list.OnBnDuplicate();
      // Parser 4 is in use (and now the default); then Parser 1 is made the default again.
      list.SelectRow(RowNamed(list, "Parser 4"));
      // Both reasons for a refusal apply to Parser 4 here. The first box is expected to name the
      // originators, so use is reported ahead of being the default.
      list.OnBnDelete();
      App().GetInterface<IParsers>().SetDefaultParser(p1);
      // The default was just changed through the interface and not by a click in the list, so the
      // list has to take it over before the delete. Parser 1 has no originators, which leaves
      // being the default as the only reason to refuse.
      list.UpdateDefaultCheckmark();
      list.SelectRow(RowNamed(list, "Parser 1"));
      list.OnBnDelete();
    };
    // Run returns after the modal list has closed, so the locals filled by the callbacks can be
    // read from here on.
    ASSERT_TRUE(App().Commands().Run(kCmdParsers));
    EXPECT_EQ(d.lists_shown, 1);
    EXPECT_EQ(title, "Syslog Parsers");
    // The index brings a stored parser of its own, so the two stored names are looked for as a run
    // within the string. The installed group has to end it.
    EXPECT_NE(names.find("s:Parser 1;s:Parser 4;"), std::string::npos) << names;
    EXPECT_TRUE(names.ends_with("i:Alpha;i:Beta;")) << names;
    // The three bytes are a dash in UTF-8: an installed parser has neither a Default box nor a use
    // count. The stored Parser 4 shows "0" for an unchecked box and "1" for its originator.
    EXPECT_EQ(installed_cells, (std::vector<std::string>{"\xE2\x80\x94", "Alpha", "\xE2\x80\x94"}));
    EXPECT_EQ(stored_cells, (std::vector<std::string>{"0", "Parser 4", "1"}));
    EXPECT_TRUE(first_bold_before);
    EXPECT_FALSE(installed_delete);
    EXPECT_EQ(default_after, p4);
    EXPECT_TRUE(bold_moved);
    EXPECT_EQ(default_after_second_click, p4);
    EXPECT_EQ(editor_names, (std::vector<std::string>{"Parser 5", "Alpha - copy 1"}));
    const auto boxes = d.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "Delete Confirmation");
    EXPECT_EQ(boxes[0].message,
              "You cannot delete a parser that is used by originators.\n\nAssign another parser "
              "to the originators and try again.");
    EXPECT_EQ(boxes[1].message,
              "You cannot delete the default parser. Select another default parser and try "
              "again.");
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
    EXPECT_EQ(*App().GetInterface<IParsers>().GetDefaultParser(), p1);
  }
};

TEST_F(ParsersDlgTest, RowsDefaultNamesAndRefusedDeletesLocally) {
  StartLocal();
  // A fatal failure inside StartLocal returns only from StartLocal, so the test has to look for it
  // and stop itself.
  ASSERT_FALSE(HasFatalFailure());
  ExpectListRules("parsers_dlg");
}

// At the size the list opens with, every name shows whole: the index's own "Standard IETF/BSD
// format", bold as the default, alone among the stored parsers (the longest name, which the
// list learns is the default only after its rows are in) and beside a longer one of the
// user's, each one level into the tree.
TEST_F(ParsersDlgTest, NamesShowWholeAtTheOpeningSize) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  WriteInstalledParsers();
  struct Case {
    const char* name;
    const char* added;  // a stored parser of the user's, or none
  };
  // The order of the cases matters: a parser added in one stays in the index for the next, so the
  // case without an addition has to run first.
  for (const Case& c : {Case{"the default alone", nullptr},
                        Case{"beside a longer name", "Firewall appliance key=value lines"}}) {
    SCOPED_TRACE(c.name);
    if (c.added != nullptr) AddStoredParser(c.added);
    ParsersScript d(wxID_OK);
    std::vector<std::string> cut;
    d.on_list = [&](CParsersDlg& list) {
      brd_test::ExpectListScreenshot(list, c.added == nullptr ? "parsers_dlg_default_name"
                                                              : "parsers_dlg_names");
      cut = brd_test::CutCells(*list.List(), CParsersDlg::kColName);
    };
    ASSERT_TRUE(App().Commands().Run(kCmdParsers));
    // An empty `cut` would also be the result if the list had never opened; this count rules that
    // out.
    EXPECT_EQ(d.lists_shown, 1);
    EXPECT_TRUE(cut.empty()) << "cut: " << testing::PrintToString(cut);
  }
}

// Escape as the X server delivers it closes the list at once, with the keyboard focus where
// the list put it and after a click on a row (a list has nothing unsaved to ask about). No
// window manager runs under Xvfb, so the test gives the shown list the X focus as one does; the
// focus then has to be in the list's rows.
TEST_F(ParsersDlgTest, EscapeFromTheKeyboardClosesTheList) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  AddStoredParser("Parser 1");
  for (const bool click_a_row : {false, true}) {
    SCOPED_TRACE(click_a_row ? "after a click on a row" : "as the list opened");
    // The dialog is built here rather than by the command, because RunSteps needs the object
    // before DoModal starts and the test checks DoModal's own result.
    CParsersDlg dlg(App().MainFrame());
    brd_test::DialogAnswerer answers([](wxDialog& dialog) {
      // wxID_NONE leaves the list open for the steps to drive; another dialog would be answered OK
      // and counted, which the last check of the loop relies on.
      return dynamic_cast<CParsersDlg*>(&dialog) != nullptr ? static_cast<int>(wxID_NONE)
                                                          : static_cast<int>(wxID_OK);
    });
    bool left_open = true, in_list = false;
    std::string where;
    // The steps are handed over before DoModal and run inside its event loop. Escape comes last,
    // since it ends that loop.
    brd_test::RunSteps(dlg, {[&] {
      EXPECT_TRUE(brd_test::X11FocusWindow(FromWx(dlg.GetTitle())));
      wxDataViewCtrl& list = *dlg.List();
      const auto focus_in_list = [&list] {
        wxWindow* focus = wxWindow::FindFocus();
        // The control draws its rows in an inner window that can hold the focus itself, so a
        // descendant counts as well.
        return focus != nullptr && (focus == &list || list.IsDescendant(focus));
      };
      brd_test::RunLoopUntil(focus_in_list, 20000);
      if (click_a_row) {
        const ParserRow* row = RowNamed(dlg, "Parser 1");
        ASSERT_NE(row, nullptr);
        const wxRect rect = list.GetItemRect(CGroupedListModel::ItemOf(row), list.GetColumn(1));
        brd_test::UserClick(*list.GetMainWindow(),
                            wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2));
      }
      // Taken before the key is sent, because the list may be gone afterwards. It also catches a
      // wait above that ran out, whose result is not looked at there.
      in_list = focus_in_list();
      where = brd_test::X11FocusDescription();
      brd_test::UserKeyThenReturn(WXK_ESCAPE);
    }}, &left_open);
    EXPECT_EQ(dlg.DoModal(), wxID_CANCEL);
    EXPECT_TRUE(in_list) << "the keyboard focus was not in the list: " << where;
    EXPECT_FALSE(left_open) << "Escape did not close the list";
    // The one dialog recorded is the list itself, so a second would mean that Escape brought up a
    // question.
    EXPECT_EQ(answers.ShownDialogs().size(), 1u) << answers.ShownDialogs().back().message;
  }
}

// The expectations are the same as in the local test, but here each read and change of a parser
// goes through the server, with an administrator's session.
TEST_F(ParsersDlgTest, RowsDefaultNamesAndRefusedDeletesRemotely) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  ExpectListRules("parsers_dlg_remote");
}

TEST_F(ParsersDlgTest, AnInstalledParserIsCopiedViewedOrLeft) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  WriteInstalledParsers();
  ParsersScript d(wxID_YES);
  bool copy_read_only = true, view_read_only = false;
  std::string copy_name;
  std::int64_t view_id = -1;
  d.on_editor.push_back([&](CParserDlg& editor) {
    copy_name = editor.Parser().name;
    copy_read_only = editor.IsReadOnly();
    // Applying stores the copy. Without it there would be no new row to select and no "Alpha -
    // copy 1" for the query at the end to find.
    editor.OnApply();
  });
  d.on_editor.push_back([&](CParserDlg& editor) {
    view_read_only = editor.IsReadOnly();
    view_id = editor.Parser().id;
  });
  std::string selected_after_copy;
  d.on_list = [&](CParsersDlg& list) {
    list.SelectRow(RowNamed(list, "Alpha"));
    list.OnBnOpen();  // Yes: an editable copy
    selected_after_copy = list.Selected() ? list.Selected()->parser.name : "";
    list.SelectRow(RowNamed(list, "Alpha"));
    // The answer can be changed between calls, so one script takes the same question through Yes,
    // No and Cancel.
    d.box_answer = wxID_NO;
    list.OnBnOpen();  // No: the installed parser read-only
    d.box_answer = wxID_CANCEL;
    list.OnBnOpen();  // Cancel: nothing
  };
  ASSERT_TRUE(App().Commands().Run(kCmdParsers));
  // Three openings give three questions but two editors, as Cancel opens none.
  EXPECT_EQ(d.editors_shown, 2);
  EXPECT_EQ(copy_name, "Alpha - copy 1");
  EXPECT_FALSE(copy_read_only);
  EXPECT_EQ(selected_after_copy, "Alpha - copy 1");
  EXPECT_TRUE(view_read_only);
  // An installed parser has no row in the index, and its id is 0 in the editor.
  EXPECT_EQ(view_id, 0);
  const auto boxes = d.Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].title, "Edit Syslog Parser");
  // Searching backwards from position 0 can match only at the start, so this checks how the
  // message begins.
  EXPECT_EQ(boxes[0].message.rfind("Entities in the installation folder are read-only.\n", 0), 0u);
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
  const auto r = brd_test::RunSqlite(brd_test::TwoPrograms::StorageDir() / "storage7.index",
                                     "SELECT Name FROM Parsers WHERE Name LIKE 'Alpha%';\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // The pattern would also match a stored "Alpha". Finding the copy alone shows that viewing the
  // installed parser wrote nothing to the index.
  EXPECT_EQ(r.out, "Alpha - copy 1\n");
}

TEST_F(ParsersDlgTest, MoreThan500RowsStopNewButNotDuplicate) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  WriteInstalledParsers();
  std::vector<strg::Parser> stored;
  ASSERT_TRUE(App().GetInterface<IParsers>().LoadParsers(-1, stored));
  // Fills the index up to 499 stored parsers, counting those already there: with one present, P1
  // to P498 are added. Alpha and Beta bring the list to 501 rows, so New is refused by the rows
  // shown, installed ones included, and not by the stored count.
  for (std::size_t i = stored.size(); i < 499; ++i) AddStoredParser("P" + std::to_string(i));
  ParsersScript d(wxID_OK);
  std::size_t rows = 0;
  d.on_list = [&](CParsersDlg& list) {
    rows = list.DisplayRows().size();
    list.OnBnNew();  // 501 rows: refused
    list.SelectRow(RowNamed(list, "Alpha"));
    list.OnBnDuplicate();
  };
  ASSERT_TRUE(App().Commands().Run(kCmdParsers));
  EXPECT_EQ(rows, 501u);
  // The single editor is Duplicate's, since New ended in the message box.
  EXPECT_EQ(d.editors_shown, 1);
  const auto boxes = d.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message, "Maximum number of items reached.");
  EXPECT_EQ(boxes[0].title, "Syslog Parsers");
}

TEST_F(ParsersDlgTest, UsesFollowTheParserListNotTheOriginators) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t parser = AddStoredParser("Counted");
  strg::Originator o;
  o.id = "10.9.0.2";
  o.name = "counted";
  auto index = App().GetInterface<IOriginators>().AddOriginator(o);
  ASSERT_TRUE(index);
  // A second session, so that the originator can be reassigned by a request of its own, without
  // the application's connection taking part.
  const std::string sid = Login("admin");
  ParsersScript d(wxID_OK);
  std::vector<std::string> uses;
  d.on_list = [&](CParsersDlg& list) {
    uses.push_back(list.CellText(*RowNamed(list, "Counted"), CParsersDlg::kColUses));
    const auto put = Call(sid, "PUT", "/api/originators",
                          R"({"parser":)" + std::to_string(parser) + R"(,"originators":[)" +
                              std::to_string(*index) + "]}");
    EXPECT_EQ(put.status, 204) << put.body;
    // The originator now uses the parser, but the parser list has not changed, so the refresh
    // succeeds and the count stays at "0".
    EXPECT_TRUE(list.UpdateGrid());
    uses.push_back(list.CellText(*RowNamed(list, "Counted"), CParsersDlg::kColUses));
    // Adding any parser changes the parser list, which makes the next refresh read the uses again
    // and show "1".
    AddStoredParser("Another");
    EXPECT_TRUE(list.UpdateGrid());
    uses.push_back(list.CellText(*RowNamed(list, "Counted"), CParsersDlg::kColUses));
  };
  ASSERT_TRUE(App().Commands().Run(kCmdParsers));
  EXPECT_EQ(uses, (std::vector<std::string>{"0", "0", "1"}));
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
}

TEST_F(ParsersDlgTest, AnObserverViewsOnly) {
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  WriteInstalledParsers();
  ParsersScript d(wxID_OK);
  std::string title;
  bool add = true, duplicate = true, open = false;
  std::size_t menu_items = 0;
  bool editor_read_only = false;
  d.on_editor.push_back([&](CParserDlg& editor) { editor_read_only = editor.IsReadOnly(); });
  d.on_list = [&](CParsersDlg& list) {
    title = FromWx(list.GetTitle());
    list.SelectRow(RowNamed(list, "Alpha"));
    add = list.AddButton()->IsEnabled();
    duplicate = list.DuplicateButton()->IsEnabled();
    open = list.OpenButton()->IsEnabled();
    // The menu is asked for as over a row. An observer is expected to get a single entry, and a
    // null menu would leave the count at 0 and fail.
    if (auto menu = list.MakeContextMenu(true)) menu_items = menu->GetMenuItemCount();
    list.OnBnOpen();  // no question: read-only at once
  };
  ASSERT_TRUE(App().Commands().Run(kCmdParsers));
  EXPECT_EQ(title, "Syslog Parsers (Read Only)");
  EXPECT_FALSE(add);
  EXPECT_FALSE(duplicate);
  EXPECT_TRUE(open);
  EXPECT_EQ(menu_items, 1u);
  EXPECT_TRUE(editor_read_only);
  EXPECT_TRUE(d.Boxes().empty());
}

TEST_F(ParsersDlgTest, HelpAsksFirstAndAnUnreadableListEndsWith8) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  {
    // No declines the offer of the online guide. The braces end this script before the next one is
    // created below, so the two do not answer dialogs at the same time.
    ParsersScript d(wxID_NO);
    d.on_list = [&](CParsersDlg& list) {
      wxWindow* help = list.FindWindow(kIdEditorHelp);
      ASSERT_NE(help, nullptr);
      wxCommandEvent click(wxEVT_BUTTON, kIdEditorHelp);
      // The event goes to the button and climbs from there to the dialog's handler, as a command
      // event from a real press does.
      click.SetEventObject(help);
      help->ProcessWindowEvent(click);
    };
    ASSERT_TRUE(App().Commands().Run(kCmdParsers));
    const auto boxes = d.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Syslog Parsers");
    EXPECT_EQ(boxes[0].message.rfind("Syslog parsers break down syslog messages", 0), 0u);
    EXPECT_TRUE(boxes[0].message.ends_with("Do you want to open the online user guide?\n"))
        << boxes[0].message;
  }
  // Without the change counters neither the use table nor the parser list can be read.
  const auto r = brd_test::RunSqlite(brd_test::TwoPrograms::StorageDir() / "storage7.index",
                                     ".timeout 10000\nALTER TABLE Changes RENAME TO Away;\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ParsersScript d(wxID_OK);
  CParsersDlg list(App().MainFrame());
  // Opened directly, because the command would not hand back the result of DoModal. The list gives
  // up before it is shown, so lists_shown stays 0.
  EXPECT_EQ(list.DoModal(), 8);
  EXPECT_EQ(d.lists_shown, 0);
  ASSERT_EQ(d.failures.size(), 1u);
  EXPECT_EQ(d.failures[0].title, "Unable to Load Parsers");
  // Only the common beginning of the error name is checked, as reading the uses and reading the
  // parsers both depend on the renamed table.
  EXPECT_NE(d.failures[0].message.find("BRD_ERR_LOAD_"), std::string::npos)
      << d.failures[0].message;
}

TEST_F(ParsersDlgTest, ALostSessionEndsTheList) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  ParsersScript d(wxID_OK);
  bool closed = false;
  d.on_list = [&](CParsersDlg& list) {
    CancelOpenDialogs();
    // The list has to leave its modal state within the time limit, and the event loop must keep
    // running meanwhile for the cancellation to take effect.
    closed = brd_test::RunLoopUntil([&] { return !list.IsModal(); }, brd_test::kUserStepLimitMs);
  };
  ASSERT_TRUE(App().Commands().Run(kCmdParsers));
  EXPECT_TRUE(closed);
  EXPECT_TRUE(d.Boxes().empty());
  EXPECT_TRUE(d.failures.empty());
}

TEST_F(ParsersDlgTest, ARealClickOnAnotherBoxMovesTheDefault) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t first = AddStoredParser("First");
  const std::int64_t second = AddStoredParser("Second");
  ASSERT_TRUE(App().GetInterface<IParsers>().SetDefaultParser(first));
  ParsersScript d(wxID_OK);
  bool moved = false;
  d.on_list = [&](CParsersDlg& list) {
    const wxDataViewItem item = CGroupedListModel::ItemOf(RowNamed(list, "Second"));
    list.List()->EnsureVisible(item);
    // A position read while the rows are still moving would send the click to the wrong place, so
    // the cell must have settled before its rectangle is taken.
    ASSERT_TRUE(brd_test::SettledCellOnScreen(*list.List(), item, list.DefaultColumn()))
        << "the list did not settle";
    const wxRect cell = list.List()->GetItemRect(item, list.DefaultColumn());
    const CheckGlyphBox box = CheckBoxInCell(cell.x, cell.y, cell.y + cell.height);
    // A click on the box as the X server delivers it.
    wxUIActionSimulator input;
    // The simulator works in screen coordinates, while the cell and its box are measured within
    // the list. The target is the middle of the box: edges at 4 and 16 give 10.
    input.MouseMove(list.List()->ClientToScreen(
        wxPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2)));
    input.MouseClick();
    // The click comes back through the X server some time later, so the test runs the loop until
    // the list reports the new default.
    moved = brd_test::RunLoopUntil([&] { return list.DefaultId() == second; },
                                   brd_test::kUserStepLimitMs);
  };
  ASSERT_TRUE(App().Commands().Run(kCmdParsers));
  EXPECT_TRUE(moved) << "the click did not move the default";
  // The list's own view is not enough: the new default must also have reached the index.
  EXPECT_EQ(*App().GetInterface<IParsers>().GetDefaultParser(), second);
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
}

TEST_F(ParsersDlgTest, DeletingAFreeParserAsksAndSelectsItsNeighbour) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t a = AddStoredParser("Del A");
  AddStoredParser("Del B");
  const std::int64_t c = AddStoredParser("Del C");
  // The first delete is cancelled; the answer is switched to OK before the second.
  ParsersScript d(wxID_CANCEL);
  std::string names_after_cancel, names_after_delete, selected_after;
  d.on_list = [&](CParsersDlg& list) {
    list.SelectRow(RowNamed(list, "Del B"));
    list.OnBnDelete();  // cancelled
    names_after_cancel = ParserListNames(list);
    d.box_answer = wxID_OK;
    // Del B is not selected again, so this also relies on a cancelled delete leaving the selection
    // where it was.
    list.OnBnDelete();
    names_after_delete = ParserListNames(list);
    selected_after = list.Selected() ? list.Selected()->parser.name : "";
  };
  ASSERT_TRUE(App().Commands().Run(kCmdParsers));
  EXPECT_NE(names_after_cancel.find("s:Del B;"), std::string::npos) << names_after_cancel;
  EXPECT_EQ(names_after_delete.find("s:Del B;"), std::string::npos) << names_after_delete;
  // Of the two neighbours, the row that followed the deleted one is selected, not Del A before it.
  EXPECT_EQ(selected_after, "Del C");
  const auto boxes = d.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].title, "Confirmation Required");
  EXPECT_EQ(boxes[0].message,
            "Are you sure you want to delete the items listed below?\n\nParser: Del B");
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
  const auto r =
      brd_test::RunSqlite(brd_test::TwoPrograms::StorageDir() / "storage7.index",
                          "SELECT Id FROM Parsers WHERE Name LIKE 'Del %' ORDER BY Id;\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // The ids of Del A and Del C, in rising order, are what remains, so the delete reached the index
  // and took only Del B.
  EXPECT_EQ(r.out, std::to_string(a) + "\n" + std::to_string(c) + "\n");
}

}  // namespace
