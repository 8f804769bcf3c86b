#pragma once
// Escape and the close box of the console's dialogs. One rule for every settings, editor and
// list dialog:
//   - Escape inside an open in-place edit (the key goes to the editor of a property grid row:
//     its text box, its list or its buttons) ends that edit, whether or not anything was typed:
//     the cell shows the row's value again and the focus goes back to the grid. The
//     application's key filter does this before any window sees the key
//     (EscapeEndsInPlaceEdit), so no dialog needs to know, and an edit left open on one page
//     never makes the dialog ask about (and drop) the edits of another.
//   - Escape with a pop-up open over the dialog (a drop-down list of a row or a field, the
//     calendar of a date row, a box of lines) closes that pop-up and nothing else, wherever the
//     key went: a list opened from a grid row leaves the keyboard focus in the dialog, so the
//     key would otherwise reach the dialog too and cancel it. The application's key filter
//     does this first (EscapeClosesPopup). A menu takes its own keys.
//   - A row whose editor is only buttons ("…") has no edit to end: what a button opens (a list
//     dialog, a pop-up) takes its own Escape, and once it is closed the next Escape is the
//     dialog's, wherever the focus was left.
//   - Escape with no edit open cancels the dialog, asking first only when something changed.
// AskBeforeClosing gives an editing dialog the second half: Escape and the close box run `ask`
// while the dialog runs modally (it decides whether to end it); Escape outside the modal loop
// goes on as usual, and a close that cannot be vetoed ends the dialog as cancelled. The
// dialog's own Cancel button stays the caller's (it usually ends at once). UI thread only.

#include <functional>

class wxDialog;
class wxKeyEvent;
class wxPropertyGrid;
class wxWindow;

void AskBeforeClosing(wxDialog& dlg, std::function<void()> ask);

// The grid whose row editor holds `key_window` (the window a key went to; the keyboard focus
// when null), that is the grid with an open in-place edit; null when there is none.
// A key in a pop-up of the editor (a drop-down list) does not count: the pop-up takes its own
// Escape; nor does a key in a fixed list (a choice row), which holds no edit, nor on the
// buttons of a row, unless the row's text was changed.
wxPropertyGrid* GridWithOpenEdit(wxWindow* key_window = nullptr);

// Ends the open edit of `grid` without taking the edited text: the editor shows the row's value
// again and the focus goes to the grid itself.
void CancelGridEdit(wxPropertyGrid& grid);

// For the application's key filter: true when `event`, a key hook event, is a plain Escape
// that ended an open in-place edit (the event is then used up).
bool EscapeEndsInPlaceEdit(const wxKeyEvent& event);

// For the application's key filter: true when `event`, a key hook event, is a plain Escape
// that closed a pop-up open over the key's window (the event is then used up). A pop-up window
// is given the key as if it held the focus, so that it closes by its own rule (a calendar
// leaves the row's value as it was); one that does not take it is dismissed.
bool EscapeClosesPopup(const wxKeyEvent& event);
