/*
 * Holds the connection to a storage's index file and writes originators through it. Open has to
 * succeed first; without a connection the reads and writes return SQLITE_MISUSE. The three writing
 * methods pass their statements to one shared transaction wrapper, which reads the table's change
 * counter before and after them. The reading method uses the same kind of counter to leave the
 * caller's map alone when nothing changed.
 */
#include "collector/collector_index.h"

#include <sqlite3.h>

#include <string>

#include "core/log.h"
#include "storage/index_errors.h"
#include "storage/index_v7.h"

namespace strg {

namespace {

namespace errc = boost::system::errc;
using boost::system::error_code;

error_code Generic(errc::errc_t e) { return errc::make_error_code(e); }

error_code Fail(error_code error, std::string_view text) {
  core::LogError1("[Storage] {}", text);
  return error;
}

}  // namespace

CollectorIndex::CollectorIndex() = default;
CollectorIndex::~CollectorIndex() { Close(); }

// The path checks run before Close, so a blank, relative or missing path leaves the present
// connection open. Any later failure leaves the index closed.
boost::system::result<void> CollectorIndex::Open(const std::filesystem::path& folder,
                                                 bool log_failure) {
  // Hides the namespace's function of the same name, so every return below obeys log_failure.
  const auto Fail = [log_failure](error_code error, std::string_view text) {
    return log_failure ? strg::Fail(error, text) : error;
  };
  if (folder.empty()) return Fail(Generic(errc::invalid_argument), "Storage path is blank.");
  if (!folder.is_absolute()) {
    return Fail(Generic(errc::invalid_argument), "Storage path is relative (not absolute).");
  }
  const std::filesystem::path file = folder / kIndexFileName;
  // With the error code overload, a file system error does not throw; it counts as a missing
  // index.
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    return Fail(Generic(errc::no_such_file_or_directory), "No storage index in " + file.string());
  }

  Close();
  sqlite3* raw = nullptr;
  // Never create: the server makes the index with its tables and default rows.
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // SQLite can hand back a handle even when opening fails, so it gets its owner before rc is
  // looked at.
  SqlitePtr db(raw);
  if (rc != SQLITE_OK) {
    return Fail(MakeSqliteError(rc), "Failed to open storage: " + MakeSqliteError(rc).message());
  }
  // The connection stays local until the schema is accepted; a refused one is closed on return and
  // db_ remains null.
  if (auto checked = IndexV7Impl::CheckSchema(db.get()); !checked) {
    const error_code err = checked.error();
    return Fail(err, err == IndexErr::VersionMissing
                         ? std::string("Storage index version is missing")
                         : "Storage index schema check failed (expected version " +
                               std::string(kIndexVersion) + ")");
  }
  db_ = std::move(db);
  open_ = true;
  return {};
}

void CollectorIndex::Close() {
  open_ = false;
  db_.reset();
}

// Runs write inside one transaction and returns what it filled in, together with both counter
// values. Because the write lock is held throughout, a difference between the two values comes
// from this write alone. An error from write or from either counter read rolls everything back.
template <class Write>
boost::system::result<OriginatorWrite> CollectorIndex::CountedWrite(Write&& write) {
  if (!db_) return MakeSqliteError(SQLITE_MISUSE);
  // IMMEDIATE takes the write lock first, so nobody changes the table between the two reads.
  if (int rc = SqlExec(db_.get(), "BEGIN IMMEDIATE;"); rc != SQLITE_OK) {
    return MakeSqliteError(rc);
  }
  OriginatorWrite done;
  error_code failed;
  if (auto before = ReadChangeCounter(db_.get(), "Originators"); !before) {
    failed = before.error();
  } else {
    done.counter_before = *before;
    if (auto written = write(done); !written) {
      failed = written.error();
    } else if (auto after = ReadChangeCounter(db_.get(), "Originators"); !after) {
      failed = after.error();
    } else {
      done.counter_after = *after;
      if (int rc = SqlExec(db_.get(), "COMMIT;"); rc != SQLITE_OK) failed = MakeSqliteError(rc);
    }
  }
  if (failed) {
    // SQLite ends the transaction itself after some errors, and a ROLLBACK would then fail. After
    // a COMMIT refused as busy it is still open, and the next BEGIN would fail without this.
    if (!sqlite3_get_autocommit(db_.get())) SqlExec(db_.get(), "ROLLBACK;");
    return failed;
  }
  return done;
}

namespace {

// The parser is copied from the DefaultParser setting. Without that row the SELECT yields nothing
// and the statement succeeds without inserting.
constexpr std::string_view kInsertOriginator =
    "INSERT INTO Originators(Id,Name,Parser,Changes) SELECT ?1,?2,Value,?3 "
    "FROM Settings WHERE Name='DefaultParser';";

// One insert with the prepared kInsertOriginator; the new Indx.
boost::system::result<std::int64_t> InsertOriginator(sqlite3* db, const Stmt& stmt,
                                                     std::string_view id, std::string_view name) {
  // A statement that has been stepped must be reset before it takes new bindings; this lets one
  // prepared statement serve a whole list.
  sqlite3_reset(stmt.Get());
  int rc = BindText(stmt, 1, id);
  if (rc == SQLITE_OK) rc = BindText(stmt, 2, name);
  if (rc == SQLITE_OK) rc = BindInt64(stmt, 3, NextTicks());
  if (rc != SQLITE_OK) return MakeSqliteError(rc);
  auto step = SqlStep(stmt);
  if (!step) return step.error();
  // No row was inserted, so the last rowid would belong to an earlier insert.
  if (sqlite3_changes(db) == 0) return Generic(errc::invalid_argument);
  return sqlite3_last_insert_rowid(db);
}

}  // namespace

boost::system::result<OriginatorWrite> CollectorIndex::RegisterOriginator(std::string_view id,
                                                                          std::string_view name) {
  return CountedWrite([&](OriginatorWrite& done) -> boost::system::result<void> {
    auto stmt = SqlPrepare(db_.get(), kInsertOriginator);
    if (!stmt) return stmt.error();
    auto inserted = InsertOriginator(db_.get(), *stmt, id, name);
    if (!inserted) return inserted.error();
    done.index = *inserted;
    return {};
  });
}

// Succeeds even when single inserts fail, so the caller must look at done.done, which pairs each
// list position with its new Indx. If the second of three fails, it holds positions 0 and 2 only.
boost::system::result<OriginatorWrite> CollectorIndex::RegisterOriginators(
    const std::vector<std::pair<std::string, std::string>>& originators) {
  return CountedWrite([&](OriginatorWrite& done) -> boost::system::result<void> {
    auto stmt = SqlPrepare(db_.get(), kInsertOriginator);
    if (!stmt) return stmt.error();
    for (std::size_t i = 0; i < originators.size(); ++i) {
      // A failed insert undoes only itself; the transaction goes on with the next one.
      auto inserted = InsertOriginator(db_.get(), *stmt, originators[i].first,
                                       originators[i].second);
      if (inserted) done.done.emplace_back(i, *inserted);
      // Some errors (a full disk, I/O) end the whole transaction: stop rather than go on in
      // autocommit mode.
      if (sqlite3_get_autocommit(db_.get())) return inserted ? Generic(errc::io_error) : inserted.error();
    }
    return {};
  });
}

// Unlike the batch insert, the first error here abandons the whole list, and names already written
// are rolled back.
boost::system::result<OriginatorWrite> CollectorIndex::NameOriginators(
    const std::vector<std::pair<std::string, std::string>>& names) {
  return CountedWrite([&](OriginatorWrite& done) -> boost::system::result<void> {
    // The condition on Name matches only while the name is still the id, so a name given by
    // someone else is not overwritten.
    auto stmt =
        SqlPrepare(db_.get(), "UPDATE Originators SET Name=?2 WHERE Id=?1 AND Name=?1;");
    if (!stmt) return stmt.error();
    for (std::size_t i = 0; i < names.size(); ++i) {
      sqlite3_reset(stmt->Get());
      int rc = BindText(*stmt, 1, names[i].first);
      if (rc == SQLITE_OK) rc = BindText(*stmt, 2, names[i].second);
      if (rc != SQLITE_OK) return MakeSqliteError(rc);
      auto step = SqlStep(*stmt);
      if (!step) return step.error();
      // Only rows really renamed are reported, by list position; the 0 is a filler, not an Indx.
      if (sqlite3_changes(db_.get()) > 0) done.done.emplace_back(i, 0);
    }
    return {};
  });
}

boost::system::result<std::int64_t> CollectorIndex::ReadOriginatorIndexes(
    std::int64_t known_counter, OriginatorIndexMap& indexes) {
  if (!db_) return MakeSqliteError(SQLITE_MISUSE);
  // Read into a map of our own: a read that fails half-way must not leave the caller's map
  // half-filled.
  OriginatorIndexMap fresh;
  auto counter = IndexV7Impl::ReadOriginatorIndexes(db_.get(), known_counter, fresh);
  if (!counter) return counter.error();
  // With a known counter of 12, a returned 12 leaves the caller's map as it was, while 13 replaces
  // it whole, dropping entries no longer read.
  if (*counter != known_counter) indexes = std::move(fresh);
  return *counter;
}

}  // namespace strg
