#include "storage/sqlite_stmt.h"

#include <chrono>
#include <iterator>
#include <thread>

#include "storage/sqlite_handles.h"

namespace strg {
namespace {

// Sleeps until `ms` after the moment the wait began, on the monotonic clock.
void WaitMs(int ms) {
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

bool IsBusy(int code) noexcept { return (code & 0xFF) == SQLITE_BUSY; }
bool IsBusyOrLocked(int code) noexcept {
  return (code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED;
}

constexpr int kPrepareAttempts = 10;
constexpr int kPrepareWaitMs = 10;
constexpr int kStepWaitsMs[] = {1, 2, 4, 8, 16};
constexpr int kExecWaitsMs[] = {5, 10, 20, 40, 80};

}  // namespace

std::string SqliteErrImpl::message(int code) const {
  const char* text = sqlite3_errstr(code);
  if (text == nullptr || *text == '\0') return "SQLite error";
  return text;
}

const boost::system::error_category& SqliteErrCat() noexcept {
  static const SqliteErrImpl category;
  return category;
}

void SqliteCloser::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Stmt::~Stmt() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

std::string Stmt::ColumnText(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return {};
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  const int bytes = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr || bytes <= 0) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
}

std::int64_t Stmt::ColumnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }

boost::system::result<Stmt> SqlPrepare(sqlite3* db, std::string_view sql) {
  // SQLite without API armour dereferences a null connection; a closed index must fail instead.
  if (db == nullptr) return MakeSqliteError(SQLITE_MISUSE);
  int code = SQLITE_OK;
  for (int attempt = 0; attempt < kPrepareAttempts; ++attempt) {
    sqlite3_stmt* raw = nullptr;
    code = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    Stmt stmt(raw);  // a half-made handle is finalized on every early return
    if (code == SQLITE_OK) return stmt;
    if (!IsBusy(code)) return MakeSqliteError(code);
    WaitMs(kPrepareWaitMs);
  }
  return MakeSqliteError(code);
}

int SqlStepCode(const Stmt& stmt) {
  // sqlite3_step of a null statement is a harmless misuse code, never a crash. Every busy or
  // locked attempt is followed by its wait, the last one included.
  constexpr std::size_t kAttempts = std::size(kStepWaitsMs);
  int code = sqlite3_step(stmt.Get());
  for (std::size_t attempt = 0; attempt < kAttempts && IsBusyOrLocked(code); ++attempt) {
    WaitMs(kStepWaitsMs[attempt]);
    if (attempt + 1 < kAttempts) code = sqlite3_step(stmt.Get());
  }
  return code;
}

boost::system::result<int> SqlStep(const Stmt& stmt) {
  const int code = SqlStepCode(stmt);
  if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) return code;
  return MakeSqliteError(code);
}

int SqlExec(sqlite3* db, std::string_view script) {
  std::string ignored;
  return SqlExec(db, script, ignored);
}

int SqlExec(sqlite3* db, std::string_view script, std::string& message) {
  message.clear();
  if (db == nullptr) return SQLITE_MISUSE;
  const std::string text(script);  // sqlite3_exec wants a terminated string
  int code = SQLITE_OK;
  for (std::size_t attempt = 0; attempt < std::size(kExecWaitsMs); ++attempt) {
    const bool caller_in_transaction = sqlite3_get_autocommit(db) == 0;
    char* error = nullptr;
    code = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error);
    message = error != nullptr ? error : "";
    sqlite3_free(error);
    // A script that opened its own transaction and failed inside it would otherwise keep the
    // file locked against the other process and make every retry fail as a nested BEGIN.
    if (code != SQLITE_OK && !caller_in_transaction && sqlite3_get_autocommit(db) == 0) {
      sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
    if (!IsBusyOrLocked(code)) return code;
    WaitMs(kExecWaitsMs[attempt]);
  }
  return code;
}

int BindText(const Stmt& stmt, int index, std::string_view text) {
  // A non-null pointer for empty text: SQLite binds NULL for a null pointer.
  return sqlite3_bind_text64(stmt.Get(), index, text.empty() ? "" : text.data(), text.size(),
                             SQLITE_TRANSIENT, SQLITE_UTF8);
}

int BindTextInPlace(const Stmt& stmt, int index, std::string_view text) {
  return sqlite3_bind_text64(stmt.Get(), index, text.empty() ? "" : text.data(), text.size(),
                             SQLITE_STATIC, SQLITE_UTF8);
}

int BindInt64(const Stmt& stmt, int index, std::int64_t value) {
  return sqlite3_bind_int64(stmt.Get(), index, value);
}

int ConfigureSqliteProcess() { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); }

}  // namespace strg
