/*
 * Provides the shared steps of a property-grid editor dialog as free functions that keep no state
 * between calls. An editor first creates the foot's buttons, then its grid, hands both to
 * LayOutNamedItemEditor and finally enters RunNamedItemEditor, which blocks until the dialog ends.
 * The remaining functions serve the editor's own handlers while that modal loop runs: they report
 * a refused or failed save and pop up a menu. The caller owns the dialog and the grid, and both
 * must live until the run has returned.
 */
#include "Manager/app/dialogs/named_item_editor.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "Manager/shell/user_dialogs.h"

namespace {

wxString EditorText(std::uint32_t id) { return ToWx(LoadResString(id)); }

}  // namespace

NamedItemEditorButtons CreateNamedItemEditorButtons(wxDialog& dlg, int import_export_id,
                                                    int apply_id, bool is_new, bool read_only) {
  // The struct holds plain pointers; the buttons are children of `dlg`, which destroys them with
  // itself.
  NamedItemEditorButtons buttons;
  buttons.help = CreateHelpButton(&dlg, kIdEditorHelp);
  const wxSize button_size = dlg.ConvertDialogToPixels(wxSize(68, 16));
  buttons.import_export =
      new wxButton(&dlg, import_export_id, EditorText(31167) + ToWx(" \u25BE"),
                   wxDefaultPosition, dlg.ConvertDialogToPixels(wxSize(84, 16)));
  buttons.apply = new wxButton(&dlg, apply_id, EditorText(is_new ? 31040 : 31022),
                               wxDefaultPosition, button_size);
  buttons.cancel =
      new wxButton(&dlg, kIdEditorCancel, EditorText(31023), wxDefaultPosition, button_size);
  // The default button is the one that Enter presses in the dialog.
  buttons.apply->SetDefault();
  buttons.apply->Enable(!read_only);
  return buttons;
}

// Call this once per dialog: it installs the sizer and binds the handlers, and a second call would
// bind them again. `help_key` is kept as a pointer by the help handler, so its text must live as
// long as the dialog.
void LayOutNamedItemEditor(wxDialog& dlg, wxWindow& grid, const NamedItemEditorButtons& buttons,
                           const wxSize& dialog_units, const char* help_key) {
  const int margin = dlg.ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  const int gap = dlg.ConvertDialogToPixels(wxSize(3, 0)).GetWidth();
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(buttons.help, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap * 2);
  row->Add(buttons.import_export, 0, wxALIGN_CENTER_VERTICAL);
  row->AddStretchSpacer();
  row->Add(buttons.apply, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, margin);
  row->Add(buttons.cancel, 0, wxALIGN_CENTER_VERTICAL);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(&grid, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(row, 0, wxEXPAND | wxALL, margin);
  dlg.SetSizer(top);
  SetOpeningSize(dlg, dialog_units);

  // The handlers run long after this function has returned, so they capture a copy of this pointer
  // and nothing local by reference.
  wxDialog* owner = &dlg;
  buttons.help->Bind(wxEVT_BUTTON, [owner, help_key](wxCommandEvent&) {
    ShowHelpTopic(owner, GetConsoleInterface<IManager>(), help_key);
  });
  // The button ends at once; Escape and the close box ask first.
  buttons.cancel->Bind(wxEVT_BUTTON, [owner](wxCommandEvent&) {
    // EndModal is valid only inside a modal run, hence the check.
    if (owner->IsModal()) owner->EndModal(wxID_CANCEL);
  });
}

int RunNamedItemEditor(wxDialog& dlg, wxPropertyGrid& grid, const char* help_key,
                       double default_split, const std::function<void()>& show_grid_help) {
  IManager* manager = GetConsoleInterface<IManager>();
  // Without a manager the default stays in force, and nothing is saved afterwards either.
  double split = default_split;
  if (manager != nullptr) manager->LoadWindowSplit(help_key, FromWx(dlg.GetName()), split);
  // The divider is set in pixels from the grid's width, so the sizer must have given the grid its
  // size first. A split of 0.4 on a client width of 500 puts the divider at 200.
  dlg.Layout();
  grid.SetSplitterPosition(static_cast<int>(split * grid.GetClientSize().GetWidth()));
  // Filling the rows cleared the help panel; until a row is chosen it explains the grid.
  if (grid.GetSelection() == nullptr) show_grid_help();
  dlg.CentreOnParent();
  int code = wxID_CANCEL;
  {
    ScopedOpenDialog open(dlg);
    code = dlg.ShowModal();
  }
  const int width = grid.GetClientSize().GetWidth();
  // The position is stored as a fraction of the width, so that it still fits a grid of another
  // size: 200 of 500 gives 0.4. A width of zero would mean a division by zero, so nothing is saved
  // then.
  if (manager != nullptr && width > 0)
    manager->SaveWindowSplit(help_key, FromWx(dlg.GetName()),
                             static_cast<double>(grid.GetSplitterPosition()) / width);
  // Any other code that ends the dialog counts as a cancel, so callers have two results to tell
  // apart.
  return code == wxID_OK ? wxID_OK : wxID_CANCEL;
}

void FocusRefusedRow(wxDialog& dlg, wxPropertyGrid& grid, const std::string& item_name,
                     const std::string& message,
                     const std::function<void(wxPGProperty&)>& on_row) {
  wxPGProperty* item = grid.GetPropertyByName(ToWx(item_name));
  if (item != nullptr) {
    grid.EnsureVisible(item);  // its parents expanded, scrolled into view
    // Selected without focus for now: the row is marked while the message is read, and the focus
    // moves to it after the box has closed.
    grid.SelectProperty(item, false);
    if (on_row) on_row(*item);
  }
  wxMessageDialog box(&dlg, ToWxLines(message), dlg.GetTitle(), wxOK | wxICON_WARNING);
  box.ShowModal();
  if (item == nullptr) return;
  // The message box took the focus, so the row is selected again, this time with its editor
  // focused.
  grid.SelectProperty(item, true);
  // What GetEditorControl returns depends on the property: a text control also gets its text
  // selected, another kind of editor just the focus, and a row without an editor gives null.
  if (auto* edit = wxDynamicCast(grid.GetEditorControl(), wxTextCtrl)) {
    edit->SetFocus();
    edit->SelectAll();
  } else if (wxWindow* editor = grid.GetEditorControl()) {
    editor->SetFocus();
  }
}

void ShowNamedItemError(wxDialog& dlg, std::uint32_t title, const boost::system::error_code& ec,
                        const char* keyword, bool name_taken_text) {
  // A dialog that is no longer modal has already been ended, so no error box is put on top of it.
  if (!dlg.IsModal()) return;
  CErrMessageDlg error(LoadResString(title), &dlg);
  // The name-taken text needs both the flag and a matching error; in every other case the error
  // code's own message is shown.
  error.Message = name_taken_text && console::IsNameTakenError(ec) ? LoadResString(31103)
                                                                    : ec.message();
  error.SupportKeyword = keyword;
  error.DoModal();
}

int PopUpMenuBelow(wxWindow& dlg, wxMenu& menu, const wxWindow& button) {
  // GetPosition is relative to the button's parent and the menu wants coordinates in `dlg`, so the
  // two match only for a direct child. A button at (7, 200) that is 26 high drops its menu at (7,
  // 226).
  const wxPoint below(button.GetPosition().x, button.GetPosition().y + button.GetSize().GetHeight());
  return dlg.GetPopupMenuSelectionFromUser(menu, below);
}
