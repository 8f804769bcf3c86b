#include "Manager/app/base/close_question.h"

#include <utility>

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/propgrid/editors.h>
#include <wx/propgrid/propgrid.h>

void AskBeforeClosing(wxDialog& dlg, std::function<void()> ask) {
  dlg.SetEscapeId(wxID_NONE);
  dlg.Bind(wxEVT_CHAR_HOOK, [&dlg, ask](wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_ESCAPE || !dlg.IsModal()) {
      event.Skip();
      return;
    }
    ask();
  });
  dlg.Bind(wxEVT_CLOSE_WINDOW, [&dlg, ask = std::move(ask)](wxCloseEvent& event) {
    if (event.CanVeto() && dlg.IsModal()) {
      event.Veto();
      ask();
      return;
    }
    if (dlg.IsModal()) dlg.EndModal(wxID_CANCEL);
  });
}

wxPropertyGrid* GridWithOpenEdit(wxWindow* key_window) {
  // The window the key went to rather than the focus wx last heard of: a dialog run from a
  // pop-up menu's command may not hear of its own focus changes.
  wxWindow* focus = key_window != nullptr ? key_window : wxWindow::FindFocus();
  // From the window up to the grid that holds it, within one top-level window: a pop-up of an
  // editor is a top-level window of its own.
  wxWindow* below = nullptr;
  for (wxWindow* window = focus; window != nullptr; window = window->GetParent()) {
    if (auto* grid = wxDynamicCast(window, wxPropertyGrid)) {
      if (below == nullptr || grid->GetSelection() == nullptr) return nullptr;
      // A row whose editor is only buttons ("…") holds no edit: what they open is a dialog or
      // pop-up of its own, which took its own Escape, and the focus it leaves on the button
      // must not keep the next Escape from the dialog.
      if (grid->GetEditorControl() == nullptr) return nullptr;
      const bool in_editor = below == grid->GetEditorControl() ||
                             below == grid->GetEditorControlSecondary();
      // An open editor counts whatever was typed: Escape ends it before it can close anything.
      return in_editor ? grid : nullptr;
    }
    if (window->IsTopLevel()) return nullptr;
    below = window;
  }
  return nullptr;
}

void CancelGridEdit(wxPropertyGrid& grid) {
  wxPGProperty* row = grid.GetSelection();
  wxWindow* editor = grid.GetEditorControl();
  if (row != nullptr && editor != nullptr) {
    // The control follows the row's value again; only then is the edit unmodified, as setting
    // the text tells the grid of a change.
    row->GetEditorClass()->UpdateControl(row, editor);
    grid.EditorsValueWasNotModified();
  }
  // The grid takes the focus back itself only from an editor it can commit; from anywhere else
  // in the row's editor (its buttons after a failed commit) it is moved here, or the next Escape
  // would land in the editor again and never reach the dialog.
  if (!grid.UnfocusEditor()) {
    wxWindow* focus = wxWindow::FindFocus();
    if (focus != nullptr && focus != &grid && grid.IsDescendant(focus)) grid.SetFocus();
  }
}

bool EscapeEndsInPlaceEdit(const wxKeyEvent& event) {
  if (event.GetEventType() != wxEVT_CHAR_HOOK || event.GetKeyCode() != WXK_ESCAPE ||
      event.GetModifiers() != wxMOD_NONE)
    return false;
  wxPropertyGrid* grid = GridWithOpenEdit(wxDynamicCast(event.GetEventObject(), wxWindow));
  if (grid == nullptr) return false;
  CancelGridEdit(*grid);
  return true;
}
