// Escape with a drop-down open in a dialog, as the X server delivers the keys, with and without
// a window manager: every kind of pop-up a row or a field opens (a grid row's list, a grid
// row's editable list, the calendar of a date row, a row button's menu, a dialog button's
// menu, a native choice list, a native editable list, a date picker's calendar) is opened with
// the pointer. The first Escape closes only the pop-up: the dialog stays and asks nothing. The
// next one is the dialog's own: it closes a dialog without changes at once and asks "Changes
// Not Applied" in one with changes.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combo.h>
#include <wx/combobox.h>
#include <wx/datectrl.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/editors.h>
#include <wx/propgrid/propgrid.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/choose_date_time_dlg.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/range_items.h"
#include "Manager/app/server/server_config_dlg.h"
#include "Manager/app/viewer/sel_layout_dlg.h"
#include "Manager/app/viewer/view_request_dlg.h"
#include "Manager/shell/interfaces.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/support/window_manager.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_test.h"
#include "tests/support/x11_windows.h"

namespace {

using brd_test::App;

// A custom range with concrete ends: its From row has the calendar button, the range row its
// shift menu.
view::Tab CustomRangeTab() {
  view::Tab tab;
  tab.name = "Routers";
  tab.layout_name = "A";
  tab.max_rows = 500;
  tab.range.type = 100;
  tab.range.from = std::chrono::local_seconds(std::chrono::seconds(1765792800));
  tab.range.until = std::chrono::local_seconds(std::chrono::seconds(1765800000));
  return tab;
}

// The button `index` of the row's button bar, once the row is selected by a click and its
// buttons stand in the value column; null when they did not come.
wxWindow* RowButton(wxPropertyGrid& grid, wxPGProperty& row, unsigned index) {
  brd_test::UserClickValue(grid, row);
  wxPGMultiButton* bar = nullptr;
  brd_test::RunLoopUntil([&] {
    bar = dynamic_cast<wxPGMultiButton*>(grid.GetEditorControlSecondary());
    return grid.GetSelection() == &row && bar != nullptr && bar->IsShownOnScreen();
  });
  if (bar == nullptr || index >= bar->GetCount()) return nullptr;
  return bar->GetButton(index);
}

// Opens the drop-down list of a grid row with a list: a click selects the row, a click on the
// list's arrow opens it.
void OpenRowList(wxPropertyGrid& grid, wxPGProperty& row) {
  ASSERT_TRUE(brd_test::UserOpensEditor(grid, row)) << "the click opened no editor";
  auto* combo = wxDynamicCast(grid.GetEditorControl(), wxComboCtrl);
  ASSERT_NE(combo, nullptr) << "the row's editor has no list";
  const wxSize size = combo->GetClientSize();
  const wxSize arrow = combo->GetButtonSize();
  brd_test::UserClickThenReturn(*combo, wxPoint(size.x - arrow.x / 2, size.y / 2));
}

// What two Escapes did.
struct Seen {
  bool opened = false;           // the pop-up came on the screen
  bool popup_after_first = true;  // it was still there after the first Escape
  bool open_after_first = false;  // the dialog was still there
  std::vector<std::string> asked_after_first;
  bool open_after_second = true;
  bool edit_ended = true;           // with a text box: the second Escape ended its edit
  std::vector<std::string> asked_after_edit;
  std::vector<std::string> asked;  // every question, in order
};

struct PopupCase {
  const char* name;
  const char* title;  // the dialog's
  // Runs the dialog until it ends.
  std::function<void()> run;
  // A change made before the pop-up opens (the dialog then asks before it drops it); none when
  // the dialog is left as it opened.
  std::function<void(wxDialog&)> change;
  // Opens the pop-up with the pointer; returns at once (a menu runs a loop of its own).
  std::function<void(wxDialog&)> open;
  // The list belongs to a text box that the click opened for typing: the Escape after the
  // list has closed ends that edit, as in any text box of a row, and the one after it is the
  // dialog's.
  bool text_box = false;
};

Seen RunCase(const PopupCase& c) {
  Seen seen;
  bool left_open = false;
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) -> int {
    if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog)) {
      seen.asked.push_back(FromWx(box->GetTitle()));
      return wxID_CANCEL;
    }
    if (FromWx(dialog.GetTitle()) != c.title) return wxID_OK;
    wxDialog* dlg = &dialog;
    std::vector<brd_test::UserStep> steps = {
        {[&, dlg] {
          if (c.change) c.change(*dlg);
          EXPECT_TRUE(brd_test::X11FocusWindow(c.title));
          c.open(*dlg);
        }},
        {[dlg] { return brd_test::PopupShownIn(*dlg); },
         [&, dlg] {
           seen.opened = brd_test::PopupShownIn(*dlg);
           brd_test::UserKeyThenReturn(WXK_ESCAPE);
         }},
        // Once the first Escape has closed the pop-up (or the dialog, or asked).
        {[&, dlg] {
           return !brd_test::PopupShownIn(*dlg) || !dlg->IsModal() || !seen.asked.empty();
         },
         [&, dlg] {
           seen.popup_after_first = brd_test::PopupShownIn(*dlg);
           seen.open_after_first = dlg->IsModal();
           seen.asked_after_first = seen.asked;
           if (seen.popup_after_first || !seen.open_after_first) return;
           brd_test::UserKeyThenReturn(WXK_ESCAPE);
         }}};
    if (c.text_box) {
      // Once the edit has ended: the focus left the text box.
      steps.push_back({[&, dlg] {
                         return wxDynamicCast(wxWindow::FindFocus(), wxTextCtrl) == nullptr ||
                                !dlg->IsModal();
                       },
                       [&, dlg] {
                         seen.edit_ended =
                             wxDynamicCast(wxWindow::FindFocus(), wxTextCtrl) == nullptr;
                         seen.asked_after_edit = seen.asked;
                         if (dlg->IsModal()) brd_test::UserKeyThenReturn(WXK_ESCAPE);
                       }});
    }
    // With a change, once the Escape has asked (Cancel keeps the dialog).
    steps.push_back({[&] { return !c.change || seen.asked.size() > seen.asked_after_first.size(); },
                     [&, dlg] {
                       if (c.change && dlg->IsModal()) dlg->EndModal(wxID_CANCEL);
                     }});
    brd_test::RunSteps(dialog, std::move(steps), &left_open);
    return wxID_NONE;
  });
  c.run();
  // Without a change the second Escape ends the dialog; else the test does.
  seen.open_after_second = left_open;
  return seen;
}

void ExpectEscapes(const PopupCase& c, const Seen& seen) {
  ASSERT_TRUE(seen.opened) << "the pop-up did not open";
  EXPECT_FALSE(seen.popup_after_first) << "the first Escape did not close the pop-up";
  EXPECT_TRUE(seen.open_after_first) << "the first Escape closed the dialog";
  EXPECT_TRUE(seen.asked_after_first.empty())
      << "the first Escape asked " << seen.asked_after_first.front();
  if (c.text_box) {
    EXPECT_TRUE(seen.edit_ended) << "the Escape after the list did not end the edit";
    EXPECT_EQ(seen.asked_after_edit, seen.asked_after_first) << "ending the edit asked";
  }
  if (c.change) {
    EXPECT_EQ(seen.asked, std::vector<std::string>{"Changes Not Applied"})
        << "the second Escape did not ask about the change";
  } else {
    EXPECT_FALSE(seen.open_after_second) << "the second Escape did not close the dialog";
    EXPECT_TRUE(seen.asked.empty()) << seen.asked.front();
  }
}

class EscapeInPopupsTest : public brd_test::ConsoleSessionUnderWindowManagers {};

TEST_P(EscapeInPopupsTest, FirstEscapeClosesOnlyThePopup) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  IViewLayouts& layouts = App().GetInterface<IViewLayouts>();
  for (const char* name : {"A", "B"}) {
    view::Layout layout;
    layout.name = name;
    ASSERT_TRUE(layouts.AddViewLayout(layout));
  }

  const auto server_config = [] { App().Commands().Run(kCmdServerSettings); };
  const auto new_view_tab = [] {
    CViewRequestDlg dlg(App().MainFrame(), CViewRequestDlg::kNew, CustomRangeTab());
    dlg.DoModal();
  };
  const auto connection_list = [](wxDialog& d) {
    auto& dlg = static_cast<CServerConfigDlg&>(d);
    dlg.SelectPage(0);
    OpenRowList(*dlg.server.Grid(), *dlg.server.connection);
  };
  const auto endpoint_change = [](wxDialog& d) {
    auto& dlg = static_cast<CServerConfigDlg&>(d);
    dlg.endpoints.AddEndpoint();
  };
  const auto request_grid = [](wxDialog& d) -> wxPropertyGrid& {
    return *static_cast<CViewRequestDlg&>(d).Grid()->Grid();
  };
  const PopupCase cases[] = {
      {"a row's list", "Server Configuration", server_config, {}, connection_list},
      {"a row's list, with a change", "Server Configuration", server_config, endpoint_change,
       connection_list},
      {"a row's editable list, with a change", "Server Configuration", server_config,
       endpoint_change,
       [](wxDialog& d) {
         auto& dlg = static_cast<CServerConfigDlg&>(d);
         for (int page = 0; page < 5; ++page) {
           dlg.SelectPage(page);
           wxPropertyGrid& grid = *dlg.ShownPage()->Grid();
           for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_VISIBLE); !it.AtEnd();
                ++it) {
             if (dynamic_cast<const wxPGComboBoxEditor*>((*it)->GetEditorClass()) == nullptr ||
                 (*it)->HasFlag(wxPG_PROP_READONLY))
               continue;
             OpenRowList(grid, **it);
             return;
           }
         }
         ADD_FAILURE() << "no row with an editable list";
       },
       true},
      {"the import and export menu", "Server Configuration", server_config, {},
       [](wxDialog& d) {
         brd_test::UserClickThenReturn(*static_cast<CServerConfigDlg&>(d).import_export);
       }},
      {"the layout list", "New View Tab", new_view_tab, {},
       [&](wxDialog& d) {
         OpenRowList(request_grid(d), *static_cast<CViewRequestDlg&>(d).LayoutItem());
       }},
      {"the calendar of a date row", "New View Tab", new_view_tab, {},
       [&](wxDialog& d) {
         wxPGProperty* from = static_cast<CViewRequestDlg&>(d).RangeItem()->GetFromItem();
         ASSERT_NE(from, nullptr);
         wxWindow* button = RowButton(request_grid(d), *from, 0);
         ASSERT_NE(button, nullptr) << "the row's buttons did not show";
         brd_test::UserClickThenReturn(*button);
       }},
      {"a row button's menu", "New View Tab", new_view_tab, {},
       [&](wxDialog& d) {
         CPGCRange* range = static_cast<CViewRequestDlg&>(d).RangeItem();
         wxWindow* button = RowButton(request_grid(d), *range, 2);
         ASSERT_NE(button, nullptr) << "the row's buttons did not show";
         brd_test::UserClickThenReturn(*button);
       }},
      {"a choice list", "Load From Layout",
       [] {
         CSelLayoutToLoadDlg dlg(App().MainFrame());
         dlg.DoModal();
       },
       {},
       [](wxDialog& d) {
         brd_test::UserClickThenReturn(*static_cast<CSelLayoutToLoadDlg&>(d).Combo());
       }},
      {"an editable list's list", "Save To Layout",
       [] {
         CSelLayoutToSaveDlg dlg(App().MainFrame());
         dlg.DoModal();
       },
       {},
       [](wxDialog& d) {
         wxComboBox& combo = *static_cast<CSelLayoutToSaveDlg&>(d).Combo();
         // The arrow at the right end of the box.
         const wxSize size = combo.GetClientSize();
         brd_test::UserClickThenReturn(combo, wxPoint(size.x - size.y / 2, size.y / 2));
       }},
      {"a date picker's calendar", "Resume At",
       [] {
         CChooseDateTimeDlg dlg(App().MainFrame(), "Resume At");
         dlg.DoModal();
       },
       {},
       [](wxDialog& d) {
         wxDatePickerCtrl& picker = *static_cast<CChooseDateTimeDlg&>(d).DatePicker();
         const wxSize size = picker.GetClientSize();
         brd_test::UserClickThenReturn(picker, wxPoint(size.x - size.y / 2, size.y / 2));
       }},
  };
  for (const PopupCase& c : cases) {
    SCOPED_TRACE(std::string(c.title) + ": " + c.name);
    const Seen seen = RunCase(c);
    ExpectEscapes(c, seen);
  }
}

INSTANTIATE_TEST_SUITE_P(WindowManager, EscapeInPopupsTest, testing::Bool(),
                         brd_test::WindowManagerRunName);

}  // namespace
