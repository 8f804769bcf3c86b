#include "storage/index_v7.h"

#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/log.h"
#include "storage/index_errors.h"
#include "storage/sqlite_handles.h"

namespace strg {
namespace {

namespace fs = std::filesystem;
namespace errc = boost::system::errc;
using boost::system::error_code;
using boost::system::result;

constexpr std::string_view kSelectSetting = "SELECT Value FROM Settings WHERE Name=?1;";
constexpr std::string_view kReplaceSetting = "REPLACE INTO Settings(Name,Value) VALUES(?1,?2);";
constexpr std::string_view kSchemaMismatch =
    "Storage index schema check failed (expected version 7)";

error_code Generic(errc::errc_t e) { return errc::make_error_code(e); }

// Prepares `sql` and binds `name` to ?1.
result<Stmt> PrepareWithName(sqlite3* db, std::string_view sql, std::string_view name) {
  auto stmt = SqlPrepare(db, sql);
  if (!stmt) return stmt.error();
  if (int rc = BindText(*stmt, 1, name); rc != SQLITE_OK) return MakeSqliteError(rc);
  return stmt;
}

}  // namespace

result<void> WriteSetting(sqlite3* db, std::string_view name, std::string_view value) {
  auto stmt = PrepareWithName(db, kReplaceSetting, name);
  if (!stmt) return stmt.error();
  if (int rc = BindText(*stmt, 2, value); rc != SQLITE_OK) return MakeSqliteError(rc);
  if (auto step = SqlStep(*stmt); !step) return step.error();
  return {};
}

result<std::string> ReadSetting(sqlite3* db, std::string_view name) {
  auto stmt = PrepareWithName(db, kSelectSetting, name);
  if (!stmt) return stmt.error();
  auto step = SqlStep(*stmt);
  if (!step) return step.error();
  if (*step != SQLITE_ROW) return std::string();
  return stmt->ColumnText(0);
}

result<void> WriteSettingInt(sqlite3* db, std::string_view name, std::int64_t value) {
  auto stmt = PrepareWithName(db, kReplaceSetting, name);
  if (!stmt) return stmt.error();
  if (int rc = BindInt64(*stmt, 2, value); rc != SQLITE_OK) return MakeSqliteError(rc);
  if (auto step = SqlStep(*stmt); !step) return step.error();
  return {};
}

result<std::int64_t> ReadSettingInt(sqlite3* db, std::string_view name) {
  auto stmt = PrepareWithName(db, kSelectSetting, name);
  if (!stmt) return stmt.error();
  auto step = SqlStep(*stmt);
  if (!step) return step.error();
  if (*step != SQLITE_ROW) return std::int64_t{0};
  return stmt->ColumnInt64(0);  // SQLite's own text-to-integer conversion
}

result<std::int64_t> ReadChangeCounter(sqlite3* db, std::string_view type) {
  auto stmt = PrepareWithName(db, "SELECT Counter FROM Changes WHERE Type=?1;", type);
  if (!stmt) return stmt.error();
  auto step = SqlStep(*stmt);
  if (!step) return step.error();
  if (*step != SQLITE_ROW) return std::int64_t{-1};
  return stmt->ColumnInt64(0);
}

std::int64_t NextTicks() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  static std::atomic<std::int64_t> last{0};
  const std::int64_t now =
      std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::int64_t prev = last.load();
  std::int64_t next = 0;
  do {
    next = std::max(now, prev + 1);
  } while (!last.compare_exchange_weak(prev, next));
  return next;
}

IndexV7Impl::~IndexV7Impl() { CloseConnection(); }

void IndexV7Impl::CloseConnection() noexcept { db_.reset(); }

result<void> IndexV7Impl::Fail(error_code error, std::string message) {
  if (!message.empty()) {
    core::LogError1("[Main] {}", message);
    std::lock_guard lk(failure_mutex_);
    last_failure_ = {error, std::move(message), static_cast<std::int64_t>(std::time(nullptr))};
  }
  return error;
}

IndexV7Impl::OpenFailure IndexV7Impl::LastOpenFailure() const {
  std::lock_guard lk(failure_mutex_);
  return last_failure_;
}

result<void> IndexV7Impl::Open(const fs::path& folder, const date::time_zone* tz) {
  if (folder.empty()) return Fail(Generic(errc::invalid_argument), "Storage path is blank.");
  if (!folder.is_absolute()) {
    return Fail(Generic(errc::invalid_argument), "Storage path is relative (not absolute).");
  }
  folder_ = folder;
  const fs::path index_path = folder / kIndexFileName;
  const std::string index_text = index_path.string();

  std::error_code ec;
  const fs::file_status status = fs::status(index_path, ec);
  if (ec || !fs::exists(status)) {
    return Fail(Generic(errc::no_such_file_or_directory), "No storage index in " + index_text);
  }

  CloseConnection();
  sqlite3* raw = nullptr;
  // Read-write only, never create: a missing index is created by the server's storage start.
  // SQLite falls back to a read-only connection by itself when the file cannot be written.
  const int rc = sqlite3_open_v2(index_text.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  db_.reset(raw);
  if (rc != SQLITE_OK) {
    CloseConnection();
    return Fail(MakeSqliteError(rc), "Failed to open storage: " + MakeSqliteError(rc).message());
  }

  if (auto checked = CheckSchema(db_.get()); !checked) {
    CloseConnection();
    const error_code err = checked.error();
    return Fail(err, err == IndexErr::VersionMissing ? StorageIndexErrCat().message(1)
                                                     : std::string(kSchemaMismatch));
  }

  // -1 (no main database) counts as not writable.
  writable_ = sqlite3_db_readonly(db_.get(), "main") == 0;

  tz_ = tz;
  if (tz == nullptr) {
    CloseConnection();
    writable_ = false;
    return Fail(Generic(errc::invalid_argument), "Timezone is not set.");
  }
  tz_name_ = std::string(tz->name());
  open_ = true;
  return {};
}

void IndexV7Impl::Close() {
  if (!open_) return;
  std::lock_guard lk(mutex_);
  counters_.clear();
  CloseConnection();
  writable_ = false;
  open_ = false;
}

fs::path IndexV7Impl::GetStoragePath() {
  std::lock_guard lk(mutex_);
  return folder_;
}

result<void> IndexV7Impl::CheckSchema(sqlite3* db) {
  {
    auto stmt = SqlPrepare(db,
                           "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN "
                           "('Settings','Originators','Changes');");
    if (!stmt) return stmt.error();
    auto step = SqlStep(*stmt);
    if (!step) return step.error();
    if (*step != SQLITE_ROW || stmt->ColumnInt64(0) != 3) return Generic(errc::invalid_argument);
  }
  // A missing table or column makes the prepare fail; the statements are never run.
  for (std::string_view probe : {
           "SELECT Indx,Id,Enabled FROM Originators LIMIT 0;",
           "SELECT Value FROM Settings WHERE Name='DefaultParser' LIMIT 0;",
           "SELECT Counter FROM Changes WHERE Type='Originators' LIMIT 0;",
       }) {
    if (auto stmt = SqlPrepare(db, probe); !stmt) return stmt.error();
  }
  auto version = ReadSetting(db, "Version");
  if (!version) return version.error();
  if (version->empty()) return IndexErr::VersionMissing;
  if (*version != kIndexVersion) return Generic(errc::invalid_argument);
  return {};
}

result<std::int64_t> IndexV7Impl::ReadOriginatorIndexes(sqlite3* db, std::int64_t known_counter,
                                                        OriginatorIndexMap& indexes) {
  auto counter = ReadChangeCounter(db, "Originators");
  if (!counter) return counter.error();
  if (*counter == known_counter) return *counter;

  indexes.clear();
  auto stmt = SqlPrepare(db, "SELECT Indx,Id,Enabled FROM Originators;");
  if (!stmt) return stmt.error();
  for (;;) {
    auto step = SqlStep(*stmt);
    if (!step) return step.error();
    if (*step != SQLITE_ROW) break;
    const std::int64_t index = stmt->ColumnInt64(2) != 0 ? stmt->ColumnInt64(0) : -1;
    indexes.emplace(stmt->ColumnText(1), index);  // a repeated id keeps its first index
  }
  return *counter;
}

result<std::int64_t> IndexV7Impl::LoadOriginatorIndexes(std::int64_t known_counter,
                                                        OriginatorIndexMap& indexes) {
  std::lock_guard lk(mutex_);
  return ReadOriginatorIndexes(db_.get(), known_counter, indexes);
}

result<void> IndexV7Impl::SetSetting(std::string_view name, std::string_view value) {
  std::lock_guard lk(mutex_);
  return WriteSetting(db_.get(), name, value);
}

result<std::string> IndexV7Impl::GetSetting(std::string_view name) {
  std::lock_guard lk(mutex_);
  return ReadSetting(db_.get(), name);
}

result<void> IndexV7Impl::SetSettingInt(std::string_view name, std::int64_t value) {
  std::lock_guard lk(mutex_);
  return WriteSettingInt(db_.get(), name, value);
}

result<std::int64_t> IndexV7Impl::GetSettingInt(std::string_view name) {
  std::lock_guard lk(mutex_);
  return ReadSettingInt(db_.get(), name);
}

result<std::int64_t> IndexV7Impl::GetChanges(std::string_view type) {
  std::lock_guard lk(mutex_);
  return ReadChangeCounter(db_.get(), type);
}

}  // namespace strg
