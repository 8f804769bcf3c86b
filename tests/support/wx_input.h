#pragma once
// The user's pointer and keys as the X server delivers them (XTest through wxUIActionSimulator),
// for window tests that must go through the same events a person causes: a press and release
// on a spot of a window, a click into a grid cell, a key into the focused window. Each call
// lets the event loop run until the X server has delivered the input. Window tests only.

#include <dlfcn.h>

#include <cstddef>
#include <string>
#include <functional>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/combo.h>
#include <wx/dialog.h>
#include <wx/propgrid/editors.h>
#include <wx/propgrid/propgrid.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include "tests/support/wx_test.h"

namespace brd_test {

// Lets the event loop run for `ms` milliseconds (the X server delivers input asynchronously).
inline void RunLoopFor(int ms) {
  RunLoopUntil([] { return false; }, ms);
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

inline void UserClick(wxWindow& window) { UserClick(window, MiddleOf(window)); }

// A left click in the middle of the window that returns at once, without running the event
// loop: for a click that may end the modal dialog the test runs in (ending it from inside a
// nested loop would end that loop instead).
inline void UserClickThenReturn(wxWindow& window) {
  wxUIActionSimulator input;
  input.MouseMove(window.ClientToScreen(MiddleOf(window)));
  input.MouseDown();
  input.MouseUp();
}

// A left click into the value column of `row` (scrolled into view first), as a user opens its
// in-place editor.
inline void UserClickValue(wxPropertyGrid& grid, wxPGProperty& row) {
  grid.EnsureVisible(&row);
  RunLoopFor(50);
  const wxRect rect = grid.GetPropertyRect(&row, &row);
  const int splitter = grid.GetSplitterPosition();
  const wxPoint logical((splitter + rect.GetRight()) / 2, rect.GetTop() + rect.GetHeight() / 2);
  UserClick(grid, grid.CalcScrolledPosition(logical));
}

// Clicks into the value column of `row` and waits until its editor holds the keyboard focus;
// false when it did not within a few seconds.
inline bool UserOpensEditor(wxPropertyGrid& grid, wxPGProperty& row) {
  UserClickValue(grid, row);
  return RunLoopUntil(
      [&grid] {
        wxWindow* editor = grid.GetEditorControl();
        wxWindow* focus = wxWindow::FindFocus();
        return editor != nullptr && focus != nullptr &&
               (focus == editor || editor->IsDescendant(focus));
      },
      5000);
}

// A key pressed and released (with `modifiers`, wxMOD_...) into the window holding the X focus.
inline void UserKey(int key, int modifiers = wxMOD_NONE) {
  wxUIActionSimulator input;
  input.Char(key, modifiers);
  RunLoopFor(200);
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

// Runs `steps` one after another, `gap_ms` apart, from the event loop the shown dialog runs in
// (never from a nested loop, so a step's input may end the dialog), the first one once the
// dialog is on screen. The steps stop when the dialog has ended. When it is still open a few
// gaps after the last step, it is ended with wxID_ABORT and `*left_open` set (it did not answer
// the input).
inline void RunSteps(wxDialog& dlg, std::vector<std::function<void()>> steps, bool* left_open,
                     int gap_ms = 500) {
  class Runner : public wxTimer {
   public:
    Runner(wxDialog& dlg, std::vector<std::function<void()>> steps, bool* left_open, int gap_ms)
        : dlg_(&dlg), steps_(std::move(steps)), left_open_(left_open), gap_ms_(gap_ms) {}
    void Notify() override {
      if (!dlg_ || !dlg_->IsModal()) return Finish();
      if (next_ < steps_.size()) {
        steps_[next_++]();
        StartOnce(next_ < steps_.size() ? gap_ms_ : 6 * gap_ms_);
        return;
      }
      if (left_open_ != nullptr) *left_open_ = true;
      dlg_->EndModal(wxID_ABORT);
      Finish();
    }

   private:
    void Finish() {
      wxTheApp->CallAfter([this] { delete this; });
    }
    wxWeakRef<wxDialog> dlg_;
    std::vector<std::function<void()>> steps_;
    bool* left_open_;
    int gap_ms_;
    std::size_t next_ = 0;
  };
  if (left_open != nullptr) *left_open = false;
  auto* runner = new Runner(dlg, std::move(steps), left_open, gap_ms);
  WhenShown(dlg, [runner] { runner->StartOnce(10); });
}

}  // namespace brd_test
