#pragma once
// users::Database: one connection to users.db (tables Users, Allowed, Settings).
// Rules: (1) a Database and its connection belong to the thread that opened it (the connection
// is opened without SQLite's mutex); (2) there is no long-lived connection: callers open one,
// run their statements and let the destructor close it; (3) the file is created only by
// Create(), never by Open().
// Errors: SQLite codes in category "SQLite Error" (after the busy and locked retries of the
// strg statement routines), generic 22 for a missing connection where noted, generic 5 when a
// password cannot be hashed.

#include <boost/system/result.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite_stmt.h"
#include "users_db/user.h"

namespace users {

class Database {
 public:
  Database() = default;
  ~Database() = default;  // the handle closes with sqlite3_close_v2
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Closes any connection held, then opens an existing file read-write or read-only. A missing
  // file is SQLite 14; nothing is created. On success the path is kept.
  boost::system::result<void> Open(const std::filesystem::path& path, bool writable);

  // Creates the file with its three empty tables in one transaction. When the script fails the
  // file is deleted and the script's code returned. Only for a path where no file exists.
  static boost::system::result<void> Create(const std::filesystem::path& path);

  // The role's rights when `password` matches the account's stored hash (possibly an empty map);
  // empty otherwise. An unknown user costs one full derivation too. On a match `role`, when
  // given, receives the account's role name.
  std::optional<Rights> CheckLogin(std::string_view username, std::string_view password,
                                   std::string* role = nullptr);

  // Inserts an account with a new hash of `password`. An existing name is SQLite 19.
  boost::system::result<void> AddUser(const User& user, std::string_view password);
  // Sets the display name, the role when `user.role` is not empty and a new hash when
  // `password` is not empty. A name without account changes nothing and is no error.
  boost::system::result<void> EditUser(const User& user, std::string_view password);
  // A name without account is no error.
  boost::system::result<void> DeleteUser(std::string_view username);
  // Every account, in the order SQLite returns them.
  boost::system::result<std::vector<User>> LoadUsers();
  // SQLite 12 when there is no such account.
  boost::system::result<User> LoadUser(std::string_view username);
  // True only when a connection is open and at least one account exists.
  bool UsersExist();
  // True when the open connection takes no writes although a writable open may have been asked:
  // SQLite falls back to reading a file it may not write (no write permission, a read-only
  // medium). False without a connection.
  bool IsReadOnly() const noexcept;

  // Settings: generic 22 without connection; SQLite 12 when the setting is missing.
  boost::system::result<std::string> GetSetting(std::string_view name);
  boost::system::result<void> SetSetting(std::string_view name, std::string_view value);
  // The whole text as a base-10 signed 64-bit number ("-" allowed, nothing else); generic 22
  // when it is not one.
  boost::system::result<std::int64_t> GetSettingInt(std::string_view name);

  // Rights rows; generic 22 without connection. Callers wrap them in a transaction.
  boost::system::result<void> ClearRights();
  // Inserts one row per pair, in order; the first failure ends it, earlier rows stay.
  boost::system::result<void> AddRoleRights(std::string_view role, const RightsList& rights);
  // Inserts the row only when the role has none for the resource; an existing mask stays.
  boost::system::result<void> EnsureRoleRight(std::string_view role, std::string_view resource,
                                              std::uint64_t mask);
  // The role's rows; a later row of the same resource wins. A failure ends the read silently
  // with what was read so far.
  Rights LoadRoleRights(std::string_view role);

  // For statements of this folder that the members above do not cover; null when closed.
  sqlite3* Handle() const noexcept { return handle_.get(); }
  const std::filesystem::path& Path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
  strg::SqlitePtr handle_;
};

}  // namespace users
