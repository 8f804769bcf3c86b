#pragma once
// Zip archives of the message storage, one per completed window: a local day when the period
// is 24 hours, else a window of 1 to 12 UTC hours aligned to 00:00 UTC. Each zip holds online
// backup copies of storage7.index and of the window's hour files, so the collector keeps
// writing meanwhile. Names:
//   daily:  "2024-01-05[UTC+1].zip"           local date and the offset at its start, in hours
//   window: "U2024-01-05-00--2024-01-05-06.zip"  first UTC hour archived, window end (exclusive)
// archives.history (SQLite, beside storage7.index) records every written or failed archive.
// Everything here runs on the supervisor's worker thread; nothing keeps state between calls.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace date {
class time_zone;
}

namespace strg {

inline constexpr std::string_view kArchiveHistoryFile = "archives.history";
inline constexpr std::string_view kStorageIndexFile = "storage7.index";
inline constexpr std::int64_t kMaxHistoryRows = 20000;

// One recognised archive of the archive folder.
struct ArchiveFile {
  std::filesystem::path path;
  std::int32_t first_hour = 0;
  std::int32_t end_hour = 0;  // exclusive
};

// One message file to archive.
struct ArchiveMember {
  std::filesystem::path path;
  std::int32_t hour = 0;
};

enum class ArchiveStatus : std::int32_t {
  Empty = 0,         // no message file in the window; nothing written
  Written = 1,       // archive written
  Failed = 2,        // backup or zip failed; text says which
  Aborted = 3,       // stop requested
  FolderFailed = 4,  // the work folder could not be created; text says why
};

struct ArchiveResult {
  ArchiveStatus status = ArchiveStatus::Failed;
  std::string error_text;
  std::int64_t archive_bytes = 0;
  std::int64_t source_bytes = 0;
};

// "{yyyy}-{mm}-{dd}-{hh}" of the UTC hour number.
std::string HourText(std::int32_t hour);

// Year, month and day of "yyyy-mm-dd" at `pos`: years 1900 to 2100, real dates only.
struct ArchiveDate {
  int year = 0, month = 0, day = 0;
};
std::optional<ArchiveDate> ParseArchiveDate(std::string_view name, std::size_t pos);

// The first and end hour of a daily name ("yyyy-mm-dd[..." or "yyyy-mm-dd_...", ending in
// ".zip"): the UTC hours that hold the starts of that local day and the next one (truncated).
std::optional<std::pair<std::int32_t, std::int32_t>> ParseDailyArchiveName(
    std::string_view name, const date::time_zone& zone);
// The first and end hour of "U{hour text}--{hour text}.zip".
std::optional<std::pair<std::int32_t, std::int32_t>> ParseWindowArchiveName(std::string_view name);

// The recognised archives of the folder (not recursive), sorted by first hour: daily names
// when `daily` (none without a zone), else window names.
std::vector<ArchiveFile> ListArchives(const std::filesystem::path& folder, bool daily,
                                      const date::time_zone* zone);

// The end hour and name of the daily archive whose window holds hour `h`. The window of a local
// day is the hours from the one that holds its start up to the one that holds the next
// day's start; in a zone whose offset is not whole hours the hour holding a midnight belongs to
// the later day, so every window ends after its first hour.
std::pair<std::int32_t, std::string> ArchiveFileName(const date::time_zone& zone, std::int32_t h);

// The zone of daily windows: `tz`, or UTC without one (the days the archives are named by).
const date::time_zone* ArchiveZone(const date::time_zone* tz);

// The end hour (exclusive) of the archive window that holds hour `h`: the local day's end with
// a period of 24 hours, else the end of its window of SyncPeriodHours(sync_every) UTC hours.
std::int32_t ArchiveWindowEnd(std::int32_t h, std::uint32_t sync_every, const date::time_zone* tz);

// The hour windows [first, end) that a good archive holds or held: the recognised archives of
// `folder`, and the archives storage / archives.history records as written (one deleted since
// by its keep period still held its hours). Unreadable history: the folder alone counts.
std::vector<std::pair<std::int32_t, std::int32_t>> ArchivedWindows(
    const std::filesystem::path& storage, const std::filesystem::path& folder,
    std::uint32_t sync_every, const date::time_zone* tz);

// Copies one SQLite database with the online backup, 16384 pages a step, while others may
// write it. Busy or locked steps wait a little longer each time, ten times at most. True only
// for a complete copy; a failed or cancelled copy leaves no destination file. With
// `no_follow` a source that is a link is not opened.
bool BackupStorageFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                       std::stop_token stop, bool no_follow = false);

// Adds one row to storage / archives.history (created when missing), keeping at most the
// 20000 newest rows. Failures are logged; true when the row was stored.
bool ArchiveHistory(const std::filesystem::path& storage, std::string_view name,
                    std::int64_t member_count, int status, std::string_view description);

// Whether libzip offers AES-256 for writing; archives with a password use it, else the
// traditional zip encryption.
bool ZipAesAvailable();

class Archiver {
 public:
  Archiver(std::filesystem::path storage, std::string password)
      : storage_(std::move(storage)), password_(std::move(password)) {}

  ArchiveResult WriteArchive(const std::filesystem::path& archive_folder,
                             const std::filesystem::path& work_root, const std::string& name,
                             const std::vector<ArchiveMember>& members, std::stop_token stop);
  bool EnsureFolder(const std::filesystem::path& folder);
  // 1 written, 2 failed (LastError says why), 3 stopped.
  ArchiveStatus BackupAndZip(const std::filesystem::path& work_folder,
                             const std::filesystem::path& archive_path,
                             const std::vector<ArchiveMember>& members, std::stop_token stop,
                             std::int64_t& source_bytes);
  // Writes the zip of (source file, member name) pairs: deflate level 6, encrypted when a
  // password is set. False when it failed or was stopped; no partial zip stays.
  bool CreateZip(const std::filesystem::path& archive_path,
                 const std::vector<std::pair<std::filesystem::path, std::string>>& pairs,
                 std::stop_token stop);

  const std::string& LastError() const { return last_error_; }

 private:
  std::filesystem::path storage_;
  std::string password_;  // as configured: secret references resolved only when zipping
  std::string last_error_;
};

}  // namespace strg
