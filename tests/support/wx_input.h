#pragma once
// The user's pointer and keys as the X server delivers them (XTest through wxUIActionSimulator),
// for window tests that must go through the same events a person causes: a press and release
// on a spot of a window, a click into a grid cell, a key into the focused window. Each call
// lets the event loop run until the X server has delivered the input. Window tests only.

#include <wx/app.h>
#include <wx/propgrid/propgrid.h>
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

}  // namespace brd_test
