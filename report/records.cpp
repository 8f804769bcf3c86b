#include "report/records.h"

#include <sqlite3.h>

#include <boost/json.hpp>
#include <limits>
#include <system_error>

#include "platform/file.h"
#include "report/report_request_json.h"

namespace report {
namespace {

namespace json = boost::json;
using boost::system::result;

// The schema script. Every statement may run against an existing file without changing it; it
// runs only when something of it is missing (a new file, or one whose first run failed), since
// it writes, and a console user who may only read the file must still be able to open it.
constexpr std::string_view kSchema =
    "BEGIN;"
    "CREATE TABLE IF NOT EXISTS Changes(Type TEXT PRIMARY KEY, Counter INTEGER DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS Records( Tm INTEGER PRIMARY KEY, Request TEXT, Updated INTEGER "
    "DEFAULT 0, Status INTEGER DEFAULT 0, RangeFrom INTEGER, RangeUntil INTEGER, Messages INTEGER "
    "DEFAULT 0, Info TEXT);"
    "INSERT OR IGNORE INTO Changes(Type) VALUES ('Records');"
    "CREATE TRIGGER IF NOT EXISTS RecordsT1 AFTER INSERT ON Records FOR EACH ROW BEGIN  UPDATE "
    "Changes SET Counter = Counter+1 WHERE Type = 'Records';END;"
    "CREATE TRIGGER IF NOT EXISTS RecordsT2 AFTER UPDATE ON Records FOR EACH ROW BEGIN  UPDATE "
    "Changes SET Counter = Counter+1 WHERE Type = 'Records';END;"
    "CREATE TRIGGER IF NOT EXISTS RecordsT3 AFTER DELETE ON Records FOR EACH ROW BEGIN  UPDATE "
    "Changes SET Counter = Counter+1 WHERE Type = 'Records';END;"
    "COMMIT;";

// 100-nanosecond ticks per millisecond and per day: the day filter compares in these units.
constexpr std::int64_t kTicksPerMs = 10000;
constexpr std::int64_t kTicksPerDay = 864000000000;

boost::system::error_code SqliteError(int code) { return strg::MakeSqliteError(code); }

std::int64_t Ticks(std::chrono::system_clock::time_point tp) {
  return std::chrono::floor<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
             tp.time_since_epoch())
      .count();
}

int BindOne(const strg::Stmt& stmt, int index, std::int64_t value) {
  return strg::BindInt64(stmt, index, value);
}
int BindOne(const strg::Stmt& stmt, int index, std::string_view text) {
  return strg::BindText(stmt, index, text);
}

// Prepares `sql`, binds `params` to ?1, ?2, … in order and steps it once; the statement is
// finalized before returning.
template <class... Params>
result<void> Run(sqlite3* db, std::string_view sql, const Params&... params) {
  auto stmt = strg::SqlPrepare(db, sql);
  if (!stmt) return stmt.error();
  int index = 0;
  int code = SQLITE_OK;
  ((code = code == SQLITE_OK ? BindOne(*stmt, ++index, params) : code), ...);
  if (code != SQLITE_OK) return SqliteError(code);
  if (auto step = strg::SqlStep(*stmt); !step) return step.error();
  return {};
}

// True when the file holds every table and trigger of the schema script and the counter row.
result<bool> SchemaComplete(sqlite3* db) {
  auto objects = strg::SqlPrepare(
      db,
      "SELECT count(*) FROM sqlite_master WHERE (type='table' AND name IN ('Changes','Records')) "
      "OR (type='trigger' AND name IN ('RecordsT1','RecordsT2','RecordsT3'));");
  if (!objects) return {boost::system::in_place_error, objects.error()};
  auto step = strg::SqlStep(*objects);
  if (!step) return {boost::system::in_place_error, step.error()};
  if (*step != SQLITE_ROW || objects->ColumnInt64(0) != 5) return false;
  auto row = strg::SqlPrepare(db, "SELECT 1 FROM Changes WHERE Type='Records';");
  if (!row) return {boost::system::in_place_error, row.error()};
  auto found = strg::SqlStep(*row);
  if (!found) return {boost::system::in_place_error, found.error()};
  return *found == SQLITE_ROW;
}

std::int64_t Count(Record::TimePoint tp) { return tp.time_since_epoch().count(); }
std::int64_t Count(std::chrono::sys_seconds tp) { return tp.time_since_epoch().count(); }

std::string RequestText(const Request& r) { return json::serialize(WriteRequest(r)); }

}  // namespace

Records::Records(Clock clock) : clock_(std::move(clock)) {}

Records::~Records() = default;

result<void> Records::CreateSchema(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  db_.reset();
  // Created by our own file routine, not by SQLite (0644 less the umask): the file is shared
  // with the data folder's group like the services' other files, so console users of that
  // group can schedule reports. A file that exists keeps its mode.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) {
    (void)platform::OpenFile(path, platform::OpenMode::CreateNew);  // a racing creator wins
  }
  sqlite3* raw = nullptr;
  // Read-write when the file allows it; SQLite falls back to read-only on a file this process
  // may only read, and every later write then fails with SQLite's read-only error.
  const int code =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  strg::SqlitePtr db(raw);  // SQLite may hand back a handle even when the open failed
  if (code != SQLITE_OK) return SqliteError(code);
  auto complete = SchemaComplete(db.get());
  if (!complete) return complete.error();
  if (!*complete) {
    if (const int script = strg::SqlExec(db.get(), kSchema); script != SQLITE_OK) {
      return SqliteError(script);
    }
  }
  db_ = std::move(db);
  // Another file's counter may well hold the same number: the cached rows belong to the file
  // they were read from, so the first load of this one reads it whatever its counter says.
  counter_ = -1;
  return {};
}

result<std::int64_t> Records::LoadIfChanged(std::int64_t known, std::int32_t days,
                                            std::vector<Record>& out) {
  std::lock_guard lock(mutex_);
  std::int64_t current = -1;
  {
    auto stmt = strg::SqlPrepare(db_.get(), "SELECT Counter FROM Changes WHERE Type='Records';");
    if (!stmt) return stmt.error();
    auto step = strg::SqlStep(*stmt);
    if (!step) return step.error();
    if (*step == SQLITE_ROW) current = stmt->ColumnInt64(0);
  }
  if (current != counter_ || current == -1) {
    counter_ = current;
    if (auto loaded = LoadAll(); !loaded) {
      // The rows are incomplete: the next call must read them again whatever the counter says.
      counter_ = -1;
      return loaded.error();
    }
  }
  if (current != known || current == -1) {
    if (days == 0) {
      out = rows_;
    } else {
      out.clear();
      // In 128 bits: a row's Tm comes from the file and may be any 64-bit value.
      const __int128 now = Ticks(clock_());
      const __int128 span = static_cast<__int128>(days) * kTicksPerDay;
      for (const Record& r : rows_) {
        if (static_cast<__int128>(Count(r.Tm)) * kTicksPerMs + span >= now) {
          out.push_back(r);
        }
      }
    }
  }
  return current;
}

result<void> Records::LoadAll() {
  rows_.clear();
  auto stmt = strg::SqlPrepare(
      db_.get(), "SELECT Tm,Request,Updated,Status,RangeFrom,RangeUntil,Messages,Info FROM Records;");
  if (!stmt) return stmt.error();
  for (;;) {
    auto step = strg::SqlStep(*stmt);
    if (!step) return step.error();
    if (*step != SQLITE_ROW) return {};
    boost::system::error_code ec;
    const json::value request = json::parse(stmt->ColumnText(1), ec);
    if (ec || !request.is_object()) continue;  // not a request: the row is left out
    Record r;
    r.Tm = Record::TimePoint{std::chrono::milliseconds{stmt->ColumnInt64(0)}};
    r.Status = static_cast<int>(static_cast<std::uint32_t>(stmt->ColumnInt64(3)));
    r.Request = json::value_to<Request>(request);
    r.RangeFrom = std::chrono::sys_seconds{std::chrono::seconds{stmt->ColumnInt64(4)}};
    r.RangeUntil = std::chrono::sys_seconds{std::chrono::seconds{stmt->ColumnInt64(5)}};
    r.Updated = std::chrono::sys_seconds{std::chrono::seconds{stmt->ColumnInt64(2)}};
    r.Messages = stmt->ColumnInt64(6);
    r.Info = stmt->ColumnText(7);
    rows_.push_back(std::move(r));
  }
}

result<std::int64_t> Records::FindFreeTm(std::int64_t wanted) {
  auto stmt = strg::SqlPrepare(db_.get(), "SELECT Tm FROM Records WHERE Tm>=?1;");
  if (!stmt) return stmt.error();
  if (const int code = strg::BindInt64(*stmt, 1, wanted); code != SQLITE_OK) {
    return SqliteError(code);
  }
  std::int64_t candidate = wanted;
  for (;;) {
    auto step = strg::SqlStep(*stmt);
    if (!step) return step.error();
    if (*step != SQLITE_ROW) return candidate;
    const std::int64_t used = stmt->ColumnInt64(0);
    if (used > candidate) return candidate;
    // The key is unique and the rows ascend, so `used` equals the candidate here.
    if (candidate == std::numeric_limits<std::int64_t>::max()) {
      return boost::system::error_code(EOVERFLOW, boost::system::system_category());
    }
    ++candidate;
  }
}

result<std::int64_t> Records::InsertAtFreeTm(const Record& r) {
  std::int64_t wanted = Count(r.Tm);
  if (wanted == 0) wanted = Ticks(clock_()) / kTicksPerMs;
  auto tm = FindFreeTm(wanted);
  if (!tm) return tm.error();
  const std::string request = RequestText(r.Request);
  if (auto done = Run(db_.get(),
                      "REPLACE INTO Records(Tm,Request,Status,RangeFrom,RangeUntil) "
                      "VALUES(?1,?2,?3,?4,?5);",
                      *tm, std::string_view(request), std::int64_t{r.Status}, Count(r.RangeFrom),
                      Count(r.RangeUntil));
      !done) {
    return done.error();
  }
  return *tm;
}

template <class Body>
auto Records::InWriteTransaction(Body&& body) -> decltype(body()) {
  // IMMEDIATE takes the write lock before the first read, so another process (the console and
  // the server both open this file) cannot insert between our free-time search and our insert
  // and then see its row replaced.
  if (const int code = strg::SqlExec(db_.get(), "BEGIN IMMEDIATE;"); code != SQLITE_OK) {
    return SqliteError(code);
  }
  auto out = body();
  if (out) {
    const int code = strg::SqlExec(db_.get(), "COMMIT;");
    if (code == SQLITE_OK) return out;
    out = SqliteError(code);
  }
  if (sqlite3_get_autocommit(db_.get()) == 0) strg::SqlExec(db_.get(), "ROLLBACK;");
  return out;
}

result<Record::TimePoint> Records::ScheduleReport(const Record& r) {
  std::lock_guard lock(mutex_);
  auto tm = InWriteTransaction([&] { return InsertAtFreeTm(r); });
  if (!tm) return tm.error();
  return Record::TimePoint{std::chrono::milliseconds{*tm}};
}

result<Record::TimePoint> Records::RescheduleReport(std::int64_t old_tm, const Record& r) {
  result<std::int64_t> tm = 0;
  {
    std::lock_guard lock(mutex_);
    tm = InWriteTransaction([&]() -> result<std::int64_t> {
      if (auto gone = Run(db_.get(), "DELETE FROM Records WHERE Tm=?1;", old_tm); !gone) {
        return gone.error();
      }
      return InsertAtFreeTm(r);
    });
  }
  if (!tm) return tm.error();
  if (on_change_) on_change_();
  return Record::TimePoint{std::chrono::milliseconds{*tm}};
}

result<void> Records::ModifyReport(const Record& r) {
  std::lock_guard lock(mutex_);
  const std::string request = RequestText(r.Request);
  return Run(db_.get(), "UPDATE Records SET Request=?2,RangeFrom=?3,RangeUntil=?4 WHERE Tm=?1;",
             Count(r.Tm), std::string_view(request), Count(r.RangeFrom), Count(r.RangeUntil));
}

result<void> Records::ChangeStatus(std::int64_t tm) {
  result<void> done;
  {
    std::lock_guard lock(mutex_);
    // A running row too: the engine, woken below, interrupts its task; the task also finds at
    // its next progress update that it can no longer write the row (SetResult leaves cancelled
    // rows alone) and stops.
    done = Run(db_.get(), "UPDATE Records SET Status=?4 WHERE Tm=?1 AND Status IN (?2,?3);", tm,
               std::int64_t{kStatusScheduled}, std::int64_t{kStatusRunning},
               std::int64_t{kStatusCancelled});
  }
  if (done && on_change_) on_change_();
  return done;
}

result<void> Records::DeleteReport(std::int64_t tm) {
  result<void> done;
  {
    std::lock_guard lock(mutex_);
    done = Run(db_.get(), "DELETE FROM Records WHERE Tm=?1;", tm);
  }
  if (done && on_change_) on_change_();
  return done;
}

result<bool> Records::SetResult(const Record& r) {
  std::lock_guard lock(mutex_);
  if (auto done = Run(db_.get(),
                      "UPDATE Records SET Updated=?1,Status=?2,Info=?3,Messages=?4 WHERE Tm=?5 "
                      "AND Status<>?6;",
                      Count(r.Updated), std::int64_t{r.Status}, std::string_view(r.Info),
                      r.Messages, Count(r.Tm), std::int64_t{kStatusCancelled});
      !done) {
    return {boost::system::in_place_error, done.error()};
  }
  // Rows this connection's last statement changed; the mutex keeps other threads' statements
  // out in between.
  return sqlite3_changes(db_.get()) > 0;
}

std::string Records::LoadInfo(std::int64_t tm) {
  std::lock_guard lock(mutex_);
  auto stmt = strg::SqlPrepare(db_.get(), "SELECT Info FROM Records WHERE Tm=?1 AND Status=?2;");
  if (!stmt) return {};
  if (strg::BindInt64(*stmt, 1, tm) != SQLITE_OK ||
      strg::BindInt64(*stmt, 2, kStatusGenerated) != SQLITE_OK) {
    return {};
  }
  auto step = strg::SqlStep(*stmt);
  if (!step || *step != SQLITE_ROW) return {};
  return stmt->ColumnText(0);
}

result<bool> Records::Contains(std::int64_t tm) {
  std::lock_guard lock(mutex_);
  auto stmt = strg::SqlPrepare(db_.get(), "SELECT 1 FROM Records WHERE Tm=?1;");
  if (!stmt) return {boost::system::in_place_error, stmt.error()};
  if (const int rc = strg::BindInt64(*stmt, 1, tm); rc != SQLITE_OK)
    return {boost::system::in_place_error, SqliteError(rc)};
  auto step = strg::SqlStep(*stmt);
  if (!step) return {boost::system::in_place_error, step.error()};
  return *step == SQLITE_ROW;
}

void Records::Close() {
  std::lock_guard lock(mutex_);
  db_.reset();
}

bool Records::IsOpen() {
  std::lock_guard lock(mutex_);
  return db_ != nullptr;
}

}  // namespace report
