/*
 * Writes the hour files of the storage into zip archives, one per time window, and keeps a history
 * of the attempts in a SQLite database. Supervisor::SyncArchives drives a pass: it removes
 * leftovers, deletes expired archives, works out from the names of the remaining ones where to go
 * on, and hands each complete window to Archiver::WriteArchive. That method copies the files with
 * SQLite's backup interface, zips the copies and records the outcome. Windows are half-open ranges
 * of UTC hours counted from 1970, and the archive names are the only record from which a pass
 * resumes, so the functions that build names and those that parse them must change together.
 */
#include "storage/archives.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include <date/date.h>
#include <date/tz.h>
#include <spdlog/spdlog.h>

#include "core/text.h"
#include "storage/zone_time.h"
#include "storage/sqlite_handles.h"
#include "storage/storage_files.h"
#include "storage/supervisor.h"

namespace strg {
namespace fs = std::filesystem;

namespace {

// The number of pages copied between two looks at the stop token: a larger value makes a cancel
// slower, a smaller one adds steps.
constexpr int kBackupPagesPerStep = 16384;
// Counts busy answers in a row; a step that copies pages sets the count back to 0.
constexpr int kMaxBusySteps = 10;
constexpr std::int64_t kSecondsPerDay = 86400;

constexpr char kHistoryScript[] =
    "CREATE TABLE IF NOT EXISTS Records(Tm TEXT NOT NULL,Status INTEGER NOT NULL,Day TEXT NOT "
    "NULL,Hash INTEGER NOT NULL,Descr TEXT);CREATE INDEX IF NOT EXISTS DayIndx ON Records(Day);";
// The table made by the script above has no unique key, so REPLACE finds nothing to replace there
// and adds a row.
constexpr char kHistoryInsert[] =
    "REPLACE INTO Records(Tm,Status,Day,Hash,Descr) VALUES(?1,?2,?3,?4,?5);";
// Keeps the newest rows: with the row added next, at most kMaxHistoryRows.
constexpr char kHistoryTrim[] =
    "DELETE FROM Records WHERE rowid < (SELECT MAX(rowid) FROM Records) - 19998;";
// With a highest rowid of 25000 the trim deletes the rows below 5002 and leaves 19999; the next
// insert makes 20000. On an empty table MAX is NULL, the comparison is never true and nothing is
// deleted. This check ties the number in the SQL text to the constant.
static_assert(kMaxHistoryRows == 19998 + 2);

std::int64_t SystemTicks() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ticks / kTicksPerSecond rounded to the nearest second, a tie to the even one.
std::int64_t RoundSeconds(std::int64_t ticks) {
  const std::int64_t q = FloorDiv(ticks, kTicksPerSecond);
  // Twice the remainder is compared with a whole second, which avoids fractions: 2.5 s gives 2,
  // 3.5 s gives 4. The floor division keeps the remainder at 0 or above for times before 1970 too.
  const std::int64_t r2 = 2 * (ticks - q * kTicksPerSecond);
  if (r2 > kTicksPerSecond || (r2 == kTicksPerSecond && (q & 1) != 0)) return q + 1;
  return q;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Checks neither the range nor the characters: callers make sure first that all `count` positions
// exist and hold digits.
int Digits(std::string_view s, std::size_t pos, std::size_t count) {
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value * 10 + (s[pos + i] - '0');
  return value;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Drops the part of an hour: a local midnight at 18:30 UTC becomes hour 18. Start and end of a day
// are cut the same way, so neighbouring days meet without a gap or an overlap.
std::int32_t TruncHour(std::int64_t seconds) { return static_cast<std::int32_t>(seconds / 3600); }

// The UTC second at which local day `day` begins in `zone`.
std::int64_t LocalMidnightUtc(const date::time_zone& zone, std::int64_t day) {
  // The local midnight is first written as if it were UTC, then converted. Where a clock change
  // repeats midnight, the earlier one is asked for.
  return LocalToUtc(zone, day * kSecondsPerDay, RepeatedTime::kEarlier);
}

std::string SqliteText(int code) { return sqlite3_errstr(code); }

// Opens a connection for the copy; closes it with sqlite3_close_v2.
SqlitePtr OpenDb(const fs::path& path, int flags, int& code) {
  sqlite3* db = nullptr;
  code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // The handle is wrapped even when `code` reports an error, because SQLite usually hands out a
  // handle on a failed open as well and it has to be closed.
  return SqlitePtr(db);
}

using BackupPtr = std::unique_ptr<sqlite3_backup, decltype([](sqlite3_backup* b) {
                                    sqlite3_backup_finish(b);
                                  })>;

// Sleeps up to `ms`, or less when a stop is requested.
void WaitOrStop(std::stop_token stop, int ms) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // Nobody notifies this local condition variable; only the stop token or the timeout ends the
  // wait. The predicate is constantly false so that a spurious wake-up goes back to sleep.
  cv.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
}

// What a pass ended midway (a kill) leaves: the zip library's temporary file beside the zip
// ("<name>.zip.XXXXXX") and the folder of the copies ("<name>"). The next pass removes them;
// only names of this folder's own archives are touched.
void RemoveLeftovers(const fs::path& folder, const fs::path& work_root, bool daily,
                     const date::time_zone& zone) {
  // The name must parse as an archive of the current kind, daily or window, so leftovers of the
  // other kind stay where they are.
  const auto archive_name = [&](const std::string& zip) {
    return daily ? ParseDailyArchiveName(zip, zone).has_value()
                 : ParseWindowArchiveName(zip).has_value();
  };
  const auto remove = [](const fs::path& path) {
    std::error_code ec;
    // On an error remove_all returns the largest unsigned value, which is above 0 as well, hence
    // the second test. A result of 0 without an error means that the path was already gone, and
    // nothing is logged.
    if (fs::remove_all(path, ec) > 0 && !ec) {
      spdlog::info("[Main] Deleted what an unfinished archive left: {}", path.string());
    } else if (ec) {
      spdlog::error("[Main] Failed to delete file: {}. Error {}: {}", path.string(), ec.value(),
                    core::AnsiToUtf8(ec.message()));
    }
  };
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec)) continue;
    const std::string name = it->path().filename().string();
    const std::size_t zip = name.rfind(".zip.");
    // 5 is the length of ".zip." and 6 that of the random ending. The part up to and including
    // ".zip" must be an archive name: "2024-03-05[UTC+2].zip.a1B2c3" is removed,
    // "notes.zip.a1B2c3" is not.
    if (zip != std::string::npos && name.size() == zip + 5 + 6 &&
        archive_name(name.substr(0, zip + 4))) {
      remove(it->path());
    }
  }
  for (fs::directory_iterator it(work_root, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code kind_ec;
    // WriteArchive names the folder of copies after the archive without its ".zip", so adding the
    // ending back lets the same parser decide.
    if (it->is_directory(kind_ec) && archive_name(it->path().filename().string() + ".zip"))
      remove(it->path());
  }
}

struct ZipCloser {
  // Discarding writes nothing to disk, so every early exit abandons the archive; only a successful
  // zip_close produces one.
  void operator()(zip_t* za) const noexcept { zip_discard(za); }
};

}  // namespace

// Turns an hour count into the text used in window names: hour 30 is "1970-01-02-06". Flooring the
// day keeps the hour part within 0 to 23 for negative counts too.
std::string HourText(std::int32_t hour) {
  const std::int64_t day = FloorDiv(hour, 24);
  const date::year_month_day ymd{date::sys_days{date::days{day}}};
  return fmt::format("{:04d}-{:02d}-{:02d}-{:02d}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hour - day * 24);
}

// Reads "YYYY-MM-DD" at `pos` and ignores what follows it, so callers check the rest of the name.
// The day is held against the real length of the month: 2024-02-29 is accepted, 2023-02-29 is not.
std::optional<ArchiveDate> ParseArchiveDate(std::string_view name, std::size_t pos) {
  if (name.size() < pos + 10) return std::nullopt;
  const std::string_view s = name.substr(pos, 10);
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (!IsDigit(s[i])) return std::nullopt;
  }
  if (s[4] != '-' || s[7] != '-') return std::nullopt;
  ArchiveDate d{Digits(s, 0, 4), Digits(s, 5, 2), Digits(s, 8, 2)};
  if (d.year < 1900 || d.year > 2100 || d.month < 1 || d.month > 12 || d.day < 1) {
    return std::nullopt;
  }
  const date::year_month_day_last last{date::year{d.year} / date::month{unsigned(d.month)} /
                                       date::last};
  if (static_cast<unsigned>(d.day) > static_cast<unsigned>(last.day())) return std::nullopt;
  return d;
}

// Returns the window as first hour and end hour, the end not included. Only the date counts: the
// offset text in the name is not read, and the hours come from `zone`. In a zone two hours ahead
// of UTC, "1970-01-03[UTC+2].zip" gives 46 and 70. A day with a clock change comes out shorter or
// longer than 24 hours.
std::optional<std::pair<std::int32_t, std::int32_t>> ParseDailyArchiveName(
    std::string_view name, const date::time_zone& zone) {
  // 15 is the ten characters of the date, one separator and ".zip"; the test also makes reading
  // name[10] valid.
  if (name.size() < 15 || !EndsWith(name, ".zip")) return std::nullopt;
  const auto d = ParseArchiveDate(name, 0);
  if (!d || (name[10] != '[' && name[10] != '_')) return std::nullopt;
  const std::int64_t day = DaysFromCivil(d->year, d->month, d->day);
  return std::pair{TruncHour(LocalMidnightUtc(zone, day)),
                   TruncHour(LocalMidnightUtc(zone, day + 1))};
}

std::optional<std::pair<std::int32_t, std::int32_t>> ParseWindowArchiveName(std::string_view name) {
  // The layout is fixed, as in "U1970-01-02-06--1970-01-02-12.zip": 33 characters, dates at 1 and
  // 16, hours at 12 and 27. The length is tested first because the later positions are read
  // without a check of their own.
  if (name.size() != 33 || name[0] != 'U' || !EndsWith(name, ".zip") || name.substr(14, 2) != "--") {
    return std::nullopt;
  }
  const auto first = ParseArchiveDate(name, 1);
  const auto end = ParseArchiveDate(name, 16);
  if (!first || !end || name[11] != '-' || name[26] != '-') return std::nullopt;
  for (std::size_t i : {12u, 13u, 27u, 28u}) {
    if (!IsDigit(name[i])) return std::nullopt;
  }
  const int h1 = Digits(name, 12, 2), h2 = Digits(name, 27, 2);
  // Hour 24 is refused: a window that ends at midnight carries the next day with hour 00, which is
  // how HourText writes it.
  if (h1 > 23 || h2 > 23) return std::nullopt;
  // Days since 1970 times 24 plus the hour: 1970-01-02-06 gives 30, the reverse of HourText.
  return std::pair{DaysFromCivil(first->year, first->month, first->day) * 24 + h1,
                   DaysFromCivil(end->year, end->month, end->day) * 24 + h2};
}

// Lists the regular files whose names parse as archives of the wanted kind, the oldest window
// first. A folder that cannot be read gives an empty list, or what was read before the error,
// without a report to the caller.
std::vector<ArchiveFile> ListArchives(const fs::path& folder, bool daily,
                                      const date::time_zone* zone) {
  std::vector<ArchiveFile> list;
  // A daily name stands for hours only together with a zone, so without one no file can be placed
  // in time.
  if (daily && zone == nullptr) return list;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec)) continue;
    const std::string name = it->path().filename().string();
    const auto hours = daily ? ParseDailyArchiveName(name, *zone) : ParseWindowArchiveName(name);
    if (hours) list.push_back({it->path(), hours->first, hours->second});
  }
  std::stable_sort(list.begin(), list.end(), [](const ArchiveFile& a, const ArchiveFile& b) {
    return a.first_hour < b.first_hour;
  });
  return list;
}

std::pair<std::int32_t, std::string> ArchiveFileName(const date::time_zone& zone, std::int32_t h) {
  // The day is that of the hour's last second, not its first: where midnight falls inside an
  // hour (offsets such as +5:30), that hour belongs to the later day, which the end hour
  // (truncated) of the earlier day already leaves out. So the window always ends after h.
  const std::int64_t last_second = std::int64_t{h} * 3600 + 3599;
  const std::int64_t local = last_second + UtcOffsetAt(zone, last_second);
  const std::int64_t day = FloorDiv(local, kSecondsPerDay);
  const std::int64_t start = LocalMidnightUtc(zone, day);
  const std::int32_t end_hour = TruncHour(LocalMidnightUtc(zone, day + 1));
  // The offset is that at the start of the day, in whole hours: +5:30 is written as "[UTC+5]".
  // ParseDailyArchiveName does not read it, so the lost half hour changes no window.
  const std::int64_t offset_hours = UtcOffsetAt(zone, start) / 3600;
  const date::year_month_day ymd{date::sys_days{date::days{day}}};
  return {end_hour, fmt::format("{:04d}-{:02d}-{:02d}[UTC{:+d}].zip", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()),
                                static_cast<unsigned>(ymd.day()), offset_hours)};
}

const date::time_zone* ArchiveZone(const date::time_zone* tz) {
  return tz != nullptr ? tz : date::locate_zone("UTC");
}

std::int32_t ArchiveWindowEnd(std::int32_t h, std::uint32_t sync_every,
                              const date::time_zone* tz) {
  // For periods below 24 hours the windows restart at each UTC midnight. With a period of 6, hour
  // 29 is hour 5 of its day and gives 24 + 5 - 5 + 6 = 30; hour 30 gives 36. SyncArchives uses the
  // same grid, and the two must stay equal.
  const std::int64_t e = SyncPeriodHours(sync_every);
  if (e == 24) return ArchiveFileName(*ArchiveZone(tz), h).first;
  const std::int64_t d0 = FloorDiv(h, 24) * 24;
  const std::int64_t k = h - d0;
  return static_cast<std::int32_t>(d0 + k - (k % e) + e);
}

// Joins two sources: the archive files present in the folder and the history rows with status 1,
// which still count when their file has been deleted or moved. A window known to both appears
// twice, and the list is not sorted as a whole.
std::vector<std::pair<std::int32_t, std::int32_t>> ArchivedWindows(const fs::path& storage,
                                                                   const fs::path& folder,
                                                                   std::uint32_t sync_every,
                                                                   const date::time_zone* tz) {
  const bool daily = SyncPeriodHours(sync_every) == 24;
  const date::time_zone* zone = ArchiveZone(tz);
  std::vector<std::pair<std::int32_t, std::int32_t>> windows;
  for (const ArchiveFile& a : ListArchives(folder, daily, zone))
    windows.emplace_back(a.first_hour, a.end_hour);
  const fs::path path = storage / kArchiveHistoryFile;
  std::error_code ec;
  if (!fs::exists(path, ec)) return windows;
  int code = 0;
  SqlitePtr db = OpenDb(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, code);
  // A history that cannot be opened or read leaves the windows found so far as the answer; the
  // caller gets no sign of it.
  if (code != SQLITE_OK) return windows;
  auto stmt = SqlPrepare(db.get(), "SELECT Day FROM Records WHERE Status=1;");
  if (!stmt) return windows;
  for (;;) {
    auto step = SqlStep(*stmt);
    if (!step || *step != SQLITE_ROW) break;
    const std::string name = stmt->ColumnText(0);
    const auto hours = daily ? ParseDailyArchiveName(name, *zone) : ParseWindowArchiveName(name);
    if (hours) windows.push_back(*hours);
  }
  return windows;
}

// Copies one database page by page through SQLite's backup interface, so a source that is being
// written still gives a consistent copy. Returns true only for a complete copy; after a failure or
// a stop during the copying, the partial destination is removed. `no_follow` makes SQLite refuse a
// source path that contains a symbolic link.
bool BackupStorageFile(const fs::path& source, const fs::path& destination,
                       std::stop_token stop, bool no_follow) {
  int code = 0;
  SqlitePtr src = OpenDb(
      source, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | (no_follow ? SQLITE_OPEN_NOFOLLOW : 0),
      code);
  if (code != SQLITE_OK) {
    spdlog::error("[Main] Failed to open {}. Error {}: {}", source.string(), code,
                  SqliteText(code));
    return false;
  }
  SqlitePtr dst =
      OpenDb(destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, code);
  if (code != SQLITE_OK) {
    spdlog::error("[Main] Failed to create {}. Error {}: {}", destination.string(), code,
                  SqliteText(code));
    return false;
  }
  bool complete = false;
  {
    // The inner block ends the backup object before the two connections it uses are closed below.
    BackupPtr backup(sqlite3_backup_init(dst.get(), "main", src.get(), "main"));
    if (!backup) {
      spdlog::error("[Main] Failed to initialize backup.");
      dst.reset();
      std::error_code ignored;
      fs::remove(destination, ignored);
      return false;
    }
    int rc = SQLITE_OK;
    int busy = 0;
    while (!stop.stop_requested()) {
      rc = sqlite3_backup_step(backup.get(), kBackupPagesPerStep);
      if (rc == SQLITE_DONE) {
        complete = true;
        break;
      }
      if (rc == SQLITE_OK) {
        busy = 0;
        continue;
      }
      // The low byte holds the primary code, so extended variants of busy and locked are retried
      // as well.
      if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) {
        if (++busy >= kMaxBusySteps) break;
        // The collector holds its write lock for one short transaction: wait for it to end
        // (10, 20, 40 ... ms, about 2.5 s in all) rather than fail the archive at once.
        WaitOrStop(stop, std::min(10 << (busy - 1), 500));
        continue;
      }
      // Any other code is final: the loop ends with `complete` still false and `rc` holding the
      // reason for the log.
      break;
    }
    if (!complete) {
      // A stop that ends a wait for a busy source is a cancel too, not a failure.
      if (rc != SQLITE_OK && !stop.stop_requested()) {
        spdlog::error("[Main] Failed to perform backup to {}. Error {}: {}", destination.string(),
                      rc, SqliteText(rc));
      } else {
        spdlog::warn("[Main] Backup process canceled: {}", destination.string());
      }
    }
  }
  // Both connections are closed before the file is removed or handed on, so the caller zips and
  // measures a file that nothing here holds open.
  src.reset();
  dst.reset();
  if (!complete) {
    std::error_code ignored;
    fs::remove(destination, ignored);
  }
  return complete;
}

// Adds one row about an attempt, with status 1 for a written archive and 0 for a failed one. The
// database and its table are created on first use; an existing file is opened as it is, without
// running the script again. Callers here ignore the result, so a broken history does not stop the
// archiving.
bool ArchiveHistory(const fs::path& storage, std::string_view name, std::int64_t member_count,
                    int status, std::string_view description) {
  const fs::path path = storage / kArchiveHistoryFile;
  std::error_code ec;
  int code = 0;
  SqlitePtr db;
  if (fs::exists(path, ec)) {
    db = OpenDb(path, SQLITE_OPEN_READWRITE, code);
    if (code != SQLITE_OK) {
      spdlog::error("[Main] Failed to open the history of archives: {}. Error {}: {}",
                    path.string(), code, SqliteText(code));
      return false;
    }
  } else {
    spdlog::debug("[Main] History of archives does not exist. It will be created: {}",
                  path.string());
    db = OpenDb(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, code);
    if (code != SQLITE_OK) {
      spdlog::error("[Main] Failed to create the history of archives: {}. Error {}: {}",
                    path.string(), code, SqliteText(code));
      return false;
    }
    code = sqlite3_exec(db.get(), kHistoryScript, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
      spdlog::error("[Main] Failed to initialize the history of archives: {}. Error {}: {}",
                    path.string(), code, SqliteText(code));
      return false;
    }
  }
  auto stmt = SqlPrepare(db.get(), kHistoryInsert);
  if (!stmt) {
    spdlog::error("[Main] Failed to prepare the history of archives: {}.", path.string());
    return false;
  }
  BindInt64(*stmt, 1, RoundSeconds(SystemTicks()));
  BindInt64(*stmt, 2, status);
  BindText(*stmt, 3, name);
  BindInt64(*stmt, 4, member_count);
  BindText(*stmt, 5, description);
  // The trim runs before the insert and counts on the row that follows. If it fails, the error is
  // logged and the row is still stored, at the price of a longer table.
  code = sqlite3_exec(db.get(), kHistoryTrim, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) {
    spdlog::error("[Main] Failed to trim the history of archives: {}. Error {}: {}",
                  path.string(), code, sqlite3_errmsg(db.get()));
  }
  code = sqlite3_step(stmt->Get());
  if (code != SQLITE_DONE) {
    spdlog::error("[Main] Failed to store archive history: {}. Error {}: {}", path.string(),
                  code, sqlite3_errmsg(db.get()));
    return false;
  }
  return true;
}

// The second argument asks about encrypting, not decrypting. The answer depends on how the zip
// library was built, so it is asked at run time.
bool ZipAesAvailable() { return zip_encryption_method_supported(ZIP_EM_AES_256, 1) != 0; }

bool Archiver::EnsureFolder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  spdlog::debug("[Main] Storage archive folder does not exist, creating {}", folder.string());
  fs::create_directories(folder, ec);
  std::error_code check_ec;
  // The folder itself decides, not the result of the creation: a folder that someone else made in
  // the meantime is accepted. When creation reports no error and there is still no folder, an
  // error code is supplied so that the message has one.
  if (fs::is_directory(folder, check_ec)) return true;
  if (!ec) ec = check_ec ? check_ec : std::make_error_code(std::errc::not_a_directory);
  last_error_ = fmt::format("Failed to create the storage archive folder: {}. Error {}: {}",
                            folder.string(), ec.value(), core::AnsiToUtf8(ec.message()));
  spdlog::error("[Main] {}", last_error_);
  return false;
}

// Runs one window from copies to history row. `name` must end in ".zip", because its last four
// characters are cut to name the folder of copies. Written, Failed and FolderFailed leave a
// history row; Empty and Aborted leave none. A window without members returns before anything on
// disk is touched.
ArchiveResult Archiver::WriteArchive(const fs::path& archive_folder, const fs::path& work_root,
                                     const std::string& name,
                                     const std::vector<ArchiveMember>& members,
                                     std::stop_token stop) {
  ArchiveResult result;
  last_error_.clear();
  if (members.empty()) {
    result.status = ArchiveStatus::Empty;
    return result;
  }
  const fs::path work_folder = work_root / name.substr(0, name.size() - 4);
  if (!EnsureFolder(work_folder)) {
    // A window that could not even start is a failed archive: the history records it.
    result.status = ArchiveStatus::FolderFailed;
    result.error_text = last_error_;
    ArchiveHistory(storage_, name, static_cast<std::int64_t>(members.size()), 0,
                   result.error_text);
    return result;
  }
  const fs::path archive_path = archive_folder / name;
  std::int64_t source_bytes = 0;
  result.status = BackupAndZip(work_folder, archive_path, members, stop, source_bytes);
  result.source_bytes = source_bytes;
  const auto count = static_cast<std::int64_t>(members.size());
  if (result.status == ArchiveStatus::Written) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(archive_path, ec);
    result.archive_bytes = ec ? -1 : static_cast<std::int64_t>(size);
    ArchiveHistory(storage_, name, count, 1, "");
  } else if (result.status == ArchiveStatus::Failed) {
    result.error_text = last_error_;
    ArchiveHistory(storage_, name, count, 0, result.error_text);
  }
  return result;
}

// Copies the index and then each hour file into the work folder, zips the copies and removes them
// whatever the outcome. Inside the zip the index lies at the top and each hour file under its day
// folder. `source_bytes` adds up the hour copies only, not the index.
ArchiveStatus Archiver::BackupAndZip(const fs::path& work_folder, const fs::path& archive_path,
                                     const std::vector<ArchiveMember>& members,
                                     std::stop_token stop, std::int64_t& source_bytes) {
  std::vector<std::pair<fs::path, std::string>> pairs;
  const fs::path index_copy = work_folder / kStorageIndexFile;
  bool ok = BackupStorageFile(storage_ / kStorageIndexFile, index_copy, stop);
  // A copy enters the list only once it is complete. BackupStorageFile has already removed a
  // failed one, so the list names exactly the files to clean up.
  if (ok) pairs.emplace_back(index_copy, std::string(kStorageIndexFile));
  if (ok) {
    for (const ArchiveMember& m : members) {
      const std::string file_name = HourFileName(m.hour);
      const fs::path copy = work_folder / file_name;
      if (!BackupStorageFile(m.path, copy, stop)) {
        ok = false;
        break;
      }
      pairs.emplace_back(copy,
                         DayFolderName(static_cast<std::int32_t>(FloorDiv(m.hour, 24))) + "/" +
                             file_name);
      std::error_code ec;
      const std::uintmax_t size = fs::file_size(copy, ec);
      source_bytes += ec ? -1 : static_cast<std::int64_t>(size);
    }
  }

  ArchiveStatus status = ArchiveStatus::Failed;
  // The stop is tested before the success of the copies, because a cancelled copy also returns
  // false and would otherwise be recorded as a failed archive.
  if (stop.stop_requested()) {
    status = ArchiveStatus::Aborted;
  } else if (ok) {
    if (CreateZip(archive_path, pairs, stop)) {
      status = ArchiveStatus::Written;
    } else if (stop.stop_requested()) {
      status = ArchiveStatus::Aborted;
    } else {
      last_error_ = "Failed to create archive";
    }
  } else {
    last_error_ = "Failed to back up storage files";
  }

  std::error_code ignored;
  // The copies can go only now: the zip library reads its source files while CreateZip closes the
  // archive, not when they are added.
  for (const auto& pair : pairs) fs::remove(pair.first, ignored);
  fs::remove(work_folder, ignored);  // only when empty
  return status;
}

bool Archiver::CreateZip(const fs::path& archive_path,
                         const std::vector<std::pair<fs::path, std::string>>& pairs,
                         std::stop_token stop) {
  std::error_code ec;
  // symlink_status looks at the path itself, so a link whose target is missing is found too, and
  // remove then deletes the link and not its target.
  if (fs::exists(fs::symlink_status(archive_path, ec))) {
    spdlog::warn("[Main] Archive file already exists: {}", archive_path.string());
    if (!fs::remove(archive_path, ec) && ec) {
      spdlog::error("[Main] Failed to delete archive {}. Error: {}", archive_path.string(),
                    core::AnsiToUtf8(ec.message()));
    }
  }

  int open_error = 0;
  // libzip writes everything when the archive is closed, into a temporary file that it renames
  // over the archive path only when complete.
  std::unique_ptr<zip_t, ZipCloser> za(
      zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error));
  if (!za) return false;

  std::string password;
  zip_uint16_t method = ZIP_EM_NONE;
  if (!password_.empty()) {
    password = ResolveSecretReferences(password_);
    // The traditional zip encryption is broken by known-plaintext attacks (every archive holds
    // a SQLite header); AES-256 is used wherever the library offers it.
    method = ZipAesAvailable() ? ZIP_EM_AES_256 : ZIP_EM_TRAD_PKWARE;
  }

  int code = ZIP_ER_OK;
  for (const auto& [source, member] : pairs) {
    // Offset 0 and length -1 stand for the whole file.
    zip_source_t* src = zip_source_file(za.get(), source.c_str(), 0, -1);
    if (src == nullptr) {
      code = zip_error_code_zip(zip_get_error(za.get()));
      break;
    }
    const zip_int64_t index =
        zip_file_add(za.get(), member.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      // A successful zip_file_add passes the source to the archive; only after a failed one does
      // it still belong to this code and have to be freed.
      zip_source_free(src);
      code = zip_error_code_zip(zip_get_error(za.get()));
      break;
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za.get(), i, ZIP_CM_DEFLATE, 6) != 0 ||
        (method != ZIP_EM_NONE &&
         zip_file_set_encryption(za.get(), i, method, password.c_str()) != 0)) {
      code = zip_error_code_zip(zip_get_error(za.get()));
      break;
    }
  }
  // The library copies the password; ours is wiped before the memory is given back.
  std::fill(password.begin(), password.end(), '\0');

  if (code == ZIP_ER_OK) {
    // Called while the members are compressed; a non-zero answer abandons the archive.
    zip_register_cancel_callback_with_state(
        za.get(),
        [](zip_t*, void* state) -> int {
          return static_cast<std::stop_token*>(state)->stop_requested() ? 1 : 0;
        },
        nullptr, &stop);
    if (zip_close(za.get()) == 0) {
      (void)za.release();  // closed and freed by zip_close
      return true;
    }
    // A failed close leaves the archive object alive, so its error can still be read here, before
    // the reset frees it.
    code = zip_error_code_zip(zip_get_error(za.get()));
  }
  za.reset();  // discards the unfinished archive and its temporary file
  fs::remove(archive_path, ec);
  if (code == ZIP_ER_CANCELLED || stop.stop_requested()) {
    spdlog::warn("[Main] Storage archive synchronization was aborted.");
  } else {
    spdlog::error("[Main] Failed to synchronize storage archive: {}. Error {}.",
                  archive_path.string(), code);
  }
  return false;
}

// One archiving pass. The error text is replaced at the end, so a pass without errors clears that
// of an earlier one.
void Supervisor::SyncArchives(std::stop_token stop) {
  const fs::path folder = archive_.location;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    spdlog::debug("[Main] Storage archive folder does not exist, creating: {}", folder.string());
    fs::create_directories(folder, ec);
    std::error_code check_ec;
    if (!fs::is_directory(folder, check_ec)) {
      if (!ec) ec = check_ec ? check_ec : std::make_error_code(std::errc::not_a_directory);
      std::string text = fmt::format("Failed to create the storage archive folder: {}. Error {}: {}",
                                     folder.string(), ec.value(), core::AnsiToUtf8(ec.message()));
      spdlog::error("[Main] {}", text);
      // A pass that could write nothing is a failed archive too: the history records it.
      ArchiveHistory(storage_, folder.string(), 0, 0, text);
      SetErrorText(std::move(text));
      // This return leaves the time of the last pass as it was and skips the post-archive command.
      return;
    }
  }

  spdlog::debug("[Main] Starting synchronization...");
  const std::int64_t now = Now();
  last_sync_ = RoundSeconds(now);
  next_run_ = kNoTime;
  duration_ = 0;
  // "s" and "a" keep the figures of the last pass that wrote archives: a pass that finds
  // nothing new does not make them 0.
  std::int64_t source_bytes = 0;
  std::int64_t archive_bytes = 0;

  const std::int64_t e = SyncPeriodHours(archive_.sync_every);
  const bool daily = e == 24;
  // Daily windows need a zone; without one the days are UTC days, so that the archives found
  // again on the next run are the ones written now.
  const date::time_zone* zone = ArchiveZone(tz_);

  // Must run before the first window is written, since it would also delete the work folder of an
  // archive in progress.
  RemoveLeftovers(folder, archive_.work_dir.empty() ? folder : archive_.work_dir, daily, *zone);
  const std::vector<ArchiveFile> archives = ListArchives(folder, daily, zone);
  const std::int64_t now_hour = FloorDiv(now, kTicksPerHour);
  // With the current hour 1000 and a keep period of 240, the cutoff is 760: an archive that ends
  // at 760 is deleted, one that ends at 761 stays.
  const std::int64_t cutoff = now_hour - archive_.keep_period;
  std::optional<std::int64_t> last;
  for (const ArchiveFile& a : archives) {
    if (a.end_hour <= cutoff) {
      std::error_code rm_ec;
      if (fs::remove(a.path, rm_ec)) {
        spdlog::debug("[Main] Archive file deleted: {}", a.path.string());
      } else if (rm_ec) {
        spdlog::error("[Main] Failed to delete file: {}. Error {}: {}", a.path.string(),
                      rm_ec.value(), core::AnsiToUtf8(rm_ec.message()));
      }
    } else {
      // The latest end hour among the kept archives is where this pass goes on. The list is sorted
      // by first hour, so the maximum is taken rather than the last item.
      last = std::max(last.value_or(a.end_hour), std::int64_t{a.end_hour});
    }
  }

  int written = 0, empty = 0, errors = 0;
  std::string error_text;
  bool error_set_by_folder = false;
  const std::vector<ArchiveMember> files = EnumStorageFiles();
  if (!files.empty()) {
    // Start of the grid window that holds `h`: with a period of 6, hour 32 gives 30.
    const auto window_start = [e](std::int64_t h) {
      const std::int64_t d0 = FloorDiv(h, 24) * 24;
      const std::int64_t k = h - d0;
      return d0 + k - (k % e);
    };
    std::int64_t g = 0;
    if (last) {
      g = std::max(*last, cutoff);
    } else {
      const std::int64_t first = files.front().hour;
      // A daily window may begin at any hour of the day, because ArchiveFileName finds the day
      // itself; the other kind moves back to the grid so that the name shows the full window.
      g = std::max(cutoff, daily ? first : window_start(first));
    }
    // `j` only moves forward, over files skipped here and members taken below, so the files have
    // to be in ascending order of hour.
    std::size_t j = 0;
    while (j < files.size() && files[j].hour < g) ++j;
    const fs::path work_root = archive_.work_dir.empty() ? folder : archive_.work_dir;
    Archiver archiver(storage_, archive_.password);

    while (!stop.stop_requested()) {
      std::int64_t o = 0;
      std::string name;
      const auto g32 = static_cast<std::int32_t>(g);
      if (daily) {
        std::tie(o, name) = ArchiveFileName(*zone, g32);
      } else {
        // When the cutoff falls inside a grid window, the name starts at the cutoff: with a period
        // of 6 and g = 32 the window runs from 32 to 36, and the next one is whole again.
        o = window_start(g) + e;
        name = fmt::format("U{}--{}.zip", HourText(g32), HourText(static_cast<std::int32_t>(o)));
      }
      if (o <= g) o = g + 1;  // every window ends after its first hour
      // The window that ends at hour 36 is written only once the clock has reached hour 36; later
      // windows end later still, so the loop can stop.
      if (o * kTicksPerHour > now) break;  // not complete yet

      std::vector<ArchiveMember> members;
      while (j < files.size() && files[j].hour < o) members.push_back(files[j++]);
      const ArchiveResult result =
          archiver.WriteArchive(folder, work_root, name, members, stop);
      if (result.status == ArchiveStatus::Empty) {
        ++empty;
      } else if (result.status == ArchiveStatus::Written) {
        ++written;
        archive_bytes += result.archive_bytes;
        source_bytes += result.source_bytes;
        // The published figures grow with each archive written, so they are right even when a
        // later window fails or the pass is stopped.
        archive_bytes_ = archive_bytes;
        source_bytes_ = source_bytes;
      } else if (result.status == ArchiveStatus::Failed) {
        ++errors;
        error_text = result.error_text;
        // The pass ends at the first failure. No archive exists for this window, so the next pass
        // finds the same last end hour and tries it again, instead of leaving a gap behind newer
        // archives.
        break;
      } else if (result.status == ArchiveStatus::Aborted) {
        break;
      } else {
        ++errors;
        SetErrorText(result.error_text);
        error_set_by_folder = true;
        break;
      }
      // Empty windows move the start as well. They leave no file, so those after the newest
      // archive are gone through again on the next pass.
      g = o;
    }
  }

  if (stop.stop_requested()) {
    spdlog::debug("[Main] Storage archive synchronization was stopped.");
  } else if (written > 0 || errors > 0) {
    spdlog::info("[Main] Synchronized: wrote {} archives, {} empty windows, {} errors. "
                 "Destination: {}",
                 written, empty, errors, folder.string());
  } else {
    spdlog::debug("[Main] No changes in the syslog storage.");
  }
  if (error_set_by_folder) {
    // Set when the window failed.
  } else if (errors > 0) {
    SetErrorText(error_text);
  } else {
    SetErrorText({});
  }

  // Runs after stopped and failed passes too, and its time is part of the duration.
  RunPostArchiveCommand(folder, stop);
  // The start was stored as whole seconds, so the difference is rounded once more: a start at 10.6
  // s is kept as 11, and an end at 14.2 s gives 3.
  duration_ = RoundSeconds(Now() - last_sync_.load() * kTicksPerSecond);
}

}  // namespace strg
