#include "storage/sqlite_stmt.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>

#include "tests/support/sqlite_peer.h"
#include "tests/support/data_root.h"
#include "tests/support/run_tool.h"
#include "tests/support/time_bounds.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SqliteStmtTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    std::filesystem::create_directories(brd_test::DataDir());
    path_ = brd_test::DataDir() / "test.db";
    ASSERT_EQ(
        sqlite3_open_v2(path_.c_str(), &raw_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
    db_.reset(raw_);
    ASSERT_EQ(strg::SqlExec(db_.get(), "CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT);"), 0);
  }

  std::int64_t CountRows() {
    auto stmt = strg::SqlPrepare(db_.get(), "SELECT COUNT(*) FROM t;");
    EXPECT_TRUE(stmt);
    EXPECT_EQ(strg::SqlStep(*stmt).value(), SQLITE_ROW);
    return stmt->ColumnInt64(0);
  }

  std::filesystem::path path_;
  sqlite3* raw_ = nullptr;
  strg::SqlitePtr db_;
};

TEST(SqliteErrCat, NameAndMessages) {
  EXPECT_STREQ(strg::SqliteErrCat().name(), "SQLite Error");
  struct Case {
    int code;
    const char* message;
  };
  const Case cases[] = {{1, "SQL logic error"},          {5, "database is locked"},
                        {19, "constraint failed"},       {100, "another row available"},
                        {101, "no more rows available"}, {516, "abort due to ROLLBACK"},
                        {200, "unknown error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(strg::MakeSqliteError(c.code).message(), c.message);
  }
  EXPECT_FALSE(strg::MakeSqliteError(0).failed());
  EXPECT_TRUE(strg::MakeSqliteError(5).failed());
}

TEST_F(SqliteStmtTest, PrepareFailuresReturnAtOnce) {
  struct Case {
    const char* name;
    sqlite3* db;
    const char* sql;
    int code;
  };
  const Case cases[] = {
      {"closed connection", nullptr, "SELECT 1;", 21},
      {"syntax error", db_.get(), "SELEC 1;", 1},
      {"missing table", db_.get(), "SELECT x FROM missing;", 1},
      {"missing column", db_.get(), "SELECT nope FROM t;", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failure that went through the busy retries would sleep between its attempts: at once
    // means without a wait, whatever the machine's load makes of the time.
    const long waits_before = brd_test::ThreadWaits();
    auto stmt = strg::SqlPrepare(c.db, c.sql);
    const long waits = brd_test::ThreadWaits() - waits_before;
    ASSERT_FALSE(stmt);
    EXPECT_EQ(stmt.error(), strg::MakeSqliteError(c.code));
    EXPECT_LT(waits, 3) << "the failed prepare waited before it returned";
  }
}

TEST_F(SqliteStmtTest, PrepareCompilesOnlyTheFirstStatementOfAnUnterminatedText) {
  const std::string text = "INSERT INTO t(v) VALUES('a'); INSERT INTO t(v) VALUES('b');XYZ";
  // The view ends before "XYZ": no terminating NUL is needed.
  auto stmt = strg::SqlPrepare(db_.get(), std::string_view(text).substr(0, text.size() - 3));
  ASSERT_TRUE(stmt);
  EXPECT_EQ(strg::SqlStep(*stmt).value(), SQLITE_DONE);
  EXPECT_EQ(CountRows(), 1);
}

TEST_F(SqliteStmtTest, StepResultsAndColumns) {
  ASSERT_EQ(strg::SqlExec(db_.get(), "INSERT INTO t VALUES(1,'one'),(2,NULL),(3,'');"), 0);
  auto stmt = strg::SqlPrepare(db_.get(), "SELECT v, k FROM t ORDER BY k;");
  ASSERT_TRUE(stmt);
  std::vector<std::string> texts;
  for (;;) {
    auto step = strg::SqlStep(*stmt);
    ASSERT_TRUE(step);
    if (*step == SQLITE_DONE) break;
    ASSERT_EQ(*step, SQLITE_ROW);
    texts.push_back(stmt->ColumnText(0));
    EXPECT_EQ(stmt->ColumnText(1), "");  // an integer column is not text
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "", ""}));
}

TEST_F(SqliteStmtTest, BindTextCopiesAndConstraintIsAnError) {
  auto insert = strg::SqlPrepare(db_.get(), "INSERT INTO t(k,v) VALUES(?1,?2);");
  ASSERT_TRUE(insert);
  {
    std::string value = "copied";
    EXPECT_EQ(strg::BindInt64(*insert, 1, 7), SQLITE_OK);
    EXPECT_EQ(strg::BindText(*insert, 2, value), SQLITE_OK);
    value.assign("changed");  // SQLite holds its own copy
  }
  EXPECT_EQ(strg::SqlStep(*insert).value(), SQLITE_DONE);
  sqlite3_reset(insert->Get());
  auto again = strg::SqlStep(*insert);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().value() & 0xFF, 19);
  EXPECT_EQ(again.error().message(), "constraint failed");

  auto select = strg::SqlPrepare(db_.get(), "SELECT v FROM t WHERE k=7;");
  ASSERT_EQ(strg::SqlStep(*select).value(), SQLITE_ROW);
  EXPECT_EQ(select->ColumnText(0), "copied");
}

TEST_F(SqliteStmtTest, ExecRollsBackItsOwnFailedTransaction) {
  EXPECT_EQ(
      strg::SqlExec(db_.get(),
                    "BEGIN;INSERT INTO t(v) VALUES('x');INSERT INTO missing VALUES(1);COMMIT;"),
      1);
  EXPECT_EQ(sqlite3_get_autocommit(db_.get()), 1);  // no transaction and no lock left
  EXPECT_EQ(CountRows(), 0);
  // The other process can write at once.
  auto r = brd_test::RunTool({"sqlite3", path_.string(), "INSERT INTO t(v) VALUES('peer');"}, 10s);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(CountRows(), 1);
}

TEST_F(SqliteStmtTest, ExecLeavesTheCallersTransactionOpen) {
  ASSERT_EQ(strg::SqlExec(db_.get(), "BEGIN;"), 0);
  ASSERT_EQ(strg::SqlExec(db_.get(), "INSERT INTO t(v) VALUES('kept');"), 0);
  EXPECT_EQ(strg::SqlExec(db_.get(), "INSERT INTO missing VALUES(1);"), 1);
  EXPECT_EQ(sqlite3_get_autocommit(db_.get()), 0);
  EXPECT_EQ(strg::SqlExec(db_.get(), "COMMIT;"), 0);
  EXPECT_EQ(CountRows(), 1);
}

// The retry windows against a second process that holds the file exclusively.
class SqliteBusyTest : public SqliteStmtTest {
 protected:
  void SetUp() override {
    SqliteStmtTest::SetUp();
    ASSERT_EQ(strg::SqlExec(db_.get(), "INSERT INTO t(v) VALUES('row');"), 0);
    auto stmt = strg::SqlPrepare(db_.get(), "SELECT v FROM t;");
    ASSERT_TRUE(stmt);
    select_ = std::move(*stmt);  // prepared while free: the schema is loaded
    peer_ = std::make_unique<brd_test::SqlitePeer>(path_);
    ASSERT_TRUE(peer_->Running());
    // The shell waits while our lock probe holds the file for a moment.
    ASSERT_TRUE(peer_->Send(".timeout 5000\n"));
    ASSERT_TRUE(Lock());
  }
  void TearDown() override {
    peer_.reset();
    SqliteStmtTest::TearDown();
  }
  bool Lock() { return peer_->Send("BEGIN EXCLUSIVE;\n") && brd_test::WaitForReadLock(path_); }

  // Asks the peer to end its transaction and runs `op` at once, so the op meets the lock and
  // the peer lets go while the op retries. How soon another process runs is up to the host's
  // scheduler, so a loaded machine gets a few rounds before the window counts as missed.
  template <class Op>
  bool SucceedsWhenReleased(Op op) {
    for (int round = 0; round < 5; ++round) {
      if (round > 0 && !Lock()) return false;
      sqlite3_reset(select_.Get());
      if (!peer_->Send("COMMIT;\n")) return false;
      if (op()) return true;
    }
    return false;
  }

  strg::Stmt select_;
  std::unique_ptr<brd_test::SqlitePeer> peer_;
};

TEST_F(SqliteBusyTest, StepGivesUpWithBusyAfterItsRetries) {
  const auto start = Clock::now();
  auto step = strg::SqlStep(select_);
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error(), strg::MakeSqliteError(SQLITE_BUSY));
  EXPECT_GE(elapsed, 31ms);  // 1 + 2 + 4 + 8 + 16
  EXPECT_LT(elapsed, 2s);
  sqlite3_reset(select_.Get());
  EXPECT_EQ(strg::SqlStepCode(select_), SQLITE_BUSY);
}

TEST_F(SqliteBusyTest, PrepareGivesUpWithBusyAfterTenWaits) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  strg::SqlitePtr fresh(raw);  // no schema loaded yet: compiling needs the file
  const auto start = Clock::now();
  auto stmt = strg::SqlPrepare(fresh.get(), "SELECT v FROM t;");
  ASSERT_FALSE(stmt);
  EXPECT_EQ(stmt.error(), strg::MakeSqliteError(SQLITE_BUSY));
  EXPECT_GE(Clock::now() - start, 100ms);
}

TEST_F(SqliteBusyTest, ExecGivesUpWithBusyAndHoldsNoLock) {
  const auto start = Clock::now();
  EXPECT_EQ(strg::SqlExec(db_.get(), "BEGIN;INSERT INTO t(v) VALUES('x');COMMIT;"), SQLITE_BUSY);
  EXPECT_GE(Clock::now() - start, 155ms);
  EXPECT_EQ(sqlite3_get_autocommit(db_.get()), 1);
}

TEST_F(SqliteBusyTest, StepSucceedsWhenTheLockGoesWithinItsWindow) {
  EXPECT_TRUE(SucceedsWhenReleased([&] {
    auto step = strg::SqlStep(select_);
    return step && *step == SQLITE_ROW;
  }));
}

TEST_F(SqliteBusyTest, ExecRetriesAWholeTransactionWhenTheLockGoes) {
  // The script's BEGIN succeeds and its INSERT meets the lock: the retry must start from a
  // clean connection instead of failing as a nested transaction.
  EXPECT_TRUE(SucceedsWhenReleased(
      [&] { return strg::SqlExec(db_.get(), "BEGIN;INSERT INTO t(v) VALUES('x');COMMIT;") == 0; }));
  EXPECT_EQ(CountRows(), 2);
}

}  // namespace
