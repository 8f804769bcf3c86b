#pragma once
// The user's pointer and keys as the X server delivers them (XTest through wxUIActionSimulator),
// for window tests that must go through the same events a person causes: a press and release
// on a spot of a window, a click into a grid cell, a key into the focused window. Each call
// lets the event loop run until the X server has delivered the input. Window tests only.

#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <string>
#include <functional>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/combo.h>
#include <wx/combobox.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/eventfilter.h>
#include <wx/menu.h>
#include <wx/popupwin.h>
#include <wx/propgrid/editors.h>
#include <wx/propgrid/propgrid.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include "tests/support/wx_test.h"
#include "tests/support/x11_windows.h"

namespace brd_test {

// Lets the event loop run for `ms` milliseconds (the X server delivers input asynchronously).
inline void RunLoopFor(int ms) {
  RunLoopUntil([] { return false; }, ms);
}

// Counts what the program has handled of the input: left-button releases, and the times its
// event loop went idle (every X event read, every pending event handled, nothing left to do).
// Installed on first use, for the whole process.
class InputWatch final : public wxEventFilter {
 public:
  static InputWatch& Get() {
    static InputWatch* const watch = new InputWatch;  // lives as long as wx's filter list
    return *watch;
  }
  int Releases() const { return releases_; }
  // The releases the program had handled when its loop last went idle.
  int ReleasesSettled() const { return settled_; }
  int Idles() const { return idles_; }

  int FilterEvent(wxEvent& event) override {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_LEFT_UP) {
      ++releases_;
    } else if (type == wxEVT_IDLE) {
      ++idles_;
      settled_ = releases_;
    }
    return Event_Skip;
  }

 private:
  InputWatch() { wxEvtHandler::AddFilter(this); }
  int releases_ = 0;
  int settled_ = 0;
  int idles_ = 0;
};

// Runs the event loop until it has gone idle once from now: what the input before did (the
// key's handlers, what they queued with CallAfter, the toolkit's events it caused) has all been
// handled. False when it did not within `timeout_ms`.
inline bool WaitUntilIdle(int timeout_ms = kUserStepLimitMs) {
  InputWatch& watch = InputWatch::Get();
  const int before = watch.Idles();
  wxWakeUpIdle();  // an idle event comes once the loop has nothing else to do
  return RunLoopUntil([&watch, before] { return watch.Idles() > before; }, timeout_ms);
}

// True when the window can take the pointer: shown on the screen, mapped by the toolkit, and
// it and every shown window inside it given by the toolkit the size wx gave it (the toolkit's
// layout, which comes after wx placed the window, is done). A click before that falls where
// the window is not yet, or on a control that has not yet worked out where its parts are.
inline bool ReadyForPointer(wxWindow& window) {
  struct Allocation {  // GtkAllocation
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };
  using MappedFn = int (*)(void*);
  using AllocationFn = void (*)(void*, Allocation*);
  static const auto mapped =
      reinterpret_cast<MappedFn>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
  static const auto allocation_of =
      reinterpret_cast<AllocationFn>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_allocation"));
  if (!window.IsShownOnScreen()) return false;
  if (mapped == nullptr || allocation_of == nullptr) return true;
  std::vector<wxWindow*> pending{&window};
  while (!pending.empty()) {
    wxWindow* w = pending.back();
    pending.pop_back();
    if (!w->IsShown()) continue;
    void* widget = w->GetHandle();
    if (widget == nullptr) continue;
    if (mapped(widget) == 0) return false;
    Allocation allocation;
    allocation_of(widget, &allocation);
    if (allocation.width != w->GetSize().x || allocation.height != w->GetSize().y) return false;
    for (wxWindow* child : w->GetChildren())
      if (!child->IsTopLevel()) pending.push_back(child);
  }
  return true;
}

// Moves the pointer to the point `at` of the window's client area.
inline void UserMoveTo(wxWindow& window, wxPoint at) {
  wxUIActionSimulator input;
  input.MouseMove(window.ClientToScreen(at));
  RunLoopFor(100);
}

// The middle of the window's client area.
inline wxPoint MiddleOf(const wxWindow& window) {
  const wxSize size = window.GetClientSize();
  return wxPoint(size.x / 2, size.y / 2);
}

// A left click (press, then release) at `at` of the window's client area.
inline void UserClick(wxWindow& window, wxPoint at) {
  UserMoveTo(window, at);
  wxUIActionSimulator input;
  input.MouseDown();
  RunLoopFor(50);
  input.MouseUp();
  RunLoopFor(150);
}

// Where the pointer goes for a spot of a window that may still be laid out (a dialog just
// mapped, a list that sizes its columns once filled, a grid that scrolls): `aim` answers the
// spot on the screen, or nothing while the window's own hit test does not find there what the
// spot is for. The loop runs until `aim` has answered the same spot on five checks in a row
// (20 ms apart, so the layout has settled and the window stopped moving); the spot, or nothing
// when it did not settle within `timeout_ms`. `checks` lowers the count for a window that
// only needs to have stopped moving.
inline std::optional<wxPoint> SettledSpot(const std::function<std::optional<wxPoint>()>& aim,
                                          int timeout_ms = kUserStepLimitMs, int checks = 5) {
  std::optional<wxPoint> last;
  int same = 0;
  const bool settled = RunLoopUntil(
      [&] {
        const std::optional<wxPoint> now = aim();
        same = now && last && *now == *last ? same + 1 : 0;
        last = now;
        return now && same >= checks - 1;
      },
      timeout_ms);
  if (!settled) return std::nullopt;
  return last;
}

// A left click in the middle of the window once it can take the pointer (ReadyForPointer) and
// has stopped moving (a button a grid's editor has just placed); where it did not, the click
// goes where the window is now, so that the test's own checks say what is missing.
inline void UserClick(wxWindow& window) {
  const std::optional<wxPoint> at = SettledSpot(
      [&window]() -> std::optional<wxPoint> {
        if (!ReadyForPointer(window)) return std::nullopt;
        return window.ClientToScreen(MiddleOf(window));
      },
      kUserStepLimitMs, 3);
  UserClick(window, at ? window.ScreenToClient(*at) : MiddleOf(window));
}

// A left click at `at` of the window's client area that returns at once, without running the
// event loop: for a click that may end the modal dialog the test runs in (ending it from inside
// a nested loop would end that loop instead), or open a menu, which runs a loop of its own.
inline void UserClickThenReturn(wxWindow& window, wxPoint at) {
  wxUIActionSimulator input;
  input.MouseMove(window.ClientToScreen(at));
  input.MouseDown();
  input.MouseUp();
}

// The same in the middle of the window.
inline void UserClickThenReturn(wxWindow& window) {
  UserClickThenReturn(window, MiddleOf(window));
}

// Opens a pop-up of `window` that runs no loop of its own (a list, a calendar; not a menu) with
// a left click at the spot `spot` answers (in the window's client area), as a user does: the
// click goes once the window can take the pointer (ReadyForPointer) and the spot has stopped
// moving. When the program has handled the click (its release came, and after it the event loop
// went idle) and `opened` still answers false, the click fell on a control not yet ready for
// it, and it is made again once the control is ready. True once `opened` answers true; false
// when it did not within `timeout_ms` or the window is gone.
inline bool UserOpensPopup(wxWindow& window, const std::function<wxPoint()>& spot,
                           const std::function<bool()>& opened,
                           int timeout_ms = kUserStepLimitMs) {
  InputWatch& watch = InputWatch::Get();
  const wxWeakRef<wxWindow> target(&window);
  const wxLongLong give_up = wxGetLocalTimeMillis() + timeout_ms;
  const auto left = [give_up] {
    return std::max(0, static_cast<int>((give_up - wxGetLocalTimeMillis()).ToLong()));
  };
  for (int click = 1;; ++click) {
    const std::optional<wxPoint> at = SettledSpot(
        [&target, &spot]() -> std::optional<wxPoint> {
          if (!target || !ReadyForPointer(*target)) return std::nullopt;
          return target->ClientToScreen(spot());
        },
        left(), 3);
    if (!at) {
      // Never ready: the click goes where the window is now, once, and the caller's own checks
      // (which wait for the pop-up) say what is missing.
      if (!target || opened()) return opened();
      std::cerr << "UserOpensPopup: the window did not become ready for the pointer" << std::endl;
      UserClickThenReturn(*target, spot());
      return false;
    }
    const int before = watch.Releases();
    wxUIActionSimulator input;
    input.MouseMove(*at);
    input.MouseDown();
    input.MouseUp();
    const bool seen = RunLoopUntil(
        [&] {
          return opened() || (watch.Releases() > before && watch.ReleasesSettled() > before);
        },
        left());
    if (opened()) return true;
    if (!seen || !target) return false;
    std::cerr << "UserOpensPopup: click " << click << " at " << at->x << "," << at->y
              << " was handled and opened nothing; clicking again once the window is ready"
              << std::endl;
  }
}

// A right click (press, then release of the right button) at `at` of the window's client area
// that returns at once: the context menu it opens runs a loop of its own.
inline void UserRightClickThenReturn(wxWindow& window, wxPoint at) {
  wxUIActionSimulator input;
  input.MouseMove(window.ClientToScreen(at));
  input.MouseDown(wxMOUSE_BTN_RIGHT);
  input.MouseUp(wxMOUSE_BTN_RIGHT);
}

// The screen point in the middle of the list's cell of `item` in `column`, once the list's
// layout has settled and its own hit test finds that cell there (SettledSpot); nothing when it
// did not within `timeout_ms`.
inline std::optional<wxPoint> SettledCellOnScreen(wxDataViewCtrl& list, const wxDataViewItem& item,
                                                  wxDataViewColumn* column,
                                                  int timeout_ms = kUserStepLimitMs) {
  return SettledSpot(
      [&list, item, column]() -> std::optional<wxPoint> {
        if (!list.IsShownOnScreen()) return std::nullopt;
        const wxRect cell = list.GetItemRect(item, column);
        if (cell.IsEmpty()) return std::nullopt;
        const wxPoint middle(cell.x + cell.width / 2, cell.y + cell.height / 2);
        wxDataViewItem hit;
        wxDataViewColumn* hit_column = nullptr;
        list.HitTest(middle, hit, hit_column);
        if (hit != item || hit_column != column) return std::nullopt;
        return list.ClientToScreen(middle);
      },
      timeout_ms);
}

// The screen point in the middle of `column` of `row` (0 its label, 1 its value; scrolled into
// view first), once the grid's layout has settled and its own hit test finds that cell of that
// row there; nothing when it did not within `timeout_ms`.
inline std::optional<wxPoint> SettledRowCellOnScreen(wxPropertyGrid& grid, wxPGProperty& row,
                                                     int column,
                                                     int timeout_ms = kUserStepLimitMs) {
  grid.EnsureVisible(&row);
  return SettledSpot(
      [&grid, &row, column]() -> std::optional<wxPoint> {
        if (!grid.IsShownOnScreen()) return std::nullopt;
        const wxRect rect = grid.GetPropertyRect(&row, &row);
        const int splitter = grid.GetSplitterPosition();
        const int x = column == 0 ? splitter / 2 : (splitter + rect.GetRight()) / 2;
        const wxPoint at =
            grid.CalcScrolledPosition(wxPoint(x, rect.GetTop() + rect.GetHeight() / 2));
        if (at.y < 0 || at.y >= grid.GetClientSize().y) return std::nullopt;
        const wxPropertyGridHitTestResult hit = grid.HitTest(at);
        if (hit.GetProperty() != &row || hit.GetColumn() != column) return std::nullopt;
        return grid.ClientToScreen(at);
      },
      timeout_ms);
}

// The middle of `row`'s value, and of its label (SettledRowCellOnScreen).
inline std::optional<wxPoint> SettledValueOnScreen(wxPropertyGrid& grid, wxPGProperty& row,
                                                   int timeout_ms = kUserStepLimitMs) {
  return SettledRowCellOnScreen(grid, row, 1, timeout_ms);
}
inline std::optional<wxPoint> SettledLabelOnScreen(wxPropertyGrid& grid, wxPGProperty& row,
                                                   int timeout_ms = kUserStepLimitMs) {
  return SettledRowCellOnScreen(grid, row, 0, timeout_ms);
}

// A left click into the value column of `row` (scrolled into view first), as a user opens its
// in-place editor, once the grid's layout has settled (SettledValueOnScreen); where it did not
// settle the click goes where the row is now, so that the test's own checks say what is
// missing.
inline void UserClickValue(wxPropertyGrid& grid, wxPGProperty& row) {
  if (const std::optional<wxPoint> at = SettledValueOnScreen(grid, row)) {
    UserClick(grid, grid.ScreenToClient(*at));
    return;
  }
  const wxRect rect = grid.GetPropertyRect(&row, &row);
  const int splitter = grid.GetSplitterPosition();
  const wxPoint logical((splitter + rect.GetRight()) / 2, rect.GetTop() + rect.GetHeight() / 2);
  UserClick(grid, grid.CalcScrolledPosition(logical));
}

// Clicks into the value column of `row` and waits until its editor holds the keyboard focus;
// false when it did not within 20 seconds.
inline bool UserOpensEditor(wxPropertyGrid& grid, wxPGProperty& row) {
  UserClickValue(grid, row);
  return RunLoopUntil(
      [&grid] {
        wxWindow* editor = grid.GetEditorControl();
        wxWindow* focus = wxWindow::FindFocus();
        return editor != nullptr && focus != nullptr &&
               (focus == editor || editor->IsDescendant(focus));
      },
      20000);
}

// A key pressed and released (with `modifiers`, wxMOD_...) into the window holding the X focus.
inline void UserKey(int key, int modifiers = wxMOD_NONE) {
  wxUIActionSimulator input;
  input.Char(key, modifiers);
  RunLoopFor(200);
}

// A key pressed and released into the window holding the X focus, then the event loop run
// until `arrived` answers true (what the key does: a character in a box, a row checked) and
// then until it has gone idle (WaitUntilIdle); false when `arrived` did not hold within
// `timeout_ms`.
inline bool UserKeyUntil(int key, std::function<bool()> arrived, int timeout_ms = 20000,
                         int modifiers = wxMOD_NONE) {
  wxUIActionSimulator input;
  input.Char(key, modifiers);
  if (!RunLoopUntil(std::move(arrived), timeout_ms)) return false;
  // What the key set off after that (a focus the grid moves on from a queued call, an editor
  // it makes anew) ends before the caller looks further or sends the next key: a key sent
  // earlier would be read before that work, as a busy machine has it.
  WaitUntilIdle(timeout_ms);
  return true;
}

// A key pressed and released that returns at once, without running the event loop: for a key
// that may end the modal dialog the test runs in.
inline void UserKeyThenReturn(int key, int modifiers = wxMOD_NONE) {
  wxUIActionSimulator input;
  input.Char(key, modifiers);
}

// True when the keyboard focus lies in the in-place editor of the grid's selected row (its
// text box, list or buttons).
inline bool GridEditorFocused(wxPropertyGrid& grid) {
  wxWindow* focus = wxWindow::FindFocus();
  if (focus == nullptr || focus == &grid) return false;
  for (wxWindow* editor : {grid.GetEditorControl(), grid.GetEditorControlSecondary()})
    if (editor != nullptr && (focus == editor || editor->IsDescendant(focus))) return true;
  return false;
}

// The first row shown in the grid that is edited by typing (a text box, maybe with a button or
// a list) and not read-only; null when there is none.
inline wxPGProperty* FirstTextRow(wxPropertyGrid& grid) {
  for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it) {
    wxPGProperty* row = *it;
    if (row->IsCategory() || !row->IsVisible() || row->HasFlag(wxPG_PROP_READONLY) ||
        !row->IsEnabled())
      continue;
    const wxPGEditor* editor = row->GetEditorClass();
    if (dynamic_cast<const wxPGTextCtrlEditor*>(editor) != nullptr ||
        dynamic_cast<const wxPGComboBoxEditor*>(editor) != nullptr)
      return row;
  }
  return nullptr;
}

// The text box of an editor: the text box itself, or the box of an editable list; null when
// the editor has none.
inline wxTextCtrl* EditorTextBox(wxWindow* editor) {
  if (auto* box = wxDynamicCast(editor, wxTextCtrl)) return box;
  if (auto* combo = wxDynamicCast(editor, wxComboCtrl)) return combo->GetTextCtrl();
  return nullptr;
}

// The characters a one-line text box draws, as the toolkit lays them out for the screen (a
// password box lays out one bullet per character); "<no box>" when there is no such box.
inline wxString DrawnText(wxTextCtrl* box) {
  using LayoutFn = void* (*)(void*);
  using TextFn = const char* (*)(void*);
  static const auto layout_of =
      reinterpret_cast<LayoutFn>(::dlsym(RTLD_DEFAULT, "gtk_entry_get_layout"));
  static const auto text_of =
      reinterpret_cast<TextFn>(::dlsym(RTLD_DEFAULT, "pango_layout_get_text"));
  if (box == nullptr || box->IsMultiLine() || box->GetHandle() == nullptr ||
      layout_of == nullptr || text_of == nullptr)
    return "<no box>";
  void* layout = layout_of(box->GetHandle());
  const char* text = layout != nullptr ? text_of(layout) : nullptr;
  return text != nullptr ? wxString::FromUTF8(text) : wxString("<no box>");
}

// A password typed into `row` as a user does it, and what the grid shows of it.
struct TypedPassword {
  bool opened = false;      // a click opened the row for typing
  wxString typing_drawn;    // what the editor's box draws after the keys, before Enter
  wxString entered_drawn;   // and after Enter, the row still selected
  wxString value;           // the row's value after Enter
  wxString shown;           // the cell's text then
  bool masked_box = false;  // clicked again: the editor is a masked text box
  wxString box_text;        // and holds this
};

// Opens the row's editor by a click, types `text` (ASCII) key by key and Enter, then clicks
// the row again (after clearing the selection) to see its editor; the selection is cleared at
// the end.
inline TypedPassword TypePassword(wxPropertyGrid& grid, wxPGProperty& row,
                                  const std::string& text) {
  TypedPassword out;
  out.opened = UserOpensEditor(grid, row);
  if (!out.opened) return out;
  for (const char key : text) UserKey(key);
  out.typing_drawn = DrawnText(EditorTextBox(grid.GetEditorControl()));
  UserKey(WXK_RETURN);
  out.entered_drawn = DrawnText(EditorTextBox(grid.GetEditorControl()));
  out.value = row.GetValue().IsNull() ? wxString() : row.GetValue().GetString();
  out.shown = row.GetDisplayedString();
  grid.ClearSelection();
  if (UserOpensEditor(grid, row)) {
    if (auto* box = wxDynamicCast(grid.GetEditorControl(), wxTextCtrl)) {
      out.masked_box = box->HasFlag(wxTE_PASSWORD);
      out.box_text = box->GetValue();
    }
  }
  grid.ClearSelection();
  return out;
}

// True when the list of a choice box or an editable list box (wxComboBox) is open on the
// screen (its pop-up, which is the toolkit's own and no menu of the program), as the toolkit
// says.
inline bool ChoiceListShown(wxWindow& choice) {
  using GetFn = void (*)(void*, const char*, ...);
  static const auto get = reinterpret_cast<GetFn>(::dlsym(RTLD_DEFAULT, "g_object_get"));
  if (get == nullptr || choice.GetHandle() == nullptr) return false;
  int shown = 0;  // a gboolean
  get(choice.GetHandle(), "popup-shown", &shown, nullptr);
  return shown != 0;
}

// ---- Input that waits for what the screen shows ----
// A person acts on what the screen shows: keys go to a menu once it is open, a click to a
// dialog once it is on the screen. Window tests do the same and never send input after a fixed
// time: on a busy machine a menu can take seconds to open, and keys sent before are lost or go
// to the window behind. Each step below waits for its condition, with a generous limit.

// Counts the menus the program opens and closes (pop-up menus, a ribbon button's, the menu
// bar's), as the toolkit maps and hides them; installed on first use, for the whole process.
class MenuWatch final : public wxEventFilter {
 public:
  static MenuWatch& Get() {
    static MenuWatch* const watch = new MenuWatch;  // lives as long as wx's filter list
    return *watch;
  }
  // Menus opened since the process started watching.
  int Opened() const { return opened_; }
  // Menus on the screen now.
  int Open() const { return static_cast<int>(open_.size()); }

  int FilterEvent(wxEvent& event) override {
    // Each menu is counted once, however many handlers the event goes through.
    if (event.GetEventType() == wxEVT_MENU_OPEN) {
      wxMenu* menu = static_cast<wxMenuEvent&>(event).GetMenu();
      if (std::find(open_.begin(), open_.end(), menu) == open_.end()) {
        open_.push_back(menu);
        ++opened_;
      }
    } else if (event.GetEventType() == wxEVT_MENU_CLOSE) {
      wxMenu* menu = static_cast<wxMenuEvent&>(event).GetMenu();
      open_.erase(std::remove(open_.begin(), open_.end(), menu), open_.end());
    }
    return Event_Skip;
  }

 private:
  MenuWatch() { wxEvtHandler::AddFilter(this); }
  int opened_ = 0;
  std::vector<wxMenu*> open_;
};

// A menu is on the screen (taking the keys: it holds the pointer and keyboard grab once shown).
inline bool MenuShown() { return MenuWatch::Get().Open() > 0; }

// True when a pop-up of `top` or of a window inside it is on the screen: the list of a choice
// box or an editable list (the toolkit's or wx's own, a grid row's list among them), a pop-up
// window (a calendar, a box of lines), or a menu.
inline bool PopupShownIn(wxWindow& top) {
  if (MenuShown()) return true;
  std::vector<wxWindow*> pending{&top};
  while (!pending.empty()) {
    wxWindow* window = pending.back();
    pending.pop_back();
    auto* combo = wxDynamicCast(window, wxComboCtrl);
    if (combo != nullptr && combo->IsPopupShown()) return true;
    const bool native_list = wxDynamicCast(window, wxChoice) != nullptr ||
                             wxDynamicCast(window, wxComboBox) != nullptr;
    if (native_list && ChoiceListShown(*window)) return true;
    if (window != &top && window->IsTopLevel()) {
      // A pop-up window is a child of the window that opened it; dialogs opened over `top`
      // are no pop-ups of it.
      if (wxDynamicCast(window, wxPopupWindow) != nullptr && window->IsShown()) return true;
      continue;
    }
    for (wxWindow* child : window->GetChildren()) pending.push_back(child);
  }
  return false;
}

// A condition that holds once a menu has opened after this call (`count` of them for a menu
// and its submenus): for keys that must go to a menu the step before opened.
inline std::function<bool()> MenuOpenedFromNow(int count = 1) {
  const int before = MenuWatch::Get().Opened();
  return [before, count] {
    return MenuWatch::Get().Opened() >= before + count && MenuShown();
  };
}

// A top-level window of the program with this title (a dialog, a box, a frame) is on the
// screen: mapped by the X server and viewable.
inline bool WindowShown(const std::string& title) { return X11WindowShown(title); }

// One step of input: `act` (keys, clicks, checks of what the last step left) once `ready`
// answers true. Without a condition the step acts on the next tick after the one before.
struct UserStep {
  template <class Act, class = std::enable_if_t<std::is_void_v<std::invoke_result_t<Act&>>>>
  UserStep(Act act) : act(std::move(act)) {}  // NOLINT: a plain action converts
  UserStep(std::function<bool()> ready, std::function<void()> act)
      : ready(std::move(ready)), act(std::move(act)) {}
  std::function<bool()> ready;
  std::function<void()> act;
};

// Runs steps one after another from a timer on whichever event loop runs (the test's, a modal
// dialog's, an open menu's): never from a loop of its own, so a step's input may open a menu or
// end a dialog. Each step acts once its condition holds (checked every 20 ms); a step whose
// condition has not come within `limit_ms` acts all the same, so that its own checks say what
// is missing, and is noted in Missed(). With `dialog`, the steps wait for it to be on the
// screen, stop when it ends, and when it is still open `limit_ms` after the last step it is
// ended with wxID_ABORT and LeftOpen() is true (it did not answer the input). The timer starts
// at once: for a dialog, start it once the dialog is on the screen (RunSteps does).
class UserSteps final : public wxTimer {
 public:
  explicit UserSteps(std::vector<UserStep> steps, int limit_ms = kUserStepLimitMs,
                     wxDialog* dialog = nullptr)
      : steps_(std::move(steps)), limit_ms_(limit_ms), dialog_(dialog),
        for_dialog_(dialog != nullptr) {
    MenuWatch::Get();  // menus opened by the first step are counted
    Start(20);
  }
  ~UserSteps() override { Stop(); }
  UserSteps(const UserSteps&) = delete;
  UserSteps& operator=(const UserSteps&) = delete;

  // Every step has acted (and a dialog has ended, when there is one).
  bool Finished() const { return finished_; }
  // The steps (1 the first) whose condition did not come in time, for messages; empty when
  // none.
  std::string Missed() const { return missed_; }
  bool LeftOpen() const { return left_open_; }
  // Called once when the steps are finished, from the event loop.
  void OnFinished(std::function<void()> done) { done_ = std::move(done); }

  void Notify() override {
    if (finished_ || busy_) return;
    busy_ = true;
    Tick();
    busy_ = false;
  }

 private:
  void Tick() {
    const wxLongLong now = wxGetLocalTimeMillis();
    if (for_dialog_) {
      // A dialog is on the screen a moment before its modal loop runs (the toolkit may handle
      // events while it shows it): the steps wait for the loop, and end once it has ended.
      if (!dialog_ || (seen_modal_ && !dialog_->IsModal())) return Finish();
      if (!dialog_->IsModal()) {
        if (modal_wait_since_ == 0) modal_wait_since_ = now;
        if (now - modal_wait_since_ < limit_ms_) return;
        return Finish();
      }
      seen_modal_ = true;
    }
    if (next_ >= steps_.size()) {
      if (!for_dialog_) return Finish();
      if (waiting_since_ == 0) waiting_since_ = now;
      if (now - waiting_since_ < limit_ms_) return;
      left_open_ = true;
      dialog_->EndModal(wxID_ABORT);
      return Finish();
    }
    UserStep& step = steps_[next_];
    if (waiting_since_ == 0) waiting_since_ = now;
    const bool ready = !step.ready || step.ready();
    if (!ready && now - waiting_since_ < limit_ms_) return;
    if (!ready) missed_ += (missed_.empty() ? "step " : ", step ") + std::to_string(next_ + 1);
    ++next_;
    waiting_since_ = 0;
    if (step.act) step.act();
  }
  void Finish() {
    finished_ = true;
    Stop();
    if (done_) {
      auto done = std::move(done_);
      done();
    }
  }

  std::vector<UserStep> steps_;
  int limit_ms_;
  wxWeakRef<wxDialog> dialog_;
  bool for_dialog_;
  std::size_t next_ = 0;
  wxLongLong waiting_since_ = 0;
  bool busy_ = false;
  bool finished_ = false;
  bool left_open_ = false;
  bool seen_modal_ = false;
  wxLongLong modal_wait_since_ = 0;
  std::string missed_;
  std::function<void()> done_;
};

// UserSteps on a modal dialog the test does not hold past its end (started from the dialog's
// constructor or a DialogAnswerer): the steps start once the dialog is on the screen and end
// with it. `*left_open` is set when the dialog did not end within the limit after the last
// step, `*missed` (when given) to the steps whose condition never came.
inline void RunSteps(wxDialog& dlg, std::vector<UserStep> steps, bool* left_open,
                     std::string* missed = nullptr, int limit_ms = kUserStepLimitMs) {
  if (left_open != nullptr) *left_open = false;
  wxWeakRef<wxDialog> dialog(&dlg);
  WhenShown(dlg, [dialog, steps = std::move(steps), left_open, missed, limit_ms]() mutable {
    if (!dialog) return;
    auto* runner = new UserSteps(std::move(steps), limit_ms, dialog.get());
    runner->OnFinished([runner, left_open, missed] {
      if (left_open != nullptr) *left_open = runner->LeftOpen();
      if (missed != nullptr) *missed = runner->Missed();
      wxTheApp->CallAfter([runner] { delete runner; });
    });
  });
}

// Steps whose first one opens a menu (a click, F10) and whose next ones are keys for it: each
// key goes once the menu (or the submenu the key before opened) is on the screen; a key
// without a condition of its own waits for a menu on the screen. `open` is repeated after ten
// seconds without a menu (a click before the window takes input is lost; a busy machine may
// take seconds to show the menu, so not sooner). Returns once `done` answers true, false when
// it did not within `timeout_ms`.
inline bool UserAnswersMenu(std::function<void()> open, const std::vector<UserStep>& keys,
                            std::function<bool()> done, int timeout_ms = 60000) {
  const int before = MenuWatch::Get().Opened();
  wxLongLong opened_at = wxGetLocalTimeMillis();
  std::vector<UserStep> steps;
  steps.emplace_back(open);
  // The first key waits for the menu; the click is repeated while none opens.
  steps.emplace_back(
      [before, open, opened_at]() mutable {
        if (MenuWatch::Get().Opened() > before && MenuShown()) return true;
        if (wxGetLocalTimeMillis() - opened_at > 10000) {
          open();
          opened_at = wxGetLocalTimeMillis();
        }
        return false;
      },
      [] {});
  for (const UserStep& key : keys) {
    steps.push_back(key);
    if (!key.ready) steps.back().ready = [] { return MenuShown(); };
  }
  UserSteps run(std::move(steps), timeout_ms);
  return RunLoopUntil(std::move(done), timeout_ms);
}

}  // namespace brd_test
