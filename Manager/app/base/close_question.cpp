#include "Manager/app/base/close_question.h"

#include <utility>
#include <vector>

#include <wx/combo.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/popupwin.h>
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
      wxWindow* editor = grid->GetEditorControl();
      if (editor == nullptr) return nullptr;
      if (below == editor) {
        // A fixed list (a choice row) holds no edit: a pick is the row's value at once, and
        // with its list closed the next Escape is the dialog's.
        auto* list = wxDynamicCast(editor, wxComboCtrl);
        if (list != nullptr && list->HasFlag(wxCB_READONLY)) return nullptr;
        // An open text editor counts whatever was typed: Escape ends it before it can close
        // anything.
        return grid;
      }
      // The row's buttons: what they open (a calendar, a list, a menu) took its own Escape and
      // leaves the focus on the button; they hold an edit only when the row's text was changed
      // (a commit that failed leaves the focus there too).
      if (below == grid->GetEditorControlSecondary())
        return grid->IsEditorsValueModified() ? grid : nullptr;
      return nullptr;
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

namespace {

// Closes the first pop-up open over `top`: a list of a combined box (wx's own, which a grid
// row's list is), a native editable list, or a pop-up window. False when none is open.
bool ClosePopupIn(wxWindow& top, const wxKeyEvent& key) {
  std::vector<wxWindow*> pending{&top};
  while (!pending.empty()) {
    wxWindow* window = pending.back();
    pending.pop_back();
    if (auto* combo = wxDynamicCast(window, wxComboCtrl); combo != nullptr &&
                                                          combo->IsPopupShown()) {
      combo->Dismiss();
      return true;
    }
    if (window != &top && window->IsTopLevel()) {
      auto* popup = wxDynamicCast(window, wxPopupTransientWindow);
      if (popup != nullptr && popup->IsShown()) {
        wxKeyEvent forwarded(key);
        forwarded.SetEventObject(popup);
        forwarded.SetId(popup->GetId());
        if (!popup->GetEventHandler()->ProcessEvent(forwarded) && popup->IsShown())
          popup->Dismiss();
        return true;
      }
      continue;  // a dialog over `top` has its own keys
    }
    for (wxWindow* child : window->GetChildren()) pending.push_back(child);
  }
  return false;
}

}  // namespace

bool EscapeClosesPopup(const wxKeyEvent& event) {
  if (event.GetEventType() != wxEVT_CHAR_HOOK || event.GetKeyCode() != WXK_ESCAPE ||
      event.GetModifiers() != wxMOD_NONE)
    return false;
  wxWindow* window = wxDynamicCast(event.GetEventObject(), wxWindow);
  if (window == nullptr) window = wxWindow::FindFocus();
  wxWindow* top = window != nullptr ? wxGetTopLevelParent(window) : nullptr;
  if (top == nullptr) return false;
  if (wxDynamicCast(top, wxPopupWindow) != nullptr) {
    // The list of a combined box holds the keys while it is open (the box gave it the
    // focus), and a pop-up passes what it does not take on to the window that opened it: the
    // list closes here, or the dialog below would take the key as its own.
    for (wxWindow* owner = top->GetParent(); owner != nullptr; owner = owner->GetParent()) {
      auto* combo = wxDynamicCast(owner, wxComboCtrl);
      if (combo != nullptr && combo->IsPopupShown()) {
        combo->Dismiss();
        return true;
      }
      if (owner->IsTopLevel()) break;
    }
    // Any other pop-up closes by its own rule.
    return false;
  }
  return ClosePopupIn(*top, event);
}
