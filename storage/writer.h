#pragma once
// strg::Writer: the only writer of the hourly message files. One SQLite file per UTC hour
// ("U2026-03-07-05.swd") in one folder per UTC day, WAL journal, rows batched in transactions of
// at least 500 ms, Stats counters summed in memory and written once per commit.
//
// Invariants: (1) one thread writes, commits, rolls the hour and closes files; only the status
// counters are shared, under the mutex; (2) a new hour file appears under its final name only
// with its tables in place (built as ".swd-new", then renamed); (3) a row that Write accepted
// (true) is never lost: the rows of a transaction whose COMMIT failed are kept and inserted again
// into the reopened file before anything else is written.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "storage/message.h"
#include "storage/sqlite_stmt.h"

namespace strg {

class Writer {
 public:
  // The per-severity counters of the status record: current hour ("h"), previous hour ("p") and
  // totals since Open ("t").
  struct Status {
    std::array<std::uint64_t, 8> hour{};
    std::array<std::uint64_t, 8> previous{};
    std::array<std::uint64_t, 8> total{};
    std::int32_t status_hour = 0;
  };

  Writer();
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Remembers the storage folder (which must exist) and zeroes the status counters.
  void Open(const std::filesystem::path& storage);
  // Closes the current file (writing kept rows first when it can) and forgets the folder.
  void Close();
  bool IsOpen() const { return open_.load(); }

  // Stores one row. False: the caller offers the same message again later.
  bool Write(const Message& message);
  // The same without copying the texts for the kept rows; after false `message` still holds
  // the row, so it can be offered again.
  bool Write(Message&& message);
  // Ends the open transaction when forced or when the commit interval has passed since BEGIN.
  // True when nothing was due or the commit succeeded.
  bool Commit(bool force);
  // Moves the status counters to UTC hour `hour` (hours since 1970).
  void RollHour(std::int32_t hour);
  // Commits (forced), checkpoints and closes the current file.
  void CloseFile();

  Status GetStatus() const;
  // Rows accepted but not yet committed into a file that is open now or will be reopened.
  std::size_t KeptRows() const { return kept_.size(); }

  // The connection of the current hour file, for tests that make SQLite fail under the writer.
  sqlite3* ConnectionForTest() const { return db_.get(); }

 private:
  bool OpenForTime(std::int64_t time);
  bool OpenDay(std::int32_t day);
  bool OpenHour(std::int32_t hour);
  bool CreateFile(const std::filesystem::path& path);
  bool OpenFile(const std::filesystem::path& path);
  bool PrepareInsert();
  bool RenameFile(const std::filesystem::path& source, const std::filesystem::path& target,
                  bool required);
  static void DeleteFiles(const std::filesystem::path& path);
  static void SetPragmas(sqlite3* db);
  void ResetCounters();
  bool FlushCounters();
  // Writes again the rows of a transaction whose COMMIT failed.
  bool WriteKeptRows();
  template <class M>
  bool WriteRow(M&& message);
  // Steps 1 to 9 of a write: the row inserted and counted in the pending Stats. Takes the row
  // (kept for a lost transaction) only when it returns true.
  template <class M>
  bool Insert(M&& message);
  void CloseConnection() noexcept;
  // True when SQLite ended the open transaction on its own, rolling its rows back.
  bool TransactionLost() const;
  // Moves the rows of the open transaction to the kept rows and forgets the transaction.
  void KeepTransactionRows();

  std::atomic<bool> open_{false};
  std::filesystem::path storage_;
  std::optional<std::int32_t> day_;
  std::filesystem::path day_path_;
  std::optional<std::int32_t> hour_;
  std::filesystem::path hour_path_;
  SqlitePtr db_;
  std::int64_t begin_time_ = 0;  // 100-ns ticks since 1970; 0 = no transaction open
  std::int64_t commit_interval_ms_ = 500;
  Stmt insert_;
  bool begin_failed_ = false;
  std::int64_t last_time_ = 0;
  std::int64_t tie_ = 0;
  bool has_last_time_ = false;  // a row was inserted since the file opened
  std::map<std::int64_t, std::int64_t> counters_;
  // The rows inserted since BEGIN, written again when the transaction is lost.
  std::vector<Message> transaction_rows_;
  std::vector<Message> kept_;
  mutable std::mutex mutex_;
  Status status_;
};

}  // namespace strg
