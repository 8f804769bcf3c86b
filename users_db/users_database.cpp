/*
 * Runs the account, rights and settings statements of users.db over one SQLite connection. A
 * member that reads or changes rows prepares its own statement, binds the values and steps it, so
 * only the connection and its path outlive a call. Most failures come back as an error code, but
 * the login, the existence check and the rights read fold them into an empty or false answer.
 * Create makes the file without touching any Database object, so Open must follow before rows can
 * be used.
 */
#include "users_db/users_database.h"

#include <sqlite3.h>

#include <charconv>
#include <system_error>

#include "platform/file.h"
#include "users_db/password.h"

namespace users {
namespace {

using boost::system::error_code;
using boost::system::result;
namespace errc = boost::system::errc;

// One transaction, so the tables appear together or not at all. The primary keys carry behaviour:
// Username makes a second insert of a name fail, and Name lets SetSetting replace a row. Allowed
// has no unique key, so SQLite itself accepts two rows for the same role and resource.
constexpr char kCreateScript[] =
    "BEGIN;CREATE TABLE Users( Username TEXT PRIMARY KEY, Password TEXT, FullName TEXT, RoleName "
    "TEXT);CREATE TABLE Allowed( RoleName TEXT, Resource TEXT, Methods INTEGER);CREATE INDEX "
    "AllowedRoleIndex ON Allowed(RoleName);CREATE TABLE Settings( Name TEXT PRIMARY KEY, Value "
    "TEXT);COMMIT;";
// Shared by AddRoleRights and EnsureRoleRight, which both rely on the order role, resource, mask.
constexpr char kInsertRight[] = "INSERT INTO Allowed(RoleName,Resource,Methods) VALUES(?1,?2,?3);";

error_code NoConnection() { return errc::make_error_code(errc::invalid_argument); }
error_code HashFailed() { return errc::make_error_code(errc::io_error); }

// Binds texts to ?1, ?2, ... in order; a failing bind (a text too long for SQLite) is its code.
result<void> BindTexts(const strg::Stmt& stmt, std::initializer_list<std::string_view> texts) {
  int index = 1;
  for (std::string_view text : texts) {
    if (const int code = strg::BindText(stmt, index++, text); code != SQLITE_OK) {
      return strg::MakeSqliteError(code);
    }
  }
  return {};
}

// A mask with bit 63 set is stored as a negative number; LoadRoleRights casts it back.
result<void> BindMask(const strg::Stmt& stmt, int index, std::uint64_t mask) {
  // Stored as SQLite's signed 64-bit integer; the bit pattern is kept, so masks round-trip.
  if (const int code = strg::BindInt64(stmt, index, static_cast<std::int64_t>(mask));
      code != SQLITE_OK) {
    return strg::MakeSqliteError(code);
  }
  return {};
}

// Prepares, binds the texts and steps a statement that returns no rows.
result<void> Run(sqlite3* db, std::string_view sql, std::initializer_list<std::string_view> texts) {
  auto stmt = strg::SqlPrepare(db, sql);
  if (!stmt) return stmt.error();
  if (auto bound = BindTexts(*stmt, texts); !bound) return bound.error();
  if (auto step = strg::SqlStep(*stmt); !step) return step.error();
  return {};
}

}  // namespace

result<void> Database::Open(const std::filesystem::path& path, bool writable) {
  // Dropped before the attempt, so a failed open leaves the object closed with an empty path,
  // never on the previous file.
  handle_.reset();
  path_.clear();
  // SQLITE_OPEN_CREATE is left out on purpose of the rule that only Create makes files: a missing
  // file fails here.
  const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  strg::SqlitePtr db(raw);  // SQLite may hand back a handle even when the open failed
  if (code != SQLITE_OK) return strg::MakeSqliteError(code);
  handle_ = std::move(db);
  path_ = path;
  return {};
}

bool Database::IsReadOnly() const noexcept {
  // SQLite answers 1 for read-only, 0 for writable and -1 for an unknown database name, so only 1
  // counts.
  return handle_ && sqlite3_db_readonly(handle_.get(), "main") == 1;
}

result<void> Database::Create(const std::filesystem::path& path) {
  // The file is made here with O_EXCL first: a script failure deletes the file, and that must
  // never be a file someone else created meanwhile, whose accounts would go with it. It holds
  // password hashes, so it is the owner's alone; SQLite gives its journal the same mode.
  {
    // Leaves a zero-length file, which SQLite accepts as an empty database, so the script can run
    // on it. If the path already exists this fails and returns before the delete below can be
    // reached.
    auto fd = platform::OpenFile(path, platform::OpenMode::CreateNewPrivate);
    if (!fd) return fd.error();
  }
  // Declared outside the block so that the result outlives the connection.
  int code = SQLITE_OK;
  {
    sqlite3* raw = nullptr;
    code =
        sqlite3_open_v2(path.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    strg::SqlitePtr db(raw);
    if (code == SQLITE_OK) code = strg::SqlExec(db.get(), kCreateScript);
  }  // closed in every case, before a delete
  if (code != SQLITE_OK) {
    // A failing delete is not reported, since the caller needs the code that stopped the creation.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return strg::MakeSqliteError(code);
  }
  return {};
}

std::optional<Rights> Database::CheckLogin(std::string_view username, std::string_view password,
                                           std::string* role_out) {
  if (!handle_) return std::nullopt;
  auto stmt =
      strg::SqlPrepare(handle_.get(), "SELECT Password,RoleName FROM Users WHERE Username=?1");
  if (!stmt) return std::nullopt;
  // Stays false for a failed bind or step as well as for a missing row, so all three take the
  // dummy verification below.
  bool found = false;
  // Own strings, because the statement is ended before the hash check and the rights query use
  // them.
  std::string stored;
  std::string role;
  if (BindTexts(*stmt, {username})) {
    if (auto step = strg::SqlStep(*stmt); step && *step == SQLITE_ROW) {
      found = true;
      stored = stmt->ColumnText(0);
      role = stmt->ColumnText(1);
    }
  }
  if (!found) {
    // Same cost as a wrong password, so a login attempt cannot tell which names exist.
    (void)VerifyPassword(password, DummyPasswordHash());
    return std::nullopt;
  }
  *stmt = strg::Stmt();  // finish the read before the rights query
  if (!VerifyPassword(password, stored)) return std::nullopt;
  // Written only after the password matched; on a refused login the caller's string keeps its old
  // content.
  if (role_out != nullptr) *role_out = role;
  return LoadRoleRights(role);
}

result<void> Database::AddUser(const User& user, std::string_view password) {
  auto stmt = strg::SqlPrepare(
      handle_.get(), "INSERT INTO Users(Username,Password,FullName,RoleName) VALUES(?1,?2,?3,?4);");
  if (!stmt) return stmt.error();
  // Hashing comes after the prepare, so a database that cannot take the statement fails before the
  // costly derivation is spent.
  const std::optional<std::string> hash = HashPassword(password);
  if (!hash) return HashFailed();
  if (auto bound = BindTexts(*stmt, {user.username, *hash, user.full_name, user.role}); !bound) {
    return bound.error();
  }
  if (auto step = strg::SqlStep(*stmt); !step) return step.error();
  return {};
}

// The full name is always overwritten, even by an empty one, whereas an empty role or password
// keeps the stored value.
result<void> Database::EditUser(const User& user, std::string_view password) {
  // Only fixed fragments make up the text; every value is bound.
  std::string sql = "UPDATE Users SET FullName=?2";
  // Numbered parameters keep their meaning when a fragment is left out. A new password without a
  // role gives "UPDATE Users SET FullName=?2,Password=?4 WHERE Username=?1;", and ?4 is still the
  // hash.
  if (!user.role.empty()) sql += ",RoleName=?3";
  if (!password.empty()) sql += ",Password=?4";
  sql += " WHERE Username=?1;";
  auto stmt = strg::SqlPrepare(handle_.get(), sql);
  if (!stmt) return stmt.error();
  std::string hash;
  if (!password.empty()) {
    std::optional<std::string> made = HashPassword(password);
    if (!made) return HashFailed();
    hash = std::move(*made);
  }
  if (auto bound = BindTexts(*stmt, {user.username, user.full_name}); !bound) {
    return bound.error();
  }
  // The bind conditions must mirror those that built the text: with neither fragment the highest
  // parameter is ?2, and binding ?3 or ?4 would fail as out of range.
  if (!user.role.empty()) {
    if (const int code = strg::BindText(*stmt, 3, user.role); code != SQLITE_OK) {
      return strg::MakeSqliteError(code);
    }
  }
  if (!password.empty()) {
    if (const int code = strg::BindText(*stmt, 4, hash); code != SQLITE_OK) {
      return strg::MakeSqliteError(code);
    }
  }
  if (auto step = strg::SqlStep(*stmt); !step) return step.error();
  return {};
}

// Removes only the account row; rights belong to roles and stay.
result<void> Database::DeleteUser(std::string_view username) {
  return Run(handle_.get(), "DELETE FROM Users WHERE Username=?1;", {username});
}

result<std::vector<User>> Database::LoadUsers() {
  auto stmt = strg::SqlPrepare(handle_.get(), "SELECT Username,FullName,RoleName FROM Users;");
  if (!stmt) return stmt.error();
  std::vector<User> list;
  for (;;) {
    auto step = strg::SqlStep(*stmt);
    // An error midway drops the accounts read so far, so a caller gets the full list or an error,
    // unlike in LoadRoleRights.
    if (!step) return step.error();
    if (*step != SQLITE_ROW) break;
    list.push_back({stmt->ColumnText(0), stmt->ColumnText(1), stmt->ColumnText(2)});
  }
  return list;
}

result<User> Database::LoadUser(std::string_view username) {
  auto stmt =
      strg::SqlPrepare(handle_.get(), "SELECT FullName,RoleName FROM Users WHERE Username=?1;");
  if (!stmt) return stmt.error();
  if (auto bound = BindTexts(*stmt, {username}); !bound) return bound.error();
  auto step = strg::SqlStep(*stmt);
  if (!step) return step.error();
  // Finding no row is an ordinary end for SQLite, so it is turned into an error here; GetSetting
  // does the same.
  if (*step != SQLITE_ROW) return strg::MakeSqliteError(SQLITE_NOTFOUND);
  return User{std::string(username), stmt->ColumnText(0), stmt->ColumnText(1)};
}

// A failed read also gives false, so false alone does not prove that the table is empty.
bool Database::UsersExist() {
  if (!handle_) return false;
  auto stmt = strg::SqlPrepare(handle_.get(), "SELECT 1 FROM Users LIMIT 1;");
  if (!stmt) return false;
  auto step = strg::SqlStep(*stmt);
  return step && *step == SQLITE_ROW;
}

result<std::string> Database::GetSetting(std::string_view name) {
  if (!handle_) return NoConnection();
  auto stmt = strg::SqlPrepare(handle_.get(), "SELECT Value FROM Settings WHERE Name=?1;");
  if (!stmt) return stmt.error();
  if (auto bound = BindTexts(*stmt, {name}); !bound) return bound.error();
  auto step = strg::SqlStep(*stmt);
  if (!step) return step.error();
  if (*step != SQLITE_ROW) return strg::MakeSqliteError(SQLITE_NOTFOUND);
  return stmt->ColumnText(0);
}

result<void> Database::SetSetting(std::string_view name, std::string_view value) {
  if (!handle_) return NoConnection();
  // REPLACE deletes the row holding the same Name and inserts the new one, so a setting never has
  // two rows.
  return Run(handle_.get(), "REPLACE INTO Settings(Name,Value) VALUES(?1,?2);", {name, value});
}

result<std::int64_t> Database::GetSettingInt(std::string_view name) {
  auto text = GetSetting(name);
  // A missing setting keeps its SQLite code 12, which lets callers tell it from text that is no
  // number.
  if (!text) return text.error();
  const std::string& s = *text;
  // from_chars takes an optional "-" and digits only: no "+", no white space, no text after.
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // "6x" stops with end before the x, and 9223372036854775808 is one past the largest value and
  // sets ec.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    return errc::make_error_code(errc::invalid_argument);
  }
  return value;
}

result<void> Database::ClearRights() {
  if (!handle_) return NoConnection();
  return Run(handle_.get(), "DELETE FROM Allowed;", {});
}

result<void> Database::AddRoleRights(std::string_view role, const RightsList& rights) {
  if (!handle_) return NoConnection();
  auto stmt = strg::SqlPrepare(handle_.get(), kInsertRight);
  if (!stmt) return stmt.error();
  // Bound once for all rows; the loop changes only ?2 and ?3.
  if (auto bound = BindTexts(*stmt, {role}); !bound) return bound.error();
  for (const auto& [resource, mask] : rights) {
    if (const int code = strg::BindText(*stmt, 2, resource); code != SQLITE_OK) {
      return strg::MakeSqliteError(code);
    }
    if (auto bound = BindMask(*stmt, 3, mask); !bound) return bound.error();
    if (auto step = strg::SqlStep(*stmt); !step) return step.error();
    // SQLite refuses new bindings on a stepped statement until it is reset, so without this the
    // second pair would fail.
    sqlite3_reset(stmt->Get());  // bindings stay; ?1 keeps the role
  }
  return {};
}

// Looks first and inserts second, because the table would not reject a duplicate. The two steps
// are separate statements, so only the caller's transaction keeps another writer from adding the
// row in between.
result<void> Database::EnsureRoleRight(std::string_view role, std::string_view resource,
                                       std::uint64_t mask) {
  if (!handle_) return NoConnection();
  {
    auto stmt =
        strg::SqlPrepare(handle_.get(), "SELECT 1 FROM Allowed WHERE RoleName=?1 AND Resource=?2;");
    if (!stmt) return stmt.error();
    if (auto bound = BindTexts(*stmt, {role, resource}); !bound) return bound.error();
    auto step = strg::SqlStep(*stmt);
    if (!step) return step.error();
    if (*step == SQLITE_ROW) return {};
  }
  auto stmt = strg::SqlPrepare(handle_.get(), kInsertRight);
  if (!stmt) return stmt.error();
  if (auto bound = BindTexts(*stmt, {role, resource}); !bound) return bound.error();
  if (auto bound = BindMask(*stmt, 3, mask); !bound) return bound.error();
  if (auto step = strg::SqlStep(*stmt); !step) return step.error();
  return {};
}

// A role without rows and a read that failed at once both give an empty map.
Rights Database::LoadRoleRights(std::string_view role) {
  Rights rights;
  auto stmt =
      strg::SqlPrepare(handle_.get(), "SELECT Resource,Methods FROM Allowed WHERE RoleName=?1");
  if (!stmt || !BindTexts(*stmt, {role})) return rights;
  for (;;) {
    auto step = strg::SqlStep(*stmt);
    if (!step || *step != SQLITE_ROW) break;
    // Undoes the cast made in BindMask: -1 reads back as all 64 bits set, and 20 (4 + 16) has bits
    // 2 and 4 set, allowing DELETE and GET.
    rights[stmt->ColumnText(0)] = static_cast<std::uint64_t>(stmt->ColumnInt64(1));
  }
  return rights;
}

}  // namespace users
