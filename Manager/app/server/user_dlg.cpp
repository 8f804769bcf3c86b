/*
 * Edits one user account in a property grid and saves it through IUsers. DoModal() fills the grid
 * with SetUser(), which has to run before anything reads a row, since rows are looked up by name.
 * OnApply() reads the grid with validation and closes the dialog only after a successful save;
 * OnCancelAsk() reads it without validation, just to learn whether something changed. The grid's
 * marker_ links filling and reading: it stands in the password row until the user types, and that
 * is how an unchanged password is told from a new one.
 */
#include "Manager/app/server/user_dlg.h"

#include <algorithm>
#include <utility>

#include <boost/system/errc.hpp>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/close_question.h"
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

constexpr int kUserFocusDelayMs = 50;
constexpr double kUserDefaultSplit = 0.3;
constexpr int kRoleOther = 3;  // the choice that shows a stored role the console does not know

wxString UserText(std::uint32_t id) { return ToWx(LoadResString(id)); }

}  // namespace

// ---- CPGIUserPassword ----

CPGIUserPassword::CPGIUserPassword(const wxString& label, const wxString& name)
    : wxStringProperty(label, name, wxString()) {}

wxString CPGIUserPassword::ValueToString(wxVariant& value, int arg_flags) const {
  // The edit box is filled with the editable (or, for password boxes, the full) text: it opens
  // empty, so the marker or a password typed before is never shown or copied, and typing
  // replaces it whole. The value itself is read with GetValue().
  if ((arg_flags & (wxPG_EDITABLE_VALUE | wxPG_FULL_VALUE)) != 0) return wxString();
  // Only text for display gets this far. With the password attribute that SetUser() sets, the base
  // class returns one asterisk per character, so the mask is as long as the marker or the typed
  // password.
  return wxStringProperty::ValueToString(value, arg_flags);
}

bool CPGIUserPassword::StringToValue(wxVariant& variant, const wxString& text,
                                     int arg_flags) const {
  // An edit that ends empty changes nothing: the saved value stays.
  if (text.empty()) return false;
  // False above tells the grid that nothing changed; real text takes the normal path and replaces
  // the marker.
  return wxStringProperty::StringToValue(variant, text, arg_flags);
}

// ---- CPGridUser ----

CPGridUser::CPGridUser(wxWindow* parent, wxWindowID id, const wxSize& size)
    : CPGGridManager(parent, id, wxDefaultPosition, size) {
  SetUpPropertyGrid(*this);
}

// Returns null for a name the grid doesn't have. Callers rely on that for "old_password", a row
// that exists only in some runs.
wxPGProperty* CPGridUser::Item(const char* name) const {
  return GetGrid()->GetPropertyByName(name);
}

// Rebuilds the rows from scratch. The row names are a contract with GetUser(), GetPassword() and
// GetOldPassword(), and with the names carried by CSetsError.
void CPGridUser::SetUser(const users::User& user, bool is_new, bool self, bool read_only) {
  wxPropertyGrid* grid = GetGrid();
  grid->Clear();
  wxPGProperty* category = grid->Append(new wxPropertyCategory(UserText(10707), "user"));
  category->SetHelpString(UserText(10708));

  wxPGProperty* name = grid->Append(new wxStringProperty(UserText(10703), "username",
                                                         ToWx(user.username)));
  name->SetHelpString(UserText(10709));
  if (!is_new) grid->SetPropertyReadOnly(name, true);

  // A new account gets an empty marker, so its password row starts empty and validation can demand
  // a password.
  marker_ = is_new ? std::string() : console::MakePasswordMarker();
  wxPGProperty* password = grid->Append(new CPGIUserPassword(UserText(10715), "password"));
  password->SetAttribute(wxPG_STRING_PASSWORD, true);
  // Sets the value directly instead of through StringToValue(), which turns down empty text.
  password->SetValue(ToWx(marker_));
  password->SetHelpString(UserText(10716));

  // Without the right to save there is no password change to confirm, so the row is left out;
  // GetUser() and GetOldPassword() cope with its absence.
  if (self && !read_only) {
    wxPGProperty* old = grid->Append(new wxStringProperty(UserText(10727), "old_password"));
    old->SetAttribute(wxPG_STRING_PASSWORD, true);
    old->SetHelpString(UserText(10728));
  }

  wxPGProperty* full = grid->Append(new wxStringProperty(UserText(10704), "full_name",
                                                         ToWx(user.full_name)));
  full->SetHelpString(UserText(10710));

  wxPGChoices roles;
  // The numbers 0 to 2 must match what UserRoleIndex() returns and UserRoleOfIndex() accepts: the
  // first picks the choice shown, the second turns the chosen number back into a role.
  roles.Add(UserText(10717), 0);
  roles.Add(UserText(10718), 1);
  roles.Add(UserText(10719), 2);
  const std::optional<int> known = console::UserRoleIndex(user.role);
  // Shown as its own text and saved as "keep it": never silently turned into Admin.
  if (!known) roles.Add(ToWx(user.role), kRoleOther);
  wxPGProperty* role = grid->Append(new wxEnumProperty(UserText(10705), "role", roles,
                                                       known ? *known : kRoleOther));
  role->SetHelpString(UserText(10711));
  if (self) grid->SetPropertyReadOnly(role, true);
  SetDescription(category->GetLabel(), category->GetHelpString());
  grid->Refresh();
}

users::User CPGridUser::GetUser(bool validate) {
  // Text still in an open edit box isn't in the row's value yet; without this commit the last edit
  // would be missed.
  GetGrid()->CommitChangesFromEditor();
  users::User user;
  user.username = FromWx(Item("username")->GetValueAsString());
  user.full_name = FromWx(Item("full_name")->GetValueAsString());
  user.role = console::UserRoleOfIndex(static_cast<int>(Item("role")->GetValue().GetLong()));
  if (!validate) return user;
  // The first failing check throws, so the user is told of one problem at a time. The row name in
  // the error lets OnApply() find the row to select.
  if (user.username.empty()) throw CSetsError{"username", LoadResString(10714)};
  // Reads the raw value, since the text form could be a mask. An existing account holds at least
  // its marker here, so this stops a new account without a password.
  if (Item("password")->GetValue().GetString().empty())
    throw CSetsError{"password", LoadResString(10721)};
  if (user.full_name.empty()) throw CSetsError{"full_name", LoadResString(10720)};
  // With the marker untouched GetPassword() is empty and no current password is asked for; once
  // the user types "abc" as the new one, the current one becomes required.
  if (Item("old_password") != nullptr && !GetPassword().empty() && GetOldPassword().empty())
    throw CSetsError{"old_password", LoadResString(10729)};
  return user;
}

std::string CPGridUser::GetPassword() const {
  return console::PasswordToSend(FromWx(Item("password")->GetValue().GetString()), marker_);
}

std::string CPGridUser::GetOldPassword() const {
  wxPGProperty* old = Item("old_password");
  return old != nullptr ? FromWx(old->GetValue().GetString()) : std::string();
}

// ---- CUserDlg ----

CUserDlg::CUserDlg(wxWindow* parent, users::User user, bool self, bool read_only, bool is_new)
    : wxDialog(parent, wxID_ANY, ToWx(console::UserEditorTitle(is_new, self, read_only)),
               wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER,
               kHelpKey),
      user_(std::move(user)),
      self_(self),
      read_only_(read_only),
      is_new_(is_new),
      focus_timer_(this, kIdUserFocusTimer) {
  auto* help = CreateHelpButton(this, kIdEditorHelp);
  // Dialog units follow the font, so the buttons and the grid scale with it.
  const wxSize button_size = ConvertDialogToPixels(wxSize(68, 16));
  auto* apply = new wxButton(this, wxID_OK, UserText(is_new ? 31040 : 31022), wxDefaultPosition,
                             button_size);
  auto* cancel = new wxButton(this, kIdEditorCancel, UserText(31023), wxDefaultPosition,
                              button_size);
  apply->SetDefault();
  apply->Enable(!read_only);
  grid_ = new CPGridUser(this, wxID_ANY, ConvertDialogToPixels(wxSize(240, 118)));

  const int margin = ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  buttons->Add(apply, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, margin);
  buttons->Add(cancel, 0, wxALIGN_CENTER_VERTICAL);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(grid_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  SetSizer(top);
  SetOpeningSize(*this, wxSize(254, 149));

  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    ShowHelpTopic(this, GetConsoleInterface<IManager>(), kHelpKey);
  });
  apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnApply(); });
  // The button ends at once; Escape and the close box ask first.
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  // Both ways of closing go through OnCancelAsk(), which ends the modal run itself when the user
  // agrees.
  AskBeforeClosing(*this, [this] { OnCancelAsk(); });
  focus_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { FocusPassword(); });
}

CUserDlg::~CUserDlg() { focus_timer_.Stop(); }

int CUserDlg::DoModal() {
  // Filled here and not in the constructor, so Grid() has no rows before DoModal() is called.
  grid_->SetUser(user_, is_new_, self_, read_only_);
  // The size and the divider share one record under the help key.
  double split = kUserDefaultSplit;
  IManager* manager = GetConsoleInterface<IManager>();
  if (manager != nullptr)
    manager->LoadWindowSplit(kHelpKey, FromWx(GetName()), split);
  // The grid must have its final width first, because the divider is placed as a fraction of it.
  Layout();
  wxPropertyGrid* grid = grid_->GetGrid();
  grid->SetSplitterPosition(static_cast<int>(split * grid->GetClientSize().GetWidth()));
  CentreOnParent();

  // The first account's template lacks only its password: the caret waits there. The timer
  // does it again once the window is on screen and the grid has its editor.
  if (is_new_ && !user_.username.empty()) {
    FocusPassword();
    focus_timer_.StartOnce(kUserFocusDelayMs);
  }
  int code = wxID_CANCEL;
  {
    ScopedOpenDialog open(*this);
    code = ShowModal();
  }
  focus_timer_.Stop();
  const int width = grid->GetClientSize().GetWidth();
  // Saved as a fraction, so it fits another width: 120 of 400 pixels is stored as 0.3 and gives
  // 180 in a grid 600 wide. The width check also prevents a division by zero.
  if (manager != nullptr && width > 0)
    manager->SaveWindowSplit(kHelpKey, FromWx(GetName()),
                             static_cast<double>(grid->GetSplitterPosition()) / width);
  // Callers see just two results, so an end code set from elsewhere counts as a cancel.
  return code == wxID_OK ? wxID_OK : wxID_CANCEL;
}

void CUserDlg::FocusItem(wxPGProperty* item) {
  if (item == nullptr) return;
  wxPropertyGrid* grid = grid_->GetGrid();
  grid->EnsureVisible(item);
  grid->SelectProperty(item, true);
  // A selection made from code leaves the help panel as it was.
  grid_->SetDescription(item->GetLabel(), item->GetHelpString());
  // A text editor gets its content selected so that typing replaces it; another kind of editor
  // just takes the focus, and a row without an editor control gets neither.
  if (auto* edit = wxDynamicCast(grid->GetEditorControl(), wxTextCtrl)) {
    edit->SetFocus();
    edit->SelectAll();
  } else if (wxWindow* editor = grid->GetEditorControl()) {
    editor->SetFocus();
  }
}

void CUserDlg::FocusPassword() {
  grid_->GetGrid()->SetFocus();
  FocusItem(grid_->Item("password"));
}

void CUserDlg::OnApply() {
  // Repeats the rule behind the disabled button, because OnApply() is public and can be called
  // directly.
  if (read_only_) return;
  users::User user;
  try {
    user = grid_->GetUser(true);
  } catch (const CSetsError& error) {
    wxPGProperty* item = grid_->Item(error.item.c_str());
    if (item != nullptr) {
      grid_->GetGrid()->EnsureVisible(item);
      // Marks the row without taking the focus while the warning is up; FocusItem() opens its
      // editor after the box has closed.
      grid_->GetGrid()->SelectProperty(item, false);
    }
    wxMessageDialog box(this, ToWxLines(error.message), GetTitle(), wxOK | wxICON_WARNING);
    box.ShowModal();
    FocusItem(item);
    return;
  }
  const std::string password = grid_->GetPassword();
  // The result to report when the console offers no IUsers and no save can be tried.
  console::Result<void> saved = boost::system::errc::make_error_code(
      boost::system::errc::invalid_argument);
  if (IUsers* users = GetConsoleInterface<IUsers>()) {
    // The old password goes along in every edit and is empty when the grid has no such row.
    saved = is_new_ ? users->AddUser(user, password)
                    : users->EditUser(user, password, self_, grid_->GetOldPassword());
  }
  if (!saved) {
    // A lost session has ended this dialog already.
    if (!IsModal()) return;
    const console::UserSaveErrorText text =
        console::ComposeUserSaveError(saved.error(), self_ && !password.empty());
    CErrMessageDlg dlg(LoadResString(is_new_ ? 10712 : 10713), this);
    dlg.Message = text.message;
    dlg.Recommendations = text.recommendations;
    dlg.SupportKeyword = is_new_ ? "BRD_ERR_ADD_USER" : "BRD_ERR_EDIT_USER";
    dlg.DoModal();
    return;
  }
  // An empty role kept the stored one.
  if (user.role.empty()) user.role = user_.role;
  // From here User() returns the account as saved; the list uses its user name to find and select
  // the row.
  user_ = std::move(user);
  EndModal(wxID_OK);
}

void CUserDlg::OnCancelAsk() {
  if (!read_only_) {
    // No validation: half-filled input is normal when leaving, and it only has to be compared with
    // user_.
    const users::User shown = grid_->GetUser(false);
    // The password is passed apart because GetUser() doesn't put it in the account; it is
    // non-empty only when one was typed.
    if (console::UserEdited(user_, shown, grid_->GetPassword())) {
      wxMessageDialog box(this, UserText(31025), UserText(31024), wxOK | wxCANCEL | wxICON_WARNING);
      if (box.ShowModal() != wxID_OK) return;
    }
  }
  EndModal(wxID_CANCEL);
}
