#include "features/feature_core.h"

#include <sys/stat.h>

#include <unordered_set>

#include <boost/json.hpp>
#include <spdlog/spdlog.h>

#include "features/feature_cfg_json.h"
#include "storage/index.h"
#include "storage/storage_files.h"
#include "syslog/filter_expr.h"
#include "syslog/originator.h"
#include "syslog/render_limit.h"

namespace feature {
namespace {

namespace json = boost::json;

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void MixStat(std::uint64_t& stamp, const std::string& path) {
  struct stat st {};
  std::uint64_t v = 0;
  if (::stat(path.c_str(), &st) == 0) {
    v = static_cast<std::uint64_t>(st.st_size) * 0x9E3779B97F4A7C15ULL ^
        static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'007ULL ^
        static_cast<std::uint64_t>(st.st_mtim.tv_nsec) ^ static_cast<std::uint64_t>(st.st_ino) << 17;
  }
  stamp = (stamp ^ v) * 0x100000001B3ULL + 0x9E3779B9ULL;
}

}  // namespace

std::uint64_t StorageChangeStamp(const std::filesystem::path& storage) {
  if (storage.empty()) return 0;
  const std::int64_t now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  const std::int64_t hour = strg::FloorDiv(now_us, strg::kMicrosPerHour);
  std::uint64_t stamp = 0;
  MixStat(stamp, storage.string());
  // The collector stores a message in the file of its receive hour; around the turn of an hour
  // the previous one may still get rows.
  for (std::int64_t h : {hour - 1, hour}) {
    const std::int64_t day = strg::FloorDiv(h * strg::kMicrosPerHour, strg::kMicrosPerDay);
    const std::filesystem::path folder =
        storage / strg::DayFolderName(static_cast<std::int32_t>(day));
    const std::string file = (folder / strg::HourFileName(static_cast<std::int32_t>(h))).string();
    MixStat(stamp, folder.string());
    MixStat(stamp, file);
    MixStat(stamp, file + "-wal");
  }
  return stamp;
}

FeatureCore::FeatureCore(std::int64_t id, const std::filesystem::path& state_folder,
                         strg::Index& index)
    : FeatureIntf(id, state_folder, index),
      store_(state_path_, std::string()),
      enclosure_(&index) {
  query_.from = std::numeric_limits<std::int64_t>::min();
}

FeatureCore::~FeatureCore() { StopWorker(); }

void FeatureCore::StopWorker() {
  if (!worker_.joinable()) return;
  worker_.request_stop();
  {
    // The wait registers its stop callback under this mutex; taking it orders the wake.
    std::lock_guard lock(wait_mutex_);
  }
  wait_cv_.notify_all();
  worker_.join();
}

bool FeatureCore::IndexIsOpen() { return index_.IsOpen(); }
std::filesystem::path FeatureCore::IndexStoragePath() { return index_.GetStoragePath(); }
const date::time_zone* FeatureCore::IndexTimeZone() { return index_.GetTimeZone(); }
spdlog::logger* FeatureCore::ReaderLogger() { return spdlog::default_logger_raw(); }

FeatureCore::Prepared FeatureCore::Prepare(const json::value& file) {
  // The manager writes a file that failed to start back with "suspended": true and configures
  // the feature again; that file keeps the failure's reason in the status until someone
  // changes it.
  if (!failed_file_ || *failed_file_ != file) {
    failed_file_.reset();
    failed_text_.clear();
  }
  prepared_file_ = file;
  {
    std::lock_guard lock(status_mutex_);
    error_message_ = failed_text_;
    error_since_ = 0;
    if (failed_text_.empty()) last_error_ = 0;
  }
  next_wake_ = 0;
  consecutive_failures_ = 0;
  no_error_to_clear_ = false;
  originator_counter_ = -1;
  originators_resolved_ = false;
  state_ = WorkerState::Start;

  cfg_ = json::value_to<Cfg>(file);
  cfg_.poll_interval_ms = timings_.poll_interval_ms;
  cfg_.first_retry_delay_ms = timings_.first_retry_delay_ms;
  cfg_.later_retry_delay_ms = timings_.later_retry_delay_ms;
  cfg_.read_pass_limit_ms = timings_.read_pass_limit_ms;
  cfg_.originator_refresh_ms = timings_.originator_refresh_ms;
  change_probe_ms_ = timings_.change_probe_ms;
  store_.SetName(cfg_.name);

  if (cfg_.suspended) {
    if (!configured_once_ || !suspended_logged_) {
      spdlog::info("[{}] Feature is suspended.", cfg_.name);
    }
    suspended_logged_ = true;
    configured_once_ = true;
    return Prepared::Suspended;
  }
  if (!configured_once_ || suspended_logged_) spdlog::info("[{}] Feature is active.", cfg_.name);
  suspended_logged_ = false;
  configured_once_ = true;

  const StateValues state = store_.LoadState();
  // A feature without a position starts now, and that start is saved at once: a feature that
  // fails on its first message, is changed or outlives a server restart before its first commit
  // then continues from here, not from a later "now" that skips what came in between.
  if (state.started_now) store_.SaveState(state);
  last_seen_ = state.last_seen;
  exported_count_ = state.committed_count;
  committed_count_ = state.committed_count;
  last_committed_ = state.last_committed;
  last_exported_ = state.last_committed;
  // A saved batch start is where reading resumes; nothing of it is pending in a new exporter.
  query_.from = state.first_uncommitted != 0 ? state.first_uncommitted : state.last_seen + 1;
  first_uncommitted_ = 0;
  failed_id_ = 0;
  recent_exported_.clear();
  uncommitted_exports_ = 0;
  read_failed_ = false;
  query_.min_severity = static_cast<std::uint8_t>(cfg_.filter.min_severity);
  query_.max_severity = static_cast<std::uint8_t>(cfg_.filter.max_severity);

  auto filter = syslog::FilterExpr::Compile(cfg_.filter.filter, enclosure_);
  if (!filter) {
    std::string message = filter.error().message();
    if (message.empty()) message = "Invalid filter.";
    FailStart(message, true);
    return Prepared::Failed;
  }
  filter_ = std::make_unique<syslog::FilterExpr>(std::move(*filter));
  try {
    enclosure_.SetContext(cfg_.context);
  } catch (const std::exception& e) {
    FailStart(e.what(), true);
    return Prepared::Failed;
  } catch (...) {
    FailStart("Unexpected error.", true);
    return Prepared::Failed;
  }
  return Prepared::Active;
}

bool FeatureCore::FailStart(const std::string& message, bool with_text) {
  {
    std::lock_guard lock(status_mutex_);
    error_message_ = message;
    last_error_ = NowSeconds();
  }
  no_error_to_clear_ = false;
  failed_text_ = message;
  failed_file_ = prepared_file_;
  if (json::object* o = failed_file_->if_object()) (*o)["suspended"] = true;
  if (with_text) {
    spdlog::error("[{}] Failed to initialize feature. Error: {}", cfg_.name, message);
  } else {
    spdlog::error("[{}] Failed to initialize feature.", cfg_.name);
  }
  cfg_.suspended = true;
  suspended_logged_ = true;
  configured_once_ = true;
  spdlog::info("[{}] Feature is suspended.", cfg_.name);
  return false;
}

json::object FeatureCore::StatusJson(bool with_error) {
  json::object o;
  o["n"] = cfg_.name;
  o["k"] = cfg_.kind;
  o["s"] = cfg_.suspended;
  o["c"] = committed_count_.load();
  o["lc"] = FloorDiv(last_committed_.load(), 1'000'000);
  o["x"] = json::object();
  std::lock_guard lock(status_mutex_);
  o["e"] = error_episodes_;
  o["r"] = std::min(recoveries_, error_episodes_);
  o["et"] = error_since_;
  o["el"] = last_error_;
  o["nt"] = next_wake_.load();
  if (with_error) o["em"] = error_message_;
  return o;
}

void FeatureCore::Wait(std::stop_token stop, std::int64_t ms) {
  if (stop.stop_requested() || ms <= 0) return;
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  next_wake_ = (ms > std::numeric_limits<std::int64_t>::max() - now_ms
                    ? std::numeric_limits<std::int64_t>::max()
                    : now_ms + ms) /
               1000;
  const auto now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() -
                                                                          now);
  const auto deadline = ms >= room.count() ? Clock::time_point::max()
                                           : now + std::chrono::milliseconds(ms);
  std::unique_lock lock(wait_mutex_);
  wait_cv_.wait_until(lock, stop, deadline, [] { return false; });
}

void FeatureCore::WaitForNewRows(std::stop_token stop, std::int64_t ms) {
  const std::int64_t probe = change_probe_ms_;
  if (probe <= 0 || probe >= ms || probe_folder_.empty()) {
    Wait(stop, ms);
    return;
  }
  if (stop.stop_requested()) return;
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  next_wake_ = (now_ms + ms) / 1000;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock lock(wait_mutex_);
  while (!stop.stop_requested()) {
    const auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(probe));
    wait_cv_.wait_until(lock, stop, slice, [] { return false; });
    if (stop.stop_requested() || Clock::now() >= deadline) return;
    lock.unlock();
    const bool changed = StorageChangeStamp(probe_folder_) != pass_stamp_;
    lock.lock();
    if (changed) return;
  }
}

std::int64_t FeatureCore::RetryDelay() {
  return ++consecutive_failures_ == 1 ? cfg_.first_retry_delay_ms : cfg_.later_retry_delay_ms;
}

void FeatureCore::NoteLongWait(const std::string& text) {
  const std::int64_t now = NowSeconds();
  std::lock_guard lock(status_mutex_);
  long_wait_noted_ = true;
  if (text != error_message_) {
    spdlog::error("[{}] Error occurred: {}", cfg_.name, text);
    error_message_ = text;
  }
  if (error_since_ == 0) {
    error_since_ = now;
    ++error_episodes_;
  }
  last_error_ = now;
}

void FeatureCore::SetError(const std::string& text, bool from_exporter) {
  no_error_to_clear_ = false;
  std::string message = from_exporter ? ExporterErrorText() : std::string();
  if (message.empty()) message = text;
  const std::int64_t now = NowSeconds();
  std::lock_guard lock(status_mutex_);
  if (message != error_message_) {
    spdlog::error("[{}] Error occurred: {}", cfg_.name, message);
    error_message_ = message;
    if (std::string detail = ExporterDetailText(); !detail.empty()) {
      spdlog::debug("[{}] {}", cfg_.name, detail);
    }
  }
  if (error_since_ == 0) {
    error_since_ = now;
    ++error_episodes_;
  }
  last_error_ = now;
}

void FeatureCore::NoteResumed() {
  // Called for every exported message: nothing to clear unless an error came since.
  if (no_error_to_clear_ && consecutive_failures_.load(std::memory_order_relaxed) == 0 &&
      !long_wait_noted_.load(std::memory_order_relaxed))
    return;
  long_wait_noted_ = false;
  const std::int64_t failures = consecutive_failures_.exchange(0);
  std::lock_guard lock(status_mutex_);
  if (failures != 0 || !error_message_.empty() || error_since_ != 0 ||
      recoveries_ < error_episodes_) {
    error_message_.clear();
    error_since_ = 0;
    last_error_ = 0;
    next_wake_ = 0;
    if (recoveries_ < error_episodes_) {
      ++recoveries_;
      spdlog::info("[{}] Processing resumed.", cfg_.name);
    }
  }
  no_error_to_clear_ = true;
}

void FeatureCore::ReadFailed(const std::string& text) {
  read_failed_ = true;
  SetError(text);
  state_ = WorkerState::StorageError;
}

bool FeatureCore::SkipDamagedFile(const strg::Reader::Segment& segment,
                                  const boost::system::error_code& ec) {
  if (strg::IsPassingReadError(ec)) {
    damaged_attempts_ = 0;
    return false;
  }
  if (segment.path != damaged_path_) {
    damaged_path_ = segment.path;
    damaged_attempts_ = 0;
  }
  if (++damaged_attempts_ < kDamagedFileAttempts) return false;
  damaged_attempts_ = 0;
  damaged_path_.clear();
  read_failed_ = true;  // the next read that succeeds is the recovery
  SetError(fmt::format("Skipped unreadable storage file {} after {} attempts: {}",
                       segment.path.string(), kDamagedFileAttempts, ec.message()));
  // The reader delivers the files in time order and stopped at this one: everything before its
  // part has been handed over, so the position may move to the part's end.
  if (segment.until > query_.from) {
    query_.from = segment.until;
    last_seen_ = std::max(last_seen_, segment.until - 1);
  }
  SaveState();
  state_ = WorkerState::ReadNow;
  return true;
}

void FeatureCore::ReadSucceeded() {
  if (!read_failed_) return;
  read_failed_ = false;
  NoteResumed();
}

bool FeatureCore::OnMessage(const strg::Message& message) {
  const bool retry = state_.load() == WorkerState::ExportError && message.time == failed_id_ &&
                     failed_loaded_;
  if (!retry) {
    // A message other than the failed one (retention removed that) is new: loaded and filtered.
    // A pass takes at least one message: were reading up to the first one slower than the
    // limit, every pass would be cut before it and the feature would never move.
    // The clock is read for the first messages of a pass (a slow start cuts it early) and
    // then every kClockStride messages: a pass overruns its limit by a few messages at most.
    constexpr std::int64_t kClockStride = 16;
    if (cfg_.read_pass_limit_ms != 0 && pass_messages_ != 0 &&
        (pass_messages_ < kClockStride || pass_messages_ % kClockStride == 0) &&
        Clock::now() - pass_start_ > std::chrono::milliseconds(cfg_.read_pass_limit_ms)) {
      deferred_flush_delay_ms_ = 0;
      state_ = WorkerState::FlushDeferred;
      return false;
    }
    ++pass_messages_;
  }
  // The filter and the export templates of one message are bounded together. A message whose
  // filter breaks a bound is not exported; one whose export text was cut at a bound is exported
  // cut, except by an exporter that skips cut texts. Either is warned about.
  syslog::RenderLimit limit;
  if (!retry) {
    enclosure_.Load(message);
    const auto& originator = enclosure_.CurrentOriginator();
    const bool loaded = originator && originator->enabled && enclosure_.CurrentParser();
    const bool passes = loaded && (!filter_ || filter_->Passes());
    if (limit.Stopped()) WarnRenderLimit(message.time, limit.Problem(), false);
    if (!passes || limit.Stopped()) {
      last_seen_ = message.time;
      query_.from = message.time + 1;
      state_ = WorkerState::Idle;
      return true;
    }
  }
  auto processed = ExporterProcess();
  if (limit.Stopped()) WarnRenderLimit(message.time, limit.Problem(), !ExporterSkipsCutText());
  if (processed) {
    NoteResumed();
    failed_id_ = 0;
    // Examined only once exported: a saved "ll" never covers a message the exporter refused,
    // so a restart during an export error hands that message over again.
    last_seen_ = message.time;
    last_exported_ = message.time;
    ++exported_count_;
    if (first_uncommitted_ == 0) first_uncommitted_ = message.time;
    ++uncommitted_exports_;
    if (recent_exported_.size() == kRecentExported && !ExporterHoldsBack())
      recent_exported_.pop_front();
    recent_exported_.push_back(message.time);
    query_.from = message.time + 1;
    if (*processed) {
      state_ = WorkerState::Idle;
      return true;
    }
    return FlushExporter(WorkerState::ReadNow);
  }
  if (worker_stop_.stop_requested()) {
    // The stop cut the export short (a program ended by it): no error, and the message is
    // handed over again at the next start, with the messages the exporter held and took back
    // with it (a group of rows whose statement the stop interrupted): they were not stored,
    // and the stop's commit must not count them.
    if (const std::size_t taken = ExporterTakenBack(); taken != 0) {
      TakeBack(taken);
    } else {
      query_.from = message.time;
    }
    return false;
  }
  const std::string error = processed.error().message();
  if (const std::size_t taken = ExporterTakenBack(); taken != 0)
    return ExportFailed(TakeBack(taken), false, error);
  return ExportFailed(message.time, true, error);
}

void FeatureCore::WarnRenderLimit(std::int64_t time, const std::string& problem,
                                  bool exported) {
  const Clock::time_point now = Clock::now();
  if (render_warned_ && now - *render_warned_ < std::chrono::minutes(1)) return;
  render_warned_ = now;
  spdlog::warn("[{}] Message {}: {}; {}", cfg_.name, time, problem,
               exported ? "its export text was cut there." : "it was not exported.");
}

bool FeatureCore::ExportFailed(std::int64_t failed, bool loaded, const std::string& error) {
  if (first_uncommitted_ != 0 && !FlushExporter(WorkerState::ExportError)) {
    // The reader stays where it is: after the last message handed over, or on the first one
    // the exporter took back. An exporter that still holds its batch flushes it again before
    // anything is read, and the messages of that batch the destination has not confirmed yet
    // stay uncommitted without being read again (they go twice only if it takes them back).
    return false;
  }
  query_.from = failed;
  failed_id_ = failed;
  failed_loaded_ = loaded;
  SetError(error, true);
  state_ = WorkerState::ExportError;
  return false;
}

std::int64_t FeatureCore::TakeBack(std::size_t n) {
  n = std::min(n, recent_exported_.size());
  if (n == 0) return query_.from;
  const std::int64_t refused = recent_exported_[recent_exported_.size() - n];
  recent_exported_.erase(recent_exported_.end() - static_cast<std::ptrdiff_t>(n),
                         recent_exported_.end());
  const auto count = static_cast<std::int64_t>(n);
  exported_count_ -= count;
  uncommitted_exports_ -= count;
  if (uncommitted_exports_ <= 0) {
    uncommitted_exports_ = 0;
    first_uncommitted_ = 0;
    last_exported_ = last_committed_.load();
  } else {
    last_exported_ = recent_exported_.empty() ? refused - 1 : recent_exported_.back();
  }
  last_seen_ = std::min(last_seen_, refused - 1);
  query_.from = refused;
  return refused;
}

void FeatureCore::Commit() {
  if (first_uncommitted_ == 0) {
    recent_exported_.clear();
    uncommitted_exports_ = 0;
    return;
  }
  // The last messages the exporter cannot vouch for yet stay uncommitted (invariant 6); with
  // every uncommitted id kept, they are the tail of recent_exported_.
  const std::size_t kept =
      std::min({ExporterUnsettled(), recent_exported_.size(),
                static_cast<std::size_t>(std::max<std::int64_t>(uncommitted_exports_, 0))});
  if (kept == 0) {
    recent_exported_.clear();
    uncommitted_exports_ = 0;
    first_uncommitted_ = 0;
    last_committed_ = last_exported_;
    committed_count_ = exported_count_.load();
    return;
  }
  const std::size_t settled = recent_exported_.size() - kept;
  if (settled != 0) {
    last_committed_ = recent_exported_[settled - 1];
    recent_exported_.erase(recent_exported_.begin(),
                           recent_exported_.begin() + static_cast<std::ptrdiff_t>(settled));
  }
  uncommitted_exports_ = static_cast<std::int64_t>(kept);
  first_uncommitted_ = recent_exported_.front();
  committed_count_ = exported_count_.load() - uncommitted_exports_;
}

StateValues FeatureCore::Position() const {
  StateValues values;
  values.last_seen = last_seen_;
  values.first_uncommitted = first_uncommitted_;
  values.committed_count = committed_count_.load();
  values.last_committed = last_committed_.load();
  return values;
}

void FeatureCore::SaveState() { store_.SaveState(Position()); }

void FeatureCore::KeepHeldUnread(std::size_t count, std::string target) {
  if (count == 0) return;
  StateValues values = Position();
  values.held_unread = static_cast<std::int64_t>(count);
  values.unread_target = std::move(target);
  store_.SaveState(values);
}

bool FeatureCore::FlushExporter(WorkerState next) {
  if (ExporterHasFlushStep()) {
    const FlushOutcome flushed = ExporterFlush(false);
    if (flushed.error) {
      // Messages the exporter held and then found refused go back to the reader; what came
      // before them is committed as after any export error.
      if (const std::size_t taken = ExporterTakenBack(); taken != 0)
        return ExportFailed(TakeBack(taken), false, flushed.error.message());
      SetError(flushed.error.message(), true);
      state_ = WorkerState::FlushError;
      return false;
    }
    if (flushed.delay_ms) {
      deferred_flush_delay_ms_ = *flushed.delay_ms;
      state_ = WorkerState::FlushDeferred;
      return false;
    }
  }
  Commit();
  query_.from = std::max(query_.from, last_committed_.load() + 1);
  NoteResumed();
  SaveState();
  state_ = next;
  return true;
}

void FeatureCore::RefreshOriginators(std::stop_token stop, bool force) {
  if (stop.stop_requested()) return;
  const auto now = Clock::now();
  if (!force && originators_resolved_ &&
      (cfg_.originator_refresh_ms == 0 ||
       now - last_refresh_ <= std::chrono::milliseconds(cfg_.originator_refresh_ms))) {
    return;
  }
  enclosure_.Refresh();
  bool resolved = true;
  const strg::FilterRules& rules = cfg_.filter;
  if (!rules.group.empty()) {
    auto members = index_.GetGroupOriginators(rules.group);
    if (members) {
      query_.originators = std::move(*members);
    } else {
      SetError("Failed to read originator group '" + rules.group +
               "': " + members.error().message());
      resolved = false;
    }
  } else if (rules.originators.empty()) {
    query_.originators.reset();
  } else {
    std::vector<strg::OriginatorIdName> known;
    auto counter = index_.EnumOrigIdNames(originator_counter_, known);
    if (!counter) {
      SetError("Failed to enumerate originators: " + counter.error().message());
      resolved = false;
    } else if (*counter != originator_counter_) {
      originator_counter_ = *counter;
      // An entry names an originator by its id (the address the collector registered) or by
      // the name an administrator gave it; either matches.
      const std::unordered_set<std::string_view> wanted(rules.originators.begin(),
                                                        rules.originators.end());
      std::vector<std::int64_t> list;
      for (const strg::OriginatorIdName& o : known) {
        if (wanted.contains(o.id) || wanted.contains(o.name)) list.push_back(o.index);
      }
      query_.originators = std::move(list);
    }
  }
  const WorkerState state = state_.load();
  if (resolved && state != WorkerState::ExportError && state != WorkerState::StorageError &&
      state != WorkerState::FlushError) {
    std::lock_guard lock(status_mutex_);
    if (!error_message_.empty()) {
      consecutive_failures_ = 0;
      error_message_.clear();
      error_since_ = 0;
      last_error_ = 0;
      next_wake_ = 0;
      if (recoveries_ < error_episodes_) {
        ++recoveries_;
        spdlog::info("[{}] Processing resumed.", cfg_.name);
      }
    }
  }
  last_refresh_ = now;
  originators_resolved_ = true;
}

void FeatureCore::StopSequence() {
  const WorkerState state = state_.load();
  if (!HasExporter() || first_uncommitted_ == 0 || state == WorkerState::ExportError ||
      state == WorkerState::FlushError) {
    return;
  }
  try {
    if (ExporterHasFlushStep()) {
      const FlushOutcome flushed = ExporterFlush(true);
      if (flushed.error) {
        spdlog::error("[{}] Forced flush failed. Error: {}", cfg_.name, flushed.error.message());
        return;
      }
      if (flushed.delay_ms) return;
    }
    Commit();
    SaveState();
  } catch (const std::exception& e) {
    spdlog::error("[{}] Forced flush failed. Error: {}", cfg_.name, e.what());
  } catch (...) {
    spdlog::error("[{}] Forced flush failed.", cfg_.name);
  }
}

}  // namespace feature
