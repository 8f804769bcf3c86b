#include "storage/writer.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <fmt/std.h>
#include <spdlog/spdlog.h>

#include "storage/hour_file_sql.h"
#include "storage/sqlite_handles.h"
#include "storage/storage_files.h"

namespace strg {
namespace {

// A Tm that is taken already moves on to the next free microsecond, this many times at most.
constexpr int kMaxConstraintRetries = 100;
constexpr int kPrepareAttempts = 10;
// How far back a message time may lie behind the last Tm and still continue after it: well
// above the spread of a full queue, well below a clock step worth keeping.
constexpr std::int64_t kTieWindowMicros = 1'000'000;

std::int64_t NowTicks() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SetError(std::string_view text) {
  if (!text.empty()) spdlog::error("[Storage] {}", text);
}

std::string SqliteText(int code) { return sqlite3_errstr(code); }

std::filesystem::path WithSuffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path result = path;
  result += std::string(suffix);
  return result;
}

}  // namespace

Writer::Writer() = default;

Writer::~Writer() {
  try {
    Close();
  } catch (const std::exception& e) {
    if (*e.what() != '\0') {
      spdlog::error("[Storage] Failed to close storage: {}", e.what());
    } else {
      spdlog::error("[Storage] Failed to close storage.");
    }
  } catch (...) {
    spdlog::error("[Storage] Failed to close storage.");
  }
}

void Writer::Open(const std::filesystem::path& storage) {
  storage_ = storage;
  commit_interval_ms_ = 500;
  {
    std::lock_guard lock(mutex_);
    status_ = Status{};
  }
  open_.store(true);
}

void Writer::Close() {
  if (!open_.load()) return;
  // Rows accepted before a failed commit get one more chance while the folder is still known.
  if (!kept_.empty() && WriteKeptRows()) Commit(true);
  CloseFile();
  if (!kept_.empty()) {
    spdlog::error("[Storage] {} accepted messages could not be stored before closing.",
                  kept_.size());
    kept_.clear();
  }
  day_.reset();
  day_path_.clear();
  storage_.clear();
  open_.store(false);
}

bool Writer::OpenForTime(std::int64_t time) {
  const auto hour = static_cast<std::int32_t>(FloorDiv(time, kMicrosPerHour));
  return OpenDay(static_cast<std::int32_t>(FloorDiv(hour, 24))) && OpenHour(hour);
}

bool Writer::OpenDay(std::int32_t day) {
  if (day_ == day) return true;
  day_.reset();
  day_path_ = storage_ / DayFolderName(day);
  std::error_code ec;
  bool created = false;
  if (!std::filesystem::exists(day_path_, ec)) {
    // One level only: a storage folder that vanished must not be recreated here.
    created = std::filesystem::create_directory(day_path_, ec);
    if (ec) {
      SetError(fmt::format("Failed to create folder: {}. Error {}: {}", day_path_.string(),
                           ec.value(), ec.message()));
      return false;
    }
  }
  spdlog::debug("[Storage] Directory {}: {}", created ? "created" : "opened", day_path_.string());
  day_ = day;
  return true;
}

bool Writer::OpenHour(std::int32_t hour) {
  if (hour_ == hour) return true;
  CloseFile();
  if (!OpenDay(static_cast<std::int32_t>(FloorDiv(hour, 24)))) return false;
  const std::filesystem::path path = day_path_ / HourFileName(hour);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !CreateFile(path)) return false;
  if (!OpenFile(path)) return false;
  if (!PrepareInsert()) {
    SetError("Failed to prepare statements (OpenDataFile)");
    return false;
  }
  hour_ = hour;
  hour_path_ = path;
  return true;
}

bool Writer::CreateFile(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp.replace_extension(".swd-new");
  CloseConnection();
  sqlite3* raw = nullptr;
  const int open_code = sqlite3_open_v2(
      temp.c_str(), &raw, SQLITE_OPEN_CREATE | SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
      nullptr);
  SqlitePtr db(raw);
  if (open_code != SQLITE_OK) {
    SetError(fmt::format("Failed to create file: {}. Error {}: {}", temp.string(), open_code,
                         SqliteText(open_code)));
    return false;
  }
  spdlog::debug("[Storage] File created: {}", temp.string());
  SetPragmas(db.get());
  int code = SqlExec(db.get(), "BEGIN;");
  if (code == SQLITE_OK) code = SqlExec(db.get(), kSyslogsDdl);
  if (code == SQLITE_OK) code = SqlExec(db.get(), kStatsDdl);
  for (std::string_view ddl : kSyslogsIndexDdl) {
    if (code == SQLITE_OK) code = SqlExec(db.get(), ddl);
  }
  if (code == SQLITE_OK) code = SqlExec(db.get(), "COMMIT;");
  db.reset();
  if (code != SQLITE_OK) {
    SetError(
        fmt::format("Failed to create file structure. Error {}: {}", code, SqliteText(code)));
    DeleteFiles(path);
    return false;
  }
  if (!RenameFile(WithSuffix(temp, "-wal"), WithSuffix(path, "-wal"), false) ||
      !RenameFile(WithSuffix(temp, "-shm"), WithSuffix(path, "-shm"), false) ||
      !RenameFile(temp, path, true)) {
    DeleteFiles(path);
    return false;
  }
  spdlog::debug("[Storage] File renamed: {}", path.string());
  return true;
}

bool Writer::RenameFile(const std::filesystem::path& source, const std::filesystem::path& target,
                        bool required) {
  std::error_code ec;
  if (std::filesystem::exists(source, ec)) {
    std::filesystem::rename(source, target, ec);
    if (ec) {
      SetError(fmt::format("Failed to rename file {}. Error {}: {}", target.string(), ec.value(),
                           ec.message()));
      return false;
    }
    return true;
  }
  if (!required) return true;
  SetError(fmt::format("Failed to rename file {}: source is missing.", source.string()));
  return false;
}

void Writer::DeleteFiles(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp.replace_extension(".swd-new");
  for (const auto& file : {path, WithSuffix(path, "-shm"), WithSuffix(path, "-wal"), temp,
                           WithSuffix(temp, "-shm"), WithSuffix(temp, "-wal")}) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
}

bool Writer::OpenFile(const std::filesystem::path& path) {
  CloseConnection();
  sqlite3* raw = nullptr;
  const int code =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  SqlitePtr db(raw);
  if (code != SQLITE_OK) {
    SetError(fmt::format("Failed to open file: {}. Error {}: {}", path.string(), code,
                         SqliteText(code)));
    return false;
  }
  db_ = std::move(db);
  spdlog::debug("[Storage] File opened: {}", path.string());
  SetPragmas(db_.get());
  ResetCounters();
  return true;
}

void Writer::SetPragmas(sqlite3* db) {
  int code = SqlExec(db, "PRAGMA synchronous=NORMAL;");
  if (code != SQLITE_OK) {
    spdlog::warn("[Storage] Unable to set NORMAL sync mode. Error {}: {}", code, SqliteText(code));
  }
  code = SqlExec(db, "PRAGMA journal_mode=WAL;");
  if (code != SQLITE_OK) {
    spdlog::warn("[Storage] Unable to set WAL journaling mode. Error {}: {}", code,
                 SqliteText(code));
    return;
  }
  int persist = 1;
  code = sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  if (code != SQLITE_OK) {
    spdlog::warn("[Storage] Unable to set WAL mode persistent. Error {}: {}", code,
                 SqliteText(code));
  }
}

bool Writer::PrepareInsert() {
  // The insert lives as long as the file: prepared once, reset and rebound per row.
  insert_ = Stmt();
  if (!db_) return false;
  int code = SQLITE_OK;
  for (int attempt = 0; attempt < kPrepareAttempts; ++attempt) {
    sqlite3_stmt* raw = nullptr;
    code = sqlite3_prepare_v3(db_.get(), kSyslogsInsertSql.data(),
                              static_cast<int>(kSyslogsInsertSql.size()),
                              SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    Stmt stmt(raw);
    if (code == SQLITE_OK) {
      insert_ = std::move(stmt);
      return true;
    }
    if ((code & 0xFF) != SQLITE_BUSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void Writer::ResetCounters() {
  counters_.clear();
  for (std::int64_t n = 0; n < 8; ++n) counters_[n] = 0;
}

bool Writer::FlushCounters() {
  auto stmt = SqlPrepare(db_.get(), kStatsCounterSql);
  if (!stmt) {
    SetError(fmt::format("Failed to prepare counter update. Error {}: {}", stmt.error().value(),
                         SqliteText(stmt.error().value())));
    return false;
  }
  while (!counters_.empty()) {
    const auto it = counters_.begin();
    BindInt64(*stmt, 1, it->first);
    BindInt64(*stmt, 2, it->second);
    const int code = SqlStepCode(*stmt);
    if (code != SQLITE_DONE) {
      SetError(fmt::format("Failed to update counters. Error {}: {}", code, SqliteText(code)));
      sqlite3_reset(stmt->Get());
      return false;
    }
    sqlite3_reset(stmt->Get());
    counters_.erase(it);
  }
  return true;
}

bool Writer::TransactionLost() const {
  return begin_time_ != 0 && db_ && sqlite3_get_autocommit(db_.get()) != 0;
}

void Writer::KeepTransactionRows() {
  kept_.insert(kept_.end(), std::make_move_iterator(transaction_rows_.begin()),
               std::make_move_iterator(transaction_rows_.end()));
  transaction_rows_.clear();
  begin_time_ = 0;
}

bool Writer::Commit(bool force) {
  if (begin_time_ == 0) return true;
  // SQLite rolled the transaction back itself (a failed COMMIT, a full disk): neither its rows
  // nor its counts are in the file, and writing the counts alone would count them twice.
  if (TransactionLost()) return false;
  if (!force && NowTicks() < begin_time_ + commit_interval_ms_ * 10'000) return true;
  if (!FlushCounters()) return false;
  const int code = SqlExec(db_.get(), "COMMIT;");
  if (code != SQLITE_OK) {
    SetError(fmt::format("Failed to commit transaction. Error {}: {}", code, SqliteText(code)));
    return false;
  }
  begin_time_ = 0;
  transaction_rows_.clear();
  ResetCounters();
  return true;
}

void Writer::CloseConnection() noexcept {
  insert_ = Stmt();
  db_.reset();
}

void Writer::CloseFile() {
  Commit(true);
  insert_ = Stmt();
  begin_failed_ = false;
  // Closing rolls a transaction still open back: its rows go into the next file that opens.
  if (begin_time_ != 0) KeepTransactionRows();
  transaction_rows_.clear();
  if (db_) {
    sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    db_.reset();
  }
  if (hour_) {
    hour_.reset();
    spdlog::debug("[Storage] File closed: {}", hour_path_.string());
    hour_path_.clear();
  }
  last_time_ = 0;
  tie_ = 0;
  has_last_time_ = false;
}

template <class M>
bool Writer::Insert(M&& message) {
  if (!OpenForTime(message.time)) return false;
  if (TransactionLost()) {
    // Rows inserted now would commit on their own, ahead of the lost ones written again later.
    KeepTransactionRows();
    CloseFile();
    return false;
  }
  if (begin_time_ == 0 && !begin_failed_) {
    const int code = SqlExec(db_.get(), "BEGIN;");
    if (code == SQLITE_OK) {
      begin_time_ = NowTicks();
    } else {
      begin_failed_ = true;
      spdlog::warn("[Storage] Failed to begin transaction. Error {}: {}", code, SqliteText(code));
    }
  }
  sqlite3_stmt* stmt = insert_.Get();
  sqlite3_reset(stmt);
  sqlite3_bind_int(stmt, 2, message.severity & 7);
  sqlite3_bind_int(stmt, 3, message.facility);
  sqlite3_bind_int64(stmt, 4, message.originator);
  // The row outlives the steps below; the next Insert rebinds before it steps again.
  BindTextInPlace(insert_, 5, message.from);
  BindTextInPlace(insert_, 6, message.text);
  // A time at or before the last Tm of this file continues after it. Connections stamp their
  // messages on their own threads and queue them a few microseconds out of order; under load
  // a run of taken ids builds up ahead of the clock, and a message walking it by CONSTRAINT
  // retries would cost one failed insert per taken id, then fail the write (and stall the
  // queue) once the run is longer than the retry limit. A time further back than
  // kTieWindowMicros is a clock step: it keeps its own time and the retries find the next free
  // one.
  const std::int64_t last_tm = last_time_ + tie_;
  if (has_last_time_ && message.time <= last_tm && last_tm - message.time < kTieWindowMicros) {
    ++tie_;
  } else {
    last_time_ = message.time;
    tie_ = 0;
    has_last_time_ = true;
  }
  sqlite3_bind_int64(stmt, 1, last_time_ + tie_);
  int code = SqlStepCode(insert_);
  for (int retry = 0; (code & 0xFF) == SQLITE_CONSTRAINT && retry < kMaxConstraintRetries;
       ++retry) {
    sqlite3_reset(stmt);
    ++tie_;
    sqlite3_bind_int64(stmt, 1, last_time_ + tie_);
    code = SqlStepCode(insert_);
  }
  RollHour(static_cast<std::int32_t>(FloorDiv(last_time_ + tie_, kMicrosPerHour)));
  if (code != SQLITE_DONE) {
    SetError(fmt::format("Failed to write syslog message. Error {}: {}", code, SqliteText(code)));
    return false;
  }
  // The counts follow the stored Sev, so a stray high bit cannot reach an originator's key.
  const std::int64_t severity = message.severity & 7;
  counters_[severity] += 1;
  counters_[severity + 8 * message.originator] += 1;
  if (begin_time_ != 0) {
    transaction_rows_.push_back(std::forward<M>(message));
  } else {
    // Without a transaction each row commits on its own; its counts must not wait for a COMMIT
    // that never comes.
    FlushCounters();
  }
  return true;
}

bool Writer::WriteKeptRows() {
  // A file closed during the replay may hand rows back into kept_, so walk a copy of our own.
  std::vector<Message> rows = std::move(kept_);
  kept_.clear();
  std::size_t written = 0;
  while (written < rows.size() && Insert(std::move(rows[written]))) ++written;
  // Rows handed back meanwhile are older than those not yet written.
  kept_.insert(kept_.end(),
               std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(written)),
               std::make_move_iterator(rows.end()));
  return kept_.empty();
}

bool Writer::Write(const Message& message) { return WriteRow(message); }

bool Writer::Write(Message&& message) { return WriteRow(std::move(message)); }

template <class M>
bool Writer::WriteRow(M&& message) {
  // Without a storage folder the day folders would land in the working directory.
  if (!open_.load()) return false;
  if (!kept_.empty() && !WriteKeptRows()) return false;
  const int severity = message.severity & 7;
  if (!Insert(std::forward<M>(message))) return false;
  if (!Commit(false)) {
    // The caller offers this message again; the rows accepted before it are kept, and the
    // transaction is dropped without another COMMIT so that nothing is stored twice. A moved-in
    // message goes back to the caller, who still owns a failed write.
    if (!transaction_rows_.empty()) {
      if constexpr (!std::is_const_v<std::remove_reference_t<M>>) {
        message = std::move(transaction_rows_.back());
      }
      transaction_rows_.pop_back();
    }
    KeepTransactionRows();
    CloseFile();
    return false;
  }
  std::lock_guard lock(mutex_);
  status_.hour[severity] += 1;
  status_.total[severity] += 1;
  return true;
}

void Writer::RollHour(std::int32_t hour) {
  std::lock_guard lock(mutex_);
  if (hour == status_.status_hour) return;
  if (hour == status_.status_hour + 1) {
    status_.previous = status_.hour;
  } else {
    status_.previous.fill(0);
  }
  status_.hour.fill(0);
  status_.status_hour = hour;
}

Writer::Status Writer::GetStatus() const {
  std::lock_guard lock(mutex_);
  return status_;
}

}  // namespace strg
