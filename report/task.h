#pragma once
// report::Task: one report run on a thread of its own, from the history row the engine hands it
// to the generated file, and the functions a run is built from.
//
// Invariants: (1) the task writes its row only through Records::SetResult, and a SetResult that
// changes no row means the report was cancelled or deleted: the run then writes nothing more;
// (2) the report file is written once, at the end, into the run's own folder <out>/<Tm>/; a run
// that ends early (failure, cancel, server stop) writes no report file; (3) a server stop puts
// the row back exactly as the engine handed it over, so the report runs again after a restart;
// (4) done is set last, when the task will touch nothing more; (5) a cancel or a stop interrupts
// the SQL the run is executing at once, so neither waits for a long statement.

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/waits.h"
#include "report/records.h"
#include "report/report_request.h"
#include "report/generator.h"
#include "report/template.h"
#include "storage/filter_rules.h"

namespace date {
class time_zone;
}
namespace strg {
class Index;
struct Message;
}  // namespace strg
namespace syslog {
class Enclosure;
class FilterExpr;
}  // namespace syslog

namespace report {

// The message range of a run: UTC microseconds, and the same instants as local seconds of the
// report's zone (the UTC second plus the zone's offset at that instant).
struct RunRange {
  std::int64_t from = 0;
  std::int64_t until = 0;
  std::int64_t local_from = 0;
  std::int64_t local_until = 0;
};

// Open range ends in microseconds.
inline constexpr std::int64_t kOpenFrom = INT64_MIN;
inline constexpr std::int64_t kOpenUntil = INT64_MAX;

// The range of a run from a row's range in microseconds. An open end (kOpenFrom, kOpenUntil) is
// taken from the storage: the start of its first hour, the end of its last hour; when the
// storage has no message files or cannot be listed, from `now` and an hour after it. A closed
// end is kept as given. `tz` null counts as UTC.
RunRange ResolveOpenRange(const date::time_zone* tz, const std::filesystem::path& storage,
                          std::int64_t from, std::int64_t until,
                          std::chrono::system_clock::time_point now);

// The local seconds of a UTC instant in microseconds; `tz` null counts as UTC.
std::int64_t LocalSeconds(const date::time_zone* tz, std::int64_t micros);

// The originator restriction of a request filter: none (every originator) when it names neither
// a group nor originators; otherwise the indexes of the group's members (empty when the group
// cannot be read), or of the listed ids found in the index, in list order. An empty list
// matches no message.
std::optional<std::vector<std::int64_t>> MakeOriginatorFilter(strg::Index& index,
                                                              const strg::FilterRules& filter);

// The row of the run after `r` when it repeats (types 2, 3 and 4): range from r's end to the
// next end, scheduled at that end, `at` the same instant in local time, result fields cleared.
// None for types that run once or have no rule (0, 1, above 4), for an open end, and when the
// next end saturates or its millisecond time would not fit. Throws std::runtime_error when a
// next row exists and `tz` is null.
std::optional<Record> NextRecord(const Record& r, const date::time_zone* tz);

// The length of the range [from, until) in microseconds as whole seconds, rounded to the nearest
// with halves to even; 0 for an empty range, and the sampling of a long range (518400) when the
// length does not fit in 64 bits.
std::int64_t RangeLengthSeconds(std::int64_t from, std::int64_t until);

// Loads `message` into `enclosure` and tells whether a report takes it: the enclosure holds its
// originator, enabled, with a parser (the messages the enclosure parses), and `filter` is null,
// empty or passes the message. The filter renders within the message's bounds (the caller's
// syslog::RenderLimit scope, else one of its own); a message whose filter breaks one is not
// taken, and `problem`, when given, receives "message <time>: <the bound>" (else it is cleared).
bool LoadReportMessage(syslog::Enclosure& enclosure, syslog::FilterExpr* filter,
                       const strg::Message& message, std::string* problem = nullptr);

// The report file's name from the generator's output name: its last path component with each
// character that is not allowed in a file name replaced by "_"; "report.html" when that leaves
// no name of a file ("", ".", "..").
std::string CleanReportFileName(std::string_view output_filename);

class Task {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `index` and `records` must outlive the task; `tz` is the server's zone for every local time
  // of the run; `clock` gives the present time.
  Task(strg::Index& index, Records& records, const date::time_zone* tz,
       Clock clock = [] { return std::chrono::system_clock::now(); });
  // Requests the thread to stop and waits for it.
  ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Called once, on the engine's thread: loads the template, marks the row running and starts
  // the thread. A task that cannot start records why in its row (when the row still exists)
  // and is done at once.
  void Start(const Record& record, const std::filesystem::path& out_dir,
             const std::vector<std::filesystem::path>& include_dirs);

  // Limits of the run's scratch database; before Start.
  void SetLimits(const ScratchLimits& limits) { limits_ = limits; }
  // Called on the task's thread when the thread ends (done is set); before Start.
  void SetOnDone(std::function<void()> on_done) { on_done_ = std::move(on_done); }

  // Asks the run to end as cancelled: the SQL it runs is interrupted and it writes nothing
  // more (the row was cancelled or deleted). Any thread.
  void Cancel() { cancel_.store(true, std::memory_order_relaxed); }

  // True when the task will do nothing more; read without a lock by the engine.
  bool Done() const { return done_.load(std::memory_order_acquire); }

  // After Done: the next row of a repeating report that could not be inserted, for the engine
  // to insert at a later cycle.
  const std::optional<Record>& UnscheduledNext() const { return unscheduled_next_; }

  // The folder of one run inside the output folder: its decimal Tm.
  static std::filesystem::path RunFolder(const std::filesystem::path& out_dir, const Record& r);

 private:
  // Why the reading ended early.
  enum class Stopped { No, Failed, Canceled, ServerStop };

  void ThreadBody(std::stop_token stop, std::filesystem::path out_dir,
                  std::vector<std::filesystem::path> include_dirs);
  bool OnProgress(const strg::Message& message, const std::stop_token& stop);
  // After a failed generator step: true (and the run ended as a stop or a cancel asks) when a
  // server stop or a cancel interrupted it.
  bool EndIfInterrupted(const Generator& generator, const std::stop_token& stop);
  // Ends the run for a server stop (the row put back as it was handed over) or a cancel.
  void EndForStop(const std::stop_token& stop);
  void Fail(const std::string& text);
  bool Generated(const std::filesystem::path& file);
  // The row of a page made without hour files that could not be read: failed, its info naming
  // those files and the page; false as Generated.
  bool GeneratedWithout(const std::filesystem::path& file, const std::string& unreadable);
  bool UpdateRecord(const Record& r);
  void ScheduleNext();
  std::chrono::sys_seconds NowSeconds() const;

  std::atomic<bool> done_{false};
  std::atomic<bool> cancel_{false};
  const date::time_zone* tz_;
  strg::Index& index_;
  Record record_;
  Record saved_record_;
  Records& records_;
  Template template_;
  ScratchLimits limits_;
  std::function<void()> on_done_;
  Clock clock_;
  // How often the run stores its progress, and so notices a deleted or cancelled row.
  const std::chrono::milliseconds progress_period_ = core::Wait(core::WaitId::ReportProgress);

  // The run's state; only the task's thread touches these.
  struct Run;
  Run* run_ = nullptr;
  Stopped stopped_ = Stopped::No;
  std::optional<Record> unscheduled_next_;

  std::jthread thread_;  // last: joined before the members it uses go
};

}  // namespace report
