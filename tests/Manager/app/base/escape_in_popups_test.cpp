// Escape with a drop-down open in a dialog, as the X server delivers the keys, with and without
// a window manager: every kind of pop-up a row or a field opens (a grid row's list, a grid
// row's editable list, the calendar of a date row, a row button's menu, a dialog button's
// menu, a native choice list, a native editable list, a date picker's calendar) is opened with
// the pointer. The first Escape closes only the pop-up: the dialog stays and asks nothing. The
// next one is the dialog's own: it closes a dialog without changes at once and asks "Changes
// Not Applied" in one with changes. Beyond these, every pop-up of the dialogs the commands open
// and of the editors and dialogs those open is found by walking their windows (right-click
// menus of list and grid rows, row lists, boxes of keyword lines, button menus, native lists)
// and held to the same rule, and the right-click menus of the tabs' lists take their Escape
// alone.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combo.h>
#include <wx/combobox.h>
#include <wx/dataview.h>
#include <wx/datectrl.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/editors.h>
#include <wx/propgrid/propgrid.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/Settings/collector_pages.h"
#include "Manager/app/base/row_button.h"
#include "Manager/app/collector/collector_config_dlg.h"
#include "Manager/app/collector/select_originators_dlg.h"
#include "Manager/app/dialogs/choose_date_time_dlg.h"
#include "Manager/app/dialogs/progress_dlg.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/range_items.h"
#include "Manager/app/server/server_config_dlg.h"
#include "Manager/app/server/sets_http_endpoints.h"
#include "Manager/app/server/sets_smtp_profiles.h"
#include "Manager/app/grid/cert_property_items.h"
#include "Manager/app/server/sets_storage.h"
#include "Manager/app/viewer/sel_layout_dlg.h"
#include "Manager/app/viewer/tab_viewer_frame.h"
#include "Manager/app/viewer/tab_viewer_view.h"
#include "Manager/app/viewer/view_request_dlg.h"
#include "Manager/shell/feature_list_rules.h"
#include "Manager/shell/interfaces.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/nested_dialogs.h"
#include "tests/Manager/app/view_tab_request.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/message_file_fixture.h"
#include "tests/support/storage_index.h"
#include "tests/support/test_pki.h"
#include "tests/support/toolkit_diagnostics.h"
#include "tests/support/two_programs.h"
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

// Opens the list of a box with one (a grid row's editor, a combined box, a date picker) by a
// click on its arrow, once the box can take it (brd_test::UserOpensPopup: a click that came
// before the box was laid out is made again).
void OpenComboList(wxComboCtrl& combo) {
  const wxWeakRef<wxComboCtrl> box(&combo);
  brd_test::UserOpensPopup(
      combo,
      [box] {
        const wxSize size = box->GetClientSize();
        const wxSize arrow = box->GetButtonSize();
        return wxPoint(size.x - arrow.x / 2, size.y / 2);
      },
      [box] { return box && box->IsPopupShown(); });
}

// The same for a native list box (a choice, an editable list) or a date picker, by a click at
// `spot`.
void OpenNativeList(wxWindow& window, std::function<wxPoint()> spot) {
  const wxWeakRef<wxWindow> box(&window);
  brd_test::UserOpensPopup(window, std::move(spot), [box] {
    return box && (brd_test::ChoiceListShown(*box) || brd_test::PopupShownIn(*box));
  });
}

// Opens the drop-down list of a grid row with a list: a click selects the row, a click on the
// list's arrow opens it.
void OpenRowList(wxPropertyGrid& grid, wxPGProperty& row) {
  ASSERT_TRUE(brd_test::UserOpensEditor(grid, row)) << "the click opened no editor";
  auto* combo = wxDynamicCast(grid.GetEditorControl(), wxComboCtrl);
  ASSERT_NE(combo, nullptr) << "the row's editor has no list";
  OpenComboList(*combo);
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
  std::string name;
  std::string title;  // the dialog's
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
  // The dialogs the user opens before this one (the command opens the first; each opens the
  // next): none when `run` opens the dialog itself.
  std::vector<brd_test::DialogOpener> path = {};
};

// Drives the dialogs on the way to the one a case is about: in each, the input that opens the
// next. Once that one has ended, each on the way ends (Cancel) from its own loop: ended from the
// loop of the one over it, it would end that loop instead.
class PathDriver {
 public:
  explicit PathDriver(const std::vector<brd_test::DialogOpener>& path) : path_(path) {
    loops_.resize(path.size(), nullptr);
  }

  // Whether `dialog` is one on the way (then driven from here).
  bool Drive(wxDialog& dialog) {
    if (opened_ >= path_.size()) return false;
    const std::size_t level = opened_++;
    wxDialog* dlg = &dialog;
    // What the steps missed is written when they end, which may be after this driver: the
    // steps hold it.
    auto missed = std::make_shared<std::string>();
    missed_.push_back(missed);
    std::vector<brd_test::UserStep> steps = path_[level](dialog);
    steps.front() =
        brd_test::UserStep(steps.front().ready, [this, act = steps.front().act, level] {
          loops_[level] = wxEventLoopBase::GetActive();
          act();
        });
    steps.emplace_back(
        [this, level] {
          return reached_ && (!target_ || !target_->IsModal()) &&
                 wxEventLoopBase::GetActive() == loops_[level];
        },
        [dlg, missed] { dlg->EndModal(wxID_CANCEL); });
    brd_test::RunSteps(dialog, std::move(steps), nullptr, missed.get(), 240000);
    return true;
  }
  // The dialog the way leads to has opened.
  void Reached(wxDialog& dialog) {
    target_ = &dialog;
    reached_ = true;
  }
  std::string Missed() const {
    std::string all;
    for (const auto& missed : missed_) all += *missed;
    return all;
  }

 private:
  const std::vector<brd_test::DialogOpener>& path_;
  std::vector<wxEventLoopBase*> loops_;
  std::size_t opened_ = 0;
  wxWeakRef<wxDialog> target_;
  bool reached_ = false;
  std::vector<std::shared_ptr<std::string>> missed_;
};

// The words of `text` as a file name: lower case letters and digits joined by "-".
std::string FileName(const std::string& text) {
  std::string name;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0)
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else if (!name.empty() && name.back() != '-')
      name += '-';
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  return name;
}

// A picture of the dialog with its pop-up (which may reach out of it) for a person to look at,
// taken when $BRD_SCREENSHOT_DIR asks for pictures, once the screen there has stopped changing
// (the pop-up is drawn, not only mapped).
class PopupPicture {
 public:
  bool Settled(const wxDialog& dlg) {
    if (!wxGetEnv("BRD_SCREENSHOT_DIR", nullptr)) return true;
    const wxRect area = Area(dlg);
    auto now = brd_test::X11CaptureScreen(area.x, area.y, area.width, area.height);
    same_ = now && last_ && now->rgb == last_->rgb ? same_ + 1 : 0;
    last_ = std::move(now);
    return same_ >= 2;
  }
  void Save(const wxDialog& dlg, const std::string& name) {
    if (wxGetEnv("BRD_SCREENSHOT_DIR", nullptr)) brd_test::SaveScreenArea(Area(dlg), name);
  }

 private:
  static wxRect Area(const wxDialog& dlg) {
    wxRect area = dlg.GetScreenRect();
    area.Inflate(dlg.FromDIP(160));
    return area.Intersect(wxRect(wxPoint(0, 0), wxGetDisplaySize()));
  }
  std::optional<brd_test::RgbPixels> last_;
  int same_ = 0;
};

Seen RunCase(const PopupCase& c) {
  Seen seen;
  PopupPicture picture;
  bool left_open = false;
  PathDriver way(c.path);
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) -> int {
    if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog)) {
      seen.asked.push_back(FromWx(box->GetTitle()));
      return wxID_CANCEL;
    }
    if (way.Drive(dialog)) return wxID_NONE;
    if (FromWx(dialog.GetTitle()) != c.title) return wxID_OK;
    way.Reached(dialog);
    wxDialog* dlg = &dialog;
    std::vector<brd_test::UserStep> steps = {
        {[&, dlg] {
          if (c.change) c.change(*dlg);
          EXPECT_TRUE(brd_test::X11FocusWindow(c.title));
          c.open(*dlg);
        }},
        {[&picture, dlg] { return brd_test::PopupShownIn(*dlg) && picture.Settled(*dlg); },
         [&, dlg] {
           seen.opened = brd_test::PopupShownIn(*dlg);
           picture.Save(*dlg, "escape-popup-" + FileName(c.title + " " + c.name));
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
  EXPECT_TRUE(way.Missed().empty())
      << "input that did not open the dialog in time: " << way.Missed();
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

// ---- Every pop-up of the console's dialogs, found by walking their windows ----

// A button that opens a pop-up (a menu, a calendar, a box of lines) ends its caption with a
// down arrow: a row's "▾" or "▼", a dialog's "Import / Export ▾". One that opens a dialog ends
// with "...".
bool OpensPopup(std::string caption) {
  while (!caption.empty() && caption.back() == ' ') caption.pop_back();
  for (const std::string arrow : {"\xE2\x96\xBE", "\xE2\x96\xBC"}) {
    if (caption.size() >= arrow.size() &&
        caption.compare(caption.size() - arrow.size(), arrow.size(), arrow) == 0)
      return true;
  }
  return false;
}

// One way to open a pop-up in a dialog, on the page `page` brings to the front.
struct Opener {
  std::string name;
  bool text_box = false;  // the list of a text box (PopupCase::text_box)
  std::function<void()> open;
};

// Calls that bring each page of a dialog that shows one page at a time to the front; one call
// that does nothing for other dialogs.
std::vector<std::function<void()>> PagesOf(wxDialog& dlg) {
  std::vector<std::function<void()>> pages;
  if (auto* server = dynamic_cast<CServerConfigDlg*>(&dlg)) {
    for (unsigned i = 0; i < server->page_list->GetCount(); ++i)
      pages.emplace_back([server, i] { server->SelectPage(static_cast<int>(i)); });
  } else if (auto* collector = dynamic_cast<CCollectorConfigDlg*>(&dlg)) {
    for (int i = 0; i < 3; ++i) pages.emplace_back([collector, i] { collector->ShowPage(i); });
  }
  if (pages.empty()) pages.emplace_back([] {});
  return pages;
}

// The first row of a list that is no heading of others (in a tree, the first leaf), or an
// invalid item for an empty list.
wxDataViewItem FirstRow(wxDataViewCtrl& list) {
  wxDataViewModel* model = list.GetModel();
  if (model == nullptr) return {};
  // A virtual list tells no children; its rows are counted.
  if (model->IsVirtualListModel()) {
    auto* rows = static_cast<wxDataViewVirtualListModel*>(model);
    return rows->GetCount() > 0 ? rows->GetItem(0) : wxDataViewItem();
  }
  wxDataViewItem row;
  for (;;) {
    wxDataViewItemArray rows;
    model->GetChildren(row, rows);
    if (rows.empty()) return row;
    row = rows.front();
  }
}

wxDataViewColumn* FirstShownColumn(wxDataViewCtrl& list) {
  for (unsigned i = 0; i < list.GetColumnCount(); ++i)
    if (!list.GetColumn(i)->IsHidden()) return list.GetColumn(i);
  return nullptr;
}

// The pop-ups of a grid's rows: a right click on a row with buttons (their menu), and the first
// row of each other kind: the list of each kind of list editor, each row kind's button that
// opens a pop-up.
void AddGridOpeners(wxPropertyGrid& grid, const std::string& where,
                    const std::function<void()>& page, std::vector<Opener>& out) {
  std::set<std::string> kinds;
  for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_VISIBLE); !it.AtEnd(); ++it) {
    wxPGProperty& row = **it;
    if (row.HasFlag(wxPG_PROP_READONLY) || !row.IsEnabled()) continue;
    const wxString name = row.GetName();
    const std::string label = "the row \"" + FromWx(row.GetLabel()) + "\"" + where;
    // The row, found again by name: the walk over the pages went on after this one.
    const auto find = [&grid, name, page]() -> wxPGProperty& {
      page();
      wxPGProperty* found = grid.GetPropertyByName(name);
      EXPECT_NE(found, nullptr) << "the row is gone";
      return *found;
    };
    auto* with_buttons = dynamic_cast<CPGIRowButtons*>(&row);
    std::vector<::RowButton> buttons;
    if (with_buttons != nullptr) buttons = with_buttons->GetRowButtons();
    if (!buttons.empty() && dynamic_cast<CPGGrid*>(&grid) != nullptr &&
        kinds.insert("row menu").second) {
      out.push_back({"a right click on " + label, false, [&grid, find] {
                       wxPGProperty& target = find();
                       const std::optional<wxPoint> at =
                           brd_test::SettledLabelOnScreen(grid, target);
                       ASSERT_TRUE(at) << "the row's label did not settle";
                       brd_test::UserRightClickThenReturn(grid, grid.ScreenToClient(*at));
                     }});
    }
    const wxPGEditor* editor = row.GetEditorClass();
    if (dynamic_cast<const wxPGChoiceEditor*>(editor) != nullptr &&
        kinds.insert("list " + FromWx(editor->GetName())).second) {
      const bool text_box = dynamic_cast<const wxPGComboBoxEditor*>(editor) != nullptr;
      out.push_back({"the list of " + label, text_box,
                     [&grid, find] { OpenRowList(grid, find()); }});
    }
    for (unsigned i = 0; i < buttons.size(); ++i) {
      if (!buttons[i].enabled || !OpensPopup(buttons[i].caption) ||
          !kinds.insert(std::string(typeid(row).name()) + "#" + std::to_string(i)).second)
        continue;
      out.push_back({"the " + buttons[i].caption + " button of " + label, false,
                     [&grid, find, i] {
                       wxWindow* button = RowButton(grid, find(), i);
                       ASSERT_NE(button, nullptr) << "the row's buttons did not show";
                       brd_test::UserClickThenReturn(*button);
                     }});
    }
  }
}

// The pop-ups of the shown windows in `window` (the dialog or a window inside it).
// A window outside the pages (the dialog's buttons) counts on the first page only: `seen`.
void AddOpeners(wxWindow& window, const wxDialog& dlg, const std::string& where,
                const std::function<void()>& page, std::set<wxWindow*>& seen,
                std::vector<Opener>& out) {
  if (!window.IsShown() || (&window != &dlg && window.IsTopLevel())) return;
  if (!seen.insert(&window).second && window.GetChildren().empty()) return;
  if (auto* grid = wxDynamicCast(&window, wxPropertyGrid)) {
    AddGridOpeners(*grid, where, page, out);
    return;
  }
  if (auto* list = wxDynamicCast(&window, wxDataViewCtrl)) {
    if (FirstRow(*list).IsOk() && FirstShownColumn(*list) != nullptr) {
      out.push_back({"a right click on the first row of a list" + where, false, [list, page] {
                       page();
                       list->EnsureVisible(FirstRow(*list));  // its heading opened
                       const std::optional<wxPoint> at = brd_test::SettledCellOnScreen(
                           *list, FirstRow(*list), FirstShownColumn(*list));
                       ASSERT_TRUE(at) << "the row did not settle";
                       brd_test::UserRightClickThenReturn(*list, list->ScreenToClient(*at));
                     }});
    }
    return;
  }
  if (!window.IsEnabled()) return;
  // The arrow at the right end of a box with a list.
  const auto arrow_of = [](wxWindow* box) {
    return [box] {
      const wxSize size = box->GetClientSize();
      return wxPoint(size.x - size.y / 2, size.y / 2);
    };
  };
  if (auto* picker = wxDynamicCast(&window, wxDatePickerCtrl)) {
    out.push_back({"the calendar of a date box" + where, false, [picker, page, arrow_of] {
                     page();
                     OpenNativeList(*picker, arrow_of(picker));
                   }});
    return;
  }
  if (auto* combo = wxDynamicCast(&window, wxComboBox)) {
    out.push_back({"the list of an editable list box" + where, false, [combo, page, arrow_of] {
                     page();
                     OpenNativeList(*combo, arrow_of(combo));
                   }});
    return;
  }
  if (auto* choice = wxDynamicCast(&window, wxChoice)) {
    out.push_back({"the list of a choice box" + where, false, [choice, page] {
                     page();
                     OpenNativeList(*choice, [choice] { return brd_test::MiddleOf(*choice); });
                   }});
    return;
  }
  if (auto* combo = wxDynamicCast(&window, wxComboCtrl)) {
    out.push_back({"the list of a combined box" + where, false, [combo, page] {
                     page();
                     OpenComboList(*combo);
                   }});
    return;
  }
  if (auto* button = wxDynamicCast(&window, wxButton);
      button != nullptr && OpensPopup(FromWx(button->GetLabel()))) {
    out.push_back({"the menu of the button \"" + FromWx(button->GetLabel()) + "\"" + where,
                   false, [button, page] {
                     page();
                     brd_test::UserClickThenReturn(*button);
                   }});
    return;
  }
  for (wxWindow* child : window.GetChildren()) AddOpeners(*child, dlg, where, page, seen, out);
}

// Every way to open a pop-up in the dialog, page by page, in the same order each time.
std::vector<Opener> OpenersIn(wxDialog& dlg) {
  std::vector<Opener> out;
  const std::vector<std::function<void()>> pages = PagesOf(dlg);
  std::set<wxWindow*> seen;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    pages[i]();
    const std::string where = pages.size() > 1 ? " (page " + std::to_string(i + 1) + ")" : "";
    AddOpeners(dlg, dlg, where, pages[i], seen, out);
  }
  return out;
}

// What a run of the dialog shows: its title and the names of the pop-ups it has, and whether
// each belongs to a text box.
struct DialogPopups {
  std::string title;
  std::vector<std::pair<std::string, bool>> openers;
};

// `change`, when set, is made before the walk, as each case makes it before opening its pop-up
// (it may add rows).
DialogPopups FindPopups(const std::function<void()>& run,
                        const std::function<void(wxDialog&)>& change,
                        const std::vector<brd_test::DialogOpener>& path) {
  DialogPopups found;
  PathDriver way(path);
  brd_test::DialogAnswerer answers([&found, &change, &way](wxDialog& dialog) -> int {
    if (dynamic_cast<wxMessageDialog*>(&dialog) != nullptr) return wxID_CANCEL;
    if (way.Drive(dialog)) return wxID_NONE;
    if (!found.title.empty()) return wxID_CANCEL;
    way.Reached(dialog);
    found.title = FromWx(dialog.GetTitle());
    wxDialog* dlg = &dialog;
    brd_test::WhenShown(dialog, [&found, &change, dlg] {
      if (change) change(*dlg);
      for (const Opener& opener : OpenersIn(*dlg))
        found.openers.emplace_back(opener.name, opener.text_box);
      if (dlg->IsModal()) dlg->EndModal(wxID_CANCEL);
    });
    return wxID_NONE;
  });
  run();
  EXPECT_TRUE(way.Missed().empty())
      << "input that did not open the dialog in time: " << way.Missed();
  return found;
}

// ---- The keyboard alone, through every row editor of every page ----

// True when `window` is `top` or lies inside it.
bool Inside(const wxWindow* window, const wxWindow& top) {
  return window != nullptr && (window == &top || top.IsDescendant(const_cast<wxWindow*>(window)));
}

std::string ClassOf(const wxWindow& window) {
  return FromWx(window.GetClassInfo()->GetClassName());
}

// What is wrong with where the focus rests: nothing while it is on a control of the dialog that
// the user sees.
std::string FocusFault(const wxDialog& dlg) {
  const wxWindow* focus = wxWindow::FindFocus();
  if (focus == nullptr) return "no window of the program holds the focus";
  if (!Inside(focus, dlg)) return "the focus left the dialog for a " + ClassOf(*focus);
  if (!focus->IsShownOnScreen()) return "the focus rests on a hidden " + ClassOf(*focus);
  return {};
}

// What the keys did in one run of a dialog.
struct KeyWalk {
  std::string title;
  int rows = 0;  // row editors walked
  int keys = 0;
  std::vector<std::string> password_rows;  // the captions of the password rows typed into
  std::vector<std::string> faults;  // where, which key, what went wrong
  std::vector<std::string> asked;   // every question, in order
  std::vector<std::string> other_dialogs;
  bool escape_closed = false;  // the Escape after the walk closed the dialog
  bool escape_seen = false;    // and what it did has been looked at
};

// One key into the dialog as the X server delivers it; the loop runs until `arrived` answers
// true. A toolkit critical, a focus outside the dialog's shown controls and a key that did not
// do what it does are noted under `where`.
void WalkKey(KeyWalk& walk, const wxDialog& dlg, int key, int modifiers, const std::string& where,
             const std::function<bool()>& arrived) {
  ++walk.keys;
  std::string name = modifiers == wxMOD_SHIFT ? "Shift+" : "";
  if (key == WXK_TAB) name += "Tab";
  else if (key == WXK_BACK) name += "BackSpace";
  else if (key == WXK_END) name += "End";
  else name += static_cast<char>(key);
  const bool done = brd_test::UserKeyUntil(key, arrived, 5000, modifiers);
  const std::string at = where + ", " + name + ": ";
  for (const std::string& line : brd_test::TakeToolkitDiagnostics())
    walk.faults.push_back(at + line);
  for (const std::string& line : brd_test::TakeToolkitSizingWarnings())
    walk.faults.push_back(at + line);
  if (const std::string fault = FocusFault(dlg); !fault.empty()) walk.faults.push_back(at + fault);
  if (!done) walk.faults.push_back(at + "the key did not do its part");
}

// The shown property grids of `window`, in the order of its windows.
void ShownGrids(wxWindow& window, std::vector<wxPropertyGrid*>& out) {
  for (wxWindow* child : window.GetChildren()) {
    if (child->IsTopLevel() || !child->IsShownOnScreen()) continue;
    if (auto* grid = wxDynamicCast(child, wxPropertyGrid)) out.push_back(grid);
    else ShownGrids(*child, out);
  }
}

// Gives the grid the focus with `row` selected (or none), as the arrow keys leave it.
bool FocusGridOn(wxPropertyGrid& grid, wxPGProperty* row) {
  if (row != nullptr) {
    grid.EnsureVisible(row);
    grid.SelectProperty(row, false);
  } else {
    grid.ClearSelection();
  }
  grid.SetFocus();
  return brd_test::RunLoopUntil([&grid] { return wxWindow::FindFocus() == &grid; }, 5000);
}

// True for a row whose text box hides what is typed: wx's password rows and the console's rows
// that mask a typed password from the first key on.
bool IsPasswordRow(const wxPGProperty& row) {
  if (row.HasFlag(wxPG_PROP_PASSWORD)) return true;
  const auto* buttons = dynamic_cast<const CPGIRowButtons*>(&row);
  return buttons != nullptr && buttons->HidesTypedText();
}

// The text of `row`'s value, empty when it has none.
wxString RowText(const wxPGProperty& row) {
  return row.GetValue().IsNull() ? wxString() : row.GetValue().GetString();
}

// The keys through a password row: Tab into its editor, "abc" typed at the end of its text,
// then Tab (which takes it), Shift+Tab, Shift+Tab, Tab, Tab, Tab, each moving the focus on.
// After each the row holds what was typed, and whenever the focus is in the row's editor its
// box holds the row's text as the row gives it to be edited (what was typed; the user
// editor's password row opens its box empty, so that a password is never shown again).
void WalkPasswordRow(KeyWalk& walk, wxDialog& dlg, wxPropertyGrid& grid, wxPGProperty& row,
                     const std::string& here) {
  const auto in_editor = [&grid] { return brd_test::GridEditorFocused(grid); };
  WalkKey(walk, dlg, WXK_TAB, wxMOD_NONE, here, in_editor);
  wxTextCtrl* box = brd_test::EditorTextBox(grid.GetEditorControl());
  if (box == nullptr || !in_editor()) {
    walk.faults.push_back(here + ": the password row has no text box to type into");
    return;
  }
  walk.password_rows.push_back(FromWx(row.GetLabel()));
  WalkKey(walk, dlg, WXK_END, wxMOD_NONE, here, [box] {
    long from = 0, to = 0;
    box->GetSelection(&from, &to);
    return from == to && box->GetInsertionPoint() == box->GetLastPosition();
  });
  const wxString typed = box->GetValue() + "abc";
  for (const char key : std::string("abc")) {
    const wxString expected = typed.Left(typed.length() - 2 + (key - 'a'));
    WalkKey(walk, dlg, key, wxMOD_NONE, here, [box, expected] { return box->GetValue() == expected; });
  }
  for (const int modifiers :
       {wxMOD_NONE, wxMOD_SHIFT, wxMOD_SHIFT, wxMOD_NONE, wxMOD_NONE, wxMOD_NONE}) {
    const wxWindow* from = wxWindow::FindFocus();
    WalkKey(walk, dlg, WXK_TAB, modifiers, here, [from] { return wxWindow::FindFocus() != from; });
    if (RowText(row) != typed) {
      walk.faults.push_back(here + ": the row holds \"" + FromWx(RowText(row)) +
                            "\", not what was typed");
      return;
    }
    wxTextCtrl* now = brd_test::EditorTextBox(grid.GetEditorControl());
    const wxString editable = row.GetValueAsString(wxPG_EDITABLE_VALUE);
    if (in_editor() && now != nullptr && now->GetValue() != editable)
      walk.faults.push_back(here + ": the focus came back into the row's box and it holds \"" +
                            FromWx(now->GetValue()) + "\", not \"" + FromWx(editable) + "\"");
  }
}

// The keys through one row's editor: Tab into it, a digit (which every text box takes) typed
// at the end of its text and taken back (the row keeps its value), Shift+Tab back to the grid,
// Tab into it again and Tab out of the grid; then Shift+Tab back towards it.
void WalkRow(KeyWalk& walk, wxDialog& dlg, wxPropertyGrid& grid, wxPGProperty& row,
             const std::string& where) {
  const std::string here = where + ", the row \"" + FromWx(row.GetLabel()) + "\"";
  if (!FocusGridOn(grid, &row)) {
    walk.faults.push_back(here + ": the grid did not take the focus");
    return;
  }
  ++walk.rows;
  const auto in_editor = [&grid] { return brd_test::GridEditorFocused(grid); };
  const auto out_of_grid = [&grid] { return !Inside(wxWindow::FindFocus(), grid); };
  if (grid.GetEditorControl() == nullptr) {  // buttons only: Tab goes on past the grid
    WalkKey(walk, dlg, WXK_TAB, wxMOD_NONE, here, out_of_grid);
    return;
  }
  if (IsPasswordRow(row)) {
    WalkPasswordRow(walk, dlg, grid, row, here);
    return;
  }
  WalkKey(walk, dlg, WXK_TAB, wxMOD_NONE, here, in_editor);
  // A plain text box: the box of a list (a row with choices) may complete or refuse what is
  // typed.
  auto* box = wxDynamicCast(grid.GetEditorControl(), wxTextCtrl);
  if (box != nullptr && box->IsEditable() && !row.GetChoices().IsOk() && in_editor()) {
    const wxString before = box->GetValue();
    // The editor comes with its text selected: End first, so that the character adds to it.
    WalkKey(walk, dlg, WXK_END, wxMOD_NONE, here, [box] {
      long from = 0, to = 0;
      box->GetSelection(&from, &to);
      return from == to && box->GetInsertionPoint() == box->GetLastPosition();
    });
    WalkKey(walk, dlg, '1', wxMOD_NONE, here, [box, before] { return box->GetValue() != before; });
    WalkKey(walk, dlg, WXK_BACK, wxMOD_NONE, here,
            [box, before] { return box->GetValue() == before; });
  }
  WalkKey(walk, dlg, WXK_TAB, wxMOD_SHIFT, here,
          [&grid] { return wxWindow::FindFocus() == &grid; });
  WalkKey(walk, dlg, WXK_TAB, wxMOD_NONE, here, in_editor);
  WalkKey(walk, dlg, WXK_TAB, wxMOD_NONE, here, out_of_grid);
  const wxWindow* left_for = wxWindow::FindFocus();
  WalkKey(walk, dlg, WXK_TAB, wxMOD_SHIFT, here,
          [left_for] { return wxWindow::FindFocus() != left_for; });
}

// Every row editor of every page of the dialog, then Shift+Tab out of each grid with no row
// selected.
void WalkPages(KeyWalk& walk, wxDialog& dlg) {
  const std::vector<std::function<void()>> pages = PagesOf(dlg);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    pages[i]();
    const std::string where = pages.size() > 1 ? "page " + std::to_string(i + 1) : "the dialog";
    std::vector<wxPropertyGrid*> grids;
    ShownGrids(dlg, grids);
    for (wxPropertyGrid* grid : grids) {
      std::vector<wxString> names;  // rows found again by name: selecting one may add rows
      for (wxPropertyGridIterator it = grid->GetIterator(wxPG_ITERATE_VISIBLE); !it.AtEnd();
           ++it) {
        wxPGProperty& row = **it;
        if (row.IsCategory() || row.HasFlag(wxPG_PROP_READONLY) || !row.IsEnabled() ||
            row.GetEditorClass() == nullptr)
          continue;
        names.push_back(row.GetName());
      }
      for (const wxString& name : names) {
        if (wxPGProperty* row = grid->GetPropertyByName(name); row != nullptr && row->IsVisible())
          WalkRow(walk, dlg, *grid, *row, where);
      }
      if (FocusGridOn(*grid, nullptr)) {
        WalkKey(walk, dlg, WXK_TAB, wxMOD_SHIFT, where + ", the grid",
                [grid] { return !Inside(wxWindow::FindFocus(), *grid); });
      }
    }
    if (wxGetEnv("BRD_SCREENSHOT_DIR", nullptr))
      brd_test::SaveScreenArea(dlg.GetScreenRect(),
                               "keys-" + FileName(walk.title + " " + where));
  }
}

// Runs the dialog (`run`, then `path`), makes `change`, walks its pages with the keyboard and
// ends with an Escape.
KeyWalk RunKeyWalk(const std::function<void()>& run, const std::function<void(wxDialog&)>& change,
                   const std::vector<brd_test::DialogOpener>& path) {
  KeyWalk walk;
  PathDriver way(path);
  wxWeakRef<wxDialog> target;
  bool target_reached = false;
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) -> int {
    if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog)) {
      walk.asked.push_back(FromWx(box->GetTitle()));
      return wxID_CANCEL;
    }
    if (way.Drive(dialog)) return wxID_NONE;
    if (target) {
      walk.other_dialogs.push_back(FromWx(dialog.GetTitle()));
      return wxID_CANCEL;
    }
    way.Reached(dialog);
    target = &dialog;
    target_reached = true;
    walk.title = FromWx(dialog.GetTitle());
    wxDialog* dlg = &dialog;
    brd_test::WhenShown(dialog, [&walk, &change, dlg] {
      if (change) change(*dlg);
      EXPECT_TRUE(brd_test::X11FocusWindow(walk.title));
      EXPECT_TRUE(brd_test::RunLoopUntil([dlg] { return Inside(wxWindow::FindFocus(), *dlg); }))
          << "the dialog did not get the focus";
      for (const std::string& line : brd_test::TakeToolkitDiagnostics())
        walk.faults.push_back("as it opened: " + line);
      for (const std::string& line : brd_test::TakeToolkitSizingWarnings())
        walk.faults.push_back("as it opened: " + line);
      WalkPages(walk, *dlg);
      const std::size_t asked_before = walk.asked.size();
      brd_test::UserKeyThenReturn(WXK_ESCAPE);
      // The dialog may be gone once the Escape has closed it (an editor its list ran).
      const wxWeakRef<wxDialog> open(dlg);
      brd_test::WhenTrue(
          [&walk, open, asked_before] {
            return walk.asked.size() > asked_before || !open || !open->IsModal();
          },
          [&walk, open](bool) {
            walk.escape_closed = !open || !open->IsModal();
            walk.escape_seen = true;
            if (open && open->IsModal()) open->EndModal(wxID_CANCEL);
          });
    });
    return wxID_NONE;
  });
  run();
  // The dialogs on the way may end before the check of the Escape has come.
  if (target_reached) brd_test::RunLoopUntil([&walk] { return walk.escape_seen; });
  EXPECT_TRUE(way.Missed().empty())
      << "input that did not open the dialog in time: " << way.Missed();
  return walk;
}

// The keyboard's rule: no fault on the way; the Escape after it asks "Changes Not Applied" when
// something was changed, and else closes the dialog at once.
void ExpectKeyWalk(const KeyWalk& walk, bool changed) {
  ASSERT_FALSE(walk.title.empty()) << "no dialog opened";
  std::cout << "[ KEYS     ] " << walk.title << ": " << walk.rows << " row editors, "
            << walk.keys << " keys";
  for (std::size_t i = 0; i < walk.password_rows.size(); ++i)
    std::cout << (i == 0 ? ", password rows typed into: \"" : ", \"") << walk.password_rows[i]
              << "\"";
  std::cout << std::endl;
  for (const std::string& fault : walk.faults) ADD_FAILURE() << walk.title << ", " << fault;
  EXPECT_TRUE(walk.other_dialogs.empty()) << "the keys opened " << walk.other_dialogs.front();
  if (changed) {
    EXPECT_EQ(walk.asked, std::vector<std::string>{"Changes Not Applied"})
        << "the Escape after the keys did not ask about the change";
  } else if (!walk.password_rows.empty()) {
    // A typed password is a change to a dialog that asks about its changes.
    EXPECT_TRUE(walk.escape_closed ||
                walk.asked == std::vector<std::string>{"Changes Not Applied"})
        << "the Escape after the keys neither closed the dialog nor asked about the change";
  } else {
    EXPECT_TRUE(walk.escape_closed) << "the Escape after the keys did not close the dialog";
    EXPECT_TRUE(walk.asked.empty()) << "the keys or the Escape asked " << walk.asked.front();
  }
}

// The walk typed into each of `captions`' password rows.
void ExpectPasswordRowsWalked(const KeyWalk& walk, const std::vector<std::string>& captions) {
  for (const std::string& caption : captions)
    EXPECT_NE(std::find(walk.password_rows.begin(), walk.password_rows.end(), caption),
              walk.password_rows.end())
        << walk.title << ": the keys typed into no password row \"" << caption << "\"";
}

// The dialogs the console's commands open (and the originators' picker the groups' editor
// opens), each with the way to run it. The settings dialogs are run with a change, so that an
// Escape that reaches them asks.
struct CommandDialog {
  std::string name;
  std::function<void()> run;
  std::function<void(wxDialog&)> change = {};
};

std::vector<CommandDialog> CommandDialogs() {
  const auto command = [](int id) { return [id] { App().Commands().Run(id); }; };
  const auto server_change = [](wxDialog& d) {
    static_cast<CServerConfigDlg&>(d).endpoints.AddEndpoint();
  };
  const auto collector_change = [](wxDialog& d) {
    CSets& writer = static_cast<CCollectorConfigDlg&>(d).Page(2);
    wxPGProperty* row = writer.ItemByKey(sets::kRowBufferSize);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(writer.Grid()->OfferChange(*row, wxVariant(7000L)));
  };
  return {
      {"server configuration", command(kCmdServerSettings), server_change},
      {"users", command(kCmdUsers)},
      {"features", command(kCmdFeatures)},
      {"secrets", command(kCmdSecrets)},
      {"certificates", command(kCmdCertificates)},
      {"collector configuration", command(kCmdCollectorSettings), collector_change},
      {"originators", command(kCmdOriginators)},
      {"parsers", command(kCmdParsers)},
      {"groups", command(kCmdGroups)},
      {"storage settings", command(kCmdStorageSettings)},
      {"custom names", command(kCmdCustomNames)},
      {"filter lists", command(kCmdFilterLists)},
      {"field dictionaries", command(kCmdFieldDictionaries)},
      {"field collections", command(kCmdFieldCollections)},
      {"new view tab", command(kCmdNewViewTab)},
      {"view presets", command(kCmdViewPresets)},
      {"view layouts", command(kCmdViewLayouts)},
      {"report templates", command(kCmdReportTemplates)},
      {"generate report", command(kCmdGenerateReportNow)},
      {"connect remote", command(kCmdConnectRemote)},
      {"select originators",
       [] {
         CSelectOriginatorsDlg dlg(App().MainFrame());
         dlg.DoModal();
       }},
  };
}

class EscapeInPopupsTest : public brd_test::ConsoleSessionUnderWindowManagers {
 protected:
  // The console connected, with a row in each list (for its right-click menu) and the
  // collector's configuration with a TLS listener (its rows have the most kinds).
  void ConnectWithRows() {
    brd_test::WriteText(
        brd_test::TwoPrograms::CollectorConfigFile(),
        R"({"version":"7","collector":{},"network":[{"type":"tls","addr":"127.0.0.1",)"
        R"("port":6514,"tls":{"certificate":"srv"}}]})");
    ConnectAs("admin");
    if (HasFatalFailure()) return;
    IServer& server = App().GetInterface<IServer>();
    ASSERT_TRUE(server.AddSecret("DB", "d", "v"));
    const brd_test::TestPki& pki = brd_test::GetTestPki();
    ASSERT_TRUE(pki.Ok());
    ASSERT_TRUE(server.AddCertificateWithKey("srv", brd_test::ReadText(pki.server_cert),
                                             brd_test::ReadText(pki.server_key)));
    for (const char* name : {"A", "B"}) {
      view::Layout layout;
      layout.name = name;
      ASSERT_TRUE(App().GetInterface<IViewLayouts>().AddViewLayout(layout));
    }
    strg::Originator originator;
    originator.id = "10.9.0.1";
    originator.name = "router";
    const auto added = App().GetInterface<IOriginators>().AddOriginator(originator);
    ASSERT_TRUE(added);
    strg::Group group;
    group.name = "Routers";
    group.originators = {*added};
    ASSERT_TRUE(App().GetInterface<IGroups>().AddGroup(group));
    boost::json::value feature = console::NewFeatureTemplate("SH", "Feature 1");
    feature.as_object()["active"] = false;  // never run
    ASSERT_TRUE(App().GetInterface<IServerFeatures>().AddFeature(feature));
    for (const char* kind : {"FL", "FD", "FC"})
      ASSERT_TRUE(
          App().GetInterface<IStorageExtra>().AddNamedBlob(kind, {"List", "a list", 1}, "x"))
          << kind;
    report::Template audit;
    audit.name = "Audit";
    ASSERT_TRUE(App().GetInterface<IReportTemplates>().AddReportTemplate(audit));
  }

  // Opens the dialog (`run`, then `path`) once to find its pop-ups, then once for each, which
  // is opened and closed by two Escapes; the count of pop-ups.
  static int WalkPopups(const std::function<void()>& run,
                        const std::function<void(wxDialog&)>& change,
                        const std::vector<brd_test::DialogOpener>& path = {}) {
    const DialogPopups found = FindPopups(run, change, path);
    EXPECT_FALSE(found.title.empty()) << "no dialog opened";
    for (std::size_t i = 0; i < found.openers.size(); ++i) {
      PopupCase c;
      c.name = found.openers[i].first;
      c.title = found.title;
      c.run = run;
      c.change = change;
      c.text_box = found.openers[i].second;
      c.path = path;
      c.open = [i](wxDialog& d) {
        std::vector<Opener> openers = OpenersIn(d);
        ASSERT_LT(i, openers.size()) << "the dialog has fewer pop-ups this time";
        openers[i].open();
      };
      SCOPED_TRACE(c.title + ": " + c.name);
      std::cout << "[ POPUP    ] " << c.title << ": " << c.name << std::endl;
      ExpectEscapes(c, RunCase(c));
    }
    return static_cast<int>(found.openers.size());
  }

  // The same for each dialog of `table`, opened as a user opens it.
  static void WalkNested(const std::vector<brd_test::NestedDialog>& table) {
    int cases = 0;
    for (const brd_test::NestedDialog& nested : table) {
      SCOPED_TRACE(nested.name);
      const int command = nested.command;
      cases += WalkPopups([command] { App().Commands().Run(command); }, {}, nested.path);
    }
    std::cout << cases << " pop-ups" << std::endl;
  }

  // Each dialog of `table`, opened as a user opens it, walked with the keyboard alone.
  static void WalkNestedKeys(const std::vector<brd_test::NestedDialog>& table) {
    for (const brd_test::NestedDialog& nested : table) {
      SCOPED_TRACE(nested.name);
      const int command = nested.command;
      ExpectKeyWalk(RunKeyWalk([command] { App().Commands().Run(command); }, {}, nested.path),
                    false);
    }
  }
  // The dialogs of the commands from `first` up to (not with) `last`.
  static void WalkCommandKeys(std::size_t first, std::size_t last) {
    const std::vector<CommandDialog> dialogs = CommandDialogs();
    for (std::size_t i = first; i < std::min(last, dialogs.size()); ++i) {
      SCOPED_TRACE(dialogs[i].name);
      ExpectKeyWalk(RunKeyWalk(dialogs[i].run, dialogs[i].change, {}),
                    static_cast<bool>(dialogs[i].change));
    }
  }
};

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
    SCOPED_TRACE(c.title + ": " + c.name);
    const Seen seen = RunCase(c);
    ExpectEscapes(c, seen);
  }
}

// Every pop-up of the dialogs the console's commands open and of the dialogs their rows open,
// found by walking each dialog's windows (page by page): right-click menus of list rows and of
// grid rows, grid rows' lists, calendars, keyword lines boxes and button menus, choice and
// editable list boxes, date pickers, buttons' menus. Each is opened with the pointer in a new
// run of its dialog and closed with two Escapes.
TEST_P(EscapeInPopupsTest, EveryPopupOfTheDialogsClosesFirst) {
  ConnectWithRows();
  ASSERT_FALSE(HasFatalFailure());
  int cases = 0;
  for (const CommandDialog& dialog : CommandDialogs()) {
    SCOPED_TRACE(dialog.name);
    cases += WalkPopups(dialog.run, dialog.change);
  }
  std::cout << cases << " pop-ups" << std::endl;
}

// The same for the dialogs those dialogs open (the editors of their rows and the editors those
// open), each opened as the user opens it: by the command, then by clicks (and keys for a menu)
// in each dialog on the way. One test for each part of the table, so that they run side by side.
TEST_P(EscapeInPopupsTest, EveryPopupOfTheServerEditorsClosesFirst) {
  ConnectWithRows();
  ASSERT_FALSE(HasFatalFailure());
  WalkNested(brd_test::ServerEditors());
}

TEST_P(EscapeInPopupsTest, EveryPopupOfTheFeatureEditorsClosesFirst) {
  ConnectWithRows();
  ASSERT_FALSE(HasFatalFailure());
  WalkNested(brd_test::FeatureEditors());
}

TEST_P(EscapeInPopupsTest, EveryPopupOfTheFeatureSubEditorsClosesFirst) {
  ConnectWithRows();
  ASSERT_FALSE(HasFatalFailure());
  WalkNested(brd_test::FeatureSubEditors());
}

// Without the rows the other parts store: with them, Add on the originators' list first asks
// ("Confirmation Required") whether to add one by hand while new ones are added automatically,
// and the editor is what is walked here.
TEST_P(EscapeInPopupsTest, EveryPopupOfTheCollectorEditorsClosesFirst) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  WalkNested(brd_test::CollectorEditors());
  WalkNested(brd_test::CollectorSubEditors());
}

TEST_P(EscapeInPopupsTest, EveryPopupOfTheStorageAndViewEditorsClosesFirst) {
  ConnectWithRows();
  ASSERT_FALSE(HasFatalFailure());
  WalkNested(brd_test::StorageAndViewEditors());
}

// The right-click menus of the lists in the console's tabs (the Scheduled Reports tab's empty
// list, a row of the collector's log, of the server's log and of a viewer tab's grid): an
// Escape closes the menu and does nothing else; the tab stays in front and nothing is asked.
TEST_P(EscapeInPopupsTest, RightClickMenusOfTheTabsCloseAlone) {
  const std::filesystem::path log =
      brd_test::DataDir() / "collector" / "logs" / "1700000000.log";
  std::filesystem::create_directories(log.parent_path());
  brd_test::WriteText(log,
                      "I,2026-12-13T04:03:12+01:00,[Main] >>> started\r\n"
                      "W,2026-12-13T04:03:12+01:00,[Main] a line to copy\r\n");
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  wxAuiNotebook& book = *App().MainFrame()->TabClient();
  const auto command = [&book](int id) {
    return [&book, id]() -> wxWindow* {
      EXPECT_TRUE(App().Commands().Run(id));
      return book.GetCurrentPage();
    };
  };
  // A viewer tab of the whole storage (three messages), opened by its command with the request
  // confirmed as it comes and no automatic refresh; once its first load has shown them.
  const auto viewer = [this, &book]() -> wxWindow* {
    strg::Index& index = Server().StorageIndex();
    const std::int64_t origin =
        brd_test::AddOriginator(index, "10.0.0.1", brd_test::AddParser(index, "p", ""), true);
    const std::int64_t t0 = brd_test::UtcMicros(2026, 12, 1, 10, 0);
    std::vector<strg::Message> messages;
    for (int k = 0; k < 3; ++k)
      messages.push_back(brd_test::StoredMessage(t0 + k * 1'000'000, origin,
                                                 "message " + std::to_string(k)));
    brd_test::WriteMessages(index.GetStoragePath(), messages);
    EXPECT_TRUE(brd_test::AddMessagesLayout());
    brd_test::DialogAnswerer answers([](wxDialog& dialog) {
      if (dynamic_cast<CProgressDlg*>(&dialog) != nullptr) return static_cast<int>(wxID_NONE);
      if (auto* request = dynamic_cast<CViewRequestDlg*>(&dialog))
        brd_test::RequestWholeStorage(*request);
      return static_cast<int>(wxID_OK);
    });
    EXPECT_TRUE(App().Commands().Run(kCmdNewViewTab));
    auto* frame = dynamic_cast<CTabViewerFrame*>(book.GetCurrentPage());
    if (frame == nullptr) return nullptr;
    // Loaded, no load still to come, and every message in the grid.
    EXPECT_TRUE(brd_test::RunLoopUntil([frame] {
      return frame->View().LastLoadTime() != 0 && !frame->IsFirstLoadArmed() &&
             !frame->IsAutoRefreshRunning() && frame->View().ShownRows() == 3;
    })) << "the viewer tab did not load its messages";
    return frame;
  };
  struct TabCase {
    std::function<wxWindow*()> open;
    bool rows;  // the list has rows (a log's menu is a row's)
  };
  const TabCase tabs[] = {
      {command(kCmdReportsTab), false},
      {command(kCmdCollectorLogTab), true},
      {command(kCmdServerLogTab), true},
      {viewer, true},
  };
  for (const TabCase& c : tabs) {
    wxWindow* tab = c.open();
    ASSERT_NE(tab, nullptr);
    App().MainFrame()->ActivateTab(tab);
    const std::string title = FromWx(book.GetPageText(book.GetPageIndex(tab)));
    SCOPED_TRACE(title);
    // The tab's list once it shows its first rows, or its empty list.
    wxDataViewCtrl* list = nullptr;
    brd_test::RunLoopUntil([&] {
      std::vector<wxWindow*> pending{tab};
      list = nullptr;
      if (auto* frame = dynamic_cast<CTabViewerFrame*>(tab)) {  // its grid, not its panes' lists
        pending.clear();
        if (frame->View().Grid().IsShownOnScreen()) list = &frame->View().Grid();
      }
      while (!pending.empty() && list == nullptr) {
        wxWindow* window = pending.back();
        pending.pop_back();
        if (!window->IsShownOnScreen()) continue;
        list = wxDynamicCast(window, wxDataViewCtrl);
        for (wxWindow* child : window->GetChildren()) pending.push_back(child);
      }
      return list != nullptr && (!c.rows || FirstRow(*list).IsOk());
    });
    ASSERT_NE(list, nullptr) << "the tab shows no list";
    ASSERT_EQ(FirstRow(*list).IsOk(), c.rows) << "the list's rows";
    const bool on_row = FirstRow(*list).IsOk();
    std::cout << "[ POPUP    ] " << title << ": a right click on "
              << (on_row ? "the first row" : "the empty list") << std::endl;
    brd_test::DialogAnswerer answers;
    bool escaped = false;
    const bool closed = brd_test::UserAnswersMenu(
        [list, on_row] {
          std::optional<wxPoint> at;
          if (on_row)
            at = brd_test::SettledCellOnScreen(*list, FirstRow(*list), FirstShownColumn(*list));
          else
            at = list->ClientToScreen(brd_test::MiddleOf(*list));
          ASSERT_TRUE(at) << "the row did not settle";
          brd_test::UserRightClickThenReturn(*list, list->ScreenToClient(*at));
        },
        {{[&escaped] {
          escaped = true;
          brd_test::UserKeyThenReturn(WXK_ESCAPE);
        }}},
        [&escaped] { return escaped && !brd_test::MenuShown(); });
    EXPECT_TRUE(closed) << "the Escape did not close the menu";
    EXPECT_EQ(book.GetCurrentPage(), tab) << "the tab is no longer in front";
    EXPECT_TRUE(answers.ShownDialogs().empty()) << answers.ShownDialogs().front().title;
  }
}

// The keyboard alone in the dialogs of the commands and in the editors their rows and lists
// open: on every page, each row's editor is reached with Tab from the grid, typed into (a
// character typed and taken back), left with Shift+Tab and, again reached, with Tab; each grid
// is left with Shift+Tab too; a password row is typed into and left and entered with Tab and
// Shift+Tab, and keeps what was typed. No key (and no dialog as it opens) may bring a toolkit
// critical or a warning of a widget sized below its least size, or leave the focus anywhere
// but on a control of the dialog the user sees, and the Escape after the walk keeps its rule:
// "Changes Not Applied" in a dialog with a change, else the dialog closes. Split so that the
// parts run side by side.
TEST_P(EscapeInPopupsTest, KeyboardWalksTheSettingsDialogs) {
  ConnectWithRows();
  ASSERT_FALSE(HasFatalFailure());
  // Server Configuration with the archive on as well, so that the archive's rows show, the
  // new HTTP endpoint with basic authentication and an e-mail account, so that their password
  // rows show.
  const CommandDialog server = CommandDialogs().front();
  const KeyWalk walk = RunKeyWalk(
      server.run,
      [&server](wxDialog& d) {
        server.change(d);
        auto& dlg = static_cast<CServerConfigDlg&>(d);
        CStorageArchive& archive = *dlg.storage.Archive();
        archive.mode->SetValue(static_cast<long>(sets::kArchiveDaily));
        archive.ApplyVisibility();
        static_cast<CHttpEndpoint*>(dlg.endpoints.Entries().back())->authentication->SetYes(true);
        dlg.accounts.AddAccount();
        dlg.server.connection->SetYes(true);  // secure: the certificate's key password row
      },
      {});
  ExpectKeyWalk(walk, true);
  ExpectPasswordRowsWalked(walk, {"Protect files with password", "Password", "Private key password"});
  // The archive command's account, the endpoint's and the e-mail account's.
  EXPECT_EQ(std::count(walk.password_rows.begin(), walk.password_rows.end(), "Password"), 3);
  const CommandDialog collector = CommandDialogs().at(5);
  const KeyWalk collector_walk = RunKeyWalk(collector.run, collector.change, {});
  ExpectKeyWalk(collector_walk, true);
  ExpectPasswordRowsWalked(collector_walk, {"Private key password"});
}

TEST_P(EscapeInPopupsTest, KeyboardWalksTheOtherDialogs) {
  ConnectWithRows();
  ASSERT_FALSE(HasFatalFailure());
  WalkCommandKeys(1, 5);
  WalkCommandKeys(6, 100);
}

TEST_P(EscapeInPopupsTest, KeyboardWalksTheServerAndCollectorEditors) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  WalkNestedKeys(brd_test::ServerEditors());
  WalkNestedKeys(brd_test::CollectorEditors());
  WalkNestedKeys(brd_test::CollectorSubEditors());
}

TEST_P(EscapeInPopupsTest, KeyboardWalksTheFeatureEditors) {
  ConnectWithRows();
  ASSERT_FALSE(HasFatalFailure());
  WalkNestedKeys(brd_test::FeatureEditors());
  WalkNestedKeys(brd_test::FeatureSubEditors());
}

TEST_P(EscapeInPopupsTest, KeyboardWalksTheStorageAndViewEditors) {
  ConnectWithRows();
  ASSERT_FALSE(HasFatalFailure());
  WalkNestedKeys(brd_test::StorageAndViewEditors());
}

INSTANTIATE_TEST_SUITE_P(WindowManager, EscapeInPopupsTest, testing::Bool(),
                         brd_test::WindowManagerRunName);

}  // namespace
