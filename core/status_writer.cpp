/*
 * Runs one worker that, on a timer, asks the producers for records and writes them to two files.
 * Start stops any earlier worker, sets the paths and launches ThreadBody; Finish joins the worker
 * before it writes the last records on the caller's thread. That order matters because the paths
 * and failure flags are not guarded by the mutex in Start and Finish. The mutex covers the pause
 * flag and is held through a whole write cycle, so setting a pause waits for that cycle.
 */
#include "core/status_writer.h"

#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/files.h"
#include "core/text.h"
#include "core/zip.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kPausedPoll = std::chrono::milliseconds(100);

std::string PathText(const fs::path& path) { return AnsiToUtf8(path.native()); }

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Clock::time_point DeadlineAfter(std::chrono::milliseconds wait) {
  const Clock::time_point now = Clock::now();
  if (Clock::time_point::max() - now <= wait) return Clock::time_point::max();
  return now + wait;
}

}  // namespace

StatusWriter::StatusWriter(Producer full_record, Producer history_record)
    : full_record_(std::move(full_record)), history_record_(std::move(history_record)) {}

StatusWriter::~StatusWriter() { StopWorker(); }

void StatusWriter::SetProducers(Producer full_record, Producer history_record) {
  // Assigned without the mutex, which is why no worker may be running: it could be calling the
  // function being replaced.
  full_record_ = std::move(full_record);
  history_record_ = std::move(history_record);
}

void StatusWriter::Start(const fs::path& status_file, const fs::path& history_dir,
                         const StatusCfg& cfg, std::int64_t start_time) {
  // The old worker reads the members below: it goes before they change.
  StopWorker();
  history_max_files_ = cfg.history_max_files;
  status_file_ = status_file;
  history_dir_ = history_dir;
  history_file_ = history_dir / (std::to_string(start_time) + ".json");
  // A folder that cannot be made shows up as failed history writes, logged by them.
  std::error_code ignored;
  fs::create_directories(history_dir, ignored);
  // The settings are captured by value, so the worker does not depend on the caller's object after
  // Start returns.
  worker_ = std::jthread([this, cfg](std::stop_token stop) { ThreadBody(stop, cfg); });
}

void StatusWriter::StopWorker() {
  // Not joinable means never started or already joined, so repeated calls are harmless.
  if (!worker_.joinable()) return;
  // The request also wakes the timed wait, which was given the stop token. The caller must not
  // hold the mutex: the worker has to take it again to leave the wait, and the join would never
  // end.
  worker_.request_stop();
  worker_.join();
}

void StatusWriter::Finish(std::int64_t stop_time) {
  if (status_file_.empty()) return;
  // The order of the steps matters: the last history line is appended before zipping, so the
  // archive includes it, and trimming comes last to see the folder as zipping left it. An
  // exception skips the remaining steps, but the run still counts as finished.
  try {
    StopWorker();
    WriteStatus(full_record_(stop_time));
    WriteHistory(history_record_(stop_time));
    CompressHistoryFiles();
    if (auto ec = TrimFolder(history_dir_, history_max_files_))
      spdlog::error("[Main] Status thread shutdown error: {}", ErrorMessage(ec));
  } catch (const std::exception& e) {
    spdlog::error("[Main] Status thread shutdown error: {}", ExceptionMessage(e));
  } catch (...) {
    spdlog::error("[Main] Status thread shutdown error.");
  }
  // The run is over: a second Finish must not write records of a run that has ended.
  status_file_.clear();
}

void StatusWriter::SetPaused(bool paused) {
  std::lock_guard lock(mutex_);
  paused_ = paused;
}

// Waits while a write cycle is in progress. A producer on the worker's thread must not call it,
// since that thread already holds the mutex.
bool StatusWriter::Paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

void StatusWriter::ThreadBody(std::stop_token stop, StatusCfg cfg) {
  spdlog::debug("[Main] Status thread started.");
  std::unique_lock lock(mutex_);
  const auto interval = std::chrono::milliseconds(cfg.update_interval);
  // Zero makes the first unpaused cycle write a history line.
  std::int64_t last_history = 0;
  for (;;) {
    // Only a stop request ends the wait early; a pause set meanwhile is seen when it ends.
    wake_.wait_until(lock, stop, DeadlineAfter(paused_ ? kPausedPoll : interval),
                     [] { return false; });
    if (stop.stop_requested()) break;
    // The flag is read again after the wait, so once a pause is lifted during a 100 ms poll, the
    // write follows at the end of that poll.
    if (paused_) continue;
    try {
      const std::int64_t now = NowSeconds();
      WriteStatus(full_record_(now));
      // Times are whole seconds and the comparison is strict. With an interval of 1000 and a last
      // line at second 50, second 51 gives 51000 > 51000, which is false, so the next line comes
      // at 52 or later. With 100, second 51 already passes.
      if (now * 1000 > last_history * 1000 + static_cast<std::int64_t>(cfg.update_interval)) {
        WriteHistory(history_record_(now));
        // Reached only if nothing above threw, so a producer that throws is asked again in the
        // next cycle. A failed write does not throw here and still moves the time on.
        last_history = now;
      }
    } catch (const std::exception& e) {
      spdlog::error("[Main] Status thread error: {}", ExceptionMessage(e));
    } catch (...) {
      spdlog::error("[Main] Status thread error.");
    }
  }
  spdlog::debug("[Main] Status thread stopped.");
}

void StatusWriter::WriteStatus(std::string_view record) {
  auto written = WriteFileData(status_file_, record, WriteMode::Overwrite);
  if (!written) {
    if (!status_failing_) {
      spdlog::error("[Main] Failed to write status file {}: {}", PathText(status_file_),
                    ErrorMessage(written.error()));
      status_failing_ = true;
    }
  } else if (status_failing_) {
    spdlog::info("[Main] Status file write recovered: {}", PathText(status_file_));
    status_failing_ = false;
  }
}

void StatusWriter::WriteHistory(std::string_view record) {
  std::string line;
  line.reserve(record.size() + 2);
  // Record and line end are joined first, so they go out in a single append call.
  line.append(record).append("\r\n");
  auto written = WriteFileData(history_file_, line, WriteMode::Append);
  if (!written) {
    if (!history_failing_) {
      spdlog::error("[Main] Failed to write status dump {}: {}", PathText(history_file_),
                    ErrorMessage(written.error()));
      history_failing_ = true;
    }
  } else if (history_failing_) {
    spdlog::info("[Main] Status dump write recovered: {}", PathText(history_file_));
    history_failing_ = false;
  }
}

void StatusWriter::CompressHistoryFiles() {
  std::error_code ec;
  fs::directory_iterator it(history_dir_, ec);
  if (ec) return;
  // Listed first: zipping adds and removes entries, which an open iteration may or may not see.
  std::vector<fs::path> files;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Kept apart from the listing's error code: an entry whose status cannot be read is skipped
    // without ending the loop.
    std::error_code status_ec;
    // A link is not a history file, even when it points at one.
    if (!it->is_symlink(status_ec) && it->is_regular_file(status_ec) &&
        it->path().extension() == ".json")
      files.push_back(it->path());
  }
  // A listing that breaks off midway still has the files found so far zipped.
  for (const fs::path& file : files) ZipFile(file);
}

}  // namespace core
