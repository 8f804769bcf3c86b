#pragma once
// feature::FeatureCore: everything of a feature that does not depend on its exporter class:
// configuration, position, the worker loop and its states, error bookkeeping and the status
// record. feature::Feature (feature.h) adds the exporter and the message-file reader.
//
// Invariants: (1) only the worker thread reads, exports, commits and saves the position while it
// runs; Configure, Restart, Stop and the destructor run on the owner's thread with no worker
// running (they join it first); (2) the read position never passes a message that matched and
// was not accepted by the exporter: after an export error it points at that message, after a
// flush error at the first message of the unflushed batch; (3) a read cut short (by the pass
// limit or the handler) never moves the position to the reader's largest id, which is only safe
// for a read that went through every file; (4) the error fields are written under the status
// lock; the counts other threads read are atomics; (5) a file that fails every read for
// kDamagedFileAttempts passes in a row, for any reason but the passing ones (busy, locked, out
// of memory, interrupted), is passed over: its error is logged and shown, the position moves
// to the end of the part it covers and is saved, so the rest of the storage is exported and
// the file is not read again even when it becomes readable; (6) a commit never covers a
// message the exporter reports unsettled: those stay uncommitted (the saved batch start is the
// first of them) until a later flush finds them delivered or a failure takes them back.

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <spdlog/fwd.h>

#include "core/waits.h"
#include "features/feature_cfg.h"
#include "features/feature_intf.h"
#include "features/store/feature_state.h"
#include "storage/message.h"
#include "storage/reader.h"
#include "syslog/enclosure.h"

namespace syslog {
class FilterExpr;
}

namespace feature {

// A stamp of the storage files that change when new messages are committed: the files of the
// current and the previous UTC hour (and their write-ahead logs) and the folders that get a new
// day or hour file. Equal stamps: most likely nothing new; any thread.
std::uint64_t StorageChangeStamp(const std::filesystem::path& storage);

// The worker's states; the numbers are those reported and stored.
enum class WorkerState : std::int32_t {
  Start = 0,          // set by Configure; nothing read yet
  Idle = 1,           // caught up: read again after the poll interval
  ExportError = 2,    // the exporter failed on the message at the read position
  StorageError = 3,   // the storage is not open, cannot be opened or a read failed
  FlushDeferred = 4,  // flush after the deferred delay (asked for, or a pass was cut)
  FlushError = 5,     // a flush failed; the position is the first message of the batch
  ReadNow = 6,        // read again at once
};

// The worker's fixed timings in milliseconds. No feature file sets them; tests shorten them
// here, or for a whole program through core/waits.h.
struct Timings {
  std::int64_t poll_interval_ms = 2000;
  std::int64_t first_retry_delay_ms = 1000;
  std::int64_t later_retry_delay_ms = core::Wait(core::WaitId::FeatureLaterRetry).count();
  std::int64_t read_pass_limit_ms = 1000;
  std::int64_t originator_refresh_ms = 5000;
  // How often an idle worker looks whether the newest message files changed; a change (the
  // collector's commit, a new hour file) ends the poll wait early. 0: only the poll interval.
  std::int64_t change_probe_ms = 20;
};

// Reads in a row that one file may fail before it is passed over (invariant 5).
inline constexpr int kDamagedFileAttempts = 5;

class FeatureCore : public FeatureIntf {
 public:
  ~FeatureCore() override;

  boost::json::object StatusJson(bool with_error) override;

  // Used from the next Configure on.
  void SetTimings(const Timings& timings) { timings_ = timings; }
  // The worker's state; any thread.
  WorkerState State() const { return state_.load(); }
  // Failed attempts since the last success (1: the next retry waits the first delay, more:
  // the later delay); any thread.
  std::int64_t ConsecutiveFailures() const { return consecutive_failures_.load(); }

 protected:
  using Clock = std::chrono::steady_clock;

  // After the worker has stopped and before the exporter goes, for a feature that goes on
  // later: keeps `count` messages its destination was not seen to read (uncommitted) with the
  // position, so that a deletion meanwhile names them. Nothing is written for 0.
  void KeepHeldUnread(std::size_t count, std::string target);

  // What an exporter's flush step answered: an error, a request to try again after `delay_ms`,
  // or success.
  struct FlushOutcome {
    boost::system::error_code error;
    std::optional<std::int64_t> delay_ms;
  };
  enum class Prepared { Active, Suspended, Failed };

  FeatureCore(std::int64_t id, const std::filesystem::path& state_folder, strg::Index& index);

  // The exporter, as the worker uses it; implemented by feature::Feature.
  virtual bool HasExporter() const = 0;
  virtual boost::system::result<bool> ExporterProcess() = 0;
  // True for an exporter that does not export a message whose text a rendering bound cut
  // (a command line cut there would run another command than written).
  virtual bool ExporterSkipsCutText() const = 0;
  virtual bool ExporterHasFlushStep() const = 0;
  // Called after every read pass without a batch to commit as well (the file exporter).
  virtual bool ExporterFlushesEveryPass() const = 0;
  virtual FlushOutcome ExporterFlush(bool forced) = 0;
  // After a failed Process or flush: how many messages the exporter had taken before (and
  // reported exported) that it did not export after all, the refused one first (an exporter
  // that runs several messages in one go); 0 for most.
  virtual std::size_t ExporterTakenBack() const = 0;
  // After a successful flush: how many of the last messages exported may not have reached the
  // destination yet; a commit leaves them uncommitted. 0 for most.
  virtual std::size_t ExporterUnsettled() const = 0;
  // Whether the exporter may hold messages back (above): then every uncommitted message's id
  // is kept, as any of them may be taken back.
  virtual bool ExporterHoldsBack() const = 0;
  virtual std::string ExporterErrorText() const = 0;
  virtual std::string ExporterDetailText() const = 0;
  // Hands the worker's stop to an exporter that can cut a long Process short with it.
  virtual void ExporterAttachStop(std::stop_token stop) = 0;
  // Hands an exporter that can wait past its bound (the database exporter) the report of such
  // a wait; others ignore it.
  virtual void ExporterAttachWaitReport(std::function<void(const std::string&)> /*report*/) {}

  // The part of Configure before the exporter: error state cleared, configuration read, the
  // suspended or active line, position loaded, filter and context compiled. Failed: the failure
  // is recorded and logged and the feature suspended.
  Prepared Prepare(const boost::json::value& file);
  // Records a failed start (error text, last error, suspended) and logs it: with "Error: " and
  // the text when `with_text`. Returns false.
  bool FailStart(const std::string& message, bool with_text);

  template <class Reader>
  void StartWorker() {
    worker_ = std::jthread([this](std::stop_token stop) { ThreadBody<Reader>(stop); });
  }
  // Asks the worker to stop, wakes its wait and joins it. Any thread but the worker's.
  void StopWorker();

  syslog::Enclosure& EnclosureRef() { return enclosure_; }

 private:
  template <class Reader>
  void ThreadBody(std::stop_token stop);
  template <class Reader>
  bool OpenStorage(Reader& reader, bool& open);
  template <class Reader>
  void ReadPass(Reader& reader, std::stop_token stop, bool& open);

  // The worker's steps; worker thread only.
  bool OnMessage(const strg::Message& message);
  // Warns, at most once a minute, that the templates of the message at `time` broke a bound.
  void WarnRenderLimit(std::int64_t time, const std::string& problem, bool exported);
  bool FlushExporter(WorkerState next);
  // The exporter took back the last `n` messages it was handed (see ExporterTakenBack): the
  // counts and positions go back to the message before the first of them, whose id this
  // returns; the feature hands them over again from there.
  std::int64_t TakeBack(std::size_t n);
  // What follows an export error of message `failed`: what came before it is committed, then
  // the worker retries it. `loaded`: the enclosure still holds it. False (the pass ends).
  bool ExportFailed(std::int64_t failed, bool loaded, const std::string& error);
  void RefreshOriginators(std::stop_token stop, bool force);
  // Records and logs an error. For an error of the exporter (`from_exporter`), the exporter's
  // own error text, when it has one, replaces `text`; any other error (storage, originators)
  // is recorded as `text`, since the exporter keeps the text of its last failure however old.
  void SetError(const std::string& text, bool from_exporter = false);
  // From another thread: the exporter has waited past its bound and still waits. Shown and
  // counted as an error episode at once; the next exported message clears it.
  void NoteLongWait(const std::string& text);
  void NoteResumed();
  void Wait(std::stop_token stop, std::int64_t ms);
  // As Wait, but ends as soon as the storage's newest files differ from what the last pass
  // started with, so new rows reach the exporter within a probe interval instead of a poll.
  void WaitForNewRows(std::stop_token stop, std::int64_t ms);
  std::int64_t RetryDelay();
  void Commit();
  // The position as the state file keeps it.
  StateValues Position() const;
  void SaveState();
  void StopSequence();
  // The storage error of a read (or a failed turn): the reader is closed; reopening it is no
  // recovery until a read succeeds.
  void ReadFailed(const std::string& text);
  void ReadSucceeded();
  // Counts a failed read of `segment`; true when the file is passed over (see invariant 5).
  bool SkipDamagedFile(const strg::Reader::Segment& segment, const boost::system::error_code& ec);
  // The index facade, each call under its shared lock.
  bool IndexIsOpen();
  std::filesystem::path IndexStoragePath();
  const date::time_zone* IndexTimeZone();
  static spdlog::logger* ReaderLogger();

  std::atomic<WorkerState> state_{WorkerState::Start};
  Clock::time_point pass_start_{};
  std::int64_t pass_messages_ = 0;  // messages taken in the current pass
  // The storage folder of the open reader and the change stamp of its newest files taken when
  // the last pass started (see WaitForNewRows).
  std::filesystem::path probe_folder_;
  std::uint64_t pass_stamp_ = 0;
  std::int64_t change_probe_ms_ = 0;
  Clock::time_point last_refresh_{};
  // When a message's templates last broke their bounds in a warning (at most one a minute).
  std::optional<Clock::time_point> render_warned_;
  bool originators_resolved_ = false;
  std::int64_t originator_counter_ = -1;
  FeatureState store_;
  bool suspended_logged_ = false;
  bool configured_once_ = false;
  // The enclosure outlives the filter and every exporter compiled against it.
  syslog::Enclosure enclosure_;
  strg::Reader::Query query_;
  std::unique_ptr<syslog::FilterExpr> filter_;
  Cfg cfg_;
  Timings timings_;
  std::atomic<std::int64_t> exported_count_{0};
  std::atomic<std::int64_t> committed_count_{0};
  std::int64_t last_seen_ = 0;
  std::int64_t first_uncommitted_ = 0;
  std::int64_t last_exported_ = 0;
  std::atomic<std::int64_t> last_committed_{0};
  // The message the exporter failed on while in ExportError (the retry hands it over again),
  // and whether the enclosure still holds it (not so after a take-back).
  std::int64_t failed_id_ = 0;
  bool failed_loaded_ = false;
  // The ids of the last messages exported since the last commit (at most kRecentExported, more
  // than an exporter takes back at once: the database exporter up to a group of 256 rows;
  // unless the exporter holds messages back: then all of them) and how many were exported
  // since it.
  static constexpr std::size_t kRecentExported = 1024;
  std::deque<std::int64_t> recent_exported_;
  std::int64_t uncommitted_exports_ = 0;
  // A read failed since the reader was last opened successfully for reading.
  bool read_failed_ = false;
  std::stop_token worker_stop_;  // the running worker's, set by it
  // The file of the last Configure, and after a failed start the reason and the file as the
  // manager writes it back (suspended): configured with that file, the reason stays in "em".
  boost::json::value prepared_file_;
  std::optional<boost::json::value> failed_file_;
  std::string failed_text_;
  // The file that failed the last reads, and how many reads in a row it failed.
  std::filesystem::path damaged_path_;
  int damaged_attempts_ = 0;
  std::int64_t deferred_flush_delay_ms_ = 0;

  std::mutex wait_mutex_;
  std::condition_variable_any wait_cv_;

  mutable std::mutex status_mutex_;
  std::string error_message_;
  std::int64_t error_since_ = 0;
  std::int64_t last_error_ = 0;
  std::atomic<std::int64_t> next_wake_{0};
  std::int64_t error_episodes_ = 0;
  std::int64_t recoveries_ = 0;
  std::atomic<std::int64_t> consecutive_failures_{0};
  // Worker (and Configure) only: NoteResumed found nothing to clear and no error was recorded
  // since, so the next NoteResumed may return at once.
  bool no_error_to_clear_ = false;
  // Set by NoteLongWait (any thread); NoteResumed clears the error it set.
  std::atomic<bool> long_wait_noted_{false};

  // Last member: joined (by the owner) before anything above goes away.
  std::jthread worker_;
};

// The loop of one feature's worker (its seven states); runs until a stop is requested, then
// flushes what is pending and saves the position.
template <class Reader>
void FeatureCore::ThreadBody(std::stop_token stop) {
  worker_stop_ = stop;
  ExporterAttachStop(stop);
  ExporterAttachWaitReport([this](const std::string& text) { NoteLongWait(text); });
  Reader reader([this](strg::Message& m) { return OnMessage(m); }, ReaderLogger(), cfg_.name);
  bool open = false;
  // The first pass already reads only the configured originators. A failure here is recorded;
  // the refresher runs again after the first turn.
  try {
    RefreshOriginators(stop, true);
  } catch (const std::exception& e) {
    SetError(e.what());
  } catch (...) {
    SetError("Unexpected error.");
  }
  while (!stop.stop_requested()) {
    try {
      switch (state_.load()) {
        case WorkerState::Start:
          state_ = WorkerState::Idle;
          [[fallthrough]];
        case WorkerState::ReadNow:
          if (OpenStorage(reader, open)) {
            ReadPass(reader, stop, open);
          } else {
            Wait(stop, RetryDelay());
          }
          break;
        case WorkerState::Idle:
          WaitForNewRows(stop, cfg_.poll_interval_ms);
          if (OpenStorage(reader, open)) ReadPass(reader, stop, open);
          break;
        case WorkerState::ExportError:
        case WorkerState::StorageError:
          Wait(stop, RetryDelay());
          if (OpenStorage(reader, open)) ReadPass(reader, stop, open);
          break;
        case WorkerState::FlushDeferred:
          Wait(stop, deferred_flush_delay_ms_);
          // A stop leaves the batch to the stop sequence.
          if (!stop.stop_requested()) FlushExporter(WorkerState::ReadNow);
          break;
        case WorkerState::FlushError:
          Wait(stop, RetryDelay());
          if (!stop.stop_requested()) FlushExporter(WorkerState::ReadNow);
          break;
      }
      RefreshOriginators(stop, false);
    } catch (const std::exception& e) {
      if (open) reader.Close();
      open = false;
      ReadFailed(e.what());
      Wait(stop, RetryDelay());
    } catch (...) {
      if (open) reader.Close();
      open = false;
      ReadFailed("Unexpected error.");
      Wait(stop, RetryDelay());
    }
  }
  if (open) reader.Close();
  StopSequence();
}

template <class Reader>
bool FeatureCore::OpenStorage(Reader& reader, bool& open) {
  if (IndexIsOpen()) {
    if (open) return true;
    probe_folder_ = IndexStoragePath();
    if (reader.Open(probe_folder_, IndexTimeZone())) {
      open = true;
      // Opening is a recovery only from errors of opening; after a failed read the next
      // successful read is.
      if (state_.load() == WorkerState::StorageError && !read_failed_) NoteResumed();
      return true;
    }
    SetError("Failed to open syslog storage for reading.");
    state_ = WorkerState::StorageError;
    return false;
  }
  if (open) reader.Close();
  open = false;
  SetError("Syslog storage is not open.");
  state_ = WorkerState::StorageError;
  return false;
}

template <class Reader>
void FeatureCore::ReadPass(Reader& reader, std::stop_token stop, bool& open) {
  if (stop.stop_requested()) return;
  pass_start_ = Clock::now();
  pass_messages_ = 0;
  // Taken before the read: a commit that lands while the pass runs still wakes the next wait.
  pass_stamp_ = StorageChangeStamp(probe_folder_);
  auto read = reader.Read(query_);
  if (!read) {
    std::optional<strg::Reader::Segment> failed;
    if constexpr (requires { reader.FailedSegment(); }) failed = reader.FailedSegment();
    reader.Close();
    open = false;
    if (failed && SkipDamagedFile(*failed, read.error())) return;
    ReadFailed(read.error().message());
    return;
  }
  damaged_attempts_ = 0;
  ReadSucceeded();
  // Only a read that went through every file may skip ahead to its largest id: rows the query
  // excluded then do not hold the position back.
  if (read->completed && read->largest != 0 && read->largest > last_seen_) {
    last_seen_ = read->largest;
    query_.from = read->largest + 1;
  }
  const WorkerState state = state_.load();
  // A pass that took messages is followed at once by the next one: rows keep arriving while a
  // burst is stored, and only a pass that found nothing new sends the worker to its poll.
  const WorkerState caught_up = pass_messages_ != 0 ? WorkerState::ReadNow : WorkerState::Idle;
  if (state == WorkerState::Idle && first_uncommitted_ != 0) {
    FlushExporter(caught_up);
    return;
  }
  if (ExporterFlushesEveryPass() && HasExporter()) {
    const FlushOutcome flushed = ExporterFlush(false);
    if (flushed.error) {
      // As in FlushExporter: messages the exporter found lost go back to the reader, or a
      // later flush that finds nothing to write would commit them.
      if (const std::size_t taken = ExporterTakenBack(); taken != 0) {
        ExportFailed(TakeBack(taken), false, flushed.error.message());
        return;
      }
      SetError(flushed.error.message(), true);
      state_ = WorkerState::FlushError;
      return;
    }
  }
  if (state == WorkerState::StorageError || state == WorkerState::ReadNow ||
      state == WorkerState::Idle) {
    state_ = caught_up;
  }
}

}  // namespace feature
