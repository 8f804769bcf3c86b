/*
 * Runs users::Database against real files and looks at the result from outside with the sqlite3
 * shell, so that a fault shared by its writing and reading code would show. One fixture supplies
 * only a path, for tests of creating and opening; the other creates the file and then opens it
 * writable, for accounts, settings and rights. Errors are part of what is checked: SQLite's own
 * codes, and invalid_argument for a missing connection or an unusable integer.
 */
#include "users_db/users_database.h"

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/unprivileged.h"
#include "tests/users_db/users_test_util.h"
#include "users_db/default_rights.h"
#include "users_db/password.h"

namespace {

namespace errc = boost::system::errc;
using brd_test::UsersSql;

// Builds a full error code, so a comparison checks the category as well as the number.
boost::system::error_code Sqlite(int code) { return strg::MakeSqliteError(code); }
const boost::system::error_code kInvalid = errc::make_error_code(errc::invalid_argument);

class UsersFileTest : public brd_test::UsersDbTest {};

class DatabaseTest : public brd_test::UsersDbTest {
 protected:
  // The base sets db_, so it runs first. Create must come before Open, because Open does not make
  // a missing file. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    UsersDbTest::SetUp();
    ASSERT_TRUE(users::Database::Create(db_));
    ASSERT_TRUE(db.Open(db_, true));
  }
  users::Database db;
};

TEST_F(UsersFileTest, CreateMakesTheThreeEmptyTables) {
  ASSERT_TRUE(users::Database::Create(db_));
  const std::string schema = UsersSql(db_, ".schema");
  // Each statement is searched for separately, so the order in which the shell prints them does
  // not matter.
  for (const char* text :
       {"CREATE TABLE Users( Username TEXT PRIMARY KEY, Password TEXT, FullName TEXT, RoleName "
        "TEXT);",
        "CREATE TABLE Allowed( RoleName TEXT, Resource TEXT, Methods INTEGER);",
        "CREATE INDEX AllowedRoleIndex ON Allowed(RoleName);",
        "CREATE TABLE Settings( Name TEXT PRIMARY KEY, Value TEXT);"}) {
    EXPECT_NE(schema.find(text), std::string::npos) << text;
  }
  // Counts cannot be negative, so a sum of 0 proves all three tables empty.
  EXPECT_EQ(UsersSql(db_,
                     "SELECT (SELECT count(*) FROM Users)+(SELECT count(*) FROM Allowed)+"
                     "(SELECT count(*) FROM Settings);"),
            "0\n");
}

// The file holds password hashes: the owner's alone whatever the umask and its folder's mode
// (SQLite gives its journal the same mode).
TEST_F(UsersFileTest, CreateMakesAFileForTheOwnerAlone) {
  // With umask 0 nothing is masked out, so mode 600 cannot be owed to the environment.
  const brd_test::ScopedUmask umask(0);
  std::filesystem::permissions(db_.parent_path(), std::filesystem::perms::all);
  ASSERT_TRUE(users::Database::Create(db_));
  EXPECT_EQ(brd_test::ModeText(db_), "600");
}

TEST_F(UsersFileTest, CreateNeverTouchesAnExistingFile) {
  ASSERT_TRUE(users::Database::Create(db_));
  // This row is the marker: had the second Create replaced or emptied the file, the last query
  // would not find it.
  UsersSql(db_, "INSERT INTO Users VALUES('ann','x','Ann','Admin');");
  const auto again = users::Database::Create(db_);
  ASSERT_FALSE(again);
  // Compares with a portable condition, so an equivalent code of the system category matches too.
  EXPECT_TRUE(again.error() == errc::file_exists) << again.error().message();
  EXPECT_EQ(UsersSql(db_, "SELECT Username FROM Users;"), "ann\n");
}

TEST_F(UsersFileTest, OpenNeverCreatesAFile) {
  users::Database db;
  const auto opened = db.Open(db_, true);
  ASSERT_FALSE(opened);
  // 14 is SQLITE_CANTOPEN.
  EXPECT_EQ(opened.error(), Sqlite(14));
  EXPECT_FALSE(std::filesystem::exists(db_));
  EXPECT_EQ(db.Handle(), nullptr);
}

TEST_F(DatabaseTest, AccountsLifeCycle) {
  ASSERT_TRUE(users::RunInTransaction(db, [this] { return users::CreateDefaultRoles(db); }));
  // Roles alone do not count as users.
  EXPECT_FALSE(db.UsersExist());
  ASSERT_TRUE(db.AddUser({"ann", "Ann Example", "Admin"}, "first pw"));
  EXPECT_TRUE(db.UsersExist());

  const auto duplicate = db.AddUser({"ann", "Other", "Observer"}, "x");
  ASSERT_FALSE(duplicate);
  // SQLite's extended codes keep the primary code in the low byte: a primary key violation is
  // 1555, and 1555 & 0xFF is 19, SQLITE_CONSTRAINT.
  EXPECT_EQ(duplicate.error().value() & 0xFF, 19);

  // The stored key is what an independent PBKDF2 makes of the password and the stored salt.
  const std::string stored = UsersSql(db_, "SELECT Password FROM Users WHERE Username='ann';");
  ASSERT_EQ(stored.size(), 119u);  // 118 and the shell's line end
  // The tag, the count 600000 and their two separators take 21 characters, so the salt covers 21
  // to 52, a '$' stands at 53 and the key starts at 54. Taking 64 characters leaves out the line
  // end.
  EXPECT_EQ(brd_test::PythonPbkdf2("first pw", stored.substr(21, 32), 600000, 32),
            stored.substr(54, 64));

  const auto rights = db.CheckLogin("ann", "first pw");
  ASSERT_TRUE(rights);
  EXPECT_EQ(rights->size(), 84u);
  EXPECT_EQ(rights->at("user"), 50u);
  EXPECT_FALSE(db.CheckLogin("ann", "wrong pw"));
  EXPECT_FALSE(db.CheckLogin("Ann", "first pw"));  // names are case-sensitive
  EXPECT_FALSE(db.CheckLogin("nobody", "first pw"));

  // Empty role and password: only the display name changes.
  ASSERT_TRUE(db.EditUser({"ann", "Ann Renamed", ""}, ""));
  // stored still carries the shell's line end, which here closes the expected row.
  EXPECT_EQ(UsersSql(db_, "SELECT FullName, RoleName, Password FROM Users;"),
            "Ann Renamed|Admin|" + stored);
  // Role and password: both change, and the new password alone logs in.
  ASSERT_TRUE(db.EditUser({"ann", "Ann Renamed", "Observer"}, "second pw"));
  EXPECT_FALSE(db.CheckLogin("ann", "first pw"));
  const auto observer = db.CheckLogin("ann", "second pw");
  ASSERT_TRUE(observer);
  // The rights follow the new role: the same resource gave 50 as Admin.
  EXPECT_EQ(observer->at("user"), 0u);
  const auto loaded = db.LoadUser("ann");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->full_name, "Ann Renamed");
  EXPECT_EQ(loaded->role, "Observer");

  // An update or delete that matches no row is a success, so a caller cannot learn from it whether
  // the account existed.
  EXPECT_TRUE(db.EditUser({"ghost", "Ghost", "Admin"}, ""));  // no row, no error
  EXPECT_TRUE(db.DeleteUser("ghost"));
  ASSERT_TRUE(db.DeleteUser("ann"));
  EXPECT_FALSE(db.UsersExist());
  const auto gone = db.LoadUser("ann");
  ASSERT_FALSE(gone);
  // 12 is SQLITE_NOTFOUND.
  EXPECT_EQ(gone.error(), Sqlite(12));
}

TEST_F(DatabaseTest, NamesDifferingInCaseAreTwoAccounts) {
  ASSERT_TRUE(db.AddUser({"bob", "Bob", "Operator"}, "b1"));
  ASSERT_TRUE(db.AddUser({"Bob", "Big Bob", "Observer"}, "b2"));
  const auto list = db.LoadUsers();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // Each name must be checked against its own row: bob is refused with Bob's password.
  EXPECT_FALSE(db.CheckLogin("bob", "b2"));
  // A role without rows logs in with an empty map.
  ASSERT_TRUE(db.CheckLogin("Bob", "b2"));
  EXPECT_TRUE(db.CheckLogin("Bob", "b2")->empty());
}

TEST_F(DatabaseTest, NonTextColumnsReadAsEmpty) {
  // In column order this is a NULL password, a blob as full name and a NULL role. The blob's byte
  // is the letter A, which must not come back as text.
  UsersSql(db_, "INSERT INTO Users VALUES('carl',NULL,x'41',NULL);");
  const auto list = db.LoadUsers();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].full_name, "");
  EXPECT_EQ((*list)[0].role, "");
  EXPECT_FALSE(db.CheckLogin("carl", ""));  // a NULL hash is malformed, never a match
}

TEST_F(DatabaseTest, ReadOnlyConnectionRefusesChanges) {
  users::Database reader;
  ASSERT_TRUE(reader.Open(db_, false));
  const auto added = reader.AddUser({"dan", "Dan", "Admin"}, "pw");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().value() & 0xFF, 8);  // SQLITE_READONLY
  EXPECT_EQ(UsersSql(db_, "SELECT count(*) FROM Users;"), "0\n");
}

// A writable open of a file the process may not write succeeds read-only; IsReadOnly tells.
TEST_F(DatabaseTest, AWritableOpenOfAFileWithoutWriteAccessIsReadOnly) {
  EXPECT_FALSE(db.IsReadOnly());
  users::Database reader;
  ASSERT_TRUE(reader.Open(db_, false));
  EXPECT_TRUE(reader.IsReadOnly());
  // Mode bits do not hold back a privileged process, so the open below also runs under another
  // identity. The modes are changed before that switch.
  std::filesystem::permissions(db_, std::filesystem::perms(0444));
  brd_test::OpenFoldersToOthers(db_);
  users::Database writer;
  {
    // Only the open happens inside this scope. The checks after it show that the connection stays
    // read-only once the scope has ended.
    brd_test::AsNobody nobody;
    ASSERT_TRUE(writer.Open(db_, true));
  }
  EXPECT_TRUE(writer.IsReadOnly());
  // On a result that holds a value, error() gives an empty code, so an unexpected success fails
  // the comparison instead of throwing.
  EXPECT_EQ(writer.AddUser({"dan", "Dan", "Admin"}, "pw").error().value() & 0xFF, 8);
}

// Without a connection, rights, settings and transactions report invalid_argument, while account
// changes and loads report 21, SQLITE_MISUSE. Calls with no error to return give false or an empty
// map.
TEST(DatabaseWithoutConnection, EveryOperationFailsCleanly) {
  users::Database db;
  EXPECT_EQ(db.ClearRights().error(), kInvalid);
  EXPECT_EQ(db.AddRoleRights("Admin", users::AdminRights()).error(), kInvalid);
  EXPECT_EQ(db.EnsureRoleRight("Admin", "general", 4).error(), kInvalid);
  EXPECT_EQ(db.GetSetting("AllowedVersion").error(), kInvalid);
  EXPECT_EQ(db.GetSettingInt("AllowedVersion").error(), kInvalid);
  EXPECT_EQ(db.SetSetting("AllowedVersion", "6").error(), kInvalid);
  // The callback itself would succeed, so the error comes from RunInTransaction.
  EXPECT_EQ(users::RunInTransaction(db, [] { return boost::system::result<void>(); }).error(),
            kInvalid);
  EXPECT_FALSE(db.UsersExist());
  // False here does not mean writable: it is also the answer when nothing is open.
  EXPECT_FALSE(db.IsReadOnly());
  EXPECT_FALSE(db.CheckLogin("ann", "pw"));
  EXPECT_TRUE(db.LoadRoleRights("Admin").empty());
  EXPECT_EQ(db.AddUser({"ann", "Ann", "Admin"}, "pw").error(), Sqlite(21));
  EXPECT_EQ(db.EditUser({"ann", "Ann", "Admin"}, "").error(), Sqlite(21));
  EXPECT_EQ(db.DeleteUser("ann").error(), Sqlite(21));
  EXPECT_EQ(db.LoadUsers().error(), Sqlite(21));
  EXPECT_EQ(db.LoadUser("ann").error(), Sqlite(21));
}

TEST_F(DatabaseTest, SettingIntegersAreWholeDecimalTexts) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    std::int64_t value;
  };
  // The largest value is 2^63 - 1; one more is refused, not clamped. Text around the digits is
  // refused too, not skipped.
  const Case cases[] = {
      {"six", "6", true, 6},
      {"minus one", "-1", true, -1},
      {"largest", "9223372036854775807", true, INT64_MAX},
      {"space before", " 6", false, 0},
      {"space after", "6 ", false, 0},
      {"letter after", "6a", false, 0},
      {"plus sign", "+6", false, 0},
      {"word", "six", false, 0},
      {"empty", "", false, 0},
      {"too large", "9223372036854775808", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every round writes the same name and so replaces the value, which is why a single row with
    // the last case's text remains at the end.
    ASSERT_TRUE(db.SetSetting("AllowedVersion", c.text));
    const auto value = db.GetSettingInt("AllowedVersion");
    ASSERT_EQ(value.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*value, c.value);
    } else {
      EXPECT_EQ(value.error(), kInvalid);
    }
  }
  // A missing setting and an unusable one give different errors, so callers can tell them apart.
  EXPECT_EQ(db.GetSettingInt("Missing").error(), Sqlite(12));
  EXPECT_EQ(UsersSql(db_, "SELECT Name, Value FROM Settings;"),
            "AllowedVersion|9223372036854775808\n");
}

// AddRoleRights stores every row it is given, and LoadRoleRights merges them: general is stored as
// 4 and then 36, and loads as 36.
TEST_F(DatabaseTest, RightsRowsKeepOnePerResourceAndLaterRowsWin) {
  ASSERT_TRUE(db.AddRoleRights("Custom", {{"general", 4}, {"status", 0}, {"general", 36}}));
  EXPECT_EQ(db.LoadRoleRights("Custom"), (users::Rights{{"general", 36}, {"status", 0}}));

  ASSERT_TRUE(db.EnsureRoleRight("Custom", "status", 54));  // exists: keeps 0
  // The column is a signed 64-bit integer, so bit 63 is stored as the most negative value and must
  // load as the same unsigned number.
  ASSERT_TRUE(db.EnsureRoleRight("Custom", "users", 1ull << 63));
  EXPECT_EQ(UsersSql(db_,
                     "SELECT Resource, Methods FROM Allowed WHERE RoleName='Custom' "
                     "ORDER BY rowid;"),
            "general|4\nstatus|0\ngeneral|36\nusers|-9223372036854775808\n");
  EXPECT_EQ(db.LoadRoleRights("Custom").at("users"), 1ull << 63);
  EXPECT_TRUE(db.LoadRoleRights("Nobody").empty());

  ASSERT_TRUE(db.ClearRights());
  EXPECT_EQ(UsersSql(db_, "SELECT count(*) FROM Allowed;"), "0\n");
}

}  // namespace
