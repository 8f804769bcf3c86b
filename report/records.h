#pragma once
// The report history: reports.db, one row per report keyed by its scheduled time in
// milliseconds, with a change counter that triggers move on every change of a row, so that
// another connection (the console, or the server seen from the console) notices changes cheaply.
//
// Thread safety: every public operation holds one mutex from start to end, statement retries
// and their sleeps included, so a counter check and its reload, or a free-time search and its
// insert, are atomic against the other threads of this process. Another process reaches the
// file through its own connection; SQLite's locks and the busy retries arbitrate.
// Errors: SQLite result codes in the "SQLite Error" category (5 or 6 when the busy retries ran
// out); nothing is logged here, callers log.

#include <boost/system/result.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "report/report_request.h"
#include "storage/sqlite_stmt.h"

namespace report {

class Records {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `clock` gives the present time (the system clock unless a test sets its own).
  explicit Records(Clock clock = [] { return std::chrono::system_clock::now(); });
  ~Records();
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;

  // Opens the file at `path` (created 0666 less the umask when missing; read-only when this
  // process may not write it), closing an earlier connection, and runs the schema script when a
  // table, trigger or the counter row is missing. The script leaves existing tables, triggers
  // and rows alone. A failed open or script leaves the object closed.
  boost::system::result<void> CreateSchema(const std::filesystem::path& path);

  // Reads the change counter (-1 when the file has no counter row) and reloads the cached rows
  // when it moved. When the counter differs from `known`, or is -1, `out` receives the cached
  // rows: all of them when `days` is 0, else those scheduled at most `days` days before now.
  // When it equals `known`, `out` is not touched. Returns the counter.
  boost::system::result<std::int64_t> LoadIfChanged(std::int64_t known, std::int32_t days,
                                                    std::vector<Record>& out);

  // Inserts `r` at the first free millisecond at or after its `Tm` (now when `Tm` is 0) with
  // its request, status and range; returns the `Tm` used. The cached rows are not changed.
  // The search and the insert are one write transaction, so no other connection's new row is
  // overwritten.
  boost::system::result<Record::TimePoint> ScheduleReport(const Record& r);

  // Deletes the row `old_tm` and schedules `r` as ScheduleReport does, in one transaction: on
  // any failure the old row stays and nothing is inserted.
  boost::system::result<Record::TimePoint> RescheduleReport(std::int64_t old_tm, const Record& r);

  // Rewrites the request and the range of the row `r.Tm`; no matching row is no error.
  boost::system::result<void> ModifyReport(const Record& r);

  // Cancels a scheduled or running report (a running task stops at its next progress update); a
  // row in any other state, or none, stays as it is and the call succeeds.
  boost::system::result<void> ChangeStatus(std::int64_t tm);

  boost::system::result<void> DeleteReport(std::int64_t tm);

  // Stores `Updated`, `Status`, `Info` and `Messages` of the row `r.Tm`. False when no row
  // changed: the report was deleted or cancelled meanwhile (a cancelled row is never changed).
  boost::system::result<bool> SetResult(const Record& r);

  // The output file of a generated report; empty when there is none or anything fails.
  std::string LoadInfo(std::int64_t tm);

  // Whether a row of the time `tm` exists, in any state.
  boost::system::result<bool> Contains(std::int64_t tm);

  // Closes the connection; the cached counter and rows stay.
  void Close();

  // Called after ChangeStatus, DeleteReport or RescheduleReport succeeded, outside the mutex,
  // on the caller's thread: the engine wakes to stop a cancelled or deleted report's run at
  // once. Set before other threads use the object.
  void SetOnChange(std::function<void()> on_change) { on_change_ = std::move(on_change); }

  // Whether a connection is open (CreateSchema succeeded and no Close since).
  bool IsOpen();

 private:
  // All run with mutex_ held.
  boost::system::result<void> LoadAll();
  boost::system::result<std::int64_t> FindFreeTm(std::int64_t wanted);
  boost::system::result<std::int64_t> InsertAtFreeTm(const Record& r);
  // Runs `body` between BEGIN IMMEDIATE and COMMIT; rolls back when it or the commit fails.
  template <class Body>
  auto InWriteTransaction(Body&& body) -> decltype(body());

  std::mutex mutex_;
  std::int64_t counter_ = -1;  // -1 until a reload succeeds, and again after one fails
  std::vector<Record> rows_;
  strg::SqlitePtr db_;
  Clock clock_;
  std::function<void()> on_change_;
};

}  // namespace report
