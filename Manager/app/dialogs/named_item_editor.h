#pragma once
// What the editors of the storage's named items (view layouts, view presets, report templates)
// do alike around their property grids:
//   - the row below the grid (help, the Import/Export drop-down, Apply or Create, Cancel) and
//     the modal run that keeps the grid's divider per user (the layout and preset editors;
//     the template editor is a resizable dialog with a layout of its own);
//   - a refused save shown on its row, a failed save in the error dialog, and the
//     Import/Export menu dropped below its button (all three).
// What each editor stores, and how, stays the editor's. UI thread only.

#include <cstdint>
#include <functional>
#include <string>

#include <boost/system/error_code.hpp>
#include <wx/gdicmn.h>

class wxButton;
class wxDialog;
class wxMenu;
class wxPGProperty;
class wxPropertyGrid;
class wxWindow;

// The buttons of an editor's foot, made in this order, which is the keyboard's.
struct NamedItemEditorButtons {
  wxButton* help = nullptr;
  wxButton* import_export = nullptr;
  wxButton* apply = nullptr;  // "✔ Create" for a new item, else "✔ Apply"
  wxButton* cancel = nullptr;
};

// Makes the foot's buttons as children of `dlg`, before the grid, so that the keyboard reaches
// them after it. Apply is the default button and stays disabled when `read_only`.
NamedItemEditorButtons CreateNamedItemEditorButtons(wxDialog& dlg, int import_export_id,
                                                    int apply_id, bool is_new, bool read_only);

// Puts `grid` above the buttons, gives `dlg` its opening size (`dialog_units`), and binds help
// (the topic `help_key`) and Cancel, which ends the dialog at once as cancelled. The caller binds
// Import/Export and Apply.
void LayOutNamedItemEditor(wxDialog& dlg, wxWindow& grid, const NamedItemEditorButtons& buttons,
                           const wxSize& dialog_units, const char* help_key);

// Runs `dlg` modally as an open dialog, with the divider of `grid` where the user left it in the
// window kept under `help_key` (`default_split` of the width before that), and keeps it for the
// next time. `show_grid_help` explains the grid while no row is chosen. wxID_OK or wxID_CANCEL.
int RunNamedItemEditor(wxDialog& dlg, wxPropertyGrid& grid, const char* help_key,
                       double default_split, const std::function<void()>& show_grid_help);

// A save the editor's checks refused: the row `item_name` selected and scrolled into view (then
// `on_row` runs with it), `message` in a box, and the row's editor focused with its text
// selected. A name that no row has still shows the box.
void FocusRefusedRow(wxDialog& dlg, wxPropertyGrid& grid, const std::string& item_name,
                     const std::string& message,
                     const std::function<void(wxPGProperty&)>& on_row = {});

// The error dialog of a failed store (`title` a text id, `keyword` the support keyword); a name
// already taken is said in the console's words when `name_taken_text`. Nothing when `dlg` has
// ended already: a lost session ends it and says so.
void ShowNamedItemError(wxDialog& dlg, std::uint32_t title, const boost::system::error_code& ec,
                        const char* keyword, bool name_taken_text = true);

// Drops `menu` below `button` (a child of `dlg`); the id chosen, wxID_NONE for none.
int PopUpMenuBelow(wxWindow& dlg, wxMenu& menu, const wxWindow& button);
