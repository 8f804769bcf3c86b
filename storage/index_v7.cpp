/*
 * Reads and writes the settings and records of an SQLite index file over one connection, which
 * Open must have set up before any other query is made. The member calls for settings and records
 * hold mutex_ around their SQL, while the free functions take a bare sqlite3* and leave locking to
 * the caller. Groups, parsers, originators and named items are cached in memory: a counter in the
 * Changes table tells when a list has to be reloaded, and a caller passing the counter it last saw
 * gets a new copy only when that differs. Blobs and single records are read straight from the
 * database. New groups and parsers take their ids from a rising clock tick, retried on a
 * collision.
 */
#include "storage/index_v7.h"

#include <date/tz.h>

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <system_error>

#include "core/log.h"
#include "storage/blob_header.h"
#include "storage/index_errors.h"
#include "storage/parser_json.h"
#include "storage/sqlite_handles.h"
#include "syslog/originator.h"

namespace strg {
namespace {

namespace fs = std::filesystem;
namespace errc = boost::system::errc;
using boost::system::error_code;
using boost::system::result;

// Both setting statements keep the name at ?1, because PrepareWithName binds it there for readers
// and writers alike; a writer adds its value at ?2.
constexpr std::string_view kSelectSetting = "SELECT Value FROM Settings WHERE Name=?1;";
constexpr std::string_view kReplaceSetting = "REPLACE INTO Settings(Name,Value) VALUES(?1,?2);";
// Logged for each schema failure except a missing version, SQL errors included; the error code
// returned with it still tells them apart.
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

// A missing setting and one stored as empty text both give an empty string, so a caller cannot
// tell them apart. CheckSchema relies on this to treat both as a missing version.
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

// A missing row gives 0, the same as a stored 0. The conversion takes the leading digits of the
// text: "720" gives 720, "12abc" gives 12 and "abc" gives 0, none of them an error.
result<std::int64_t> ReadSettingInt(sqlite3* db, std::string_view name) {
  auto stmt = PrepareWithName(db, kSelectSetting, name);
  if (!stmt) return stmt.error();
  auto step = SqlStep(*stmt);
  if (!step) return step.error();
  if (*step != SQLITE_ROW) return std::int64_t{0};
  return stmt->ColumnInt64(0);  // SQLite's own text-to-integer conversion
}

// A type without a row gives -1, which is not an error. RefreshCache and CopyIfStale take -1 to
// mean that nothing is known about changes, so they reload and copy each time.
result<std::int64_t> ReadChangeCounter(sqlite3* db, std::string_view type) {
  auto stmt = PrepareWithName(db, "SELECT Counter FROM Changes WHERE Type=?1;", type);
  if (!stmt) return stmt.error();
  auto step = SqlStep(*stmt);
  if (!step) return step.error();
  if (*step != SQLITE_ROW) return std::int64_t{-1};
  return stmt->ColumnInt64(0);
}

// Current time in units of 100 ns, pushed forward where needed so that each call in this process
// returns a larger value than the one before, across threads too. With a last value of 1000, a
// clock at 2000 gives 2000, while a clock still at 1000 or set back to 990 gives 1001.
std::int64_t NextTicks() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  static std::atomic<std::int64_t> last{0};
  const std::int64_t now =
      std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // When the exchange fails, compare_exchange_weak stores the current value of last in prev, so
  // the next pass computes the maximum again from what the other thread wrote. Without that, two
  // threads could return the same tick.
  std::int64_t prev = last.load();
  std::int64_t next = 0;
  do {
    next = std::max(now, prev + 1);
  } while (!last.compare_exchange_weak(prev, next));
  return next;
}

// Drops the connection without taking mutex_, so no other thread may still be inside a call when
// the object is destroyed.
IndexV7Impl::~IndexV7Impl() { CloseConnection(); }

// Releases only the handle; open_, writable_ and the counters are left for the caller to set.
// Calling it with no connection does nothing, which lets Open use it on each failure path.
void IndexV7Impl::CloseConnection() noexcept { db_.reset(); }

// Turns a failed step of Open into its return value, and on the way logs the message and records
// it with the time for LastOpenFailure. An empty message skips both and just passes the error
// through.
result<void> IndexV7Impl::Fail(error_code error, std::string message) {
  if (!message.empty()) {
    core::LogError1("[Main] {}", message);
    std::lock_guard lk(failure_mutex_);
    last_failure_ = {error, std::move(message), static_cast<std::int64_t>(std::time(nullptr))};
  }
  return error;
}

// Returns a copy taken under failure_mutex_, which is separate from mutex_, so the last failure
// can be read while a long query holds the main lock. A later successful Open does not clear it.
IndexV7Impl::OpenFailure IndexV7Impl::LastOpenFailure() const {
  std::lock_guard lk(failure_mutex_);
  return last_failure_;
}

// Works through path checks, opening, schema check, write access and time zone in that order, and
// returns the first failure. open_ is set as the last step, so it becomes true only for a
// connection that passed them all.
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
  // Any error in reading the file status counts as a missing index, a denied permission included.
  // Checking first gives the caller a clear "not found" with the path instead of SQLite's general
  // open error.
  if (ec || !fs::exists(status)) {
    return Fail(Generic(errc::no_such_file_or_directory), "No storage index in " + index_text);
  }

  // An earlier connection is given up only here, once the new index file is known to exist.
  CloseConnection();
  sqlite3* raw = nullptr;
  // Read-write only, never create: a missing index is created by the server's storage start.
  // SQLite falls back to a read-only connection by itself when the file cannot be written.
  const int flags = read_only_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  const int rc = sqlite3_open_v2(index_text.c_str(), &raw, flags, nullptr);
  // The handle is taken over before rc is looked at, because sqlite3_open_v2 usually hands back a
  // handle even when it fails, and that one has to be closed as well.
  db_.reset(raw);
  if (rc != SQLITE_OK) {
    CloseConnection();
    return Fail(MakeSqliteError(rc), "Failed to open storage: " + MakeSqliteError(rc).message());
  }

  // The error object in checked is independent of the connection, so it can still be read after
  // the close. A missing version gets its own message, since the index then counts as one to be
  // replaced rather than one of a wrong layout.
  if (auto checked = CheckSchema(db_.get()); !checked) {
    CloseConnection();
    const error_code err = checked.error();
    return Fail(err, err == IndexErr::VersionMissing ? StorageIndexErrCat().message(1)
                                                     : std::string(kSchemaMismatch));
  }

  // -1 (no main database) counts as not writable.
  writable_ = sqlite3_db_readonly(db_.get(), "main") == 0;

  tz_ = tz;
  // Checked after the schema, so a damaged index is reported ahead of a missing time zone.
  // writable_ was already set from the connection and has to be taken back here.
  if (tz == nullptr) {
    CloseConnection();
    writable_ = false;
    return Fail(Generic(errc::invalid_argument), "Timezone is not set.");
  }
  tz_name_ = std::string(tz->name());
  open_ = true;
  return {};
}

// Does nothing when the index is not open. Clearing the counters is what invalidates the caches:
// the lists themselves stay in memory, but after the next Open each entry starts at -1 again and
// forces a reload, even if the new file happens to have the same counter number.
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

// Passes an index only when the three base tables exist, the columns used at start can be
// prepared, and Version equals kIndexVersion. The order matters: ReadSetting needs the Settings
// table, so its presence is settled before the version is read. A wrong version gives
// invalid_argument, an absent or empty one VersionMissing.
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

// Fills a map from originator id to index, with -1 for a disabled originator, so that a known but
// disabled id differs from an unknown one, which has no entry. Rows (7,"a",0) and (8,"b",1) give a
// to -1 and b to 8. When the counter equals known_counter the map is left as it is.
result<std::int64_t> IndexV7Impl::ReadOriginatorIndexes(sqlite3* db, std::int64_t known_counter,
                                                        OriginatorIndexMap& indexes) {
  // The counter is read before the rows. If another process changes the table in between, the
  // caller holds the older counter with the newer rows and merely reloads once more; the other
  // order could hide the change.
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

// ---------------------------------------------------------------------------------------------
// Records: groups, parsers, originators, named items and named blobs.

namespace {

namespace json = boost::json;
using std::int64_t;
using std::string_view;

// Attempts of an insert whose tick id meets a row that another process created with the same
// id; each attempt takes a later id.
constexpr int kIdAttempts = 10;

// The only tables whose names callers pass: the name is spliced into statement text, so
// anything else is refused before SQL is built.
constexpr std::array<string_view, 6> kNamedTables = {
    "ViewLayouts", "ViewPresets", "ReportTemplates", "FD", "FC", "FL"};

// A default error_code means the table is allowed. The match is exact, so "viewlayouts" is refused
// although SQLite itself would accept that spelling.
error_code CheckNamedTable(string_view table) {
  if (std::find(kNamedTables.begin(), kNamedTables.end(), table) != kNamedTables.end()) return {};
  return Generic(errc::invalid_argument);
}

// The two overloads let BindParams pick the SQLite type from the C++ argument: strings are bound
// as text, integers as 64-bit values.
int BindValue(const Stmt& stmt, int index, string_view value) {
  return BindText(stmt, index, value);
}
int BindValue(const Stmt& stmt, int index, int64_t value) { return BindInt64(stmt, index, value); }

// Binds the values to ?1, ?2, … in order; the first failing bind is the error.
template <class... Values>
error_code BindParams(const Stmt& stmt, const Values&... values) {
  // The fold runs from left to right, so the first argument lands on ?1, the second on ?2 and so
  // on; the argument order must follow the numbers in the SQL. After a failure rc keeps its value
  // and the remaining binds are skipped.
  int index = 0;
  int rc = SQLITE_OK;
  ((rc = rc == SQLITE_OK ? BindValue(stmt, ++index, values) : rc), ...);
  return rc == SQLITE_OK ? error_code() : MakeSqliteError(rc);
}

// Prepares, binds and steps once: the writing statements, whose changed-row count nobody reads.
template <class... Values>
result<void> Run(sqlite3* db, string_view sql, const Values&... values) {
  auto stmt = SqlPrepare(db, sql);
  if (!stmt) return stmt.error();
  if (error_code ec = BindParams(*stmt, values...)) return ec;
  if (auto step = SqlStep(*stmt); !step) return step.error();
  return {};
}

// The counterpart of Run for reading: the statement comes back bound but not stepped, so the
// caller decides how many rows to fetch and what a missing row means.
template <class... Values>
result<Stmt> PrepareBound(sqlite3* db, string_view sql, const Values&... values) {
  auto stmt = SqlPrepare(db, sql);
  if (!stmt) return stmt.error();
  if (error_code ec = BindParams(*stmt, values...)) return ec;
  return stmt;
}

// Steps `stmt` to its end, calling `row` for each row; a step failure is the error.
template <class Row>
result<void> ForEachRow(const Stmt& stmt, Row row) {
  for (;;) {
    auto step = SqlStep(stmt);
    if (!step) return step.error();
    if (*step != SQLITE_ROW) return {};
    row();
  }
}

// Enabled is stored as 1 or 0, and the originator readers that fill a record take exactly 1 as
// enabled.
int64_t Flag(bool b) { return b ? 1 : 0; }

// A member of a stored group list: an integer, an unsigned integer up to 2^63-1, or a
// floating-point number holding an exact signed 64-bit integer.
result<int64_t> MemberToInt64(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) {
    if (v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(v.get_uint64());
    }
    return error_code(json::error::not_exact);
  }
  if (v.is_double()) {
    // 2^63 itself is out of range; NaN fails both comparisons.
    constexpr double kLimit = 9223372036854775808.0;
    const double d = v.get_double();
    if (d >= -kLimit && d < kLimit && std::trunc(d) == d) return static_cast<int64_t>(d);
    return error_code(json::error::not_exact);
  }
  return error_code(json::error::not_number);
}

// The elements of a stored member list in stored order. An element that is not an exact
// integer makes the whole list an error: such a list was not written by us, and a partial set
// would silently change the group.
result<std::vector<int64_t>> MembersOf(const json::array& list) {
  std::vector<int64_t> members;
  members.reserve(list.size());
  for (const json::value& e : list) {
    auto m = MemberToInt64(e);
    if (!m) return m.error();
    members.push_back(*m);
  }
  return members;
}

// Other readers of storage7.index parse this text: a compact JSON array, ascending.
std::string MemberListText(const std::set<int64_t>& members) {
  json::array list;
  list.reserve(members.size());
  for (int64_t m : members) list.emplace_back(m);
  return json::serialize(list);
}

// Second half of the cache protocol, after RefreshCache: the caller's vector is replaced only if
// its counter is out of date. With a table counter of 42, a caller passing 41 gets the list, and
// one passing 42 keeps what it has. A counter of -1 says nothing about changes, so the list is
// copied each time.
template <class T>
void CopyIfStale(int64_t known_counter, int64_t counter, const std::vector<T>& cache,
                 std::vector<T>& out) {
  if (known_counter != counter || counter == -1) out = cache;
}

// Table names cannot be bound as parameters, so the name goes into the text itself. Nothing is
// checked or quoted here; the name must have passed CheckNamedTable first.
std::string TableSql(string_view head, string_view table, string_view tail) {
  std::string sql;
  sql.reserve(head.size() + table.size() + tail.size());
  sql.append(head).append(table).append(tail);
  return sql;
}

// Shared by named items and named blobs. The table check is made here, which is why
// DeleteNamedItem and DeleteNamedBlob do not repeat it. Deleting a name that does not exist
// succeeds.
result<void> DeleteNamedRow(sqlite3* db, string_view table, string_view name) {
  if (error_code ec = CheckNamedTable(table)) return ec;
  return Run(db, TableSql("DELETE FROM ", table, " WHERE Name=?1;"), name);
}

}  // namespace

// Brings one cached list up to date and returns the table's counter. With 41 remembered and 42 in
// the database, reload runs and 42 is remembered; the next call finds them equal and costs just
// the counter query. It takes no lock, so the caller must hold mutex_ and keep it while it reads
// the list.
template <class Reload>
result<int64_t> IndexV7Impl::RefreshCache(string_view table, Reload reload) {
  // Read before the reload, so that a change made by another process in the meantime leaves an
  // older counter behind and leads to one more reload instead of being missed.
  auto counter = ReadChangeCounter(db_.get(), table);
  if (!counter) return counter.error();
  auto entry = counters_.find(table);
  // A table seen for the first time starts at -1, which makes the condition below true whatever
  // the counter is.
  if (entry == counters_.end()) entry = counters_.emplace(std::string(table), -1).first;
  if (*counter != entry->second || *counter == -1) {
    // A failed reload keeps the old entry, so the next call tries again.
    if (auto reloaded = reload(); !reloaded) return reloaded.error();
    entry->second = *counter;
  }
  return *counter;
}

// Inserts a row under a fresh tick id and returns that id. The callback gets the id on each
// attempt and must bind all parameters the id goes into; an error from it ends the insert at once.
// The caller holds mutex_.
template <class Bind>
result<int64_t> IndexV7Impl::InsertWithNewId(string_view sql, Bind bind) {
  auto stmt = SqlPrepare(db_.get(), sql);
  if (!stmt) return stmt.error();
  for (int attempt = 1;; ++attempt) {
    const int64_t id = ticks_();
    if (error_code ec = bind(*stmt, id)) return ec;
    const int rc = SqlStepCode(*stmt);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW || rc == SQLITE_OK) return id;
    // Only the id itself colliding is retried (another process took the same tick); a
    // duplicate name stays the caller's constraint error.
    const bool id_taken = (rc & 0xFF) == SQLITE_CONSTRAINT &&
                          sqlite3_extended_errcode(db_.get()) == SQLITE_CONSTRAINT_PRIMARYKEY;
    if (!id_taken || attempt >= kIdAttempts) return MakeSqliteError(rc);
    // A statement that has been stepped must be reset before new values can be bound; without this
    // the bind of the next attempt would fail.
    sqlite3_reset(stmt->Get());
  }
}

// Runs one statement for each listed row, all of them or none. The row number always goes to ?2;
// bind_first sets the other parameters once, and they stay in force because sqlite3_reset keeps
// bindings. An empty list commits an empty transaction and succeeds. The caller holds mutex_.
template <class Bind>
result<void> IndexV7Impl::UpdateEach(string_view sql, const std::vector<int64_t>& rows,
                                     Bind bind_first) {
  // Without the transaction a failure halfway would leave some rows changed and report an
  // error for all of them; so a failed BEGIN is the caller's error and nothing is changed.
  if (int rc = SqlExec(db_.get(), "BEGIN;"); rc != SQLITE_OK) return MakeSqliteError(rc);
  auto stmt = SqlPrepare(db_.get(), sql);
  // Resets the statement before ROLLBACK so that it is no longer in progress when the transaction
  // ends. The result of ROLLBACK is ignored, because the caller needs the error that led here. If
  // the prepare itself failed there is no statement to reset.
  auto roll_back = [&](error_code ec) -> result<void> {
    if (stmt) sqlite3_reset(stmt->Get());
    SqlExec(db_.get(), "ROLLBACK;");
    return ec;
  };
  if (!stmt) return roll_back(stmt.error());
  if (int rc = bind_first(*stmt); rc != SQLITE_OK) return roll_back(MakeSqliteError(rc));
  for (int64_t row : rows) {
    if (int rc = BindInt64(*stmt, 2, row); rc != SQLITE_OK) return roll_back(MakeSqliteError(rc));
    if (auto step = SqlStep(*stmt); !step) return roll_back(step.error());
    // Readies the statement for the next row, and after the last one leaves nothing running that
    // could make COMMIT fail.
    sqlite3_reset(stmt->Get());
  }
  // A failed COMMIT, for instance while another process holds a lock, can leave the transaction
  // open. Without the ROLLBACK the next BEGIN on this connection would then fail.
  if (int rc = SqlExec(db_.get(), "COMMIT;"); rc != SQLITE_OK) {
    SqlExec(db_.get(), "ROLLBACK;");
    return MakeSqliteError(rc);
  }
  return {};
}

// Groups.

result<void> IndexV7Impl::ReloadGroupCache() {
  auto stmt = SqlPrepare(db_.get(), "SELECT Id,Name,Description,Originators FROM Groups;");
  if (!stmt) return stmt.error();
  std::vector<Group> groups;
  error_code convert_error;
  auto rows = ForEachRow(*stmt, [&] {
    // ForEachRow cannot be stopped from inside, so once a list has failed to convert the remaining
    // rows are passed over and the error is returned after the loop.
    if (convert_error) return;
    error_code parse_error;
    const json::value list = json::parse(stmt->ColumnText(3), parse_error);
    if (parse_error || !list.is_array()) return;  // not a member list: the group is left out
    auto members = MembersOf(list.get_array());
    if (!members) {
      convert_error = members.error();
      return;
    }
    Group& g = groups.emplace_back();
    g.id = stmt->ColumnInt64(0);
    g.name = stmt->ColumnText(1);
    g.description = stmt->ColumnText(2);
    g.originators.insert(members->begin(), members->end());
  });
  if (!rows) return rows.error();
  if (convert_error) return convert_error;
  groups_ = std::move(groups);
  return {};
}

result<int64_t> IndexV7Impl::AddGroup(const Group& group) {
  std::lock_guard lk(mutex_);
  // Built once, ahead of the insert: the callback may run again for another attempt, and the text
  // has to outlive the callback until the step has read it.
  const std::string members = MemberListText(group.originators);
  return InsertWithNewId(
      "INSERT INTO Groups(Id,Name,Description,Originators,Changes) VALUES(?1,?2,?3,?4,?5);",
      [&](const Stmt& stmt, int64_t id) {
        // The new id is used twice, as the key and as the first value of Changes.
        return BindParams(stmt, id, group.name, group.description, members, id);
      });
}

result<void> IndexV7Impl::UpdateGroup(const Group& group) {
  std::lock_guard lk(mutex_);
  return Run(db_.get(), "UPDATE Groups SET Name=?2,Description=?3,Originators=?4 WHERE Id=?1;",
             group.id, group.name, group.description, MemberListText(group.originators));
}

result<void> IndexV7Impl::DeleteGroup(int64_t id) {
  std::lock_guard lk(mutex_);
  return Run(db_.get(), "DELETE FROM Groups WHERE Id=?1;", id);
}

result<int64_t> IndexV7Impl::LoadGroups(int64_t known_counter, std::vector<Group>& groups) {
  std::lock_guard lk(mutex_);
  auto counter = RefreshCache("Groups", [this] { return ReloadGroupCache(); });
  if (!counter) return counter.error();
  CopyIfStale(known_counter, *counter, groups_, groups);
  return *counter;
}

// Names come from the cache, so a group whose stored member text is not a JSON array is missing
// here just as it is in LoadGroups.
result<std::vector<std::string>> IndexV7Impl::EnumGroupNames() {
  std::lock_guard lk(mutex_);
  auto counter = RefreshCache("Groups", [this] { return ReloadGroupCache(); });
  if (!counter) return counter.error();
  std::vector<std::string> names;
  names.reserve(groups_.size());
  for (const Group& g : groups_) names.push_back(g.name);
  return names;
}

// Reads the one row directly instead of going through the cache. An unknown name and a value that
// is valid JSON but no array both give an empty list, while text that is not JSON at all is an
// error; the cached list would simply leave such a group out.
result<std::vector<int64_t>> IndexV7Impl::GetGroupOriginators(string_view name) {
  std::lock_guard lk(mutex_);
  auto stmt = PrepareBound(db_.get(), "SELECT Originators FROM Groups WHERE Name=?1;", name);
  if (!stmt) return stmt.error();
  auto step = SqlStep(*stmt);
  if (!step) return step.error();
  if (*step != SQLITE_ROW) return std::vector<int64_t>();
  error_code parse_error;
  const json::value list = json::parse(stmt->ColumnText(0), parse_error);
  if (parse_error) return parse_error;
  if (!list.is_array()) return std::vector<int64_t>();
  return MembersOf(list.get_array());
}

// Parsers.

result<void> IndexV7Impl::ReloadParserCache() {
  auto stmt = SqlPrepare(db_.get(), "SELECT Changes,Id,Name,Parser FROM Parsers;");
  if (!stmt) return stmt.error();
  std::vector<Parser> parsers;
  auto rows = ForEachRow(*stmt, [&] {
    error_code parse_error;
    const json::value definition = json::parse(stmt->ColumnText(3), parse_error);
    if (parse_error || !definition.is_object()) return;  // left out of the list
    Parser& p = parsers.emplace_back(json::value_to<Parser>(definition));
    // The columns, not the JSON, name the parser.
    p.stamp = stmt->ColumnInt64(0);
    p.id = stmt->ColumnInt64(1);
    p.name = stmt->ColumnText(2);
  });
  if (!rows) return rows.error();
  parsers_ = std::move(parsers);
  return {};
}

// The id doubles as the first Changes value, which LoadParser later compares as the stamp. The
// JSON is stored as given, without being parsed here.
result<int64_t> IndexV7Impl::AddParser(string_view name, string_view parser_json) {
  std::lock_guard lk(mutex_);
  return InsertWithNewId(
      "INSERT INTO Parsers(Id,Name,Parser,Changes) VALUES(?1,?2,?3,?4);",
      [&](const Stmt& stmt, int64_t id) { return BindParams(stmt, id, name, parser_json, id); });
}

result<void> IndexV7Impl::UpdateParser(int64_t id, string_view name, string_view parser_json) {
  std::lock_guard lk(mutex_);
  return Run(db_.get(), "UPDATE Parsers SET Name=?2,Parser=?3 WHERE Id=?1;", id, name, parser_json);
}

// The parser is kept while an originator uses it or while it is the default one, and that case is
// reported as success too, since Run does not look at the number of deleted rows. Having the tests
// inside the DELETE leaves no gap in which another process could start using the parser.
result<void> IndexV7Impl::DeleteParser(int64_t id) {
  std::lock_guard lk(mutex_);
  // The Settings value is text; SQLite gives the bound id the column's text affinity before
  // comparing, as it would a literal. NULLs stay out of both lists: "x NOT IN (..., NULL)" is
  // NULL, never true, so one originator without a parser would keep every parser.
  return Run(db_.get(),
             "DELETE FROM Parsers WHERE Id=?1 AND ?1 NOT IN (SELECT DISTINCT Parser FROM "
             "Originators WHERE Parser IS NOT NULL) AND ?1 NOT IN (SELECT Value FROM Settings "
             "WHERE Name='DefaultParser' AND Value IS NOT NULL);",
             id);
}

result<int64_t> IndexV7Impl::LoadParsers(int64_t known_counter, std::vector<Parser>& parsers) {
  std::lock_guard lk(mutex_);
  auto counter = RefreshCache("Parsers", [this] { return ReloadParserCache(); });
  if (!counter) return counter.error();
  CopyIfStale(known_counter, *counter, parsers_, parsers);
  return *counter;
}

// Has three outcomes: a null pointer when the stored stamp equals known_stamp, a new object when
// it differs, and SQLITE_NOTFOUND when there is no such id. Callers must test the pointer even on
// success. The stamp is compared before the JSON is parsed, so an unchanged parser costs one row
// lookup.
result<std::shared_ptr<Parser>> IndexV7Impl::LoadParser(int64_t known_stamp, int64_t id) {
  std::lock_guard lk(mutex_);
  auto stmt = PrepareBound(db_.get(), "SELECT Changes,Name,Parser FROM Parsers WHERE Id=?1;", id);
  if (!stmt) return stmt.error();
  auto step = SqlStep(*stmt);
  if (!step) return step.error();
  if (*step != SQLITE_ROW) return MakeSqliteError(SQLITE_NOTFOUND);
  const int64_t stamp = stmt->ColumnInt64(0);
  if (stamp == known_stamp) return std::shared_ptr<Parser>();
  error_code parse_error;
  const json::value definition = json::parse(stmt->ColumnText(2), parse_error);
  if (parse_error) return parse_error;
  auto parser = std::make_shared<Parser>(json::value_to<Parser>(definition));
  // Set after the conversion, so the row's id, name and stamp win over whatever the JSON may
  // contain.
  parser->id = id;
  parser->name = stmt->ColumnText(1);
  parser->stamp = stamp;
  return parser;
}

result<std::map<int64_t, std::string>> IndexV7Impl::EnumParserNames() {
  std::lock_guard lk(mutex_);
  auto counter = RefreshCache("Parsers", [this] { return ReloadParserCache(); });
  if (!counter) return counter.error();
  std::map<int64_t, std::string> names;
  for (const Parser& p : parsers_) names.emplace(p.id, p.name);
  return names;
}

// Counts originators per parser, and so follows the Originators counter, not the Parsers one.
// Originators with parsers 1, 1 and 4 give {1:2, 4:1}; a parser nobody uses has no entry. The map
// is replaced only after a complete read and stays untouched when the counter is the known one or
// a step fails.
result<int64_t> IndexV7Impl::CountParserUse(int64_t known_counter,
                                            std::map<int64_t, std::int32_t>& use) {
  std::lock_guard lk(mutex_);
  auto counter = ReadChangeCounter(db_.get(), "Originators");
  if (!counter) return counter.error();
  if (*counter == known_counter) return *counter;
  auto stmt = SqlPrepare(db_.get(), "SELECT Parser,COUNT(Indx) FROM Originators GROUP BY Parser;");
  if (!stmt) return stmt.error();
  std::map<int64_t, std::int32_t> counts;
  auto rows = ForEachRow(*stmt, [&] {
    counts.emplace(stmt->ColumnInt64(0), static_cast<std::int32_t>(stmt->ColumnInt64(1)));
  });
  if (!rows) return rows.error();
  use = std::move(counts);
  return *counter;
}

// Originators.

result<void> IndexV7Impl::ReloadOriginatorCache() {
  auto stmt = SqlPrepare(
      db_.get(), "SELECT Indx,Id,Name,Parser,Description,Enabled,Changes FROM Originators;");
  if (!stmt) return stmt.error();
  std::vector<Originator> originators;
  auto rows = ForEachRow(*stmt, [&] {
    Originator& o = originators.emplace_back();
    o.index = stmt->ColumnInt64(0);
    o.id = stmt->ColumnText(1);
    o.name = stmt->ColumnText(2);
    o.parser = stmt->ColumnInt64(3);
    o.description = stmt->ColumnText(4);
    o.enabled = stmt->ColumnInt64(5) == 1;
    o.stamp = stmt->ColumnInt64(6);
    o.valid = true;
  });
  if (!rows) return rows.error();
  originators_ = std::move(originators);
  return {};
}

// The tick goes into Changes and is not the key, so no retry on collision is needed here: Indx is
// left to SQLite.
result<int64_t> IndexV7Impl::AddOriginator(const Originator& originator) {
  std::lock_guard lk(mutex_);
  auto added = Run(db_.get(),
                   "INSERT INTO Originators(Id,Name,Parser,Description,Enabled,Changes) "
                   "VALUES(?1,?2,?3,?4,?5,?6);",
                   originator.id, originator.name, originator.parser, originator.description,
                   Flag(originator.enabled), ticks_());
  if (!added) return added.error();
  // This value belongs to the connection and is overwritten by the next insert on it, so it must
  // be read while mutex_ is still held.
  return static_cast<int64_t>(sqlite3_last_insert_rowid(db_.get()));
}

// The row is found by its index, and the Id column is not among those written: a changed
// originator.id has no effect here.
result<void> IndexV7Impl::UpdateOriginator(const Originator& originator) {
  std::lock_guard lk(mutex_);
  return Run(db_.get(),
             "UPDATE Originators SET Name=?2,Parser=?3,Description=?4,Enabled=?5 WHERE Indx=?1;",
             originator.index, originator.name, originator.parser, originator.description,
             Flag(originator.enabled));
}

// The indexes are changed together or not at all, as UpdateEach wraps them in one transaction. An
// index without a row is skipped silently.
result<void> IndexV7Impl::SetOriginatorsParser(const std::vector<int64_t>& indexes,
                                               int64_t parser_id) {
  std::lock_guard lk(mutex_);
  return UpdateEach("UPDATE Originators SET Parser=?1 WHERE Indx=?2;", indexes,
                    [&](const Stmt& stmt) { return BindInt64(stmt, 1, parser_id); });
}

result<void> IndexV7Impl::SetOriginatorsEnabled(const std::vector<int64_t>& indexes, bool enabled) {
  std::lock_guard lk(mutex_);
  return UpdateEach("UPDATE Originators SET Enabled=?1 WHERE Indx=?2;", indexes,
                    [&](const Stmt& stmt) { return BindInt64(stmt, 1, Flag(enabled)); });
}

// An absent option is bound as NULL, for which the CASE keeps the column's present value. With no
// parser_id and enabled = false, each row keeps its Parser and gets Enabled 0. The second option
// sits at ?3 because UpdateEach claims ?2 for the row.
result<void> IndexV7Impl::SetOriginators(const std::vector<int64_t>& indexes,
                                          std::optional<int64_t> parser_id,
                                          std::optional<bool> enabled) {
  std::lock_guard lk(mutex_);
  return UpdateEach(
      "UPDATE Originators SET Parser=CASE WHEN ?1 IS NULL THEN Parser ELSE ?1 END,"
      "Enabled=CASE WHEN ?3 IS NULL THEN Enabled ELSE ?3 END WHERE Indx=?2;",
      indexes, [&](const Stmt& stmt) {
        int rc = parser_id ? BindInt64(stmt, 1, *parser_id) : sqlite3_bind_null(stmt.Get(), 1);
        if (rc != SQLITE_OK) return rc;
        return enabled ? BindInt64(stmt, 3, Flag(*enabled)) : sqlite3_bind_null(stmt.Get(), 3);
      });
}

// Deletes the row first and then takes its index out of the groups that list it. Only a failure of
// the DELETE is reported; a failure after that point still returns success, possibly with the
// index left in some member lists.
result<void> IndexV7Impl::DeleteOriginator(int64_t index) {
  std::lock_guard lk(mutex_);
  if (auto deleted = Run(db_.get(), "DELETE FROM Originators WHERE Indx=?1;", index); !deleted) {
    return deleted.error();
  }
  // The originator is gone; cleaning the member lists is best effort. The Groups counter entry
  // stays: the update triggers move the counter, so the next LoadGroups reloads anyway.
  if (!ReloadGroupCache()) return {};
  auto stmt = SqlPrepare(db_.get(), "UPDATE Groups SET Originators=?2 WHERE Id=?1;");
  if (!stmt) return {};
  for (Group& g : groups_) {
    if (!g.originators.contains(index)) continue;
    // Works on a copy, so the cached group changes only if its row was really written; after a
    // failed update cache and database still agree.
    std::set<int64_t> members = g.originators;
    members.erase(index);
    // Bind and step share one condition, which keeps the temporary member text alive until the
    // step is done. BindParams returns an error code, so the negation means that binding
    // succeeded.
    if (!BindParams(*stmt, g.id, MemberListText(members)) && SqlStep(*stmt)) {
      g.originators = std::move(members);
    }
    // Needed after success and failure alike, because the next group binds new values to the same
    // statement.
    sqlite3_reset(stmt->Get());
  }
  return {};
}

result<int64_t> IndexV7Impl::LoadOriginators(int64_t known_counter,
                                             std::vector<Originator>& originators) {
  std::lock_guard lk(mutex_);
  auto counter = RefreshCache("Originators", [this] { return ReloadOriginatorCache(); });
  if (!counter) return counter.error();
  CopyIfStale(known_counter, *counter, originators_, originators);
  return *counter;
}

// Follows the same rules as LoadParser: null for an unchanged stamp, SQLITE_NOTFOUND for an
// unknown index, otherwise a new object. The description is not read, so it keeps its default in
// the result.
result<std::shared_ptr<syslog::Originator>> IndexV7Impl::LoadOriginator(int64_t known_stamp,
                                                                        int64_t index) {
  std::lock_guard lk(mutex_);
  auto stmt = PrepareBound(
      db_.get(), "SELECT Changes,Id,Name,Parser,Enabled FROM Originators WHERE Indx=?1;", index);
  if (!stmt) return stmt.error();
  auto step = SqlStep(*stmt);
  if (!step) return step.error();
  if (*step != SQLITE_ROW) return MakeSqliteError(SQLITE_NOTFOUND);
  const int64_t stamp = stmt->ColumnInt64(0);
  if (stamp == known_stamp) return std::shared_ptr<syslog::Originator>();
  auto o = std::make_shared<syslog::Originator>();
  o->index = index;
  o->stamp = stamp;
  o->id = stmt->ColumnText(1);
  o->name = stmt->ColumnText(2);
  o->parser = stmt->ColumnInt64(3);
  o->enabled = stmt->ColumnInt64(4) == 1;
  o->valid = true;
  return o;
}

// The caller's counter is ignored: the list is cleared and filled on each successful call, and
// only the reading of the table is saved by the cache. On an error names keeps its former content.
result<int64_t> IndexV7Impl::EnumOrigIdNames(int64_t /*counter*/,
                                             std::vector<OriginatorIdName>& names) {
  std::lock_guard lk(mutex_);
  auto counter = RefreshCache("Originators", [this] { return ReloadOriginatorCache(); });
  if (!counter) return counter.error();
  names.clear();
  names.reserve(originators_.size());
  for (const Originator& o : originators_) names.push_back({o.index, o.id, o.name});
  return *counter;
}

// Named items.

result<void> IndexV7Impl::ReloadNamedItemCache(string_view table) {
  auto stmt = SqlPrepare(db_.get(), TableSql("SELECT Name,Value FROM ", table, ";"));
  if (!stmt) return stmt.error();
  std::vector<NamedItem> items;
  auto rows =
      ForEachRow(*stmt, [&] { items.emplace_back(stmt->ColumnText(0), stmt->ColumnText(1)); });
  if (!rows) return rows.error();
  auto list = named_items_.find(table);
  if (list == named_items_.end()) list = named_items_.try_emplace(std::string(table)).first;
  list->second = std::move(items);
  return {};
}

result<void> IndexV7Impl::AddNamedItem(string_view table, string_view name, string_view value) {
  if (error_code ec = CheckNamedTable(table)) return ec;
  std::lock_guard lk(mutex_);
  return Run(db_.get(), TableSql("INSERT INTO ", table, "(Name,Value,Changes) VALUES(?1,?2,?3);"),
             name, value, ticks_());
}

result<void> IndexV7Impl::UpdateNamedItem(string_view table, string_view name, string_view value) {
  if (error_code ec = CheckNamedTable(table)) return ec;
  std::lock_guard lk(mutex_);
  // Here the value is ?1 and the name ?2, the reverse of the insert, so the arguments are passed
  // in that order. A name without a row changes nothing and is a success.
  return Run(db_.get(), TableSql("UPDATE ", table, " SET Value=?1 WHERE Name=?2;"), value, name);
}

result<void> IndexV7Impl::DeleteNamedItem(string_view table, string_view name) {
  std::lock_guard lk(mutex_);
  return DeleteNamedRow(db_.get(), table, name);
}

// Goes past the cache to the one row. An unknown name returns an empty string, the same as an item
// whose value is empty.
result<std::string> IndexV7Impl::LoadNamedItem(string_view table, string_view name) {
  if (error_code ec = CheckNamedTable(table)) return ec;
  std::lock_guard lk(mutex_);
  auto stmt =
      PrepareBound(db_.get(), TableSql("SELECT Value FROM ", table, " WHERE Name = ?1; "), name);
  if (!stmt) return stmt.error();
  auto step = SqlStep(*stmt);
  if (!step) return step.error();
  if (*step != SQLITE_ROW) return std::string();
  return stmt->ColumnText(0);
}

result<int64_t> IndexV7Impl::LoadNamedItems(string_view table, int64_t known_counter,
                                            std::vector<NamedItem>& items) {
  if (error_code ec = CheckNamedTable(table)) return ec;
  std::lock_guard lk(mutex_);
  auto counter = RefreshCache(table, [&] { return ReloadNamedItemCache(table); });
  if (!counter) return counter.error();
  // After a successful refresh the table's list exists.
  CopyIfStale(known_counter, *counter, named_items_.find(table)->second, items);
  return *counter;
}

result<std::vector<std::string>> IndexV7Impl::EnumNamedItems(string_view table) {
  if (error_code ec = CheckNamedTable(table)) return ec;
  std::lock_guard lk(mutex_);
  auto counter = RefreshCache(table, [&] { return ReloadNamedItemCache(table); });
  if (!counter) return counter.error();
  std::vector<std::string> names;
  // The lookup needs no check against the end of the map, because a refresh that succeeded has
  // created the entry, now or in an earlier call.
  for (const NamedItem& item : named_items_.find(table)->second) names.push_back(item.first);
  return names;
}

// Named blobs.

result<void> IndexV7Impl::AddNamedBlob(string_view table, const BlobHeader& header,
                                       string_view content) {
  if (error_code ec = CheckNamedTable(table)) return ec;
  std::lock_guard lk(mutex_);
  return Run(db_.get(),
             TableSql("INSERT INTO ", table,
                      "(Name,Description,Count,Content,Changes) VALUES(?1,?2,?3,?4,?5);"),
             header.name, header.description, header.count, content, ticks_());
}

// The name selects the row and is not changed, so a blob cannot be renamed this way. An unknown
// name is a success that writes nothing.
result<void> IndexV7Impl::EditNamedBlob(string_view table, const BlobHeader& header,
                                        string_view content) {
  if (error_code ec = CheckNamedTable(table)) return ec;
  std::lock_guard lk(mutex_);
  return Run(db_.get(),
             TableSql("UPDATE ", table, " SET Description=?2,Count=?3,Content=?4 WHERE Name=?1;"),
             header.name, header.description, header.count, content);
}

result<void> IndexV7Impl::DeleteNamedBlob(string_view table, string_view name) {
  std::lock_guard lk(mutex_);
  return DeleteNamedRow(db_.get(), table, name);
}

// Reads the table on each call, with no cache and no counter to spare the query.
result<std::vector<std::string>> IndexV7Impl::EnumNamedBlobNames(string_view table) {
  if (error_code ec = CheckNamedTable(table)) return ec;
  std::lock_guard lk(mutex_);
  auto stmt = SqlPrepare(db_.get(), TableSql("SELECT Name FROM ", table, ";"));
  if (!stmt) return stmt.error();
  std::vector<std::string> names;
  auto rows = ForEachRow(*stmt, [&] { names.push_back(stmt->ColumnText(0)); });
  if (!rows) return rows.error();
  return names;
}

// Blob headers are not cached in this class, so the counter serves the caller alone: if it
// matches, headers stays as it is and the table is not read. Otherwise the list is built aside and
// handed over once complete. Content is left out of the query, so listing does not load it.
result<int64_t> IndexV7Impl::EnumNamedBlobs(string_view table, int64_t known_counter,
                                            std::vector<BlobHeader>& headers) {
  if (error_code ec = CheckNamedTable(table)) return ec;
  std::lock_guard lk(mutex_);
  auto counter = ReadChangeCounter(db_.get(), table);
  if (!counter) return counter.error();
  if (*counter == known_counter) return *counter;
  auto stmt = SqlPrepare(db_.get(), TableSql("SELECT Name,Description,Count FROM ", table, ";"));
  if (!stmt) return stmt.error();
  std::vector<BlobHeader> list;
  auto rows = ForEachRow(*stmt, [&] {
    list.push_back({stmt->ColumnText(0), stmt->ColumnText(1), stmt->ColumnInt64(2)});
  });
  if (!rows) return rows.error();
  headers = std::move(list);
  return *counter;
}

// Returns the stamp and fills content only when that stamp differs from known_stamp, so a caller
// must compare the two to learn whether content was replaced. An unknown name is SQLITE_NOTFOUND,
// and on any error content keeps what it held.
result<int64_t> IndexV7Impl::LoadNamedBlob(string_view table, int64_t known_stamp, string_view name,
                                           std::string& content) {
  if (error_code ec = CheckNamedTable(table)) return ec;
  std::lock_guard lk(mutex_);
  // The stamp is fetched by a query of its own so that an unchanged blob, which may be large, is
  // not read at all.
  auto stamp_stmt =
      PrepareBound(db_.get(), TableSql("SELECT Changes FROM ", table, " WHERE Name=?1;"), name);
  if (!stamp_stmt) return stamp_stmt.error();
  auto step = SqlStep(*stamp_stmt);
  if (!step) return step.error();
  if (*step != SQLITE_ROW) return MakeSqliteError(SQLITE_NOTFOUND);
  const int64_t stamp = stamp_stmt->ColumnInt64(0);
  if (stamp == known_stamp) return stamp;

  auto content_stmt =
      PrepareBound(db_.get(), TableSql("SELECT Content FROM ", table, " WHERE Name=?1;"), name);
  if (!content_stmt) return content_stmt.error();
  step = SqlStep(*content_stmt);
  if (!step) return step.error();
  if (*step != SQLITE_ROW) return MakeSqliteError(SQLITE_NOTFOUND);  // deleted in between
  content = content_stmt->ColumnText(0);  // stored as another class than text: empty
  return stamp;
}

}  // namespace strg
