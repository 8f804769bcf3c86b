#pragma once
// The three roles ("Admin", "Operator", "Observer"), their default rights, and the preparation
// and upgrade of users.db. Setting "AllowedVersion" records which default set the Allowed rows
// were made from; the current set is kAllowedVersion.

#include <boost/system/result.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "users_db/user.h"

namespace users {

class Database;

inline constexpr std::int64_t kAllowedVersion = 6;
inline constexpr char kAllowedVersionSetting[] = "AllowedVersion";

// Each role's default list: the same resources in the same order. Built once; any thread.
const RightsList& AdminRights();
const RightsList& OperatorRights();
const RightsList& ObserverRights();

// Replaces every Allowed row by the default rows of the three roles; the first failure is
// returned. Leaves "AllowedVersion" alone. Run it inside RunInTransaction.
boost::system::result<void> CreateDefaultRoles(Database& db);

// Adds each default row a role lacks (existing rows keep their masks), then sets
// "AllowedVersion" to the current version. Run it inside RunInTransaction.
boost::system::result<void> AddMissingRoleRights(Database& db);

// Opens `path` read-write, creates the Settings table when missing and, when "AllowedVersion"
// is below the current version, runs AddMissingRoleRights in one transaction. A missing or
// non-numeric "AllowedVersion" is returned as GetSettingInt's error.
boost::system::result<void> EnsureDefaultRoleRights(const std::filesystem::path& path);

// "BEGIN;", `body`, then "COMMIT;" on success or "ROLLBACK;" on failure: the body's error, or
// BEGIN's or COMMIT's. After a failed COMMIT the transaction is rolled back too, so the file is
// left as it was. Generic 22 without a connection.
boost::system::result<void> RunInTransaction(
    Database& db, const std::function<boost::system::result<void>()>& body);

// The server start's preparation of users.db (its folder must exist): creates a missing file
// with the default rights, replaces a file proven to be of no usable version, then upgrades the
// rights. Logs each failure to the process logger; false means the server must not start.
// A file is replaced only on proof (it is no SQLite database, or it has no Settings table, no
// "AllowedVersion" row, or a value that is not an integer): a read that fails for any other
// reason (busy, locked, I/O error, damage) fails the preparation and keeps every account.
bool PrepareUsersDb(const std::filesystem::path& path);

}  // namespace users
