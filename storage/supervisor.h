#pragma once
// The storage supervisor: one worker thread that, on a fixed schedule, writes the zip archives
// of the storage (archives.h) and deletes message files by age and total size.
//
// Invariants: (1) the settings (folder, limits, archive settings, zone, clock) change only while
// no worker runs: Start joins the old worker before it stores new ones, so the worker reads
// them without a lock; other threads read them under state_mutex_. (2) The status values are
// single atomics, read by the status thread without a lock; the error text is guarded by
// state_mutex_, held only to copy it. (3) Start, Stop and ApplyConfig are serialised by
// control_mutex_, which is never taken by the worker, so Stop can join it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json/fwd.hpp>
#include <boost/system/result.hpp>

#include "storage/supervisor_config.h"

namespace date {
class time_zone;
}

namespace strg {

struct ArchiveMember;

// 100-nanosecond ticks since 1970 UTC.
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
inline constexpr std::int64_t kTicksPerHour = 3600 * kTicksPerSecond;
// "No value" of the status times.
inline constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

// The start of the pass after the one that began at `now_ticks`, in seconds since 1970. Slots
// of SyncPeriodHours(sync_every) hours are aligned to 00:00 UTC and start `at_minute` minutes
// past their hour; with a period of 24 hours and a zone, the next local midnight plus
// `at_minute` instead (a midnight in a gap: the transition instant; an ambiguous one: the
// earlier instant). Always later than the hour that holds `now_ticks` began.
std::int64_t NextRunTime(std::int64_t now_ticks, std::uint32_t sync_every, std::uint32_t at_minute,
                         const date::time_zone* tz);

// Replaces every "%name%" whose name is a stored secret (core::Secrets in the secrets folder)
// by its value; a name without a secret, and "%%", stay as written; a value is not scanned
// again. The result may hold secrets: it must never reach a log line.
std::string ResolveSecretReferences(std::string_view text);

// A short decimal size text for log lines: "9999 bytes", "10 kB", "12345 kB", ... "TB".
std::string FormatBytes(std::uint64_t n);

class Supervisor {
 public:
  // One message file seen by the retention pass.
  struct StorageFileWithSize {
    std::filesystem::path path;
    std::int32_t hour = 0;  // hours since 1970 UTC (a legacy file: the hour of its last moment)
    std::uint64_t size = 0;
    bool legacy = false;  // a file of the previous version's layout, which is never archived
  };
  using Clock = std::function<std::int64_t()>;  // now in 100-ns ticks since 1970

  Supervisor();
  ~Supervisor();  // stops and joins the worker
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Stores the settings and starts the worker, whose first pass runs at once. A running worker
  // is stopped and joined first. A thread that cannot be created is its system error (the
  // supervisor then stays stopped). Any thread may call.
  boost::system::result<void> Start(const std::filesystem::path& storage,
                                    const SupervisorConfig& config, const date::time_zone* tz);

  // Requests the worker to stop (a running copy, zip or post-archive command is cancelled)
  // and joins it. Does nothing when no worker runs. Any thread but the worker may call.
  void Stop();

  // Starts the worker when none runs, or restarts it when the folder, a limit, the archive
  // settings (SameConfig) or the zone differ from the running ones; otherwise leaves it alone.
  // True when it (re)started the worker.
  boost::system::result<bool> ApplyConfig(const std::filesystem::path& storage,
                                          const SupervisorConfig& config,
                                          const date::time_zone* tz);

  bool IsRunning() const;
  // True when the thirteen archive settings equal the stored ones.
  bool SameConfig(const ArchiveConfig& other) const;
  std::filesystem::path StorageFolder() const;
  SupervisorConfig Config() const;
  const date::time_zone* TimeZone() const;

  // The archive folder in UTF-8 while archiving is enabled, else empty (status key "a").
  std::string ActiveArchiveFolder() const;

  // Adds the status keys "e", "l", "n", "d", "s", "a" and, when an error text is set, "x".
  void WriteStatus(boost::json::object& status) const;
  // The status object serialised.
  std::string StatusJson() const;

  void SetErrorText(std::string text);
  std::string ErrorText() const;

  // ---- for the worker, and for callers that run one pass themselves (tests) ----

  // Stores the settings without starting a worker; refused (22) while a worker runs.
  boost::system::result<void> Configure(const std::filesystem::path& storage,
                                        const SupervisorConfig& config, const date::time_zone* tz);
  // Replaces the system clock (for schedules and cut-offs); only while no worker runs.
  void SetClock(Clock clock);

  // One synchronisation of the archive folder (archives.cpp).
  void SyncArchives(std::stop_token stop);
  // One retention pass: deletes files beyond the age and size limits, never the newest.
  void ApplyRetention();
  // Message files with hours and sizes from the listing, sorted by hour.
  std::vector<StorageFileWithSize> EnumFilesWithSizes() const;
  // New-style message files to archive, sorted by hour.
  std::vector<ArchiveMember> EnumStorageFiles() const;
  // Removes a day folder that holds no message file, with whatever else is left in it.
  void DeleteEmptyDirs(const std::filesystem::path& day_folder) const;
  // Runs the configured post-archive command; returns its result (0 when nothing ran). A
  // command that could not start, ended with a code other than 0 or ran past its time limit is
  // a warning line that says which, and the status error text.
  std::uint32_t RunPostArchiveCommand(const std::filesystem::path& archive_folder,
                                      std::stop_token stop);

 private:
  boost::system::result<void> StartLocked(const std::filesystem::path& storage,
                                          const SupervisorConfig& config,
                                          const date::time_zone* tz);
  void StopLocked();
  void StoreSettings(const std::filesystem::path& storage, const SupervisorConfig& config,
                     const date::time_zone* tz);
  void ThreadBody(std::stop_token stop);
  void WaitUntil(std::int64_t next_seconds, std::stop_token stop);
  std::int64_t Now() const;

  std::filesystem::path storage_;
  std::uint32_t keep_hours_ = 0;
  std::uint32_t keep_gb_ = 0;
  ArchiveConfig archive_;
  const date::time_zone* tz_ = nullptr;
  std::string archive_folder_utf8_;
  Clock clock_;

  std::atomic<std::int64_t> last_sync_{kNoTime};
  std::atomic<std::int64_t> next_run_{kNoTime};
  std::atomic<std::int64_t> duration_{0};
  std::atomic<std::int64_t> source_bytes_{0};
  std::atomic<std::int64_t> archive_bytes_{0};

  mutable std::mutex state_mutex_;
  std::string error_text_;

  mutable std::mutex control_mutex_;
  std::mutex wait_mutex_;
  std::condition_variable_any wait_cv_;
  std::jthread worker_;  // last: destroyed (stopped and joined) before everything it uses
};

}  // namespace strg
