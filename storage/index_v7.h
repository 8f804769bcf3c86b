#pragma once
// strg::IndexV7Impl: the storage index over one SQLite connection to storage7.index, and the
// free routines on settings and change counters that work on any connection to such a file.
//
// Invariants: (1) every data operation holds mutex_ for its whole run, so the connection is
// used by one thread at a time; (2) Open runs only under the facade's exclusive lock, before
// the object is shared, and takes no mutex; (3) the last-failure record has its own mutex so
// reporting never waits for mutex_; (4) no operation calls another locking operation of the
// same object (neither lock is recursive); (5) the caches and the counter map change only under
// mutex_, and a failed reload leaves both as they were, so the next call reloads again;
// (6) no table name reaches SQL text unless it is one of the six named tables below.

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
#include <vector>

#include "storage/group.h"
#include "storage/index_impl.h"
#include "storage/originator.h"
#include "storage/parser.h"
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

  // The source of new ids and first change stamps; tests replace it to provoke id collisions.
  using TickSource = std::int64_t (*)();

  explicit IndexV7Impl(TickSource ticks = NextTicks) : ticks_(ticks) {}
  ~IndexV7Impl() override;

  // Opens the next index with a read-only connection (a folder opened for viewing): every
  // write then fails, whatever the file's permissions would allow.
  void SetReadOnly(bool read_only) { read_only_ = read_only; }

  boost::system::result<void> Open(const std::filesystem::path& folder,
                                   const date::time_zone* tz) override;
  void Close() override;
  bool IsWritable() override { return writable_.load(); }
  bool IsOpen() override { return open_.load(); }
  bool IsLegacy() override { return false; }
  const date::time_zone* GetTimeZone() override { return tz_; }
  std::filesystem::path GetStoragePath() override;

  // Record operations. Every one runs under mutex_; SQLite failures are "SQLite Error" codes.
  // List loads return the table's change counter and replace the caller's list only when the
  // caller's counter is stale (or the counter row is missing, -1). A table name outside the
  // six named tables ("ViewLayouts", "ViewPresets", "ReportTemplates", "FD", "FC", "FL") is
  // generic 22 before any SQL is built. A stored member list that is not a list of exact
  // integers is an error (the JSON conversion code), never an exception.
  boost::system::result<std::int64_t> AddGroup(const Group& group) override;
  boost::system::result<void> UpdateGroup(const Group& group) override;
  boost::system::result<void> DeleteGroup(std::int64_t id) override;
  boost::system::result<std::int64_t> LoadGroups(std::int64_t known_counter,
                                                 std::vector<Group>& groups) override;
  boost::system::result<std::vector<std::string>> EnumGroupNames() override;
  boost::system::result<std::vector<std::int64_t>> GetGroupOriginators(
      std::string_view name) override;

  boost::system::result<std::int64_t> AddParser(std::string_view name,
                                                std::string_view parser_json) override;
  boost::system::result<void> UpdateParser(std::int64_t id, std::string_view name,
                                           std::string_view parser_json) override;
  // Deletes nothing, and succeeds, while an originator uses the parser or the DefaultParser
  // setting names it.
  boost::system::result<void> DeleteParser(std::int64_t id) override;
  boost::system::result<std::int64_t> LoadParsers(std::int64_t known_counter,
                                                  std::vector<Parser>& parsers) override;
  boost::system::result<std::shared_ptr<Parser>> LoadParser(std::int64_t known_stamp,
                                                            std::int64_t id) override;
  boost::system::result<std::map<std::int64_t, std::string>> EnumParserNames() override;
  boost::system::result<std::int64_t> CountParserUse(
      std::int64_t known_counter, std::map<std::int64_t, std::int32_t>& use) override;

  boost::system::result<std::int64_t> AddOriginator(const Originator& originator) override;
  boost::system::result<void> UpdateOriginator(const Originator& originator) override;
  // Both setters change all listed rows or none: one transaction, rolled back on any failure.
  boost::system::result<void> SetOriginatorsParser(const std::vector<std::int64_t>& indexes,
                                                   std::int64_t parser_id) override;
  boost::system::result<void> SetOriginatorsEnabled(const std::vector<std::int64_t>& indexes,
                                                    bool enabled) override;
  // Both members in one statement per row and one transaction: a concurrent writer of the same
  // rows sees either none or all of the change.
  boost::system::result<void> SetOriginators(const std::vector<std::int64_t>& indexes,
                                             std::optional<std::int64_t> parser_id,
                                             std::optional<bool> enabled) override;
  // Also takes the index out of every group's member list (best effort, after the delete).
  boost::system::result<void> DeleteOriginator(std::int64_t index) override;
  boost::system::result<std::int64_t> LoadOriginators(
      std::int64_t known_counter, std::vector<Originator>& originators) override;
  boost::system::result<std::shared_ptr<syslog::Originator>> LoadOriginator(
      std::int64_t known_stamp, std::int64_t index) override;
  boost::system::result<std::int64_t> EnumOrigIdNames(
      std::int64_t counter, std::vector<OriginatorIdName>& names) override;
  boost::system::result<std::int64_t> LoadOriginatorIndexes(std::int64_t known_counter,
                                                            OriginatorIndexMap& indexes) override;

  boost::system::result<void> AddNamedItem(std::string_view table, std::string_view name,
                                           std::string_view value) override;
  boost::system::result<void> UpdateNamedItem(std::string_view table, std::string_view name,
                                              std::string_view value) override;
  boost::system::result<void> DeleteNamedItem(std::string_view table,
                                              std::string_view name) override;
  boost::system::result<std::string> LoadNamedItem(std::string_view table,
                                                   std::string_view name) override;
  boost::system::result<std::int64_t> LoadNamedItems(std::string_view table,
                                                     std::int64_t known_counter,
                                                     std::vector<NamedItem>& items) override;
  boost::system::result<std::vector<std::string>> EnumNamedItems(std::string_view table) override;

  boost::system::result<void> AddNamedBlob(std::string_view table, const BlobHeader& header,
                                           std::string_view content) override;
  boost::system::result<void> EditNamedBlob(std::string_view table, const BlobHeader& header,
                                            std::string_view content) override;
  boost::system::result<void> DeleteNamedBlob(std::string_view table,
                                              std::string_view name) override;
  boost::system::result<std::vector<std::string>> EnumNamedBlobNames(
      std::string_view table) override;
  boost::system::result<std::int64_t> EnumNamedBlobs(std::string_view table,
                                                     std::int64_t known_counter,
                                                     std::vector<BlobHeader>& headers) override;
  // The row's change stamp; `content` is replaced only when it differs from `known_stamp`.
  // A name without a row is SQLite 12 (SQLITE_NOTFOUND).
  boost::system::result<std::int64_t> LoadNamedBlob(std::string_view table,
                                                    std::int64_t known_stamp, std::string_view name,
                                                    std::string& content) override;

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

  // Callers hold mutex_.
  boost::system::result<void> ReloadGroupCache();
  boost::system::result<void> ReloadParserCache();
  boost::system::result<void> ReloadOriginatorCache();
  boost::system::result<void> ReloadNamedItemCache(std::string_view table);
  // Steps 1 to 3 of the list protocol: reads the table's counter and reloads the cache when it
  // moved since the last load (or is -1); returns the counter.
  template <class Reload>
  boost::system::result<std::int64_t> RefreshCache(std::string_view table, Reload reload);
  // Runs an insert whose ?1 is a new tick id, taking a new id while the id alone collides.
  template <class Bind>
  boost::system::result<std::int64_t> InsertWithNewId(std::string_view sql, Bind bind);
  template <class Bind>
  boost::system::result<void> UpdateEach(std::string_view sql,
                                         const std::vector<std::int64_t>& rows, Bind bind_first);

  std::mutex mutex_;
  SqlitePtr db_;
  std::atomic<bool> writable_{false};
  bool read_only_ = false;
  std::atomic<bool> open_{false};
  std::filesystem::path folder_;
  const date::time_zone* tz_ = nullptr;
  std::string tz_name_;
  // Table type -> counter at which that table's cached list was loaded; cleared by Close so the
  // first load after a reopen reads every table again.
  std::map<std::string, std::int64_t, std::less<>> counters_;
  std::vector<Group> groups_;            // in the order of the load query
  std::vector<Parser> parsers_;          // in the order of the load query
  std::vector<Originator> originators_;  // in the order of the load query
  std::map<std::string, std::vector<NamedItem>, std::less<>> named_items_;  // by table
  TickSource ticks_;

  mutable std::mutex failure_mutex_;
  OpenFailure last_failure_;
};

}  // namespace strg
