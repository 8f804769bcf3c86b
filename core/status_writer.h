#pragma once
// The status writer of a service: a worker thread rewrites the status file every
// `update_interval` milliseconds with the full record and appends the history record to the
// run's history file, at most one line per `update_interval`; Finish writes the final records,
// zips every history file and prunes the history folder. The records come from two producers
// that the application object supplies; the writer only schedules, writes and reports failed
// writes, once per failure streak.
// Rules: (1) the worker holds the writer's mutex except while it waits, so a part that takes
// the mutex (Pause, PauseGuard) waits for the write in progress and none starts until it lets
// go; (2) producers run with that mutex held and may take the locks of the parts they
// describe, so nobody may take the writer's mutex while holding one of those; (3) the
// settings are copied at Start and stay fixed for the run.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/status_cfg.h"

namespace core {

class StatusWriter {
 public:
  // Makes the record for a time in whole seconds since 1970. May throw: the worker logs it and
  // goes on with the next cycle.
  using Producer = std::function<std::string(std::int64_t seconds)>;

  StatusWriter() = default;
  StatusWriter(Producer full_record, Producer history_record);
  // Asks a running worker to stop and joins it; writes nothing.
  ~StatusWriter();
  StatusWriter(const StatusWriter&) = delete;
  StatusWriter& operator=(const StatusWriter&) = delete;

  // Before Start only.
  void SetProducers(Producer full_record, Producer history_record);

  // Starts the worker: status file, history folder (created when missing), the history file
  // "START.json" in it, and the settings. A worker of an earlier Start is stopped first.
  void Start(const std::filesystem::path& status_file, const std::filesystem::path& history_dir,
             const StatusCfg& cfg, std::int64_t start_time);

  // Stops the worker, writes the final full record and history line for `stop_time`, zips
  // every ".json" file of the history folder and keeps the newest `history_max_files` files.
  // Does nothing before Start, and after an earlier Finish.
  void Finish(std::int64_t stop_time);

  // While paused the worker writes nothing and looks again every 100 ms. Setting the flag
  // waits for a write in progress. Any thread except the worker's producers.
  void SetPaused(bool paused);
  bool Paused() const;

  // Pauses the worker for one scope: a configuration apply, a storage reopen.
  class PauseGuard {
   public:
    explicit PauseGuard(StatusWriter& writer) : writer_(writer) { writer_.SetPaused(true); }
    ~PauseGuard() { writer_.SetPaused(false); }
    PauseGuard(const PauseGuard&) = delete;
    PauseGuard& operator=(const PauseGuard&) = delete;

   private:
    StatusWriter& writer_;
  };

  // One write each: the status file replaced whole, or the record plus CR LF appended to the
  // history file. A failure is logged once until a write succeeds, which is logged too. The
  // worker's thread, or any thread while no worker runs.
  void WriteStatus(std::string_view record);
  void WriteHistory(std::string_view record);

  // Zips every regular ".json" file of the history folder beside itself; a file whose archive
  // fails stays. A folder that cannot be listed is skipped.
  void CompressHistoryFiles();

  const std::filesystem::path& HistoryFile() const noexcept { return history_file_; }

 private:
  void ThreadBody(std::stop_token stop, StatusCfg cfg);
  void StopWorker();

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  bool paused_ = false;
  bool status_failing_ = false;
  bool history_failing_ = false;
  std::uint32_t history_max_files_ = 100;
  Producer full_record_;
  Producer history_record_;
  std::filesystem::path status_file_;
  std::filesystem::path history_dir_;
  std::filesystem::path history_file_;
  std::jthread worker_;
};

}  // namespace core
