#pragma once
// report::Engine: the report scheduler inside the server. It owns the report history, keeps a
// copy of its rows, and runs one thread that every `refresh` seconds reloads the copy when the
// history's change counter moved, deletes expired finished reports and starts a task for each
// due scheduled report, at most `max_sim_tasks` at once.
//
// Invariants: (1) Start, Configure and Stop are serialised by the control mutex, so the engine
// thread is started and joined by one caller at a time; (2) the task map, the row copy, its
// counter and the rows waiting to be inserted belong to the engine thread while it runs, and
// are touched by Configure and Stop only after it has been joined; (3) the settings mutex
// guards the settings and the output folder and is held only to copy them; (4) the next row of
// a repeating report that could not be inserted is kept and inserted at a later cycle; (5) a
// task's thread touches the engine only through Wake (the wait mutex and its flag), and every
// task is joined before the engine goes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "report/engine_cfg.h"
#include "report/records.h"
#include "report/report_request.h"

namespace date {
class time_zone;
}
namespace strg {
class Index;
}

namespace report {

class Task;

class Engine {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `index` must outlive the engine; `clock` gives the present time to the engine, its history
  // and its tasks.
  explicit Engine(strg::Index& index,
                  Clock clock = [] { return std::chrono::system_clock::now(); });
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Opens the history at `db`, loads it and schedules again the reports a previous run left
  // running. False (logged) when the history cannot be opened or read.
  bool Start(const std::filesystem::path& db, const date::time_zone* tz);
  // Takes the settings; starts the engine thread when active and started, stops it (and drops
  // every task) when inactive.
  void Configure(const EngineCfg& cfg);
  // Stops the thread, drops every task (each stops its run) and closes the history.
  void Stop();

  // The history, for the management API; it serialises its own operations.
  Records& GetRecords() { return records_; }
  // True while the engine thread runs.
  bool IsRunning() const { return running_.load(); }

 private:
  void ThreadBody(std::stop_token stop);
  bool DeleteExpired(const std::stop_token& stop);
  void StartDueTasks(const std::stop_token& stop);
  void InsertUnscheduled();
  // Interrupts the tasks whose row was cancelled or deleted (by the API, the console or any
  // other writer of the history) as the last reload shows it.
  void CancelWithdrawn();
  // The row to run for a due row: itself, or, for a repeating report whose later periods are
  // due as well, the same row moved to the latest due period (stored), the skipped runs logged.
  Record LatestPeriod(const Record& r, std::int64_t now_ms);
  // Adds the present output folder to the list of folders that hold reports.
  void RememberOutDir();
  // Ends the engine thread's present wait; any thread.
  void Wake();
  void JoinThread();

  std::mutex settings_mutex_;
  EngineCfg settings_;
  Records records_;
  std::int64_t counter_ = -1;
  std::vector<Record> rows_;
  std::filesystem::path out_dir_;
  std::filesystem::path folders_file_;  // the list of output folders, beside reports.db
  strg::Index& index_;
  const date::time_zone* tz_ = nullptr;
  std::atomic<bool> started_{false};
  std::atomic<bool> running_{false};
  std::map<std::int64_t, std::shared_ptr<Task>> tasks_;
  std::vector<Record> unscheduled_;  // next rows that failed to insert
  Clock clock_;
  std::mutex control_mutex_;
  std::condition_variable_any wake_;
  std::mutex wait_mutex_;
  bool wake_pending_ = false;  // under wait_mutex_
  std::jthread thread_;
};

}  // namespace report
