#pragma once
// The list of the management API's accounts. It adapts to the session user's rights: an
// administrator sees and edits every account; a role that may not list them sees only its own
// ("self only") and may change its full name and password when the server allows it; without
// change rights the list is read-only. Rows are kept across reloads and matched by user name;
// the session user's row is bold and is never deleted from here. A failed load shows its error
// and ends the list with the result 8.
//
// Built without a parent and run once:
//   CUsersDlg dlg;
//   dlg.DoModal();
// UI thread only.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/object.h>

#include "Manager/app/dialogs/list_dialog_base.h"
#include "Manager/shell/user_dialogs.h"
#include "users_db/user.h"

class wxMenu;
class CUsersListModel;
class IUsers;

// A row of the list: the account and whether it is the session user's own.
struct CUserRecord {
  users::User user;
  bool self = false;
};

class CUsersDlg : public CListDialogBase {
 public:
  static constexpr char kHelpKey[] = "ui-users";
  // The result after a failed load.
  static constexpr int kLoadFailed = 8;

  CUsersDlg();
  ~CUsersDlg() override;

  // Loads the accounts and runs the list: kLoadFailed when a load failed, else wxID_CANCEL.
  int DoModal();

  // The commands of the buttons, keys and menu: new account, open the selected one, delete
  // the selected one (never the session user's own).
  void OnNew();
  void OnOpen();
  void OnDelete();
  std::unique_ptr<wxMenu> MakeContextMenu(bool on_row) override;

  // For the window's tests: the rows in their order, the selection and the modes.
  const std::vector<CUserRecord>& Rows() const { return rows_; }
  std::optional<std::size_t> SelectedRow() const;
  void SelectUser(const std::string& username);
  bool SelfOnly() const { return self_only_; }
  bool ReadOnly() const { return read_only_; }

 private:
  void OnAddCommand() override { OnNew(); }
  void OnOpenCommand() override { OnOpen(); }
  void OnDeleteCommand() override { OnDelete(); }
  void UpdateButtons() override;
  // Loads the accounts into the rows; false (and the dialog ended) after a failed load.
  bool UpdateGrid();
  console::UsersListState State() const;
  void EndWithLoadFailure();

  IUsers* users_ = nullptr;
  bool self_only_ = false;
  bool read_only_ = false;
  bool load_failed_ = false;
  std::vector<CUserRecord> rows_;
  wxObjectDataPtr<CUsersListModel> model_;
};
