// The view layout grid under Xvfb: adding, numbering, moving and deleting list entries, the
// 100-entry limit and a paste past it, the rule values and colours as their rows change, Copy
// and Paste through the clipboard, Delete All, validation order, the grid without the General
// category, the carried-over fit_columns, Expand All, a section's template in the editor's HTML
// mode, and the grid on screen.

#include "Manager/app/viewer/layout_grid.h"

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dialog.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

#include <boost/json.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "Manager/Settings/layout_items.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/editor_printer_dlg.h"
#include "Manager/app/grid/context_category.h"
#include "Manager/app/grid/expression_items.h"
#include "Manager/app/grid/filter_category.h"
#include "Manager/app/grid/value_items.h"
#include "options/layout_json.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

// The layout editor's dialog as far as the grid goes.
class LayoutHostDlg final : public wxDialog {
 public:
  // `editable` goes straight to the grid. With true it has six top-level categories, one of them
  // holding the name row; with false it has five, and NameItem() gives null.
  explicit LayoutHostDlg(bool editable = true)
      : wxDialog(nullptr, wxID_ANY, "View Layout Host", wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    // The dialog is the grid's wx parent and destroys it, so `grid` stays a plain pointer that is
    // valid as long as the dialog lives.
    grid = new CPGridViewLayout(this, editable);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(grid, 1, wxEXPAND | wxALL, FromDIP(7));
    SetSizer(top);
    SetSize(FromDIP(wxSize(640, 720)));
  }

  wxPropertyGrid* Grid() const { return grid->Grid(); }
  CPGILayoutColumns& Columns() const { return *grid->Columns(); }
  CPGILayoutRowColors& Colors() const { return *grid->Colors(); }
  CPGIDetailsParts& Sections() const { return *grid->Details()->Parts(); }
  // The cast is unchecked: it relies on the columns list holding column rows only. Check
  // EntryCount() before using an index that may not exist. The tests fetch the row again after a
  // move or a delete, because the index names a place in the list and not a particular column.
  CPGILayoutColumn& Column(std::size_t i) const {
    return *static_cast<CPGILayoutColumn*>(Columns().Entry(i));
  }
  CPGILayoutRowColor& Rule(std::size_t i) const {
    return *static_cast<CPGILayoutRowColor*>(Colors().Entry(i));
  }
  std::string Caption(wxPGProperty& row) const { return FromWx(row.GetLabel()); }
  std::string Shown(wxPGProperty& row) const { return FromWx(row.GetDisplayedString()); }

  CPGridViewLayout* grid = nullptr;
};

// Host is the one column that is not resizable, which shows that the grid does not keep that flag
// (see AsProduced). The second rule has neither title nor filter, so it covers the blank case in
// numbering and in Copy and Paste.
view::Layout SampleLayout() {
  view::Layout layout;
  layout.name = "Firewall";
  layout.description = "Blocked connections";
  layout.fit_columns = false;
  layout.columns = {{"Time", "{TIME}", 150, true},
                    {"Host", "{HOST}", 120, false},
                    {"Text", "{MESSAGE}", 600, true}};
  // Colours are 0x00BBGGRR, text before background: 0x0000FF is red text, and 0xEEEEFF is red 255,
  // green 238, blue 238, a pale red.
  layout.colors = {{"Errors", "{SEVERITY_NUM} < 4", 0x0000FF, 0xEEEEFF}, {"", "", 0, 0xFFFFFF}};
  layout.details.position = 2;
  layout.details.size = 420;
  layout.details.style = "b { color: navy }";
  layout.details.parts = {{"Head", "<b>{HOST}</b>", ""}, {"Raw", "<pre>{RAW}</pre>", "{PRI} > 0"}};
  return layout;
}

// The layout the grid produces from `layout`: every column resizable.
view::Layout AsProduced(view::Layout layout) {
  // The grid gives back true for this flag whatever was set, so a comparison with the input has to
  // level it first.
  for (auto& column : layout.columns) column.resizable = true;
  return layout;
}

using brd_test::ClipboardText;

// Passing false reads the rows without validating them, so the titles can be listed in any state
// of the grid.
std::vector<std::string> ColumnTitles(const LayoutHostDlg& dlg) {
  std::vector<std::string> titles;
  for (const auto& column : dlg.Columns().GetColumns(false)) titles.push_back(column.name);
  return titles;
}

TEST(LayoutGrid, AddedColumnsAreNumberedAndTheFirstShowsTheMessage) {
  LayoutHostDlg dlg;
  // An empty layout matters here: only the column added to an empty list gets the {MESSAGE}
  // format. The second one below starts with an empty format.
  dlg.grid->SetLayout(view::Layout{});
  EXPECT_EQ(dlg.Caption(dlg.Columns()), "Columns (0)");
  dlg.Columns().AddColumn();
  ASSERT_EQ(dlg.Columns().EntryCount(), 1u);
  EXPECT_EQ(dlg.Caption(dlg.Column(0)), "Column 1");
  EXPECT_EQ(dlg.Column(0).GetColumn(), (view::Layout::Column{"Column 1", "{MESSAGE}", 100, true}));
  EXPECT_TRUE(dlg.Column(0).IsExpanded());
  // Adding opens the new entry and moves the selection to its format row, not to the entry itself.
  EXPECT_EQ(dlg.Grid()->GetSelection(), dlg.Column(0).FormatItem());
  dlg.Columns().AddColumn();
  EXPECT_EQ(dlg.Column(1).GetColumn(), (view::Layout::Column{"Column 2", "", 100, true}));
  EXPECT_EQ(dlg.Caption(dlg.Columns()), "Columns (2)");

  // Renamed to Column 7: the next is Column 8.
  ASSERT_TRUE(static_cast<CPGGrid*>(dlg.Grid())
                  ->OfferChange(*dlg.Column(1).TitleItem(), wxVariant(wxString("Column 7"))));
  // The caption follows the title row as soon as the grid accepts the change.
  EXPECT_EQ(dlg.Caption(dlg.Column(1)), "Column 7");
  dlg.Columns().AddColumn();
  // The number comes from the titles, not from the count: two columns exist, which would give
  // Column 3, but Column 7 is there, so the new one is 7 + 1 = 8.
  EXPECT_EQ(dlg.Caption(dlg.Column(2)), "Column 8");

  // Rules and sections number themselves the same way; a section does not take the selection.
  dlg.Colors().AddColorRule();
  // A new rule starts with no filter and with black text on white, unlike the first column, which
  // gets a ready format.
  EXPECT_EQ(dlg.Rule(0).GetColor(false), (view::Layout::Color{"Color Rule 1", "", 0, 0xFFFFFF}));
  EXPECT_EQ(dlg.Grid()->GetSelection(), dlg.Rule(0).FilterItem());
  dlg.Sections().AddSection();
  EXPECT_EQ(dlg.Caption(*dlg.Sections().Entry(0)), "Section 1");
  // Still the rule's filter row, selected two steps earlier: adding the section left the selection
  // alone.
  EXPECT_EQ(dlg.Grid()->GetSelection(), dlg.Rule(0).FilterItem());
  EXPECT_EQ(dlg.Caption(dlg.Sections()), "HTML Sections (1)");
}

TEST(LayoutGrid, AddButtonsAddOnceThePressIsOver) {
  LayoutHostDlg dlg;
  dlg.grid->SetLayout(SampleLayout());
  // The button only asks for the add; the row appears on a later turn of the event loop. Changing
  // the grid within the handler would alter rows while the grid is still working on the press.
  dlg.Colors().OnInplaceButtonDown(CPGILayoutList::kAddButton);
  EXPECT_EQ(dlg.Colors().EntryCount(), 2u);  // not while the button's event runs
  // Runs the event loop until the postponed add has happened. Without it the count would stay at
  // 2.
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return dlg.Colors().EntryCount() == 3; }));
  // It is the third rule but gets number 1, because the titles present, "Errors" and an empty one,
  // carry no number to continue from.
  EXPECT_EQ(dlg.Caption(dlg.Rule(2)), "Color Rule 1");
  EXPECT_EQ(dlg.Shown(dlg.Rule(2)), "Apply to: ALL MESSAGES");
  EXPECT_EQ(dlg.Caption(dlg.Colors()), "Color Rules (3)");
  // The order of the buttons is part of what is checked: a list has Add and then its menu, an
  // entry has Delete, Up and Down.
  const auto buttons = dlg.Colors().GetRowButtons();
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].caption, "Add Color Rule");
  EXPECT_EQ(buttons[1].id, CPGILayoutList::kMenuButton);
  const auto entry_buttons = dlg.Rule(0).GetRowButtons();
  ASSERT_EQ(entry_buttons.size(), 3u);
  EXPECT_EQ(entry_buttons[0].id, CPGILayoutEntry::kDeleteButton);
  EXPECT_EQ(entry_buttons[1].id, CPGILayoutEntry::kUpButton);
  EXPECT_EQ(entry_buttons[2].id, CPGILayoutEntry::kDownButton);
}

TEST(LayoutGrid, AddStopsAtOneHundredButPasteDoesNot) {
  LayoutHostDlg dlg;
  view::Layout layout;
  // Columns c0 to c99 fill the list exactly to the limit, so the next add is the first one that
  // has to be turned down.
  for (int i = 0; i < 100; ++i) layout.columns.push_back({"c" + std::to_string(i), "", 100, true});
  dlg.grid->SetLayout(layout);
  // At the limit the call does nothing, and the caption's count stays in step with the rows.
  dlg.Columns().AddColumn();
  EXPECT_EQ(dlg.Columns().EntryCount(), 100u);
  EXPECT_EQ(dlg.Caption(dlg.Columns()), "Columns (100)");

  std::vector<view::Layout::Column> many(150, view::Layout::Column{"x", "{HOST}", 80, true});
  CopyJsonToClipboard(dlg.Grid(), console::ListJson(many));
  // Paste replaces the list and does not append: 100 columns were there and 150 were copied, and
  // the result is 150, not 250. The limit of 100 applies to adding only.
  dlg.Columns().RunMenuCommand(kListPaste);
  EXPECT_EQ(dlg.Columns().EntryCount(), 150u);
  EXPECT_EQ(dlg.Caption(dlg.Columns()), "Columns (150)");
  EXPECT_EQ(dlg.Columns().GetColumns(false), many);

  // Text that is not a list of columns changes nothing.
  CopyJsonToClipboard(dlg.Grid(), boost::json::parse(R"({"name":"x"})"));
  // The clipboard holds valid JSON, but an object where a list is expected. Paste must leave the
  // 150 columns in place and not empty the list first.
  dlg.Columns().RunMenuCommand(kListPaste);
  EXPECT_EQ(dlg.Columns().EntryCount(), 150u);
}

TEST(LayoutGrid, RuleValueFollowsItsFilterAndPaintsItsColours) {
  LayoutHostDlg dlg;
  view::Layout layout;
  // Read as 0x00BBGGRR, 0x00EEEEFF has red 0xFF = 255, green 0xEE = 238 and blue 0xEE = 238.
  // Taking it as RGB would swap red and blue, which the checks on the cell would show.
  layout.colors = {{"Errors", "", 0x000000FF, 0x00EEEEFF}};
  dlg.grid->SetLayout(layout);
  CPGILayoutRowColor& rule = dlg.Rule(0);
  EXPECT_EQ(dlg.Shown(rule), "Apply to: ALL MESSAGES");
  // Cell 1 is the value column, so the rule's own row previews its colours next to the text that
  // says what it applies to.
  EXPECT_EQ(rule.GetCell(1).GetFgCol(), wxColour(255, 0, 0));
  EXPECT_EQ(rule.GetCell(1).GetBgCol(), wxColour(255, 238, 238));
  EXPECT_EQ(dlg.Shown(*rule.TextColorItem()), "255; 0; 0");

  auto* grid = static_cast<CPGGrid*>(dlg.Grid());
  ASSERT_TRUE(grid->OfferChange(*rule.FilterItem(), wxVariant(wxString("{SEVERITY_NUM} < 3"))));
  EXPECT_EQ(dlg.Shown(rule), "Apply to: {SEVERITY_NUM} < 3");
  // The grid accepts a filter that does not parse, and the rule then says it matches nothing.
  // Refusing it is left to GetLayout(true), which the validation test covers.
  ASSERT_TRUE(grid->OfferChange(*rule.FilterItem(), wxVariant(wxString("{SEVERITY_NUM} <"))));
  EXPECT_EQ(dlg.Shown(rule), "Apply to: NO MESSAGES (invalid filter)");

  // A colour typed as the row shows it becomes the rule's 0x00BBGGRR value and its preview.
  wxVariant typed;
  ASSERT_TRUE(rule.BackColorItem()->StringToValue(typed, "0; 128; 0"));
  ASSERT_TRUE(grid->OfferChange(*rule.BackColorItem(), typed));
  // Green 128 is 0x80 and sits in the middle byte, hence 0x00008000. The preview cell is repainted
  // by the same change.
  EXPECT_EQ(rule.GetColor(false).color_back, 0x00008000u);
  EXPECT_EQ(rule.GetCell(1).GetBgCol(), wxColour(0, 128, 0));
  wxVariant refused;
  // 300 is above the 255 a colour part can hold, and the next text has two parts where three are
  // needed. Both are refused while the text is parsed, before any change is offered.
  EXPECT_FALSE(rule.BackColorItem()->StringToValue(refused, "300; 0; 0"));
  EXPECT_FALSE(rule.BackColorItem()->StringToValue(refused, "1; 2"));
}

TEST(LayoutGrid, MovesStopAtTheEndsAndKeepTheExpandedState) {
  LayoutHostDlg dlg;
  dlg.grid->SetLayout(SampleLayout());
  const std::vector<std::string> start = {"Time", "Host", "Text"};
  // The flag is true for up and false for down. The first entry cannot go up and the last cannot
  // go down; both calls leave the order as it was.
  dlg.Columns().MoveEntry(0, true);
  dlg.Columns().MoveEntry(2, false);
  EXPECT_EQ(ColumnTitles(dlg), start);

  // Only this entry is opened, so the checks after the move can tell whether the open state went
  // with the entry or stayed at index 0.
  dlg.Grid()->Expand(dlg.Columns().Entry(0));
  dlg.Columns().MoveEntry(0, false);
  EXPECT_EQ(ColumnTitles(dlg), (std::vector<std::string>{"Host", "Time", "Text"}));
  EXPECT_TRUE(dlg.Columns().Entry(1)->IsExpanded());
  EXPECT_FALSE(dlg.Columns().Entry(0)->IsExpanded());
  // The selection goes with the moved entry to its new index.
  EXPECT_EQ(dlg.Grid()->GetSelection(), dlg.Columns().Entry(1));
  EXPECT_EQ(dlg.Column(1).GetColumn(), (view::Layout::Column{"Time", "{TIME}", 150, true}));

  // The section moves keep their values too, through the move buttons.
  dlg.Sections().Entry(1)->OnInplaceButtonDown(CPGILayoutEntry::kUpButton);
  // A move asked for by button is postponed like an add, unlike the direct MoveEntry calls above,
  // so the loop has to run before the order is read.
  ASSERT_TRUE(
      brd_test::RunLoopUntil([&] { return dlg.Sections().GetParts(false).front().name == "Raw"; }));
  EXPECT_EQ(dlg.Sections().GetParts(false).front(),
            (view::Layout::DetailsPart{"Raw", "<pre>{RAW}</pre>", "{PRI} > 0"}));
}

TEST(LayoutGrid, DeleteAsksFirstAndDeleteAllEmptiesTheSections) {
  LayoutHostDlg dlg;
  dlg.grid->SetLayout(SampleLayout());
  std::string caption, text;
  // The answer is No, so all three columns must remain. The count of 2 after the later Yes
  // confirms it: had No deleted a column as well, one would be left.
  wxTEST_DIALOG(dlg.Columns().Entry(1)->OnInplaceButtonDown(CPGILayoutEntry::kDeleteButton),
                brd_test::ExpectMessageBox(wxID_NO, &caption, &text));
  EXPECT_EQ(caption, "Delete Confirmation");
  EXPECT_EQ(text, "Are you sure you want to delete it?");
  wxTEST_DIALOG(dlg.Columns().Entry(1)->OnInplaceButtonDown(CPGILayoutEntry::kDeleteButton),
                brd_test::ExpectMessageBox(wxID_YES));
  // After a Yes the entry is removed on a later turn of the loop, once its button's event has
  // ended. Delete All below comes from a menu command and is checked without waiting.
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return dlg.Columns().EntryCount() == 2; }));
  EXPECT_EQ(ColumnTitles(dlg), (std::vector<std::string>{"Time", "Text"}));
  EXPECT_EQ(dlg.Caption(dlg.Columns()), "Columns (2)");

  wxTEST_DIALOG(dlg.Sections().RunMenuCommand(kListDeleteAll),
                brd_test::ExpectMessageBox(wxID_YES, &caption, &text));
  EXPECT_EQ(text, "Are you sure you want to delete all items?");
  EXPECT_EQ(dlg.Sections().EntryCount(), 0u);
  EXPECT_EQ(dlg.Caption(dlg.Sections()), "HTML Sections (0)");

  // The details category's own menu has no Delete All: the command asks nothing, removes
  // nothing.
  dlg.grid->SetLayout(SampleLayout());
  {
    // The block limits the hook to this one command.
    brd_test::GtestModalHook no_boxes;
    dlg.grid->Details()->RunMenuCommand(kListDeleteAll);
  }
  EXPECT_EQ(dlg.Sections().EntryCount(), 2u);
}

TEST(LayoutGrid, CopyThenPasteGivesTheSameLayoutBack) {
  LayoutHostDlg dlg;
  const view::Layout layout = SampleLayout();
  dlg.grid->SetLayout(layout);
  // The grid's own reading, not the input, is what the copies and the final result are compared
  // with, since it already has the resizable flags levelled.
  const view::Layout before = dlg.grid->GetLayout(false);
  EXPECT_EQ(before, AsProduced(layout));

  dlg.Columns().RunMenuCommand(kListCopy);
  // Comparing parsed JSON and not the text keeps spacing and line breaks out of the check.
  EXPECT_EQ(boost::json::parse(ClipboardText()), console::ListJson(before.columns));
  // The list is emptied before the paste, so the columns found at the end can only have come from
  // the clipboard.
  dlg.Columns().SetColumns({});
  dlg.Columns().RunMenuCommand(kListPaste);

  dlg.Colors().RunMenuCommand(kListCopy);
  EXPECT_EQ(boost::json::parse(ClipboardText()), console::ListJson(before.colors));
  dlg.Colors().SetColors({});
  dlg.Colors().RunMenuCommand(kListPaste);

  dlg.grid->Details()->RunMenuCommand(kListCopy);
  EXPECT_EQ(boost::json::parse(ClipboardText()), console::DetailsJson(before.details));
  dlg.grid->Details()->SetDetails({});
  // Setting empty details resets position, size, style and sections together to the defaults of
  // the type.
  EXPECT_EQ(dlg.grid->GetLayout(false).details, view::Layout::Details{});
  dlg.grid->Details()->RunMenuCommand(kListPaste);
  // The details are copied as one object with their sections inside, so a single paste brings both
  // sections back and updates their count.
  EXPECT_EQ(dlg.Caption(dlg.Sections()), "HTML Sections (2)");

  EXPECT_EQ(dlg.grid->GetLayout(false), before);
}

TEST(LayoutGrid, ValidationReportsTheFirstFaultInOrder) {
  LayoutHostDlg dlg;
  view::Layout layout;
  // This layout has three faults at once: no name, no columns and two filters that do not parse.
  // Each step below mends the one reported, which brings up the next in order: name, columns,
  // rules.
  layout.colors = {{"a", "{SEVERITY_NUM} <", 0, 0}, {"b", "((", 0, 0}};
  dlg.grid->SetLayout(layout);
  try {
    // With true the call throws at the first fault, so the line after it is reached only when the
    // fault was missed.
    dlg.grid->GetLayout(true);
    ADD_FAILURE() << "an empty name was accepted";
  } catch (const CSetsError& error) {
    // `item` is the grid's internal name of the faulty row, not its caption, so the caller can
    // find that row again.
    EXPECT_EQ(error.item, FromWx(dlg.grid->NameItem()->GetName()));
    EXPECT_EQ(error.message, "Please enter a name.");
  }
  dlg.grid->NameItem()->SetValue(" ");  // blanks are a name
  try {
    dlg.grid->GetLayout(true);
    ADD_FAILURE() << "a layout without columns was accepted";
  } catch (const CSetsError& error) {
    // With no column row to point at, the error names the list itself.
    EXPECT_EQ(error.item, FromWx(dlg.Columns().GetName()));
    EXPECT_EQ(error.message, "Please add at least one column.");
  }
  dlg.Columns().AddColumn();
  try {
    dlg.grid->GetLayout(true);
    ADD_FAILURE() << "invalid rules were accepted";
  } catch (const CSetsError& error) {
    // Both rules are invalid; the first one is reported, and at its filter row, not at the rule's
    // row.
    EXPECT_EQ(error.item, FromWx(dlg.Rule(0).FilterItem()->GetName()));
    EXPECT_EQ(error.message, "Please enter a valid filter expression.");
  }
  // Without validation a layout always comes back.
  EXPECT_EQ(dlg.grid->GetLayout(false).colors.size(), 2u);
}

TEST(LayoutGrid, WithoutGeneralCategoryNameAndFitColumnsCarryOver) {
  LayoutHostDlg dlg(false);
  EXPECT_EQ(dlg.Grid()->GetRoot()->GetChildCount(), 5u);
  EXPECT_EQ(dlg.grid->NameItem(), nullptr);
  const view::Layout layout = SampleLayout();
  dlg.grid->SetLayout(layout);
  // The rows are changed on purpose: the name, description and fit_columns must survive even when
  // the columns and rules are read from edited rows.
  dlg.Columns().AddColumn();
  dlg.Colors().AddColorRule();
  // Validation passes although there is no name row, because the name given to SetLayout is kept
  // and handed back.
  const view::Layout got = dlg.grid->GetLayout(true);
  EXPECT_EQ(got.name, "Firewall");
  EXPECT_EQ(got.description, "Blocked connections");
  EXPECT_FALSE(got.fit_columns);
  EXPECT_EQ(got.columns.size(), 4u);

  LayoutHostDlg editable;
  EXPECT_EQ(editable.Grid()->GetRoot()->GetChildCount(), 6u);
  editable.grid->SetLayout(layout);
  editable.grid->NameItem()->SetValue("Renamed");
  editable.Columns().DeleteEntry(0);
  // Even with the General category shown, fit_columns comes back as it was set, while the name
  // follows its row.
  EXPECT_FALSE(editable.grid->GetLayout(false).fit_columns);
  EXPECT_EQ(editable.grid->GetLayout(false).name, "Renamed");
}

TEST(LayoutGrid, ColumnWidthsAreClampedAndTheDetailsReadBack) {
  LayoutHostDlg dlg;
  view::Layout layout;
  // One width lies below and one above the range of 1 to 10000; setting a layout brings them to
  // the nearest end.
  layout.columns = {{"a", "", 0, true}, {"b", "", 20000, true}};
  dlg.grid->SetLayout(layout);
  EXPECT_EQ(dlg.Column(0).GetColumn().width, 1u);
  EXPECT_EQ(dlg.Column(1).GetColumn().width, 10000u);
  auto* grid = static_cast<CPGGrid*>(dlg.Grid());
  // Starting from 50 means that the 10000 read afterwards must come from the typed 20000, which is
  // accepted and limited, not refused.
  dlg.Column(0).WidthItem()->SetValue(50L);
  wxVariant typed;
  ASSERT_TRUE(dlg.Column(0).WidthItem()->StringToValue(typed, "20000"));
  ASSERT_TRUE(grid->OfferChange(*dlg.Column(0).WidthItem(), typed));
  EXPECT_EQ(dlg.Column(0).GetColumn().width, 10000u);

  CPGIDetails& details = *dlg.grid->Details();
  EXPECT_EQ(dlg.Shown(*details.PositionItem()), "Bottom");
  ASSERT_TRUE(grid->OfferChange(*details.PositionItem(), wxVariant(0L)));
  ASSERT_TRUE(grid->OfferChange(*details.SizeItem(), wxVariant(640L)));
  const view::Layout::Details got = dlg.grid->GetLayout(false).details;
  EXPECT_EQ(got.position, 0);
  EXPECT_EQ(got.size, 640u);
}

TEST(LayoutGrid, PanelSizeSliderWritesItsPositionAndTypedSizesStayAsTyped) {
  LayoutHostDlg dlg;
  dlg.grid->SetLayout(SampleLayout());
  // The row's editor controls exist only while the row is selected, so the dialog is shown and the
  // row selected before they are fetched.
  dlg.Show();
  wxPGProperty* size = dlg.grid->Details()->SizeItem();
  wxPropertyGrid* grid = dlg.Grid();
  ASSERT_TRUE(grid->SelectProperty(size, true));
  // The size row has two controls: the text box is the primary editor and the slider the secondary
  // one. The casts give null if either is of another kind.
  auto* slider = dynamic_cast<wxSlider*>(grid->GetEditorControlSecondary());
  auto* text = dynamic_cast<wxTextCtrl*>(grid->GetEditorControl());
  ASSERT_NE(slider, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(slider->GetMin(), 50);
  EXPECT_EQ(slider->GetMax(), 2000);
  EXPECT_EQ(slider->GetValue(), 420);

  // Setting a wxSlider's value from code sends no event, so the event of a user's drag is built
  // and sent by hand.
  slider->SetValue(900);
  wxCommandEvent moved(wxEVT_SLIDER, slider->GetId());
  moved.SetEventObject(slider);
  moved.SetInt(900);
  slider->GetEventHandler()->ProcessEvent(moved);
  EXPECT_EQ(FromWx(text->GetValue()), "900");
  EXPECT_EQ(dlg.grid->GetLayout(false).details.size, 900u);

  ASSERT_TRUE(grid->SelectProperty(size, true));
  // Selecting the row again may create its editor anew, so the text box is fetched again and the
  // earlier pointer is not used.
  text = dynamic_cast<wxTextCtrl*>(grid->GetEditorControl());
  ASSERT_NE(text, nullptr);
  // The slider ends at 2000, but a typed size may go beyond it. The text is not confirmed with
  // Enter, and GetLayout still reads it.
  text->SetValue("5000");
  EXPECT_EQ(dlg.grid->GetLayout(false).details.size, 5000u);
  ASSERT_TRUE(grid->SelectProperty(size, true));
  text = dynamic_cast<wxTextCtrl*>(grid->GetEditorControl());
  ASSERT_NE(text, nullptr);
  // This number does not fit in 32 bits. The size stops at the largest value, 4294967295, and does
  // not wrap round to some small one.
  text->SetValue("99999999999");
  EXPECT_EQ(dlg.grid->GetLayout(false).details.size, 0xFFFFFFFFu);

  view::Layout odd = SampleLayout();
  // 7 is not a position the grid offers; it reads back as 1.
  odd.details.position = 7;
  dlg.grid->SetLayout(odd);
  EXPECT_EQ(dlg.grid->GetLayout(false).details.position, 1);
  dlg.Hide();
}

TEST(LayoutGrid, ExpandAllOpensTwoLevelsAndCollapseAllClosesThem) {
  LayoutHostDlg dlg;
  dlg.grid->SetLayout(SampleLayout());
  // Everything is closed first, so the open rows below are the work of ExpandAll and not of the
  // state after SetLayout.
  dlg.grid->CollapseAll();
  EXPECT_FALSE(dlg.Columns().IsExpanded());
  dlg.grid->ExpandAll();
  EXPECT_TRUE(dlg.Columns().IsExpanded());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(dlg.Columns().Entry(i)->IsExpanded()) << i;
  EXPECT_TRUE(dlg.Rule(0).IsExpanded());
  EXPECT_TRUE(dlg.Sections().IsExpanded());
  // The sections list lies inside the details category and is itself the second level, so its
  // entries are a third level and stay closed. Columns and rules have their entries on the second
  // level, and these open.
  EXPECT_FALSE(dlg.Sections().Entry(0)->IsExpanded());
  dlg.grid->CollapseAll();
  EXPECT_FALSE(dlg.Columns().IsExpanded());
  // The entries are closed themselves, not merely hidden under a closed list.
  EXPECT_FALSE(dlg.Columns().Entry(0)->IsExpanded());
}

TEST(LayoutGrid, OnScreen) {
  LayoutHostDlg dlg;
  dlg.grid->SetLayout(SampleLayout());
  dlg.grid->ExpandAll();
  std::filesystem::path screenshot;
  // The callback is set up before ShowModal, which blocks until EndModal is called from within it.
  // The capture waits for a second callback, so that the selection and the description are drawn
  // first.
  brd_test::WhenShown(dlg, [&] {
    wxPGProperty* row = dlg.Columns().Entry(0);
    dlg.Grid()->SelectProperty(row, false);
    // As a click on the row shows it.
    dlg.grid->GridManager()->SetDescription(row->GetLabel(), row->GetHelpString());
    brd_test::WhenDrawn(dlg, "view_layout_grid", [&](const std::filesystem::path& file) {
      screenshot = file;
      dlg.EndModal(wxID_CANCEL);
    });
  });
  dlg.ShowModal();
  ASSERT_FALSE(screenshot.empty()) << "every capture of the grid was blank";
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(screenshot)));
}

// What the template editor showed when a row opened it.
struct TemplateEditorSeen {
  std::string title;
  std::string key;
  std::string opened;          // the text the box opened with
  bool several_lines = false;  // the box that keeps line breaks is the one shown
  // The flags start as the opposite of what the section test expects, so a description that was
  // never filled in fails there.
  bool wraps = true;
  bool fixed_pitch = false;
  bool insert_enabled = false;
};

// Opens the template editor of `row` through its button; once the editor is on screen it is
// described in `seen`, its text replaced by `typed` and applied (or, with `screenshot` given,
// first drawn and saved there).
void EditTemplate(CPGIPrinterEditor& row, TemplateEditorSeen& seen, const std::string& typed,
                  std::filesystem::path* screenshot = nullptr) {
  // The answerer must exist before the button is pressed, because the press blocks until the
  // editor closes. Any dialog other than the editor is answered with Cancel, so it cannot hold up
  // the test.
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
    auto* editor = dynamic_cast<CEditorPrinterDlg*>(&dialog);
    if (editor == nullptr) return static_cast<int>(wxID_CANCEL);
    // The lambda runs later, inside the editor's modal loop, so it keeps copies of the pointer and
    // the text. `seen` belongs to the caller and outlives the dialog.
    auto apply = [editor, &seen, typed] {
      auto* several = wxDynamicCast(editor->FindWindow(kIdPrinterMultiLineText), wxTextCtrl);
      auto* one = wxDynamicCast(editor->FindWindow(kIdPrinterOneLineText), wxTextCtrl);
      seen.title = FromWx(editor->GetTitle());
      seen.key = editor->m_key;
      // The editor has both boxes and shows one of them. Text must be read from and written to the
      // visible one.
      seen.several_lines = several->IsShown() && !one->IsShown();
      wxTextCtrl* box = seen.several_lines ? several : one;
      seen.opened = FromWx(box->GetValue());
      seen.wraps = !box->HasFlag(wxTE_DONTWRAP);
      seen.fixed_pitch = box->GetFont().IsFixedWidth();
      seen.insert_enabled = editor->FindWindow(kIdPrinterInsertButton)->IsEnabled();
      box->SetValue(ToWx(typed));
      brd_test::Click(*editor, wxID_OK);
    };
    if (screenshot == nullptr) {
      brd_test::WhenShown(*editor, apply);
    } else {
      brd_test::WhenDrawn(*editor, "view_layout_section_editor",
                          [screenshot, apply](const std::filesystem::path& file) {
                            *screenshot = file;
                            apply();
                          });
    }
    // wxID_NONE lets the dialog run as usual; another id would close it unseen with that answer.
    // Here `apply` ends it by clicking OK.
    return static_cast<int>(wxID_NONE);
  });
  row.OnInplaceButtonDown(kExpandButtonId);
  ASSERT_EQ(answers.ShownDialogs().size(), 1u);
}

TEST(LayoutGrid, SectionTemplateIsEditedInTheEditorsHtmlMode) {
  LayoutHostDlg dlg;
  view::Layout layout = SampleLayout();
  const std::string stored = "<div>\n  <b>{HOST}</b>\n</div>";
  layout.details.parts.front().format = stored;
  dlg.grid->SetLayout(layout);
  dlg.grid->ExpandAll();
  // ExpandAll stops one level above the section's own rows, so the section is opened separately.
  dlg.Grid()->Expand(dlg.Sections().Entry(0));
  auto& section = *static_cast<CPGIDetailsPart*>(dlg.Sections().Entry(0));
  ASSERT_NE(section.FormatItem(), nullptr);

  // HTML keeps its lines: several lines in a fixed-pitch box that does not wrap.
  const std::string html = "<div class=\"head\">\n  <b>{HOSTNAME}</b> {MESSAGE}\n</div>";
  TemplateEditorSeen seen;
  std::filesystem::path screenshot;
  EditTemplate(*section.FormatItem(), seen, html, &screenshot);
  EXPECT_EQ(seen.title, "Editor: Section (HTML)");
  EXPECT_EQ(seen.key, "ui-grid-details-section");
  EXPECT_EQ(seen.opened, stored);
  EXPECT_TRUE(seen.several_lines);
  EXPECT_FALSE(seen.wraps);
  EXPECT_TRUE(seen.fixed_pitch);
  EXPECT_TRUE(seen.insert_enabled);
  ASSERT_FALSE(screenshot.empty()) << "every capture of the editor was blank";
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(screenshot)));
  // OK in the editor writes the text back to the row, line breaks included, and the layout read
  // from the grid has it too.
  EXPECT_EQ(section.GetPart(false).format, html);
  EXPECT_EQ(dlg.grid->GetLayout(false).details.parts.front(),
            (view::Layout::DetailsPart{"Head", html, ""}));

  // A column's format is one line: the editor's one-line box, wrapped.
  TemplateEditorSeen column;
  // Without a screenshot path the editor is filled in as soon as it is shown, with no wait for a
  // capture.
  EditTemplate(*dlg.Column(0).FormatItem(), column, "{TIME} {HOSTNAME}");
  EXPECT_EQ(column.key, "ui-grid-column");
  EXPECT_EQ(column.opened, "{TIME}");
  EXPECT_FALSE(column.several_lines);
  EXPECT_TRUE(column.wraps);
  EXPECT_EQ(dlg.Column(0).GetColumn().format, "{TIME} {HOSTNAME}");
}

TEST(LayoutGrid, DetailsOnScreen) {
  LayoutHostDlg dlg(false);
  dlg.grid->SetLayout(SampleLayout());
  // Only the rules and the details are opened, which leaves room for them in the window. The
  // sections need both their own row and the details category open to be seen.
  dlg.grid->CollapseAll();
  dlg.Grid()->Expand(&dlg.Colors());
  dlg.Grid()->Expand(dlg.grid->Details());
  dlg.Grid()->Expand(&dlg.Sections());
  std::filesystem::path screenshot;
  brd_test::WhenShown(dlg, [&] {
    wxPGProperty* size = dlg.grid->Details()->SizeItem();
    dlg.Grid()->SelectProperty(size, false);
    dlg.grid->GridManager()->SetDescription(size->GetLabel(), size->GetHelpString());
    brd_test::WhenDrawn(dlg, "view_layout_grid_details", [&](const std::filesystem::path& file) {
      screenshot = file;
      dlg.EndModal(wxID_CANCEL);
    });
  });
  dlg.ShowModal();
  ASSERT_FALSE(screenshot.empty()) << "every capture of the grid was blank";
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(screenshot)));
}

}  // namespace
