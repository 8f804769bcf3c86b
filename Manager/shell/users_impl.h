#pragma once
// UsersImpl: the accounts of the server's management API, for the user dialogs and the server
// settings dialog. Remotely the operations act with the rights of the account logged in to the
// connection (the session user) on "user", "users", "users-exist" and "self"; locally each call
// opens users.db for one operation through the server's own database code, never creating it,
// and closes it before it returns, so the running server and the console share the file. The
// mode is looked up on every call; without a server the operations fail with 22 and the three
// queries say no. Passwords go to the server or the database only: never to a log. UI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Manager/shell/interfaces.h"

namespace console {
class Session;
}

class UsersImpl : public IUsers {
 public:
  explicit UsersImpl(console::Session& session) : session_(session) {}

  // Locally: users.db opens for writing (not merely for reading because the file or its medium
  // refuses writes).
  bool CanEditUsers() override;
  // Remote only: the session user may change their own account.
  bool CanEditSelf() override;
  // Remotely the reply must be exactly "true"; every failure is false.
  bool AnyUsersExist() override;
  // A taken user name is SQLite's 19 locally (the server's error remotely).
  console::Result<void> AddUser(const users::User& user, const std::string& password) override;
  // An empty password keeps the stored one; an empty role keeps the role (locally). `self`
  // changes the session user's own account through "self" (remote only); the server then wants
  // the current password ("old_password") with a new one.
  console::Result<void> EditUser(const users::User& user, const std::string& password,
                                 bool self, const std::string& old_password = {}) override;
  console::Result<void> DeleteUser(const std::string& name) override;
  // True when the session user may not list the accounts and `out` holds only their own.
  console::Result<bool> LoadUsers(std::vector<users::User>& out,
                                  std::optional<std::uint64_t>& self_index) override;

 private:
  console::Session& session_;
};
