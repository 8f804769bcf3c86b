// The view request dialog and the two layout pickers on screen, with the real layout lists:
// locally the storage of the Brd7Server the console started, remotely the in-process server's,
// and the installation's layout files in both. Each dialog is driven once it is shown; its
// boxes and error dialogs are answered and recorded.

#include "Manager/app/viewer/view_request_dlg.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/combo.h>
#include <wx/combobox.h>
#include <wx/odcombo.h>
#include <wx/sizer.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/manager.h>
#include <wx/propgrid/propgrid.h>
#include <wx/textctrl.h>

#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/expression_items.h"
#include "Manager/app/grid/filter_category.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/range_items.h"
#include "Manager/app/viewer/sel_layout_dlg.h"
#include "Manager/shell/interfaces.h"
#include "core/core_common.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/files.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
using brd_test::App;

constexpr std::uint32_t kLayoutRed = 0x0000F0;

// Runs a console dialog of class T as the user meets it: `action` once it is on screen (the
// dialog is cancelled afterwards if still open). Error dialogs are recorded and closed; other
// boxes are left to the action's own expectations. One at a time: a living one cancels every
// dialog but its own class, and so any other runner's.
template <class T>
class RequestDlgOnScreen {
 public:
  struct Failure {
    std::string title;
    std::string keyword;
    std::string message;
  };

  explicit RequestDlgOnScreen(std::function<void(T&)> action)
      : action_(std::move(action)), answers_([this](wxDialog& dialog) { return Answer(dialog); }) {}

  std::vector<Failure> failures;
  int boxes = 0;  // message boxes nobody expected (answered Cancel)

 private:
  int Answer(wxDialog& dialog) {
    if (auto* target = dynamic_cast<T*>(&dialog)) {
      brd_test::WhenShown(*target, [this, target] {
        if (action_) action_(*target);
        if (target->IsModal()) target->EndModal(wxID_CANCEL);
      });
      return wxID_NONE;
    }
    if (auto* failure = dynamic_cast<CErrMessageDlg*>(&dialog)) {
      failures.push_back({failure->Title, failure->SupportKeyword, failure->Message});
      return wxID_OK;
    }
    ++boxes;
    return wxID_CANCEL;
  }

  std::function<void(T&)> action_;
  brd_test::DialogAnswerer answers_;
};

void ExpectRequestDrawn(wxWindow& window, const std::string& name) {
  const fs::path file = brd_test::SaveScreenshot(window, name);
  ASSERT_FALSE(file.empty()) << name << ": every capture was blank";
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(file))) << file;
}

std::string LayoutRowText(const wxPGProperty* row) { return FromWx(row->GetDisplayedString()); }

// Types `text` into the row's editor as the user does and confirms it.
void TypeIntoRequestRow(CViewRequestDlg& dlg, wxPGProperty& row, const wxString& text) {
  CPGGrid& grid = *dlg.Grid()->Grid();
  grid.SelectProperty(&row, true);
  wxWindow* control = grid.GetEditorControl();
  ASSERT_NE(control, nullptr) << row.GetName();
  if (auto* box = wxDynamicCast(control, wxTextCtrl)) box->SetValue(text);
  else if (auto* combo = wxDynamicCast(control, wxComboCtrl)) combo->SetValue(text);
  else FAIL() << "no text box in the editor of " << row.GetName();
  grid.CommitChangesFromEditor();
}

// Picks `label` in the row's drop-down list as the user does; false when the list lacks it.
bool PickRequestListEntry(CViewRequestDlg& dlg, wxPGProperty& row, const wxString& label) {
  CPGGrid& grid = *dlg.Grid()->Grid();
  grid.SelectProperty(&row, true);
  auto* list = wxDynamicCast(grid.GetEditorControl(), wxOwnerDrawnComboBox);
  if (list == nullptr) return false;
  const int at = list->FindString(label, true);
  if (at == wxNOT_FOUND) return false;
  list->SetSelection(at);
  grid.EditorsValueWasModified();
  return grid.CommitChangesFromEditor();
}

// A request with concrete ends, so that showing it changes nothing.
view::Tab SampleViewTab() {
  view::Tab tab;
  tab.id = 77;
  tab.name = "Routers";
  tab.description = "edge routers";
  tab.layout_name = "B";
  tab.max_rows = 500;
  tab.ascending = false;
  tab.auto_refresh = 30;
  tab.range.type = 100;
  tab.range.from = std::chrono::local_seconds(std::chrono::seconds(1765792800));
  tab.range.until = std::chrono::local_seconds(std::chrono::seconds(1765800000));
  tab.filter.min_severity = 1;
  tab.filter.max_severity = 4;
  tab.filter.originators = {"10.0.0.1", "router-a"};
  tab.filter.filter = R"({MESSAGE} CONTAINS "down")";
  return tab;
}

// Runs a new-mode dialog on `tab`; the result code, `dlg_tab` the working copy after it.
int RunNewRequest(const view::Tab& tab, std::function<void(CViewRequestDlg&)> action,
                  view::Tab* dlg_tab = nullptr) {
  RequestDlgOnScreen<CViewRequestDlg> screen(std::move(action));
  CViewRequestDlg dlg(App().MainFrame(), CViewRequestDlg::kNew, tab);
  const int code = dlg.DoModal();
  EXPECT_TRUE(screen.failures.empty()) << screen.failures.front().message;
  EXPECT_EQ(screen.boxes, 0);
  if (dlg_tab != nullptr) *dlg_tab = dlg.GetTab();
  return code;
}

class ViewRequestDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  // Installed layouts: files of the installation's layout folder, read at the connection.
  static void InstallLayouts(const std::vector<std::string>& names) {
    const fs::path folder = core::GetInstallDir() / "ViewLayouts";
    fs::create_directories(folder);
    for (const std::string& name : names) brd_test::WriteText(folder / (name + ".layout"), "{}");
  }
  static void StoreLayouts(const std::vector<std::string>& names) {
    IViewLayouts& layouts = App().GetInterface<IViewLayouts>();
    for (const std::string& name : names) {
      view::Layout layout;
      layout.name = name;
      auto added = layouts.AddViewLayout(layout);
      ASSERT_TRUE(added) << name << ": " << added.error().message();
    }
  }
  // Local mode with stored and installed layouts.
  static void StartLocalWith(const std::vector<std::string>& stored,
                             const std::vector<std::string>& installed) {
    InstallLayouts(installed);
    StartLocal();
    ASSERT_FALSE(HasFatalFailure());
    StoreLayouts(stored);
  }
  void StartRemoteWith(const std::vector<std::string>& stored,
                       const std::vector<std::string>& installed) {
    InstallLayouts(installed);
    Start();
    ConnectAs("admin");
    ASSERT_FALSE(HasFatalFailure());
    StoreLayouts(stored);
  }
};

// ---- new mode ----

// The layout row's starting value, display and colour, and what OK makes of it.
// With stored layouts B and A and the installed Default, in the session's mode.
void ExpectLayoutChoices() {
  struct Case {
    const char* name;
    std::string layout_name;
    std::string shown;
    std::string returned;
  };
  const Case cases[] = {
      {"empty takes the first stored name", "", "A", "A"},
      {"a stored name", "B", "B", "B"},
      {"installed", "#Default", "Installation: Default", "#Default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view::Tab start = SampleViewTab();
    start.name = "New tab";
    start.layout_name = c.layout_name;
    std::vector<std::string> listed;
    std::string shown;
    std::uint32_t colour = 1;
    view::Tab result;
    const int code = RunNewRequest(start, [&](CViewRequestDlg& dlg) {
      listed = dlg.LayoutItem()->KnownNames();
      shown = LayoutRowText(dlg.LayoutItem());
      colour = GetValueColour(*dlg.LayoutItem());
      brd_test::Click(dlg, 3032);
    }, &result);
    EXPECT_EQ(code, wxID_OK);
    EXPECT_EQ(listed, (std::vector<std::string>{"A", "B", "Installation: Default"}));
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(colour, 0u);
    EXPECT_EQ(result.layout_name, c.returned);
    EXPECT_EQ(result.name, "New tab");
    // What OK leaves alone comes back as given.
    EXPECT_EQ(result.id, 77);
    EXPECT_EQ(result.description, "edge routers");
    EXPECT_FALSE(result.ascending);
    EXPECT_EQ(result.auto_refresh, 30);
    EXPECT_EQ(result.range, start.range);
    EXPECT_EQ(result.filter, start.filter);
    EXPECT_EQ(result.max_rows, 500u);
  }
}

TEST_F(ViewRequestDlgTest, NewModeChoosesAndReturnsTheLayout) {
  StartLocalWith({"B", "A"}, {"Default"});
  ASSERT_FALSE(HasFatalFailure());
  ExpectLayoutChoices();
}

TEST_F(ViewRequestDlgTest, NewModeChoosesAndReturnsTheLayoutRemotely) {
  StartRemoteWith({"B", "A"}, {"Default"});
  ASSERT_FALSE(HasFatalFailure());
  ExpectLayoutChoices();
}

// A vanished layout is red with its note and refused; an empty name is refused. Each refusal
// is a box with the dialog's title, the row selected, the dialog open and the copy unchanged.
TEST_F(ViewRequestDlgTest, NewModeRefusesAMissingNameOrLayout) {
  StartLocalWith({"A"}, {});
  ASSERT_FALSE(HasFatalFailure());
  view::Tab start = SampleViewTab();
  start.layout_name = "Gone";
  std::string shown, caption, text, empty_text;
  bool layout_selected = false, name_selected = false;
  std::uint32_t colour = 0;
  bool open_after = false;
  view::Tab result;
  const int code = RunNewRequest(start, [&](CViewRequestDlg& dlg) {
    shown = LayoutRowText(dlg.LayoutItem());
    colour = GetValueColour(*dlg.LayoutItem());
    ExpectRequestDrawn(dlg, "view_request_dlg_new");
    // The tab's category folded by the user opens again.
    wxPropertyGrid* grid = dlg.Grid()->GetGrid();
    wxPGProperty* category = grid->GetPropertyByName("tab");
    grid->Collapse(category);
    wxPropertyGridEvent folded(wxEVT_PG_ITEM_COLLAPSED, grid->GetId());
    folded.SetPropertyGrid(grid);
    folded.SetProperty(category);
    dlg.Grid()->ProcessWindowEvent(folded);
    EXPECT_TRUE(brd_test::RunLoopUntil([category] { return category->IsExpanded(); }, 20000));
    wxTEST_DIALOG(brd_test::Click(dlg, 3032),
                  brd_test::ExpectMessageBox(wxID_OK, &caption, &text));
    open_after = dlg.IsModal();
    layout_selected = dlg.Grid()->GetGrid()->GetSelection() == dlg.LayoutItem();
    EXPECT_EQ(dlg.GetTab(), start) << "a refused request changes nothing";

    EXPECT_TRUE(PickRequestListEntry(dlg, *dlg.LayoutItem(), "A"));
    EXPECT_EQ(dlg.LayoutItem()->GetLayoutName(true), "A");
    EXPECT_FALSE(dlg.LayoutItem()->IsNotFound());
    EXPECT_EQ(GetValueColour(*dlg.LayoutItem()), 0u);
    dlg.Grid()->GetGrid()->SetPropertyValue(dlg.NameItem(), wxString());
    wxTEST_DIALOG(brd_test::Click(dlg, 3032),
                  brd_test::ExpectMessageBox(wxID_OK, nullptr, &empty_text));
    name_selected = dlg.Grid()->GetGrid()->GetSelection() == dlg.NameItem();
    // A blank is a name: it is taken as typed.
    dlg.Grid()->GetGrid()->SetPropertyValue(dlg.NameItem(), wxString(" "));
    brd_test::Click(dlg, 3032);
  }, &result);
  EXPECT_EQ(shown, "Gone (not found)");
  EXPECT_EQ(colour, kLayoutRed);
  EXPECT_EQ(caption, "New View Tab");
  EXPECT_EQ(text, "Please select a view layout.");
  EXPECT_TRUE(open_after);
  EXPECT_TRUE(layout_selected);
  EXPECT_EQ(empty_text, "Please enter a name.");
  EXPECT_TRUE(name_selected);
  EXPECT_EQ(code, wxID_OK);
  EXPECT_EQ(result.name, " ");
  EXPECT_EQ(result.layout_name, "A");
}

// Only installed layouts: the first of them.
TEST_F(ViewRequestDlgTest, NewModeWithoutStoredLayouts) {
  StartLocalWith({}, {"Default", "Compact"});
  ASSERT_FALSE(HasFatalFailure());
  view::Tab start = SampleViewTab();
  start.layout_name.clear();
  std::string shown;
  view::Tab result;
  EXPECT_EQ(RunNewRequest(start, [&](CViewRequestDlg& dlg) {
    shown = LayoutRowText(dlg.LayoutItem());
    brd_test::Click(dlg, 3032);
  }, &result), wxID_OK);
  EXPECT_EQ(shown, "Installation: Compact");
  EXPECT_EQ(result.layout_name, "#Compact");

}

// Without a back end the stored list fails once with its own keyword; the installed list still
// comes from this machine. The same for the pickers.
TEST_F(ViewRequestDlgTest, AFailedListingIsShownOnceAndTheRestIsOffered) {
  InstallLayouts({"Default"});
  Start();
  ASSERT_FALSE(HasFatalFailure());
  {
    std::string shown;
    RequestDlgOnScreen<CViewRequestDlg> screen(
        [&](CViewRequestDlg& dlg) { shown = LayoutRowText(dlg.LayoutItem()); });
    CViewRequestDlg dlg(App().MainFrame(), CViewRequestDlg::kNew, view::Tab{});
    EXPECT_EQ(dlg.DoModal(), wxID_CANCEL);
    ASSERT_EQ(screen.failures.size(), 1u);
    EXPECT_EQ(screen.failures[0].title, "Layout");
    EXPECT_EQ(screen.failures[0].keyword, "BRD_ERR_ENUM_LAYOUT_NAMES");
    EXPECT_FALSE(screen.failures[0].message.empty());
    EXPECT_EQ(shown, "Installation: Default");
  }

  // The pickers report under their own titles and offer what they could list.
  std::vector<std::string> entries;
  {
    RequestDlgOnScreen<CSelLayoutToLoadDlg> load([&](CSelLayoutToLoadDlg& picker) {
      for (unsigned i = 0; i < picker.Combo()->GetCount(); ++i)
        entries.push_back(FromWx(picker.Combo()->GetString(i)));
    });
    CSelLayoutToLoadDlg load_dlg(App().MainFrame());
    EXPECT_EQ(load_dlg.DoModal(), wxID_CANCEL);
    ASSERT_EQ(load.failures.size(), 1u);
    EXPECT_EQ(load.failures[0].title, "Load From Layout");
    EXPECT_EQ(load.failures[0].keyword, "BRD_ERR_ENUM_LAYOUT_NAMES");
    EXPECT_EQ(entries, std::vector<std::string>{"Installation: Default"});
  }
  RequestDlgOnScreen<CSelLayoutToSaveDlg> save([](CSelLayoutToSaveDlg&) {});
  CSelLayoutToSaveDlg save_dlg(App().MainFrame());
  EXPECT_EQ(save_dlg.DoModal(), wxID_CANCEL);
  ASSERT_EQ(save.failures.size(), 1u);
  EXPECT_EQ(save.failures[0].title, "Save To Layout");
  EXPECT_EQ(save.failures[0].keyword, "BRD_ERR_ENUM_LAYOUT_NAMES");
}

// The layout row as the preset editor has it, without the installation's layouts: an installed
// layout of a record is unknown there.
TEST_F(ViewRequestDlgTest, LayoutRowWithoutInstalledLayouts) {
  StartLocalWith({}, {"Default"});
  ASSERT_FALSE(HasFatalFailure());
  wxDialog host(App().MainFrame(), wxID_ANY, "Preset");
  auto* manager = new CPGGridManager(&host, wxID_ANY);
  host.SetSizer(new wxBoxSizer(wxVERTICAL));
  host.GetSizer()->Add(manager, 1, wxEXPAND);
  auto* row = new CPGIViewLayout("Layout", "layout", false);
  manager->Grid()->Append(row);
  row->OnAddChildItem(&host);
  EXPECT_TRUE(row->KnownNames().empty());
  row->SetLayoutName("");
  EXPECT_EQ(LayoutRowText(row), "<no view layouts in storage>");
  row->SetLayoutName("#Default");
  EXPECT_EQ(LayoutRowText(row), "Installation: Default (not found)");
  EXPECT_EQ(GetValueColour(*row), kLayoutRed);
  EXPECT_EQ(row->GetLayoutName(false), "#Default");
  EXPECT_THROW(row->GetLayoutName(true), CSetsError);
}

// Messages per page: typed and stored values are clamped into 1 to 200000.
TEST_F(ViewRequestDlgTest, MessagesPerPageAreClamped) {
  StartLocalWith({"A"}, {});
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char* typed;
    long shown;
  };
  const Case typed[] = {{"0", 1}, {"250000", 200000}, {"-3", 1}, {"10000", 10000}};
  view::Tab start = SampleViewTab();
  start.layout_name = "A";
  start.max_rows = 10000;
  long at_open = 0;
  std::vector<long> after;
  view::Tab result;
  EXPECT_EQ(RunNewRequest(start, [&](CViewRequestDlg& dlg) {
    at_open = dlg.MaxRowsItem()->GetNumber();
    for (const Case& c : typed) {
      TypeIntoRequestRow(dlg, *dlg.MaxRowsItem(), c.typed);
      after.push_back(dlg.MaxRowsItem()->GetNumber());
    }
    TypeIntoRequestRow(dlg, *dlg.MaxRowsItem(), "250000");
    brd_test::Click(dlg, 3032);
  }, &result), wxID_OK);
  EXPECT_EQ(at_open, 10000);
  ASSERT_EQ(after.size(), std::size(typed));
  for (std::size_t i = 0; i < after.size(); ++i)
    EXPECT_EQ(after[i], typed[i].shown) << typed[i].typed;
  EXPECT_EQ(result.max_rows, 200000u);

  for (std::uint32_t stored : {0u, 4000000000u}) {
    start.max_rows = stored;
    long shown = 0;
    RunNewRequest(start, [&](CViewRequestDlg& dlg) { shown = dlg.MaxRowsItem()->GetNumber(); });
    EXPECT_EQ(shown, stored == 0 ? 1 : 200000) << stored;
  }
}

// ---- edit mode (against a remote server) ----

class EditViewRequest {
 public:
  explicit EditViewRequest(view::Tab tab) : tab_(std::move(tab)) {}
  int Run(std::function<void(CViewRequestDlg&)> action) {
    RequestDlgOnScreen<CViewRequestDlg> screen(std::move(action));
    CViewRequestDlg dlg(App().MainFrame(), CViewRequestDlg::kEdit, tab_);
    const int code = dlg.DoModal();
    EXPECT_TRUE(screen.failures.empty());
    EXPECT_EQ(screen.boxes, 0) << "an unexpected box";
    result = dlg.GetTab();
    return code;
  }
  view::Tab result;

 private:
  view::Tab tab_;
};

TEST_F(ViewRequestDlgTest, EditModeShowsOnlyTheRequestAndKeepsNameAndLayout) {
  StartRemoteWith({"A"}, {});
  ASSERT_FALSE(HasFatalFailure());
  EditViewRequest edit(SampleViewTab());
  std::vector<std::string> top_rows;
  std::string title;
  const int code = edit.Run([&](CViewRequestDlg& dlg) {
    title = FromWx(dlg.GetTitle());
    EXPECT_EQ(dlg.NameItem(), nullptr);
    EXPECT_EQ(dlg.LayoutItem(), nullptr);
    wxPropertyGrid* grid = dlg.Grid()->GetGrid();
    for (unsigned i = 0; i < grid->GetRoot()->GetChildCount(); ++i)
      top_rows.push_back(FromWx(grid->GetRoot()->Item(i)->GetName()));
    ExpectRequestDrawn(dlg, "view_request_dlg_edit");
    TypeIntoRequestRow(dlg, *dlg.MaxRowsItem(), "2000");
    brd_test::Click(dlg, 3032);
  });
  EXPECT_EQ(code, wxID_OK);
  EXPECT_EQ(title, "Modify View Request");
  EXPECT_EQ(top_rows, (std::vector<std::string>{"range", "filter"}));
  view::Tab expected = SampleViewTab();
  expected.max_rows = 2000;
  EXPECT_EQ(edit.result, expected);
}

// Escape and the close box ask only when something differs; the Cancel button and a lost
// session never ask.
TEST_F(ViewRequestDlgTest, EditModeAsksBeforeDroppingChanges) {
  StartRemoteWith({}, {});
  ASSERT_FALSE(HasFatalFailure());

  // Concrete stored dates and nothing touched: Escape closes without a word.
  EditViewRequest same(SampleViewTab());
  EXPECT_EQ(same.Run([](CViewRequestDlg& dlg) {
    brd_test::PressEscape(dlg);
    EXPECT_FALSE(dlg.IsModal());
  }), wxID_CANCEL);

  // An open end is shown as a date, which counts as a change; so does a clamped page size.
  struct Case {
    const char* name;
    std::function<void(view::Tab&)> change;
  };
  const Case cases[] = {
      {"open start", [](view::Tab& t) { t.range.from = strg::RequestRange::kOpenStart; }},
      {"page size out of range", [](view::Tab& t) { t.max_rows = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view::Tab tab = SampleViewTab();
    c.change(tab);
    std::string caption, text;
    bool open_after_cancel = false;
    EditViewRequest edit(tab);
    EXPECT_EQ(edit.Run([&](CViewRequestDlg& dlg) {
      wxTEST_DIALOG(brd_test::PressEscape(dlg),
                    brd_test::ExpectMessageBox(wxID_CANCEL, &caption, &text));
      open_after_cancel = dlg.IsModal();
      // The close box asks the same.
      wxTEST_DIALOG(dlg.Close(), brd_test::ExpectMessageBox(wxID_OK));
      EXPECT_FALSE(dlg.IsModal());
    }), wxID_CANCEL);
    EXPECT_TRUE(open_after_cancel);
    EXPECT_EQ(caption, "Changes Not Applied");
    EXPECT_EQ(text, "The changes you have made will be discarded.");
    EXPECT_EQ(edit.result, tab);
  }

  // A changed filter: the Cancel button ends at once.
  EditViewRequest button(SampleViewTab());
  EXPECT_EQ(button.Run([](CViewRequestDlg& dlg) {
    strg::FilterRules other = SampleViewTab().filter;
    other.originators = {"router-a", "10.0.0.1"};  // the same set in another order differs
    dlg.FilterItem()->SetFilter(other);
    EXPECT_TRUE(dlg.HasChanges());
    brd_test::Click(dlg, 3042);
  }), wxID_CANCEL);

  // A lost session while the dialog is open: cancelled, nothing asked or changed.
  EditViewRequest lost(SampleViewTab());
  EXPECT_EQ(lost.Run([](CViewRequestDlg& dlg) {
    TypeIntoRequestRow(dlg, *dlg.MaxRowsItem(), "100");
    App().CancelDialogs();
    EXPECT_FALSE(dlg.IsModal());
  }), wxID_CANCEL);
  EXPECT_EQ(lost.result, SampleViewTab());
}

// The divider keeps its place per mode from one opening to the next.
TEST_F(ViewRequestDlgTest, SplitRatioIsRestored) {
  StartLocalWith({"A"}, {});
  ASSERT_FALSE(HasFatalFailure());
  double opened = 0;
  RunNewRequest(SampleViewTab(), [&](CViewRequestDlg& dlg) {
    wxPropertyGrid* grid = dlg.Grid()->GetGrid();
    opened = static_cast<double>(grid->GetSplitterPosition()) / grid->GetClientSize().GetWidth();
    grid->SetSplitterPosition(grid->GetClientSize().GetWidth() * 6 / 10);
  });
  EXPECT_NEAR(opened, CViewRequestDlg::kDefaultSplit, 0.02);
  double reopened = 0;
  RunNewRequest(SampleViewTab(), [&](CViewRequestDlg& dlg) {
    wxPropertyGrid* grid = dlg.Grid()->GetGrid();
    reopened = static_cast<double>(grid->GetSplitterPosition()) / grid->GetClientSize().GetWidth();
  });
  EXPECT_NEAR(reopened, 0.6, 0.02);
  double split = 0;
  brd_test::Manager().LoadWindowSplit(CViewRequestDlg::kNewHelpKey,
                                      CViewRequestDlg::kNewHelpKey, split);
  EXPECT_NEAR(split, 0.6, 0.02);
}

// ---- layout pickers ----

std::vector<std::string> PickerEntries(const wxItemContainerImmutable& list) {
  std::vector<std::string> entries;
  for (unsigned i = 0; i < list.GetCount(); ++i) entries.push_back(FromWx(list.GetString(i)));
  return entries;
}

struct LoadPick {
  std::vector<std::string> entries;
  int selected = -2;
  bool enabled = true;
  int code = 0;
  std::string name;
  bool stored = true;
};

// Runs the load picker preselecting `name`; `choose` (when not negative) is the entry picked.
LoadPick RunLoadPicker(const std::string& name, int choose, const std::string& screenshot = {}) {
  LoadPick pick;
  RequestDlgOnScreen<CSelLayoutToLoadDlg> screen([&](CSelLayoutToLoadDlg& dlg) {
    pick.entries = PickerEntries(*dlg.Combo());
    pick.selected = dlg.Combo()->GetSelection();
    pick.enabled = dlg.Combo()->IsEnabled();
    if (!screenshot.empty()) ExpectRequestDrawn(dlg, screenshot);
    if (choose >= 0) dlg.Combo()->SetSelection(choose);
    brd_test::Click(dlg, wxID_OK);
  });
  CSelLayoutToLoadDlg dlg(App().MainFrame());
  dlg.m_layoutName = name;
  pick.code = dlg.DoModal();
  pick.name = dlg.m_layoutName;
  pick.stored = dlg.m_stored;
  EXPECT_TRUE(screen.failures.empty());
  return pick;
}

struct SavePick {
  std::vector<std::string> entries;
  std::string initial;
  int code = 0;
  std::string name;
  bool is_new = false;
};

SavePick RunSavePicker(const std::string& name, const char* typed,
                       const std::string& screenshot = {}) {
  SavePick pick;
  RequestDlgOnScreen<CSelLayoutToSaveDlg> screen([&](CSelLayoutToSaveDlg& dlg) {
    pick.entries = PickerEntries(*dlg.Combo());
    pick.initial = FromWx(dlg.Combo()->GetValue());
    if (!screenshot.empty()) ExpectRequestDrawn(dlg, screenshot);
    if (typed != nullptr) dlg.Combo()->SetValue(wxString::FromUTF8(typed));
    brd_test::Click(dlg, wxID_OK);
  });
  CSelLayoutToSaveDlg dlg(App().MainFrame());
  dlg.m_layoutName = name;
  pick.code = dlg.DoModal();
  pick.name = dlg.m_layoutName;
  pick.is_new = dlg.m_new;
  EXPECT_TRUE(screen.failures.empty());
  return pick;
}

TEST_F(ViewRequestDlgTest, LoadPickerListsStoredThenInstalled) {
  StartLocalWith({"B", "A"}, {"C"});
  ASSERT_FALSE(HasFatalFailure());
  const LoadPick pick = RunLoadPicker("B", 2, "sel_layout_to_load_dlg");
  EXPECT_EQ(pick.entries, (std::vector<std::string>{"A", "B", "Installation: C"}));
  EXPECT_EQ(pick.selected, 1);
  EXPECT_EQ(pick.code, wxID_OK);
  EXPECT_EQ(pick.name, "C");
  EXPECT_FALSE(pick.stored);

  const LoadPick stored = RunLoadPicker("B", -1);
  EXPECT_EQ(stored.name, "B");
  EXPECT_TRUE(stored.stored);

  // An installed-only name is never preselected.
  EXPECT_EQ(RunLoadPicker("C", -1).selected, 0);
  EXPECT_EQ(RunLoadPicker("b", -1).selected, 0) << "the match is case-sensitive";
}

TEST_F(ViewRequestDlgTest, SavePickerTellsNewNames) {
  StartRemoteWith({"B", "A"}, {"C"});
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char* name;
    const char* typed;
    std::string result;
    bool is_new;
  };
  const Case cases[] = {
      {"letter case ignored", "a", "a", false},
      {"a new name", "D", "D", true},
      {"installed names are not listed", "C", "C", true},
      {"blanks are kept", " A ", " A ", true},
      {"initial text unchanged", nullptr, "B", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SavePick pick = RunSavePicker("B", c.typed);
    EXPECT_EQ(pick.entries, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(pick.initial, "B");
    EXPECT_EQ(pick.code, wxID_OK);
    EXPECT_EQ(pick.name, c.result);
    EXPECT_EQ(pick.is_new, c.is_new);
  }
}

TEST_F(ViewRequestDlgTest, PickersWithoutLayouts) {
  StartLocalWith({}, {});
  ASSERT_FALSE(HasFatalFailure());
  const LoadPick load = RunLoadPicker("", -1);
  EXPECT_EQ(load.entries, std::vector<std::string>{"<no view layouts>"});
  EXPECT_EQ(load.selected, 0);
  EXPECT_FALSE(load.enabled);
  EXPECT_EQ(load.code, wxID_OK);
  EXPECT_EQ(load.name, "") << "the placeholder names no layout";

  const SavePick save = RunSavePicker("", "First", "sel_layout_to_save_dlg");
  EXPECT_TRUE(save.entries.empty());
  EXPECT_EQ(save.name, "First");
  EXPECT_TRUE(save.is_new);

  // The request dialog shows the placeholder and refuses OK.
  std::string shown, text;
  view::Tab start = SampleViewTab();
  start.layout_name.clear();
  EXPECT_EQ(RunNewRequest(start, [&](CViewRequestDlg& dlg) {
    shown = LayoutRowText(dlg.LayoutItem());
    wxTEST_DIALOG(brd_test::Click(dlg, 3032),
                  brd_test::ExpectMessageBox(wxID_OK, nullptr, &text));
  }), wxID_CANCEL);
  EXPECT_EQ(shown, "<no view layouts>");
  // With no layout at all, the refusal says where one is made.
  EXPECT_EQ(text,
            "Please select a view layout.\nThere are no view layouts yet: create one in "
            "Messages \xE2\x86\x92 Layouts.");
}

// A lost session ends a picker as cancelled.
TEST_F(ViewRequestDlgTest, PickersEndWithTheSession) {
  StartLocalWith({"A"}, {});
  ASSERT_FALSE(HasFatalFailure());
  RequestDlgOnScreen<CSelLayoutToLoadDlg> screen(
      [](CSelLayoutToLoadDlg&) { App().CancelDialogs(); });
  CSelLayoutToLoadDlg dlg(App().MainFrame());
  dlg.m_layoutName = "A";
  EXPECT_EQ(dlg.DoModal(), wxID_CANCEL);
  EXPECT_EQ(dlg.m_layoutName, "A");
}

}  // namespace
