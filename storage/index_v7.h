#pragma once
// strg::IndexV7Impl: the storage index over one SQLite connection to storage7.index, and the
// free routines on settings and change counters that work on any connection to such a file.
//
// Invariants: (1) every data operation holds mutex_ for its whole run, so the connection is
// used by one thread at a time; (2) Open runs only under the facade's exclusive lock, before
// the object is shared, and takes no mutex; (3) the last-failure record has its own mutex so
// reporting never waits for mutex_; (4) no operation calls another locking operation of the
// same object (neither lock is recursive).

#include <atomic>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "storage/index_impl.h"
#include "storage/sqlite_stmt.h"

struct sqlite3;

namespace strg {

inline constexpr std::string_view kIndexFileName = "storage7.index";
inline constexpr std::string_view kIndexVersion = "7";

// The settings table: "REPLACE INTO Settings" and "SELECT Value FROM Settings". A missing
// setting reads as the empty text (ReadSetting) or 0 (ReadSettingInt); prepare and step
// failures are SQLite errors.
boost::system::result<void> WriteSetting(sqlite3* db, std::string_view name,
                                         std::string_view value);
boost::system::result<std::string> ReadSetting(sqlite3* db, std::string_view name);
boost::system::result<void> WriteSettingInt(sqlite3* db, std::string_view name, std::int64_t value);
boost::system::result<std::int64_t> ReadSettingInt(sqlite3* db, std::string_view name);

// The change counter of a table type; -1 when the Changes table has no row for it.
boost::system::result<std::int64_t> ReadChangeCounter(sqlite3* db, std::string_view type);

// The current time in 100-nanosecond ticks since 1970 UTC: the id of a new group or parser and
// the first change stamp of a new row. Strictly increasing within the process, so two inserts
// in the same tick never share an id; an insert that still meets an existing id (written by
// another process) must take a new value and try again rather than fail.
std::int64_t NextTicks();

class IndexV7Impl final : public IndexImpl {
 public:
  struct OpenFailure {
    boost::system::error_code error;
    std::string message;
    std::int64_t time = 0;  // whole seconds since 1970
  };

  IndexV7Impl() = default;
  ~IndexV7Impl() override;

  boost::system::result<void> Open(const std::filesystem::path& folder,
                                   const date::time_zone* tz) override;
  void Close() override;
  bool IsWritable() override { return writable_.load(); }
  bool IsOpen() override { return open_.load(); }
  bool IsLegacy() override { return false; }
  const date::time_zone* GetTimeZone() override { return tz_; }
  std::filesystem::path GetStoragePath() override;

  boost::system::result<std::int64_t> LoadOriginatorIndexes(std::int64_t known_counter,
                                                            OriginatorIndexMap& indexes) override;

  boost::system::result<void> SetSetting(std::string_view name, std::string_view value) override;
  boost::system::result<std::string> GetSetting(std::string_view name) override;
  boost::system::result<void> SetSettingInt(std::string_view name, std::int64_t value) override;
  boost::system::result<std::int64_t> GetSettingInt(std::string_view name) override;
  boost::system::result<std::int64_t> GetChanges(std::string_view type) override;

  // The last failure of Open (empty error when none).
  OpenFailure LastOpenFailure() const;

  // Checks that the connection holds a version-7 index: the tables Settings, Originators and
  // Changes with the probed columns (22 or the SQLite prepare error), a Version setting
  // (storage-index 1 when missing or empty) equal to "7" (else 22).
  static boost::system::result<void> CheckSchema(sqlite3* db);

  // The map from originator id to index (-1 for a disabled originator), rebuilt only when the
  // Originators counter differs from `known_counter`; returns the current counter.
  static boost::system::result<std::int64_t> ReadOriginatorIndexes(sqlite3* db,
                                                                   std::int64_t known_counter,
                                                                   OriginatorIndexMap& indexes);

 private:
  boost::system::result<void> Fail(boost::system::error_code error, std::string message);
  void CloseConnection() noexcept;

  std::mutex mutex_;
  SqlitePtr db_;
  std::atomic<bool> writable_{false};
  std::atomic<bool> open_{false};
  std::filesystem::path folder_;
  const date::time_zone* tz_ = nullptr;
  std::string tz_name_;
  // Table type -> counter at which that table's cached list was loaded; cleared by Close so the
  // first load after a reopen reads every table again.
  std::map<std::string, std::int64_t, std::less<>> counters_;

  mutable std::mutex failure_mutex_;
  OpenFailure last_failure_;
};

}  // namespace strg
