/*
 * Makes the decisions of the user list and the user editor from the values passed in, with most
 * display texts loaded from resources. CanDeleteSelectedUser is the single delete rule, which both
 * the button state and the context menu ask. In the editor, the marker from MakePasswordMarker
 * goes into PasswordToSend, whose result UserEdited needs, so that order must be kept.
 */
#include "Manager/shell/user_dialogs.h"

#include <cstring>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "Manager/RemoteConnection/remote_connection.h"
#include "Manager/common/res_strings.h"

namespace console {

namespace {

constexpr int kCmdCreate = 3027;
constexpr int kCmdOpen = 3029;
constexpr int kCmdDelete = 3030;
constexpr int kSqliteConstraint = 19;
constexpr int kHttpForbidden = 403;

std::string ReadOnlySuffix() { return " (" + LoadResString(31108) + ")"; }

}  // namespace

// Opening depends on the selection alone, so a read-only list still lets an account be viewed.
UsersButtons UsersButtonState(const UsersListState& state) {
  UsersButtons b;
  b.create = !state.self_only && !state.read_only;
  b.open = state.selected.has_value();
  b.remove = CanDeleteSelectedUser(state);
  return b;
}

// `selected` holds the row's self flag: has_value says a row is selected, and the value says it is
// the user's own. The has_value test must come first, as reading an empty optional is undefined.
bool CanDeleteSelectedUser(const UsersListState& state) {
  return !state.self_only && !state.read_only && state.selected.has_value() && !*state.selected;
}

// `state.selected` is tested for presence, not for its value. The user's own row in an editable
// list keeps its Delete entry, but disabled; a list that is not editable offers only the open
// entry.
std::vector<UsersMenuEntry> UsersContextMenu(const UsersListState& state) {
  const bool editable = !state.self_only && !state.read_only;
  std::vector<UsersMenuEntry> menu;
  if (state.selected) {
    menu.push_back({kCmdOpen, LoadResString(state.read_only ? 31172 : 31031), true});
    if (editable) {
      menu.push_back({kCmdDelete, LoadResString(31030), CanDeleteSelectedUser(state)});
      menu.push_back({0, {}, true});
      menu.push_back({kCmdCreate, LoadResString(31028), true});
    }
  } else if (editable) {
    menu.push_back({kCmdCreate, LoadResString(31028), true});
  }
  return menu;
}

// The read-only suffix appears only together with the self-only part; a full list that is
// read-only keeps the plain title.
std::string UsersListTitle(bool self_only, bool read_only) {
  std::string title = LoadResString(10702);
  if (!self_only) return title;
  title += ": " + LoadResString(10725);
  if (read_only) title += ReadOnlySuffix();
  return title;
}

std::string UserEditorTitle(bool is_new, bool self, bool read_only) {
  std::string title = LoadResString(is_new ? 10700 : read_only ? 10723 : 10701);
  if (self) title += ": " + LoadResString(10726);
  if (read_only) title += ReadOnlySuffix();
  return title;
}

users::User NewUserTemplate(bool first_account) {
  if (first_account) return {"admin", "Administrator", "Admin"};
  return {"", "", "Observer"};
}

// The result is an index from before the deletion. With 5 rows, deleting 2 gives 3, which becomes
// row 2 afterwards; deleting 4 gives 3. An index outside the list gives none.
std::optional<std::size_t> NeighbourAfterDelete(std::size_t count, std::size_t selected) {
  if (selected + 1 < count) return selected + 1;
  if (selected > 0 && selected < count) return selected - 1;
  return std::nullopt;
}

std::string DeleteUserQuestion(const std::string& full_name) {
  return LoadResString(31036) + "\r\n\r\n" + LoadResString(10723) + ": " + full_name;
}

std::string MakePasswordMarker() {
  // Random, so no password anybody types can be taken for "unchanged".
  boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

// An empty marker matches nothing, so the value is then returned as it is. A cleared field gives
// an empty result too, just like an untouched one.
std::string PasswordToSend(const std::string& value, const std::string& marker) {
  if (!marker.empty() && value == marker) return {};
  return value;
}

std::optional<int> UserRoleIndex(const std::string& role) {
  if (role == "Admin") return 0;
  if (role == "Operator") return 1;
  if (role == "Observer") return 2;
  return std::nullopt;
}

// The reverse of UserRoleIndex; the two must keep the same numbering.
std::string UserRoleOfIndex(int index) {
  switch (index) {
    case 0: return "Admin";
    case 1: return "Operator";
    case 2: return "Observer";
    default: return {};
  }
}

std::string UserRoleAsSaved(const std::string& role) {
  return UserRoleIndex(role) ? role : std::string();
}

// The original role is reduced to its saved form first, as `shown.role` already is. Otherwise an
// account with an unknown role would count as edited as soon as it was opened.
bool UserEdited(const users::User& original, const users::User& shown,
                const std::string& password_to_send) {
  return original.username != shown.username || original.full_name != shown.full_name ||
         UserRoleAsSaved(original.role) != shown.role || !password_to_send.empty();
}

bool IsNameTakenError(const boost::system::error_code& ec) {
  // By name: a remote server's category is the console's stand-in of the same name.
  return ec.value() == kSqliteConstraint && std::strcmp(ec.category().name(), "SQLite Error") == 0;
}

// The advice is added beside the message and does not replace it; a 403 without `self_password`
// brings the message alone.
UserSaveErrorText ComposeUserSaveError(const boost::system::error_code& ec, bool self_password) {
  UserSaveErrorText text;
  text.message = IsNameTakenError(ec) ? LoadResString(31103) : ec.message();
  if (self_password && ec == MakeHttpError(kHttpForbidden))
    text.recommendations.push_back(LoadResString(10730));
  return text;
}

}  // namespace console
