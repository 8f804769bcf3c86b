/*
 * Runs the storage's upkeep on one worker thread: each pass archives first, when archiving is on,
 * and then deletes message files by age and total size. ThreadBody works out the next slot from
 * the time the pass began and sleeps in WaitUntil until then or until a stop. Public control calls
 * take control_mutex_ and use the *Locked helpers, which expect it to be held. Settings are stored
 * only while no worker runs, which is why the worker reads them without a lock, while the getters
 * and StoreSettings use state_mutex_. Retention depends on the ascending order that
 * EnumFilesWithSizes gives.
 */
#include "storage/supervisor.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <system_error>

#include <boost/json.hpp>
#include <date/tz.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "core/core_common.h"
#include "core/files.h"
#include "core/process.h"
#include "core/secret_refs.h"
#include "core/text.h"
#include "platform/disk_space.h"
#include "platform/win32_errors.h"
#include "storage/hour_checks.h"
#include "storage/archives.h"
#include "storage/zone_time.h"
#include "storage/storage_files.h"

namespace strg {
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kMaxWaitMs = 86'400'000;

std::int64_t SystemTicks() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The search goes on behind the inserted text, so a replacement that contains the marker is not
// expanded again and the loop ends. The marker must not be empty: it would be found at every
// position.
void ReplaceAll(std::string& text, std::string_view marker, std::string_view with) {
  std::size_t pos = 0;
  while ((pos = text.find(marker, pos)) != std::string::npos) {
    text.replace(pos, marker.size(), with);
    pos += with.size();
  }
}

constexpr std::string_view kArchiveDirMarker = "{ARCHIVE_DIR}";

}  // namespace

std::int64_t NextRunTime(std::int64_t now_ticks, std::uint32_t sync_every, std::uint32_t at_minute,
                         const date::time_zone* tz) {
  const std::int64_t h = SyncPeriodHours(sync_every);
  // Only a daily period follows the local calendar. Without a zone it falls through to the UTC
  // slots below.
  if (h == 24 && tz != nullptr) {
    const std::int64_t now_seconds = FloorDiv(now_ticks, kTicksPerSecond);
    // The day is counted in local seconds. At UTC+2, 23:30 UTC is already 01:30 of the next local
    // day, so with at_minute 10 the next run is 00:10 local time a day later, 22:10 UTC.
    const std::int64_t local = now_seconds + UtcOffsetAt(*tz, now_seconds);
    // The next local midnight even when now is exactly midnight: a pass that starts on time
    // must not schedule itself again.
    const std::int64_t next_local =
        (FloorDiv(local, kSecondsPerDay) + 1) * kSecondsPerDay + std::int64_t{at_minute} * 60;
    return LocalToUtc(*tz, next_local, RepeatedTime::kEarlier);
  }
  const std::int64_t hour = FloorDiv(now_ticks, kTicksPerHour);
  // Floor division, not truncation, keeps the day start at or before the hour for times before
  // 1970 too, so k stays within 0 to 23.
  const std::int64_t d0 = FloorDiv(hour, 24) * 24;
  const std::int64_t k = hour - d0;
  // Rounds down to the slot and adds one period. With a period of 6 hours and at_minute 15, a pass
  // begun in hour 10 gives 10 - 4 + 6 = 12, so 12:15; one begun in hour 23 gives 24, so 00:15 of
  // the next day.
  return ((d0 + k - (k % h) + h) * 60 + at_minute) * 60;
}

std::string ResolveSecretReferences(std::string_view text) { return core::ReadSecret(text); }

// Divides by 1000 while five or more digits remain and drops the remainder each time: 9999999
// gives "9999 kB", 12345678 gives "12 MB". Terabytes are the last unit, so larger values just get
// more digits.
std::string FormatBytes(std::uint64_t n) {
  static constexpr const char* kUnits[] = {" bytes", " kB", " MB", " GB", " TB"};
  std::size_t i = 0;
  while (n >= 10000 && i < 4) {
    n /= 1000;
    ++i;
  }
  return std::to_string(n) + kUnits[i];
}

Supervisor::Supervisor() = default;

Supervisor::~Supervisor() { Stop(); }

// Call it with control_mutex_ held and the worker joined, because the worker reads these fields
// without a lock. The lock taken here is for the getters on other threads.
void Supervisor::StoreSettings(const fs::path& storage, const SupervisorConfig& config,
                               const date::time_zone* tz) {
  std::lock_guard lock(state_mutex_);
  storage_ = storage;
  keep_hours_ = config.keep_hours;
  keep_gb_ = config.keep_gb;
  archive_ = config.archive;
  tz_ = tz;
  archive_folder_utf8_ = config.archive.location.string();
}

boost::system::result<void> Supervisor::StartLocked(const fs::path& storage,
                                                    const SupervisorConfig& config,
                                                    const date::time_zone* tz) {
  // The old worker must be joined before the settings change under it. This also waits for
  // whatever its current pass still has to finish.
  StopLocked();
  StoreSettings(storage, config, tz);
  try {
    worker_ = std::jthread([this](std::stop_token stop) { ThreadBody(std::move(stop)); });
  } catch (const std::system_error& e) {
    // The new settings stay stored although no worker runs. A later ApplyConfig with the same
    // settings still tries to start one, because it compares them only while a worker exists.
    return boost::system::error_code(e.code().value(), boost::system::system_category());
  }
  return {};
}

void Supervisor::StopLocked() {
  if (!worker_.joinable()) return;
  // The request also wakes a worker that sleeps in WaitUntil, so the join does not have to wait
  // for the next slot.
  worker_.request_stop();
  worker_.join();
  worker_ = std::jthread();
}

boost::system::result<void> Supervisor::Start(const fs::path& storage,
                                              const SupervisorConfig& config,
                                              const date::time_zone* tz) {
  std::lock_guard control(control_mutex_);
  return StartLocked(storage, config, tz);
}

void Supervisor::Stop() {
  std::lock_guard control(control_mutex_);
  StopLocked();
}

boost::system::result<bool> Supervisor::ApplyConfig(const fs::path& storage,
                                                    const SupervisorConfig& config,
                                                    const date::time_zone* tz) {
  std::lock_guard control(control_mutex_);
  if (worker_.joinable()) {
    // The lock ends with this block. StartLocked reaches StoreSettings, which takes the same
    // non-recursive mutex and would deadlock if it were still held here.
    std::lock_guard lock(state_mutex_);
    if (storage_ == storage && keep_hours_ == config.keep_hours && keep_gb_ == config.keep_gb &&
        archive_ == config.archive && tz_ == tz) {
      return false;
    }
  }
  // A stopped worker is started even with unchanged settings: a storage reopen stops it, and
  // leaving it stopped would silently pause retention and archiving.
  if (auto started = StartLocked(storage, config, tz); !started) {
    return boost::system::result<bool>(boost::system::in_place_error, started.error());
  }
  return true;
}

boost::system::result<void> Supervisor::Configure(const fs::path& storage,
                                                  const SupervisorConfig& config,
                                                  const date::time_zone* tz) {
  std::lock_guard control(control_mutex_);
  // Storing settings under a running worker would race with its unlocked reads, so the call is
  // refused and nothing changes.
  if (worker_.joinable()) return boost::system::error_code(22, boost::system::generic_category());
  StoreSettings(storage, config, tz);
  return {};
}

void Supervisor::SetClock(Clock clock) {
  std::lock_guard control(control_mutex_);
  // A clock passed while a worker runs is dropped without notice, because the worker calls clock_
  // without a lock. Set it before Start.
  if (!worker_.joinable()) clock_ = std::move(clock);
}

// Can block while another thread stops or restarts the worker, since control_mutex_ is held during
// the join.
bool Supervisor::IsRunning() const {
  std::lock_guard control(control_mutex_);
  return worker_.joinable();
}

bool Supervisor::SameConfig(const ArchiveConfig& other) const {
  std::lock_guard lock(state_mutex_);
  return archive_ == other;
}

fs::path Supervisor::StorageFolder() const {
  std::lock_guard lock(state_mutex_);
  return storage_;
}

// Copied under one lock, so the limits and the archive settings come from the same StoreSettings
// call. The folder and the zone have getters of their own and may already belong to a later one.
SupervisorConfig Supervisor::Config() const {
  std::lock_guard lock(state_mutex_);
  SupervisorConfig config;
  config.keep_hours = keep_hours_;
  config.keep_gb = keep_gb_;
  config.archive = archive_;
  return config;
}

const date::time_zone* Supervisor::TimeZone() const {
  std::lock_guard lock(state_mutex_);
  return tz_;
}

std::string Supervisor::ActiveArchiveFolder() const {
  std::lock_guard lock(state_mutex_);
  return archive_.enable ? archive_folder_utf8_ : std::string();
}

void Supervisor::WriteStatus(json::object& status) const {
  bool enable = false;
  std::string error;
  {
    // Held only for the copy, so building the JSON never delays a thread that needs the settings
    // or the error text.
    std::lock_guard lock(state_mutex_);
    enable = archive_.enable;
    error = error_text_;
  }
  status["e"] = enable;
  // Each value is loaded on its own, so a status taken during a pass can mix old and new numbers.
  // A time that was never set is written as kNoTime.
  status["l"] = last_sync_.load();
  status["n"] = next_run_.load();
  status["d"] = duration_.load();
  status["s"] = source_bytes_.load();
  status["a"] = archive_bytes_.load();
  if (!error.empty()) status["x"] = error;
}

std::string Supervisor::StatusJson() const {
  json::object status;
  WriteStatus(status);
  return json::serialize(status);
}

// Replaces the whole text; an empty one removes the "x" key from the status. To add to a text,
// read it with ErrorText first, as RunPostArchiveCommand does.
void Supervisor::SetErrorText(std::string text) {
  std::lock_guard lock(state_mutex_);
  error_text_ = std::move(text);
}

std::string Supervisor::ErrorText() const {
  std::lock_guard lock(state_mutex_);
  return error_text_;
}

std::int64_t Supervisor::Now() const { return clock_ ? clock_() : SystemTicks(); }

void Supervisor::ThreadBody(std::stop_token stop) {
  spdlog::debug("[Main] Watcher thread started.");
  while (!stop.stop_requested()) {
    // Taken before the work, so that the schedule does not drift with the length of a pass. An
    // hourly pass that starts at 10:00 and ends at 11:20 finds its next slot already past and is
    // followed at once by another.
    const std::int64_t now = Now();
    try {
      // Archiving comes first so that ApplyRetention, which looks for the archives anew, can
      // release the hours that were archived in this very pass.
      if (archive_.enable) SyncArchives(stop);
      // A stop that came during archiving ends the worker now; the next start prunes.
      if (!stop.stop_requested()) ApplyRetention();
    } catch (const std::exception& e) {
      // An exception ends only the current pass. The worker still schedules the next slot and
      // tries again there; one that left the thread function would end the process.
      spdlog::error("[Main] Watcher thread error: {}", core::ExceptionMessage(e));
    } catch (...) {
      spdlog::error("[Main] Watcher thread error.");
    }
    const std::int64_t next = NextRunTime(now, archive_.sync_every, archive_.at_minute, tz_);
    next_run_ = next;
    WaitUntil(next, stop);
  }
  spdlog::debug("[Main] Watcher thread stopped.");
}

void Supervisor::WaitUntil(std::int64_t next_seconds, std::stop_token stop) {
  // The mutex guards no data; the condition variable needs one to wait on.
  std::unique_lock lock(wait_mutex_);
  for (;;) {
    if (stop.stop_requested()) return;
    const std::int64_t now = Now();
    // Ticks are 100 ns, so 10000 of them make a millisecond. The remainder is rounded up because a
    // single tick left would otherwise give a wait of 0 ms and make the loop spin. After each wait
    // the clock is read again.
    const std::int64_t due = next_seconds * kTicksPerSecond;
    if (now >= due) return;
    // Milliseconds rounded up; at most a day, so a changed clock is noticed within a day.
    const std::int64_t remaining_ms = std::min((due - now + 9999) / 10000, kMaxWaitMs);
    // Returns at once when a stop is requested: the stop token wakes the wait.
    wait_cv_.wait_for(lock, stop, std::chrono::milliseconds(remaining_ms), [] { return false; });
  }
}

std::vector<Supervisor::StorageFileWithSize> Supervisor::EnumFilesWithSizes() const {
  std::vector<StorageFileWithSize> files;
  // Sizes come from the listing: a retention pass opens no message file.
  (void)EnumDirsFiles(storage_, kMessageFileExt, [&](const DirFileEntry& e) {
    std::error_code ec;
    const std::uintmax_t size = e.file_data->file_size(ec);
    // A size that cannot be read counts as 0: the file adds nothing to the total but can still be
    // deleted by age.
    files.push_back({storage_ / e.dir_data->path().filename() / e.file_data->path().filename(),
                     e.hour, ec ? 0 : static_cast<std::uint64_t>(size)});
  });
  // Legacy names carry local time, so without a zone their hours cannot be worked out and the
  // files are not listed.
  if (tz_ != nullptr) {
    (void)EnumLegacyDirsFiles(storage_, kMessageFileExt, [&](const LegacyDirFileEntry& e) {
      try {
        // The first local hour after the file. A file of day 100 that starts at hour 0 and covers
        // 24 hours ends at 2424; in a zone equal to UTC the last microsecond before that lies in
        // hour 2423, which becomes its hour.
        const std::int64_t local_end =
            std::int64_t{e.day} * 24 + e.hour + e.hours_per_file;
        const std::int64_t end_micros = LocalHoursToUtcMicros(*tz_, local_end, true);
        // The hour that holds the last moment the file covers.
        const std::int64_t hour = FloorDiv(end_micros - 1, kMicrosPerHour);
        // Checked before the narrowing cast below, which would wrap to an unrelated hour and so
        // mislead the age rule.
        if (hour < std::numeric_limits<std::int32_t>::min() ||
            hour > std::numeric_limits<std::int32_t>::max()) {
          return;
        }
        std::error_code ec;
        const std::uintmax_t size = e.file_data->file_size(ec);
        files.push_back({storage_ / e.dir_data->path().filename() / e.file_data->path().filename(),
                         static_cast<std::int32_t>(hour),
                         ec ? 0 : static_cast<std::uint64_t>(size), true});
      } catch (const std::exception&) {
        // A file whose time cannot be converted is left out of this pass.
      }
    });
  }
  // ApplyRetention takes the last entry for the newest file and walks back from there, so the two
  // listings have to be merged by hour. On equal hours the new-style file stays ahead of the
  // legacy one.
  std::stable_sort(files.begin(), files.end(),
                   [](const StorageFileWithSize& a, const StorageFileWithSize& b) {
                     return a.hour < b.hour;
                   });
  return files;
}

std::vector<ArchiveMember> Supervisor::EnumStorageFiles() const {
  std::vector<ArchiveMember> files;
  (void)EnumDirsFiles(storage_, kMessageFileExt, [&](const DirFileEntry& e) {
    files.push_back(
        {storage_ / e.dir_data->path().filename() / e.file_data->path().filename(), e.hour});
  });
  std::stable_sort(files.begin(), files.end(),
                   [](const ArchiveMember& a, const ArchiveMember& b) { return a.hour < b.hour; });
  return files;
}

// Walks the files from newest to oldest and deletes what is past the age cut-off or beyond the
// size limit. An invalid limit switches off its own rule only, and the last file in the list is
// never deleted.
void Supervisor::ApplyRetention() {
  const std::vector<StorageFileWithSize> files = EnumFilesWithSizes();
  const std::int64_t now = Now();

  std::optional<std::int64_t> cutoff;
  // The range test matters: keep_hours_ 0 would put the cut-off at the current hour and make every
  // earlier file too old. With 24 hours at 10:30 the cut-off is yesterday's hour 10; that hour
  // stays and hour 9 goes.
  if (keep_hours_ >= 1 && keep_hours_ <= kMaxKeepHours) {
    cutoff = FloorDiv(now - std::int64_t{keep_hours_} * kTicksPerHour, kTicksPerHour);
  } else {
    spdlog::warn(
        "[Main] Storage retention period is unset or invalid; age-based file deletion is "
        "paused.");
  }
  std::optional<std::uint64_t> limit;
  // A limit of 0 would make every file but the newest count as too much, so it pauses the rule
  // instead.
  if (keep_gb_ >= 1 && keep_gb_ <= kMaxKeepGb) {
    limit = std::uint64_t{keep_gb_} * kBytesPerGb;
  } else {
    spdlog::warn(
        "[Main] Storage size limit is unset or invalid; size-based file deletion is paused.");
  }

  // While archiving is on, an hour that no good archive holds is kept past the retention
  // period: its archive failed, or its window is not complete yet (a daily zip is written after
  // the local midnight). Hours older than the archive's keep period are never archived, so the
  // age rule takes them. The size rule protects the disk and may still delete such an hour.
  const std::int64_t now_hour = FloorDiv(now, kTicksPerHour);
  // Pairs of first hour and end hour, the end exclusive. Left empty while archiving is off, when
  // unarchived() does not look at it.
  std::vector<std::pair<std::int32_t, std::int32_t>> archived;
  if (archive_.enable) {
    archived = ArchivedWindows(storage_, archive_.location, archive_.sync_every, tz_);
  }
  // With a keep period of 48 and current hour 1000 this is 952: hour 952 is still held back for
  // its archive, hour 951 is not.
  const std::int64_t archive_reach = now_hour - std::int64_t{archive_.keep_period};
  const auto unarchived = [&](const StorageFileWithSize& file) {
    if (!archive_.enable || file.legacy || file.hour < archive_reach) return false;
    return std::none_of(archived.begin(), archived.end(), [&](const auto& window) {
      return file.hour >= window.first && file.hour < window.second;
    });
  };

  std::uint64_t total = 0;
  std::uint64_t deleted = 0;
  int kept = 0;
  int kept_incomplete = 0;
  std::vector<std::string> deleted_unarchived;
  // The test comes before the decrement, so the unsigned index runs from the last file to 0 and an
  // empty list is skipped.
  for (std::size_t i = files.size(); i-- > 0;) {
    const StorageFileWithSize& file = files[i];
    // Counts every file passed so far, kept or deleted. With a limit of 10 GB and files of 4 GB
    // each, the third from the newest brings the total to 12 and is deleted, and so is each older
    // one.
    total += file.size;
    // The newest file is the one the collector writes now.
    if (i + 1 == files.size()) continue;
    const bool over_limit = limit && total > *limit;
    const bool too_old = cutoff && file.hour < *cutoff;
    if (!over_limit && !too_old) continue;
    const bool pending = unarchived(file);
    // Only the age rule gives way to a missing archive. Over the size limit the file is deleted
    // all the same and its hour is reported as lost to the archive.
    if (pending && !over_limit) {
      ++kept;
      // Tells the two reasons apart for the warning: a window that ends after the current hour
      // could not have been archived yet, while an earlier one should have been.
      if (ArchiveWindowEnd(file.hour, archive_.sync_every, tz_) > now_hour) ++kept_incomplete;
      continue;
    }

    // Forgotten first: a walk between the deletion and this would name the hour as removed.
    if (!file.legacy) ForgetStorageHour(storage_, file.hour);
    if (auto removed = core::DeleteFileWithRetry(file.path)) {
      // Only successful deletions are added, so the size logged at the end is what remains, and
      // the subtraction there cannot go below zero.
      deleted += file.size;
      if (pending) deleted_unarchived.push_back(HourText(file.hour));
      spdlog::info("[Main] Deleted {}: {}.",
                   over_limit ? "(storage size limit)" : "(retention period)",
                   file.path.string());
    } else {
      spdlog::error("[Main] Failed to delete file {}. Error: {}.", file.path.string(),
                    core::ErrorMessage(removed.error()));
    }
    std::error_code ignored;
    fs::path companion = file.path;
    fs::remove(companion.replace_extension(".swd-wal"), ignored);
    fs::remove(companion.replace_extension(".swd-shm"), ignored);
    // Tried after each file; the folder goes only once its last message file is gone. A file that
    // could not be deleted keeps it in place.
    DeleteEmptyDirs(file.path.parent_path());
  }
  if (kept > 0) {
    const std::string error = ErrorText();
    spdlog::warn(
        "[Main] Kept {} hour files past the retention period because no archive holds them "
        "yet: {} in an archive window that is not complete, {} whose archive failed or is not "
        "written{}.",
        kept, kept_incomplete, kept - kept_incomplete,
        error.empty() ? std::string() : " (last archive error: " + error + ")");
  }
  if (!deleted_unarchived.empty()) {
    // The walk collected these hours from newest to oldest; the log line names them in ascending
    // order.
    std::reverse(deleted_unarchived.begin(), deleted_unarchived.end());
    spdlog::error("[Main] Deleted {} hour files that no archive holds (storage size limit): {}.",
                  deleted_unarchived.size(), fmt::join(deleted_unarchived, ", "));
  }

  const auto free_bytes = platform::GetDiskFreeBytes(storage_);
  std::uint64_t all = 0;
  for (const StorageFileWithSize& f : files) all += f.size;
  spdlog::debug("[Main] Storage size: {} files, {}. Free disk space: {}.", files.size(),
                FormatBytes(all - deleted), FormatBytes(free_bytes ? *free_bytes : 0));
}

void Supervisor::DeleteEmptyDirs(const fs::path& day_folder) const {
  std::error_code ec;
  fs::directory_iterator it(day_folder, ec);
  if (ec) return;  // cannot be searched: it stays
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string ext = it->path().extension().string();
    // Only the extension in full counts: "x.swd-wal" is a leftover, not a message file.
    if (ext.size() == kMessageFileExt.size() &&
        std::equal(ext.begin(), ext.end(), kMessageFileExt.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return;
    }
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop like a
  // complete listing. Without this test a folder read only in part would be removed with the
  // message files not yet seen.
  if (ec) return;
  spdlog::debug("[Main] Deleting storage directory: {}.", day_folder.string());
  fs::remove_all(day_folder, ec);
  if (fs::exists(day_folder, ec)) {
    spdlog::warn("[Main] Unable to delete the storage directory. Please delete it manually: {}.",
                 day_folder.string());
  }
}

std::uint32_t Supervisor::RunPostArchiveCommand(const fs::path& archive_folder,
                                                std::stop_token stop) {
  if (archive_.cmd.empty() || stop.stop_requested()) return 0;
  const std::string folder_text = archive_folder.string();
  // The resolved command and password may hold secrets: they are never logged.
  std::string command = ResolveSecretReferences(archive_.cmd);
  // Put in after the secrets are resolved, so a "%name%" that is part of the folder's path stays
  // plain text.
  ReplaceAll(command, kArchiveDirMarker, folder_text);
  if (command.empty()) return 0;
  spdlog::debug("[Main] Running post-archive command.");
  std::string work_dir = archive_.cmd_work_dir.string();
  ReplaceAll(work_dir, kArchiveDirMarker, folder_text);
  // The cap of one day also keeps the milliseconds below within 32 bits: 86400 * 1000 = 86400000.
  const auto timeout_s = std::min<std::uint64_t>(archive_.cmd_timeout, 86400);
  // Started and awaited apart, so that a program that could not start (missing, or an account
  // that cannot log on) is told from one that ran and ended with a code.
  std::string failure;
  std::uint32_t result = 0;
  auto started = core::StartProcessAsUser(command, archive_.cmd_username, archive_.cmd_domain,
                                          ResolveSecretReferences(archive_.cmd_password),
                                          fs::path(work_dir));
  if (!started) {
    // The result holds either a system error code or the program's own exit code, and the same
    // number can mean both; the failure text says which it was.
    result = static_cast<std::uint32_t>(started.error().value());
    failure = fmt::format("Post-archive command could not be started: {} ({}).",
                          core::ErrorMessage(started.error()), result);
  } else {
    auto waited = std::move(*started).Wait(static_cast<std::uint32_t>(timeout_s * 1000), stop);
    if (waited) {
      result = *waited;
      if (result != 0)
        failure = fmt::format("Post-archive command failed: it ended with exit code {} ({}).",
                              result, result);
    } else {
      result = static_cast<std::uint32_t>(waited.error().value());
      failure = waited.error() == platform::Win32Err::Timeout
                    ? fmt::format("Post-archive command failed: it did not end within its time "
                                  "limit of {} s and was ended ({}).",
                                  timeout_s, result)
                    : fmt::format("Post-archive command failed: {} ({}).",
                                  core::ErrorMessage(waited.error()), result);
    }
  }
  if (result == 0) return 0;
  // After a stop request a non-zero result is put down to the cancellation: it is logged for
  // debugging only, and the status error text stays as it was.
  if (stop.stop_requested()) {
    spdlog::debug("[Main] Post-archive command canceled ({}).", result);
    return result;
  }
  spdlog::warn("[Main] {}", failure);
  // The status shows it, after an archive error of the same pass when there is one.
  const std::string before = ErrorText();
  SetErrorText(before.empty() ? failure : before + " " + failure);
  return result;
}

}  // namespace strg
