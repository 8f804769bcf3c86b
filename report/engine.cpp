/*
 * Runs due reports from one scheduler thread that works on rows_, a copy of the history. A cycle
 * reloads the copy, cancels tasks whose row is gone or cancelled, deletes expired reports, retries
 * next rows that failed to insert and starts due tasks, then sleeps until the refresh time or a
 * Wake. A finished task reports back through Wake, and the next cycle collects it. Start has to
 * succeed before Configure can launch the thread, and Stop joins the thread before it drops the
 * tasks and closes the history.
 */
#include "report/engine.h"

#include <date/tz.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "core/core_common.h"
#include "report/output_folders.h"
#include "report/task.h"

namespace report {

namespace {

// The due time in milliseconds since the epoch, which identifies a report in the history, the task
// map and the log.
std::int64_t Ms(const Record& r) { return r.Tm.time_since_epoch().count(); }

std::filesystem::path WeaklyCanonical(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path out = std::filesystem::weakly_canonical(p, ec);
  return ec ? p : out;
}

}  // namespace

// records_ is declared before clock_, so it receives the clock before the move empties the
// parameter.
Engine::Engine(strg::Index& index, Clock clock)
    : records_(clock), index_(index), clock_(std::move(clock)) {
  records_.SetOnChange([this] { Wake(); });
}

Engine::~Engine() { Stop(); }

bool Engine::Start(const std::filesystem::path& db, const date::time_zone* tz) {
  std::lock_guard control(control_mutex_);
  tz_ = tz;
  started_ = false;
  if (auto created = records_.CreateSchema(db); !created) {
    spdlog::error("[Reports] Failed to start report engine: {}", created.error().message());
    return false;
  }
  auto loaded = records_.LoadIfChanged(counter_, 0, rows_);
  if (!loaded) {
    spdlog::error("[Reports] Failed to load report history: {}", loaded.error().message());
    records_.Close();
    return false;
  }
  counter_ = *loaded;
  folders_file_ = OutputFoldersFile(db);
  RememberOutDir();
  // On a start no task exists yet, so a row still marked running belongs to a run that never
  // finished.
  for (Record& r : rows_) {
    if (r.Status != kStatusRunning) continue;
    Record again = r;
    again.Status = kStatusScheduled;
    again.Info.clear();
    again.Messages = 0;
    again.Updated = std::chrono::sys_seconds{};
    auto set = records_.SetResult(again);
    if (!set) {
      spdlog::error("[Reports] ({}) Failed to reschedule interrupted report: {}", Ms(r),
                    set.error().message());
      continue;
    }
    // False means the history did not take the change; the copy then keeps the running status,
    // which StartDueTasks passes over.
    if (*set) {
      spdlog::warn("[Reports] ({}) Report generation was interrupted. It is rescheduled.", Ms(r));
      r = again;
    } else {
      spdlog::info("[Reports] ({}) Interrupted report was canceled.", Ms(r));
    }
  }
  started_ = true;
  return true;
}

void Engine::Configure(const EngineCfg& cfg) {
  std::lock_guard control(control_mutex_);
  EngineCfg s = cfg;
  if (s.out_dir.empty()) s.out_dir = core::GetDefaultReportsDir().string();
  {
    std::lock_guard lock(settings_mutex_);
    settings_ = s;
    out_dir_ = WeaklyCanonical(std::filesystem::path(s.out_dir));
  }
  // Start calls this too: the folder comes from Configure and the list's path from Start, and
  // whichever runs second has both.
  RememberOutDir();
  if (!s.active) {
    JoinThread();
    tasks_.clear();
    return;
  }
  if (!started_) {
    spdlog::error("[Reports] Cannot start report engine: reports database is not open.");
    return;
  }
  if (thread_.joinable()) return;
  // Set before the thread exists; set afterwards, it could overwrite the false that a quickly
  // ending thread stores.
  running_ = true;
  thread_ = std::jthread([this](std::stop_token stop) { ThreadBody(stop); });
}

void Engine::Stop() {
  std::lock_guard control(control_mutex_);
  // The order matters: the thread uses tasks_ and records_, and the tasks were given records_, so
  // the history closes last.
  JoinThread();
  tasks_.clear();
  records_.Close();
  started_ = false;
}

void Engine::RememberOutDir() {
  std::filesystem::path out;
  {
    std::lock_guard lock(settings_mutex_);
    out = out_dir_;
  }
  if (folders_file_.empty() || out.empty()) return;
  if (auto r = RememberOutputFolder(folders_file_, out); !r)
    spdlog::warn("[Reports] Failed to record the report folder {}: {}", out.string(),
                 r.error().message());
}

void Engine::Wake() {
  {
    // Setting the flag under the mutex keeps a wake that falls between the waiter's check and its
    // sleep from being lost.
    std::lock_guard lock(wait_mutex_);
    wake_pending_ = true;
  }
  wake_.notify_all();
}

void Engine::JoinThread() {
  if (!thread_.joinable()) return;
  // The stop request also ends the thread's wait, since wake_ waits with the stop token; no Wake
  // is needed.
  thread_.request_stop();
  thread_.join();
  thread_ = std::jthread();
}

void Engine::ThreadBody(std::stop_token stop) {
  spdlog::debug("[Reports] Report engine started.");
  while (!stop.stop_requested()) {
    try {
      if (auto loaded = records_.LoadIfChanged(counter_, 0, rows_)) counter_ = *loaded;
      CancelWithdrawn();
      // After a removal the cycle starts over with a fresh reload and no wait.
      if (DeleteExpired(stop)) continue;
      InsertUnscheduled();
      StartDueTasks(stop);
    } catch (const std::exception& e) {
      spdlog::error("[Reports] Report engine cycle failed: {}", e.what());
    }
    std::int64_t refresh = 5;
    {
      std::lock_guard lock(settings_mutex_);
      refresh = settings_.refresh;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(refresh);
    // A task that ends wakes the thread early, so queued and overdue reports follow each other
    // at once instead of one per cycle.
    std::unique_lock lock(wait_mutex_);
    // The predicate clears the flag, so several wakes during one cycle cause just one early cycle,
    // and a wake that came while the cycle worked ends the wait at once.
    wake_.wait_until(lock, stop, until, [this] { return std::exchange(wake_pending_, false); });
  }
  spdlog::debug("[Reports] Report engine stopped.");
  running_ = false;
}

bool Engine::DeleteExpired(const std::stop_token& stop) {
  std::int64_t keep_days = 0;
  std::filesystem::path out;
  {
    std::lock_guard lock(settings_mutex_);
    // Whole days only: 43200 minutes give 30 days, 2000 give 1, and less than 1440 give 0, which
    // expires a finished report one second after its last update.
    keep_days = settings_.keep_records / 1440;
    out = out_dir_;
  }
  const std::int64_t now =
      std::chrono::floor<std::chrono::seconds>(clock_()).time_since_epoch().count();
  bool removed = false;
  std::vector<std::filesystem::path> folders;
  bool folders_loaded = false;
  for (auto it = rows_.begin(); it != rows_.end() && !stop.stop_requested();) {
    const bool finished = it->Status == kStatusFailed || it->Status == kStatusGenerated;
    if (!finished || now <= it->Updated.time_since_epoch().count() + keep_days * 86400) {
      ++it;
      continue;
    }
    if (!folders_loaded) {
      folders = LoadOutputFolders(folders_file_);
      folders.push_back(out);
      folders_loaded = true;
    }
    // A run's output is its own folder, so removing that folder removes exactly this report;
    // the row's file names the folder, also when it lies under an earlier output folder.
    const std::optional<std::filesystem::path> file = RunFileOf(it->Info, Ms(*it), folders);
    const std::filesystem::path folder = file ? file->parent_path() : Task::RunFolder(out, *it);
    spdlog::debug("[Reports] ({}) Deleting report: {}", Ms(*it), folder.string());
    if (auto d = records_.DeleteReport(Ms(*it)); !d)
      spdlog::error("[Reports] ({}) Failed to delete report record: {}", Ms(*it),
                    d.error().message());
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec)
      spdlog::error("[Reports] ({}) Failed to delete report directory: {}", Ms(*it),
                    ec.message());
    // The row leaves the copy even if a deletion failed: kept, it would count as expired again at
    // once, and ThreadBody would loop without waiting.
    it = rows_.erase(it);
    removed = true;
  }
  return removed;
}

void Engine::CancelWithdrawn() {
  for (auto& [tm, task] : tasks_) {
    if (task->Done()) continue;
    const auto row = std::find_if(rows_.begin(), rows_.end(),
                                  [tm = tm](const Record& r) { return Ms(r) == tm; });
    // The task stays in the map and keeps its place until it is Done and StartDueTasks removes it.
    if (row == rows_.end() || row->Status == kStatusCancelled) task->Cancel();
  }
}

void Engine::InsertUnscheduled() {
  for (auto it = unscheduled_.begin(); it != unscheduled_.end();) {
    if (records_.ScheduleReport(*it)) {
      it = unscheduled_.erase(it);
    } else {
      ++it;  // still failing: tried again next cycle
    }
  }
}

// Steps from period to period while the next one is due as well. A daily report due Monday 00:00
// and seen on Thursday at 08:00 moves three times, to Thursday's period; Friday is not due yet.
// The row keeps its Tm, so its key in tasks_ still fits.
Record Engine::LatestPeriod(const Record& r, std::int64_t now_ms) {
  // Bounds the walk for a minute report left for decades; it then runs for a later period.
  constexpr std::int64_t kMaxSkipped = 10'000'000;
  Record latest = r;
  std::int64_t skipped = 0;
  try {
    for (; skipped < kMaxSkipped; ++skipped) {
      std::optional<Record> next = NextRecord(latest, tz_);
      if (!next || now_ms <= Ms(*next)) break;
      latest = std::move(*next);
    }
  } catch (const std::exception&) {
    // No zone for a weekly or monthly report: the run itself reports that.
  }
  if (skipped == 0) return r;
  Record run = r;  // the row keeps its identity; it covers the latest period
  run.Request = latest.Request;
  run.RangeFrom = latest.RangeFrom;
  run.RangeUntil = latest.RangeUntil;
  if (auto m = records_.ModifyReport(run); !m) {
    spdlog::error("[Reports] ({}) Failed to move an overdue report to its latest period: {}",
                  Ms(r), m.error().message());
    return r;
  }
  spdlog::info("[Reports] ({}) The report missed {} runs while the server was down; it runs "
               "once, for the latest period.",
               Ms(r), skipped);
  return run;
}

void Engine::StartDueTasks(const std::stop_token& stop) {
  std::size_t max_tasks = 1;
  std::filesystem::path out;
  ScratchLimits limits;
  {
    std::lock_guard lock(settings_mutex_);
    max_tasks = static_cast<std::size_t>(std::max(settings_.max_sim_tasks, 1));
    out = out_dir_;
    // Megabytes to bytes, widened first because 2048 << 20 no longer fits a signed 32-bit integer.
    limits.max_bytes = std::int64_t{settings_.max_report_data_mb} << 20;
    limits.memory_bytes = std::int64_t{settings_.report_data_memory_mb} << 20;
  }
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (!it->second->Done()) {
      ++it;
      continue;
    }
    // Taken over before the erase lets go of the task; InsertUnscheduled tries to store it in the
    // next cycle.
    if (const auto& next = it->second->UnscheduledNext()) unscheduled_.push_back(*next);
    it = tasks_.erase(it);
  }
  if (tasks_.size() >= max_tasks) return;

  std::vector<std::filesystem::path> includes{core::GetInstallDir() / "ReportResources"};
  {
    std::lock_guard lock(settings_mutex_);
    for (const std::string& d : settings_.include_dirs)
      includes.push_back(WeaklyCanonical(std::filesystem::path(d)));
  }
  // The present cut to whole seconds: a report due at 12:00:00.000 starts from 12:00:01.
  const std::int64_t now_ms =
      std::chrono::floor<std::chrono::seconds>(clock_()).time_since_epoch().count() * 1000;
  for (const Record& r : rows_) {
    if (stop.stop_requested()) break;
    if (r.Status != kStatusScheduled || now_ms <= Ms(r)) continue;
    // The copy may still show a started report as scheduled until a later reload; the map prevents
    // a second start.
    if (tasks_.contains(Ms(r))) continue;
    auto task = std::make_shared<Task>(index_, records_, tz_, clock_);
    // Limits and callback are set before Start, since the task may finish before Start returns.
    task->SetLimits(limits);
    task->SetOnDone([this] { Wake(); });
    tasks_.emplace(Ms(r), task);
    task->Start(LatestPeriod(r, now_ms), out, includes);
    // A task that could not start frees its place at once for the next due row.
    if (task->Done()) tasks_.erase(Ms(r));
    if (tasks_.size() >= max_tasks) break;
  }
}

}  // namespace report
