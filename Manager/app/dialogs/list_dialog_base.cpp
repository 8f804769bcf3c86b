/*
 * Builds a modal list dialog whose buttons, menu entries, keys and double clicks all end in the
 * same virtual commands, which the subclass implements. The constructor creates the controls and
 * binds the events but places nothing, so the subclass calls LayOutFrame once its list is set up
 * and then RunList. The list and the panel with the empty text share one place in the sizer, and
 * ShowListOrEmptyText decides which of them is visible. The commands are called without a look at
 * the buttons' enabled state, so each override has to cope with a selection it cannot act on.
 */
#include "Manager/app/dialogs/list_dialog_base.h"

#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

namespace {

wxString ListFrameText(std::uint32_t id) { return ToWx(LoadResString(id)); }

}  // namespace

// `help_key_` keeps the pointer and not a copy of the text, so the string must outlive the dialog;
// a literal does. The order in which the controls are created is also their Tab order: list, help,
// add, duplicate, open, delete, close.
CListDialogBase::CListDialogBase(wxWindow* parent, const Frame& frame)
    : wxDialog(parent, wxID_ANY, ListFrameText(frame.title), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, frame.help_key),
      help_key_(frame.help_key),
      keys_in_list_only_(frame.keys_in_list_only),
      opening_size_(frame.opening_size) {
  list_ = new wxDataViewCtrl(this, kIdUsersList, wxDefaultPosition, wxDefaultSize,
                             frame.list_style);

  // An empty list says so in its place.
  empty_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_THEME);
  empty_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
  auto* empty_text = new wxStaticText(empty_, wxID_ANY, ListFrameText(31033));
  empty_text->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  auto* empty_sizer = new wxBoxSizer(wxVERTICAL);
  empty_sizer->AddStretchSpacer();
  empty_sizer->Add(empty_text, 0, wxALIGN_CENTER_HORIZONTAL);
  empty_sizer->AddStretchSpacer();
  empty_->SetSizer(empty_sizer);
  empty_->Hide();

  // Dialog units follow the font: 4 across make an average character width and 8 down a character
  // height, so a button is 17 characters wide and 2 high.
  const wxSize button_size = ConvertDialogToPixels(wxSize(68, 16));
  help_ = CreateHelpButton(this, kIdEditorHelp);
  add_ = new wxButton(this, kIdUsersCreate, ListFrameText(frame.add_text), wxDefaultPosition,
                      button_size);
  if (frame.duplicate_text != 0)
    duplicate_ = new wxButton(this, kIdListDuplicate, ListFrameText(frame.duplicate_text),
                              wxDefaultPosition, button_size);
  open_ = new wxButton(this, kIdUsersOpen, ListFrameText(31031), wxDefaultPosition, button_size);
  delete_ = new wxButton(this, kIdUsersDelete, ListFrameText(31030), wxDefaultPosition,
                         button_size);
  // With the id wxID_CANCEL, wxDialog itself ends the modal run for this button and for Escape, so
  // no handler is bound here.
  close_ = new wxButton(this, wxID_CANCEL, ListFrameText(31032), wxDefaultPosition, button_size);

  help_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnHelpCommand(); });
  // Buttons and the context menu's entries share the ids.
  auto on_command = [this](wxCommandEvent& event) {
    switch (event.GetId()) {
      case kIdUsersCreate: OnAddCommand(); break;
      case kIdUsersOpen: OnOpenCommand(); break;
      case kIdUsersDelete: OnDeleteCommand(); break;
      case kIdListDuplicate: OnDuplicateCommand(); break;
      default: event.Skip();
    }
  };
  // `duplicate_` is null when the frame gave no text for it.
  for (wxButton* button : {add_, open_, delete_, duplicate_})
    if (button != nullptr) button->Bind(wxEVT_BUTTON, on_command);
  Bind(wxEVT_MENU, on_command);

  list_->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent&) { UpdateButtons(); });
  list_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) { OnOpenCommand(); });
  list_->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [this](wxDataViewEvent& event) {
    // Empty space below the rows gives an invalid item: the selection stays as it is and the menu
    // is made for no row.
    const bool on_row = event.GetItem().IsOk();
    // A click on a selected row keeps a multiple selection; on another row it selects that one.
    if (on_row && !list_->IsSelected(event.GetItem())) {
      list_->UnselectAll();
      list_->Select(event.GetItem());
      // Called directly so that the buttons match the new selection before the menu is made and
      // shown.
      UpdateButtons();
    }
    ShowContextMenu(on_row);
  });
  // Mouse events do not travel up to the parent window, so the panel and the text on it each need
  // the handlers.
  for (wxWindow* window : {static_cast<wxWindow*>(empty_), static_cast<wxWindow*>(empty_text)}) {
    window->Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent&) { ShowContextMenu(false); });
    if (frame.empty_double_click_adds)
      window->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent&) { OnAddCommand(); });
  }
  // The char hook sees a key before the focused control does. A key handled here returns without
  // Skip and goes no further; the rest are skipped on to their usual handling.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    // Only plain keys count, so combinations such as Ctrl+Insert and Shift+Delete still reach a
    // text control as copy and cut.
    const bool ours = event.GetModifiers() == wxMOD_NONE && IsModal() &&
                      (!keys_in_list_only_ || FindFocus() == list_);
    if (ours) {
      switch (event.GetKeyCode()) {
        case WXK_INSERT: return OnAddCommand();
        case WXK_DELETE: return OnDeleteCommand();
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
          // Without `keys_in_list_only_`, Enter falls through to Skip and keeps its normal meaning
          // in the dialog.
          if (keys_in_list_only_) return OnOpenCommand();
          break;
        default: break;
      }
    }
    event.Skip();
  });
}

CListDialogBase::~CListDialogBase() = default;

void CListDialogBase::OnHelpCommand() {
  ShowHelpTopic(this, GetConsoleInterface<IManager>(), help_key_);
}

// Call this once, after the constructor: it creates the dialog's sizer. `above_list` should be a
// child of this dialog, as the sizer manages the dialog's own children.
void CListDialogBase::LayOutFrame(wxWindow* above_list) {
  const int margin = ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  const int gap = ConvertDialogToPixels(wxSize(4, 0)).GetWidth();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
  buttons->Add(add_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
  if (duplicate_ != nullptr) buttons->Add(duplicate_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
  buttons->Add(open_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
  buttons->Add(delete_, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  buttons->Add(close_, 0, wxALIGN_CENTER_VERTICAL);
  auto* top = new wxBoxSizer(wxVERTICAL);
  // The top margin goes above whatever comes first.
  const int list_flags = wxEXPAND | wxLEFT | wxRIGHT | (above_list == nullptr ? wxTOP : 0);
  if (above_list != nullptr) top->Add(above_list, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(list_, 1, list_flags, margin);
  // Both entries have the same proportion and flags, and a sizer gives a hidden window no room, so
  // whichever is shown fills the same area.
  top->Add(empty_, 1, list_flags, margin);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  SetSizer(top);
  SetOpeningSize(*this, opening_size_);
}

int CListDialogBase::RunList(bool centre_on_screen) {
  // The size comes first because centring works from the current size.
  RestoreWindowSize(*this, help_key_);
  if (centre_on_screen)
    CentreOnScreen();
  else
    CentreOnParent();
  list_->SetFocus();
  int code = wxID_CANCEL;
  {
    // The inner block ends the open-dialog scope as soon as the modal loop returns, before the
    // size is stored.
    ScopedOpenDialog open(*this);
    code = ShowModal();
  }
  StoreWindowSize(*this, help_key_, "");
  return code;
}

void CListDialogBase::ShowListOrEmptyText(bool empty) {
  list_->Show(!empty);
  empty_->Show(empty);
  // Showing or hiding a window does not run the sizer again; without this the newly shown one
  // would keep its old size and place.
  Layout();
}

void CListDialogBase::ShowContextMenu(bool on_row) {
  std::unique_ptr<wxMenu> menu = MakeContextMenu(on_row);
  // PopupMenu returns after the menu has closed, so the unique_ptr keeps it alive long enough. The
  // chosen entry arrives as wxEVT_MENU at this dialog, where the constructor's command handler
  // picks it up.
  if (menu) PopupMenu(menu.get());
}
