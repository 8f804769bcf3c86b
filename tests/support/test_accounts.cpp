/*
 * Looks up a ready-made password hash and inserts it with the account's name and role into the
 * Users table. AddKnownAccount asks KnownAccountHash first, so an unknown name ends the call
 * before the database is opened. It then uses a connection of its own for the single insert.
 * Failures are recorded as GoogleTest failures as well as returned as false.
 */
#include "tests/support/test_accounts.h"

#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

namespace brd_test {

std::string_view KnownAccountHash(std::string_view user) {
  // PBKDF2-HMAC-SHA256, 600000 rounds, of "<user>-pw" with the salt shown, in the stored form.
  if (user == "admin")
    return "pbkdf2_sha256$600000$3a1f5c0e9b2d47a8c6e1f0b3d5a7c9e2$"
           "4fcb51863d84763b34d1b00fe9118fe26171c5d1a3f3d64b65b8607e2cf556f1";
  if (user == "operator")
    return "pbkdf2_sha256$600000$7c2e4a6b8d0f1e3c5a7b9d1f3e5c7a9b$"
           "01d3b29cfb67a36901963039f24d3f8f122f137aaf7fd6bec83ec5dbf94f985e";
  if (user == "observer")
    return "pbkdf2_sha256$600000$e4b6d8f0a2c4e6b8d0f2a4c6e8b0d2f4$"
           "f3d55658f94c3e5fb5a278169f288b000a3e05196efe77b803b7b10914fbb650";
  return {};
}

bool AddKnownAccount(const std::filesystem::path& users_db, std::string_view user,
                     std::string_view role) {
  const std::string_view hash = KnownAccountHash(user);
  if (hash.empty()) {
    ADD_FAILURE() << "no stored hash for the account " << user;
    return false;
  }
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing database is an error, not a new empty file.
  if (sqlite3_open_v2(users_db.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << users_db << ": " << (db ? sqlite3_errmsg(db) : "cannot open");
    // SQLite can hand back a handle even when opening fails, so it is closed here too; null is
    // harmless.
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* stmt = nullptr;
  // ?1 is used twice, so "admin" also gets the full name "admin".
  bool ok = sqlite3_prepare_v2(db,
                               "INSERT INTO Users(Username,Password,FullName,RoleName) "
                               "VALUES(?1,?2,?1,?3);",
                               -1, &stmt, nullptr) == SQLITE_OK;
  // The first failure skips the later calls, so sqlite3_errmsg below still describes it.
  ok = ok && sqlite3_bind_text(stmt, 1, user.data(), static_cast<int>(user.size()),
                               SQLITE_TRANSIENT) == SQLITE_OK;
  ok = ok && sqlite3_bind_text(stmt, 2, hash.data(), static_cast<int>(hash.size()),
                               SQLITE_TRANSIENT) == SQLITE_OK;
  ok = ok && sqlite3_bind_text(stmt, 3, role.data(), static_cast<int>(role.size()),
                               SQLITE_TRANSIENT) == SQLITE_OK;
  ok = ok && sqlite3_step(stmt) == SQLITE_DONE;
  if (!ok) ADD_FAILURE() << "account " << user << ": " << sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return ok;
}

}  // namespace brd_test
