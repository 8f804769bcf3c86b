#pragma once
// The statement routines every SQLite user of the server goes through. No connection sets a
// busy handler or time-out: the server and the collector share storage7.index and the hourly
// files, and these routines are the one place that waits for a busy or locked database.
// Retries compare primary result codes (code & 0xFF), so extended busy and locked codes wait
// too. They keep no state; a connection and its statements belong to one thread at a time.

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace strg {

// Category "SQLite Error": the value is a SQLite result code (primary or extended) and the
// message SQLite's own text for it.
class SqliteErrImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "SQLite Error"; }
  std::string message(int code) const override;
};
const boost::system::error_category& SqliteErrCat() noexcept;
inline boost::system::error_code MakeSqliteError(int code) noexcept {
  return {code, SqliteErrCat()};
}

inline constexpr int kSqliteOk = 0;
inline constexpr int kSqliteBusy = 5;
inline constexpr int kSqliteLocked = 6;
inline constexpr int kSqliteMisuse = 21;
inline constexpr int kSqliteRow = 100;
inline constexpr int kSqliteDone = 101;

// Owns a connection; closes it with sqlite3_close_v2, which defers the close until the last
// statement is finalized instead of failing.
struct SqliteCloser {
  void operator()(sqlite3* db) const noexcept;
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;

// One prepared statement, finalized once when destroyed. Movable, not copyable.
class Stmt {
 public:
  Stmt() = default;
  explicit Stmt(sqlite3_stmt* stmt) noexcept : stmt_(stmt) {}
  Stmt(Stmt&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  sqlite3_stmt* Get() const noexcept { return stmt_; }
  explicit operator bool() const noexcept { return stmt_ != nullptr; }

  // The column as text when SQLite stores it as text; NULL and other storage classes read as
  // the empty string.
  std::string ColumnText(int column) const;
  std::int64_t ColumnInt64(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Compiles the first statement of `sql`. A busy database is retried up to 10 times, 10 ms
// apart; any other failure returns at once with its code. A null connection is code 21.
boost::system::result<Stmt> SqlPrepare(sqlite3* db, std::string_view sql);

// Steps the statement, retrying busy and locked results up to 5 times (waits of 1, 2, 4, 8
// and 16 ms). 0, 100 (row) and 101 (done) are values; every other code is an error.
boost::system::result<int> SqlStep(const Stmt& stmt);

// The same retries; returns the bare code of the last step.
int SqlStepCode(const Stmt& stmt);

// Runs a script of one or more statements, retrying busy and locked results up to 5 times
// (waits of 5, 10, 20, 40 and 80 ms); returns the bare code (0 for success). When the script
// itself opened a transaction and failed inside it, the transaction is rolled back before the
// next attempt, so no lock stays held and a retry starts clean. A transaction the caller opened
// before the call is left to the caller.
int SqlExec(sqlite3* db, std::string_view script);
// The same; on failure `message` receives SQLite's error message of the failing statement
// (taken before any rollback replaces it), empty when SQLite gave none.
int SqlExec(sqlite3* db, std::string_view script, std::string& message);

// Binds a copy of `text` to the numbered parameter; returns SQLite's bind code.
int BindText(const Stmt& stmt, int index, std::string_view text);
// Binds `text` without copying it: the bytes must stay in place until the statement has been
// stepped for the last time with this binding (and rebound or reset before any later step).
int BindTextInPlace(const Stmt& stmt, int index, std::string_view text);
int BindInt64(const Stmt& stmt, int index, std::int64_t value);

// Turns off SQLite's memory statistics for the whole process. Their counters sit behind one
// process-wide mutex that every allocation of every connection takes, so threads that run SQL
// at once (report tasks, feature workers, API requests) queue on it. Each program calls this
// first thing in main, before any SQLite use; later it changes nothing. Returns SQLite's code
// (21, misuse, when SQLite was already in use).
int ConfigureSqliteProcess();

}  // namespace strg
