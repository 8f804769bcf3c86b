/*
 * Tests how a users database gets its default role rights, and when an existing file is upgraded,
 * left alone or replaced. A test shapes a SQLite file with raw SQL, runs PrepareUsersDb or
 * EnsureDefaultRoleRights on it, then reads the rows and the captured log back. The version stored
 * in Settings decides the outcome: below 6 the missing rows are added, above 6 nothing changes,
 * and without a usable version the file is replaced. If the version cannot be read for another
 * reason, such as a lock or damage, the file and its accounts must stay.
 */
#include "users_db/default_rights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/support/sqlite_peer.h"
#include "tests/support/log_capture.h"
#include "tests/users_db/users_test_util.h"
#include "users_db/users_database.h"

namespace {

using brd_test::UsersSql;

// Compares whole lines, including the level and the "[Main]" tag, so extra text in the log line
// makes it fail.
bool HasLine(const brd_test::LogCapture& log, const std::string& line) {
  const auto lines = log.Lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool HasLineStarting(const brd_test::LogCapture& log, const std::string& prefix) {
  // rfind with position 0 can match at the start alone, so this is a prefix test that does not
  // scan the rest of the line.
  for (const std::string& line : log.Lines())
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

class DefaultRightsTest : public brd_test::UsersDbTest {
 protected:
  // The rowid order makes two snapshots comparable as plain strings.
  std::string AllRows() {
    return UsersSql(db_, "SELECT RoleName, Resource, Methods FROM Allowed ORDER BY rowid;");
  }
  // There is no WHERE clause, so the expected "6\n" also requires that Settings holds a single
  // row.
  std::string Version() { return UsersSql(db_, "SELECT Value FROM Settings;"); }
  // A prepared file with one account, whose loss the replacement tests look for.
  void PrepareWithAccount() {
    // A failed ASSERT leaves this helper but not the calling test, which carries on with the
    // failure recorded.
    ASSERT_TRUE(users::PrepareUsersDb(db_));
    UsersSql(db_, "INSERT INTO Users VALUES('ann','x','Ann','Admin');");
  }
};

TEST(DefaultRightsLists, SameResourcesInOrderWithKnownVerbBitsOnly) {
  const users::RightsList& admin = users::AdminRights();
  const users::RightsList& op = users::OperatorRights();
  const users::RightsList& observer = users::ObserverRights();
  // The sizes are asserted first because the loop below indexes all three lists with the same `i`.
  ASSERT_EQ(admin.size(), 84u);
  ASSERT_EQ(op.size(), 84u);
  ASSERT_EQ(observer.size(), 84u);
  for (std::size_t i = 0; i < admin.size(); ++i) {
    SCOPED_TRACE(admin[i].first);
    EXPECT_EQ(op[i].first, admin[i].first);
    EXPECT_EQ(observer[i].first, admin[i].first);
    // 54 is 32 + 16 + 4 + 2, so any other bit, such as 1 or 8, makes the result nonzero.
    for (const auto* list : {&admin, &op, &observer}) EXPECT_EQ((*list)[i].second & ~54ull, 0u);
    // No role holds a verb the Admin lacks.
    EXPECT_EQ((op[i].second | observer[i].second) & ~admin[i].second, 0u);
  }
  EXPECT_EQ(admin.front().first, "general");
  EXPECT_EQ(admin.back().first, "preference");
  // Compares addresses: repeated calls return the same list object, not a fresh copy.
  EXPECT_EQ(&admin, &users::AdminRights());

  struct Case {
    std::size_t index;
    const char* resource;
    std::uint64_t admin, op, observer;
  };
  // The values are sums of bits. For "secret" the Admin has 18, which is 16 + 2, the Operator
  // keeps 16 and the Observer has none.
  const Case cases[] = {
      {8, "server-config", 36, 36, 4}, {13, "secret", 18, 16, 0},    {15, "certificate", 22, 20, 4},
      {22, "users", 4, 0, 0},          {24, "user", 50, 0, 0},       {32, "parser", 54, 54, 4},
      {60, "viewer-tab", 50, 50, 50},  {82, "test-result", 4, 4, 0}, {83, "preference", 36, 36, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resource);
    EXPECT_EQ(admin[c.index], (std::pair<std::string, std::uint64_t>{c.resource, c.admin}));
    EXPECT_EQ(op[c.index].second, c.op);
    EXPECT_EQ(observer[c.index].second, c.observer);
  }
}

TEST_F(DefaultRightsTest, PrepareCreatesAMissingFileWithDefaultsAndNoAccount) {
  ASSERT_TRUE(users::PrepareUsersDb(db_));
  // A comparison yields 0 or 1 in SQLite, so the sum counts rows without rights. Such rows are
  // still stored: all three roles have 84 rows, 9 of them zero for the Observer.
  EXPECT_EQ(UsersSql(db_,
                     "SELECT RoleName, count(*), sum(Methods=0) FROM Allowed "
                     "GROUP BY RoleName ORDER BY RoleName;"),
            "Admin|84|0\nObserver|84|9\nOperator|84|2\n");
  EXPECT_EQ(UsersSql(db_, "SELECT Name, Value, typeof(Value) FROM Settings;"),
            "AllowedVersion|6|text\n");
  EXPECT_EQ(UsersSql(db_, "SELECT count(*) FROM Users;"), "0\n");
  EXPECT_EQ(UsersSql(db_,
                     "SELECT Methods FROM Allowed WHERE RoleName='Observer' AND "
                     "Resource='secret';"),
            "0\n");

  // A second run on a file that is already at version 6 must change nothing, which comparing full
  // dumps shows.
  const std::string before = UsersSql(db_, ".dump");
  ASSERT_TRUE(users::PrepareUsersDb(db_));
  EXPECT_EQ(UsersSql(db_, ".dump"), before);
}

TEST_F(DefaultRightsTest, UpgradeAddsMissingRowsAndKeepsChangedOnes) {
  PrepareWithAccount();
  // Sets up four cases at once: a missing default row, a default row with a changed value, rows
  // that are not in the defaults, and a version one step behind.
  UsersSql(db_,
           "DELETE FROM Allowed WHERE RoleName='Operator' AND Resource='preference';"
           "UPDATE Allowed SET Methods=4 WHERE RoleName='Operator' AND Resource='server-config';"
           "INSERT INTO Allowed VALUES('Custom','general',4),('Admin','retired',54);"
           "UPDATE Settings SET Value='5';");
  ASSERT_TRUE(users::PrepareUsersDb(db_));
  EXPECT_EQ(UsersSql(db_,
                     "SELECT Resource, Methods FROM Allowed WHERE RoleName='Operator' AND "
                     "Resource IN ('preference','server-config') ORDER BY Resource;"),
            "preference|36\nserver-config|4\n");
  // The 3 × 84 = 252 default rows, less the deleted one, plus the two extra rows make 253; the
  // upgrade restores the deleted one, giving 254.
  EXPECT_EQ(UsersSql(db_, "SELECT count(*) FROM Allowed;"), "254\n");
  EXPECT_EQ(Version(), "6\n");
  EXPECT_EQ(UsersSql(db_, "SELECT Username FROM Users;"), "ann\n");
}

TEST_F(DefaultRightsTest, EnsureUpgradesNegativeVersionsAndCreatesTheSettingsTable) {
  ASSERT_TRUE(users::Database::Create(db_));
  UsersSql(db_, "INSERT INTO Settings VALUES('AllowedVersion','-3');");
  ASSERT_TRUE(users::EnsureDefaultRoleRights(db_));
  EXPECT_EQ(UsersSql(db_, "SELECT count(*) FROM Allowed;"), "252\n");
  EXPECT_EQ(Version(), "6\n");

  UsersSql(db_, "DROP TABLE Settings;");
  // Without a version row the call fails, yet it still leaves an empty Settings table behind, as
  // the schema check shows.
  const auto no_row = users::EnsureDefaultRoleRights(db_);
  ASSERT_FALSE(no_row);
  EXPECT_EQ(no_row.error(), strg::MakeSqliteError(12));
  EXPECT_NE(UsersSql(db_, ".schema Settings"), "");
}

TEST_F(DefaultRightsTest, NewerVersionsAreLeftAlone) {
  // "100" sorts before "6" as text, so this value also shows that versions are compared as
  // numbers.
  for (const char* version : {"7", "100"}) {
    SCOPED_TRACE(version);
    brd_test::ClearTestRoot();
    std::filesystem::create_directories(db_.parent_path());
    PrepareWithAccount();
    // The deleted rows are ones an upgrade would put back, so an unchanged dump shows that the
    // upgrade did not run.
    UsersSql(db_, std::string("DELETE FROM Allowed WHERE Resource='preference';"
                              "UPDATE Settings SET Value='") +
                      version + "';");
    const std::string before = UsersSql(db_, ".dump");
    ASSERT_TRUE(users::PrepareUsersDb(db_));
    EXPECT_EQ(UsersSql(db_, ".dump"), before);
  }
}

TEST_F(DefaultRightsTest, FileWithoutUsableVersionIsReplaced) {
  struct Case {
    const char* name;
    const char* sql;  // run on a prepared file with an account; null: write `text` instead
    const char* text;
  };
  const Case cases[] = {
      {"version is a word", "UPDATE Settings SET Value='six';", nullptr},
      {"version row missing", "DELETE FROM Settings;", nullptr},
      {"settings table missing", "DROP TABLE Settings;", nullptr},
      {"not an SQLite database", nullptr, "name,password\nann,secret\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::ClearTestRoot();
    std::filesystem::create_directories(db_.parent_path());
    if (c.sql != nullptr) {
      PrepareWithAccount();
      UsersSql(db_, c.sql);
    } else {
      // The temporary stream is closed at the end of the statement, so the text is on disk before
      // PrepareUsersDb opens the file.
      std::ofstream(db_) << c.text;
    }
    brd_test::LogCapture log;
    ASSERT_TRUE(users::PrepareUsersDb(db_));
    EXPECT_TRUE(HasLine(log, "W [Main] Users database has no AllowedVersion; replacing it."));
    // The account inserted during setup is gone, which shows that a new file was made and the old
    // one was not repaired.
    EXPECT_EQ(UsersSql(db_, "SELECT count(*) FROM Users;"), "0\n");
    EXPECT_EQ(UsersSql(db_, "SELECT count(*) FROM Allowed;"), "252\n");
    EXPECT_EQ(Version(), "6\n");
  }
}

// A read that fails for a reason other than the version proves nothing: the accounts stay.
TEST_F(DefaultRightsTest, LockedFileIsNeverReplaced) {
  PrepareWithAccount();
  UsersSql(db_, "DELETE FROM Settings;");  // would be replaced if the read got through
  brd_test::SqlitePeer peer(db_);
  ASSERT_TRUE(peer.Running());
  ASSERT_TRUE(peer.Send("BEGIN EXCLUSIVE;\n"));
  // The lock has to be held before the call under test; otherwise the read would find no version
  // and the file would be replaced.
  ASSERT_TRUE(brd_test::WaitForReadLock(db_));
  {
    brd_test::LogCapture log;
    EXPECT_FALSE(users::PrepareUsersDb(db_));
    EXPECT_TRUE(HasLine(log, "E [Main] Failed to read users database version: database is locked"));
    EXPECT_FALSE(HasLineStarting(log, "W [Main] Users database has no AllowedVersion"));
  }
  // Ends the exclusive lock so that the query below can read the account.
  ASSERT_TRUE(peer.Send("COMMIT;\n"));
  ASSERT_TRUE(peer.Finish());
  EXPECT_EQ(UsersSql(db_, "SELECT Username FROM Users;"), "ann\n");
}

TEST_F(DefaultRightsTest, DamagedFileIsNeverReplaced) {
  PrepareWithAccount();
  const std::string page_size = UsersSql(db_, "PRAGMA page_size;");
  const std::string settings_pages =
      UsersSql(db_, "SELECT group_concat(rootpage) FROM sqlite_master WHERE tbl_name='Settings';");
  ASSERT_FALSE(settings_pages.empty());
  {
    // Overwrite the pages of the Settings table and its index with garbage.
    std::fstream file(db_, std::ios::in | std::ios::out | std::ios::binary);
    const long size = std::stol(page_size);
    std::string list = settings_pages;
    // Walks a list such as "4,5\n": the comma ends 4 and the newline ends 5, after which `pos`
    // equals the size and the loop stops. It relies on the output ending in a newline.
    for (std::size_t pos = 0; pos < list.size();) {
      const std::size_t comma = list.find_first_of(",\n", pos);
      const long page = std::stol(list.substr(pos, comma - pos));
      // SQLite numbers pages from 1, so with 4096-byte pages, page 4 starts at byte 12288.
      file.seekp((page - 1) * size);
      file << std::string(static_cast<std::size_t>(size), '\x5a');
      pos = comma + 1;
    }
  }
  brd_test::LogCapture log;
  EXPECT_FALSE(users::PrepareUsersDb(db_));
  EXPECT_TRUE(HasLineStarting(log, "E [Main] Failed to read users database version: "));
  EXPECT_EQ(UsersSql(db_, "SELECT Username FROM Users;"), "ann\n");
}

TEST_F(DefaultRightsTest, FailedUpgradeLeavesNoRowAndTheOldVersion) {
  PrepareWithAccount();
  // Six rows are missing and the trigger refuses one of them, so any rows inserted before it have
  // to be rolled back.
  UsersSql(db_,
           "DELETE FROM Allowed WHERE Resource IN ('general','preference');"
           "UPDATE Settings SET Value='5';"
           "CREATE TRIGGER Refuse BEFORE INSERT ON Allowed WHEN NEW.RoleName='Observer' AND "
           "NEW.Resource='preference' BEGIN SELECT RAISE(ABORT,'refused'); END;");
  const std::string before = AllRows();
  brd_test::LogCapture log;
  EXPECT_FALSE(users::PrepareUsersDb(db_));
  EXPECT_TRUE(
      HasLine(log, "E [Main] Failed to ensure default role permissions: constraint failed"));
  EXPECT_EQ(AllRows(), before);
  // The old version must remain, so that a later run still sees an upgrade to do.
  EXPECT_EQ(Version(), "5\n");
}

TEST_F(DefaultRightsTest, UnreachableFolderFailsWithoutTouchingAnything) {
  // SQLite creates a missing file but not a missing folder, so opening this path fails.
  const std::filesystem::path missing = db_.parent_path() / "absent" / "users.db";
  brd_test::LogCapture log;
  EXPECT_FALSE(users::PrepareUsersDb(missing));
  EXPECT_TRUE(HasLineStarting(log, "E [Main] Failed to create users database: "));
}

}  // namespace
