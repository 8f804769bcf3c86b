#pragma once
// What the user account dialogs decide without a window: the list's button and menu rules, the
// titles, the template of a new account, the password marker that stands for "unchanged", the
// role items and the texts of a failed save. The windows (CUsersDlg, CUserDlg) only show them.
// Rules: (1) the session user's own row is never deleted from the list, whichever way the
// delete comes (button, Delete key, menu); (2) a password value equal to the marker is never
// sent; (3) a stored role the console does not know is saved as an empty role, which both back
// ends read as "keep the stored one".

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

#include "users_db/user.h"

namespace console {

// The list refuses a new account when it holds more rows than this.
inline constexpr std::size_t kMaxUserRows = 100;

// The list's state that the buttons and the menu follow. `selected`: the selected row's self
// flag, none without a selected row.
struct UsersListState {
  bool self_only = false;
  bool read_only = false;
  std::optional<bool> selected;
};

struct UsersButtons {
  bool create = false;
  bool open = false;
  bool remove = false;
};
UsersButtons UsersButtonState(const UsersListState& state);
// Whether the selected row may be deleted: the Delete button's rule, also for the key and menu.
bool CanDeleteSelectedUser(const UsersListState& state);

// An entry of the list's context menu; command 0 is a separator.
struct UsersMenuEntry {
  int command = 0;
  std::string text;
  bool enabled = true;
  bool operator==(const UsersMenuEntry&) const = default;
};
// The context menu on a row (`state.selected` set) or on empty space; empty: no menu.
std::vector<UsersMenuEntry> UsersContextMenu(const UsersListState& state);

// "Remote Access Users", with ": Self Only" and " (Read Only)" as they apply.
std::string UsersListTitle(bool self_only, bool read_only);
// "New User", "User" (read-only) or "Edit User", with ": Self" and " (Read Only)".
std::string UserEditorTitle(bool is_new, bool self, bool read_only);

// The template of a new account: the first account is the administrator.
users::User NewUserTemplate(bool first_account);
// True when the list holds too many rows for another account.
inline bool UserLimitReached(std::size_t rows) { return rows > kMaxUserRows; }
// The row to select once row `selected` of `count` rows is deleted: the one below, else the one
// above; none when it is the only row.
std::optional<std::size_t> NeighbourAfterDelete(std::size_t count, std::size_t selected);
// The question before deleting the account of `full_name`.
std::string DeleteUserQuestion(const std::string& full_name);

// A fresh unchanged-password marker: the text of a random version-4 UUID (36 characters).
std::string MakePasswordMarker();
// The password to send for the value the password item holds: empty while it is the marker.
std::string PasswordToSend(const std::string& value, const std::string& marker);

// The role item's index of a role text: 0 "Admin", 1 "Operator", 2 "Observer", none for any
// other text (compared exactly).
std::optional<int> UserRoleIndex(const std::string& role);
// The role text of an index; empty (keep the stored role) for anything else.
std::string UserRoleOfIndex(int index);
// The role as it would be saved: a known role as it is, any other as empty.
std::string UserRoleAsSaved(const std::string& role);

// The discard test: the shown values differ from the account the editor opened with, or a
// password would be sent. `shown.role` is the role as it would be saved.
bool UserEdited(const users::User& original, const users::User& shown,
                const std::string& password_to_send);

// True for a taken name: 19 of a category named "SQLite Error", as the local database gives
// it and as the server's error arrives from a remote server.
bool IsNameTakenError(const boost::system::error_code& ec);
// The error dialog's message for a failed add or edit, and its advice. `self_password`: the
// save changed the session user's own password, which the server refuses (403) when the
// current password is wrong.
struct UserSaveErrorText {
  std::string message;
  std::vector<std::string> recommendations;
};
UserSaveErrorText ComposeUserSaveError(const boost::system::error_code& ec, bool self_password);

}  // namespace console
