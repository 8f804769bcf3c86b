/*
 * Lists the user accounts and creates, opens and deletes them. UpdateGrid() is the one place that
 * fills rows_: it loads the accounts, sorts them, resets the model and restores the selection, and
 * the handlers call it after their own dialogs close. State() sums up the rights and the
 * selection, and the buttons, the context menu and the delete check all decide from it. A lost
 * session can end this dialog while a nested one is open, so the handlers test IsModal() before
 * they reload.
 */
#include "Manager/app/server/users_dlg.h"

#include <algorithm>
#include <utility>

#include <boost/system/errc.hpp>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/server/user_dlg.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

namespace {

wxString UsersText(std::uint32_t id) { return ToWx(LoadResString(id)); }

}  // namespace

// The rows as the list shows them: user name, full name and the role's display name, the
// session user's row in bold. The dialog owns the rows and resets the model after each load.
class CUsersListModel : public wxDataViewIndexListModel {
 public:
  explicit CUsersListModel(const std::vector<CUserRecord>& rows) : rows_(rows) {}

  // Must match the column numbers 0 to 2 given to AppendTextColumn() and the cases in
  // GetValueByRow().
  unsigned GetColumnCount() const override { return 3; }
  wxString GetColumnType(unsigned) const override { return "string"; }

  void GetValueByRow(wxVariant& value, unsigned row, unsigned col) const override {
    // rows_ is replaced before the model is reset, so an old row number may be out of range: after
    // a drop from five rows to three, row 4 reads as empty.
    if (row >= rows_.size()) {
      value = wxString();
      return;
    }
    const users::User& user = rows_[row].user;
    switch (col) {
      case 0: value = ToWx(user.username); break;
      case 1: value = ToWx(user.full_name); break;
      default: {
        IManager* manager = GetConsoleInterface<IManager>();
        // Without the manager the stored role name is shown as it is.
        value = ToWx(manager != nullptr ? manager->GetRoleDisplayName(user.role) : user.role);
      }
    }
  }
  bool GetAttrByRow(unsigned row, unsigned, wxDataViewItemAttr& attr) const override {
    if (row >= rows_.size() || !rows_[row].self) return false;
    attr.SetBold(true);
    return true;
  }
  bool SetValueByRow(const wxVariant&, unsigned, unsigned) override { return false; }

 private:
  const std::vector<CUserRecord>& rows_;
};

CUsersDlg::CUsersDlg()
    : CListDialogBase(nullptr, {.help_key = kHelpKey,
                                .title = 10702,
                                .list_style = wxDV_SINGLE | wxDV_ROW_LINES,
                                .add_text = 31028,
                                .opening_size = wxSize(398, 136),
                                .keys_in_list_only = false,
                                .empty_double_click_adds = true}),
      users_(GetConsoleInterface<IUsers>()) {
  // Without change rights from the start; a self-only load replaces it.
  read_only_ = users_ == nullptr || !users_->CanEditUsers();

  model_ = new CUsersListModel(rows_);
  wxDataViewCtrl* list = List();
  list->AssociateModel(model_.get());
  list->AppendTextColumn(UsersText(10703), 0, wxDATAVIEW_CELL_INERT, FromDIP(150), wxALIGN_LEFT,
                         wxDATAVIEW_COL_RESIZABLE);
  list->AppendTextColumn(UsersText(10704), 1, wxDATAVIEW_CELL_INERT, FromDIP(200), wxALIGN_LEFT,
                         wxDATAVIEW_COL_RESIZABLE);
  list->AppendTextColumn(UsersText(10705), 2, wxDATAVIEW_CELL_INERT, FromDIP(150), wxALIGN_LEFT,
                         wxDATAVIEW_COL_RESIZABLE);
  LayOutFrame(nullptr);
}

CUsersDlg::~CUsersDlg() = default;

int CUsersDlg::DoModal() {
  // Loads before the window appears, so after a failed first load the list is never shown.
  if (!UpdateGrid()) return kLoadFailed;
  OpenButton()->SetLabel(UsersText(read_only_ ? 31172 : 31031));
  UpdateButtons();
  const int code = RunList(true);
  // The flag wins over the modal code, so a reload that fails during the run is reported like a
  // failed first load.
  return load_failed_ ? kLoadFailed : code;
}

bool CUsersDlg::UpdateGrid() {
  std::vector<users::User> loaded;
  std::optional<std::uint64_t> self_index;
  console::Result<bool> self_only =
      users_ != nullptr
          ? users_->LoadUsers(loaded, self_index)
          : console::Result<bool>(boost::system::in_place_error,
                                  boost::system::errc::make_error_code(
                                      boost::system::errc::invalid_argument));
  if (!self_only) {
    // Before the first show this window can't serve as a parent, so the message gets none.
    CErrMessageDlg dlg(LoadResString(10722), IsShown() ? this : nullptr);
    dlg.Message = self_only.error().message();
    dlg.SupportKeyword = "BRD_ERR_LOAD_USERS";
    dlg.DoModal();
    EndWithLoadFailure();
    return false;
  }
  self_only_ = *self_only;
  // A self-only list is judged by a different right: someone who may not edit users may still be
  // allowed to edit their own account.
  if (self_only_) read_only_ = !users_->CanEditSelf();
  SetTitle(ToWx(console::UsersListTitle(self_only_, read_only_)));

  // The selection follows its account across the reload.
  std::string selected;
  // Must be read before rows_ changes, since the selected row number refers to the old order. The
  // name is kept because the number may mean another account afterwards.
  if (auto row = SelectedRow()) selected = rows_[*row].user.username;
  std::vector<CUserRecord> rows;
  rows.reserve(loaded.size());
  // self_index counts in the loaded order, so the flag is attached before sorting. If "zoe" then
  // "adam" are loaded with index 0, "zoe" moves to row 1 and still carries the flag.
  for (std::size_t i = 0; i < loaded.size(); ++i)
    rows.push_back({std::move(loaded[i]), self_index && *self_index == i});
  // Compares bytes, so upper-case ASCII names come before lower-case ones: "Zoe" before "adam".
  std::stable_sort(rows.begin(), rows.end(), [](const CUserRecord& a, const CUserRecord& b) {
    return a.user.username < b.user.username;
  });
  rows_ = std::move(rows);
  model_->Reset(static_cast<unsigned>(rows_.size()));
  ShowListOrEmptyText(rows_.empty());
  if (!selected.empty()) SelectUser(selected);
  OpenButton()->SetLabel(UsersText(read_only_ ? 31172 : 31031));
  UpdateButtons();
  return true;
}

void CUsersDlg::EndWithLoadFailure() {
  // Set even when the dialog isn't modal yet; EndModal() is valid only during a modal run.
  load_failed_ = true;
  if (IsModal()) EndModal(kLoadFailed);
}

std::optional<std::size_t> CUsersDlg::SelectedRow() const {
  const wxDataViewItem item = List()->GetSelection();
  if (!item.IsOk()) return std::nullopt;
  const unsigned row = model_->GetRow(item);
  // Guards the callers, which index rows_ with the result.
  if (row >= rows_.size()) return std::nullopt;
  return row;
}

void CUsersDlg::SelectUser(const std::string& username) {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].user.username != username) continue;
    const wxDataViewItem item = model_->GetItem(static_cast<unsigned>(i));
    List()->Select(item);
    List()->SetCurrentItem(item);
    List()->EnsureVisible(item);
    break;
  }
  // Called even when no name matched, for example after the account was deleted, so the buttons
  // fit the selection as it is.
  UpdateButtons();
}

console::UsersListState CUsersDlg::State() const {
  console::UsersListState state{self_only_, read_only_, std::nullopt};
  // Three cases: no value means no selection, true the session user's own row, false another
  // account.
  if (auto row = SelectedRow()) state.selected = rows_[*row].self;
  return state;
}

void CUsersDlg::UpdateButtons() {
  const console::UsersButtons buttons = console::UsersButtonState(State());
  AddButton()->Enable(buttons.create);
  OpenButton()->Enable(buttons.open);
  DeleteButton()->Enable(buttons.remove);
}

std::unique_ptr<wxMenu> CUsersDlg::MakeContextMenu(bool on_row) {
  console::UsersListState state = State();
  // A click on the empty area gets the menu for no selection, even if a row is still selected.
  if (!on_row) state.selected.reset();
  if (on_row && !state.selected) return nullptr;
  const std::vector<console::UsersMenuEntry> entries = console::UsersContextMenu(state);
  if (entries.empty()) return nullptr;
  auto menu = std::make_unique<wxMenu>();
  for (const console::UsersMenuEntry& entry : entries) {
    // Command 0 stands for a separator.
    if (entry.command == 0) {
      menu->AppendSeparator();
      continue;
    }
    menu->Append(entry.command, ToWx(entry.text));
    menu->Enable(entry.command, entry.enabled);
  }
  return menu;
}

void CUsersDlg::OnNew() {
  // Checked here as well as in the button state, because the list is also set up to add on a
  // double click in its empty area.
  if (self_only_ || read_only_) return;
  if (console::UserLimitReached(rows_.size())) {
    wxMessageDialog box(this, UsersText(31045), GetTitle(), wxOK | wxICON_WARNING);
    box.ShowModal();
    return;
  }
  CUserDlg dlg(this, console::NewUserTemplate(rows_.empty()), false, read_only_, true);
  // The order matters: reload only after a save and while this dialog still runs, and select only
  // after the reload, since the new account isn't in rows_ before it.
  if (dlg.DoModal() == wxID_OK && IsModal() && UpdateGrid()) SelectUser(dlg.User().username);
  List()->SetFocus();
}

void CUsersDlg::OnOpen() {
  const std::optional<std::size_t> row = SelectedRow();
  if (!row) return;
  // A copy, because the reload below replaces rows_.
  const CUserRecord record = rows_[*row];
  CUserDlg dlg(this, record.user, self_only_ || record.self, read_only_, false);
  dlg.DoModal();
  // However it ended, the list shows what the server holds now.
  if (!IsModal() || !UpdateGrid()) return;
  SelectUser(dlg.User().username);
  List()->SetFocus();
}

void CUsersDlg::OnDelete() {
  // The session user's own row is refused here too, not only by the button: the console
  // must not delete the account it is logged in with.
  if (!console::CanDeleteSelectedUser(State())) return;
  // Dereferenced unchecked: this relies on CanDeleteSelectedUser() refusing a state without a
  // selection.
  const std::size_t row = *SelectedRow();
  const CUserRecord record = rows_[row];
  // Kept as a name and taken before the delete, because row numbers shift with the reload.
  std::string neighbour;
  if (auto next = console::NeighbourAfterDelete(rows_.size(), row))
    neighbour = rows_[*next].user.username;

  wxMessageDialog box(this, ToWxLines(console::DeleteUserQuestion(record.user.full_name)),
                      UsersText(31035), wxOK | wxCANCEL | wxICON_WARNING);
  if (box.ShowModal() != wxID_OK) return;
  const console::Result<void> deleted = users_->DeleteUser(record.user.username);
  if (!deleted) {
    if (!IsModal()) return;
    CErrMessageDlg dlg(LoadResString(10724), this);
    dlg.Message = deleted.error().message();
    dlg.SupportKeyword = "BRD_ERR_DELETE_USER";
    dlg.DoModal();
  }
  // Reloads after a failed delete too, as the account may have changed on the server; UpdateGrid()
  // then keeps the selection on it if it still exists.
  if (!IsModal() || !UpdateGrid()) return;
  if (deleted && !neighbour.empty()) SelectUser(neighbour);
  List()->SetFocus();
}
