/*
 * Finds hour files that vanished or are damaged, using two process-wide records, each behind its
 * own mutex. One remembers the hours listed in a single watched folder, so a later listing shows
 * what is gone; it works only after WatchStorageHours has named a folder. The other keeps check
 * results by path, valid while the file's size and write time stay the same. Slow work, such as
 * resolving paths and checking pages, happens outside the locks.
 */
#include "storage/hour_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>

#include "storage/sqlite_handles.h"
#include "storage/storage_files.h"

namespace strg {
namespace fs = std::filesystem;
namespace {

struct Watched {
  std::mutex mutex;
  std::string folder;  // weakly canonical; empty: nothing is remembered
  std::set<std::int32_t> hours;
};

Watched& TheWatched() {
  static Watched watched;
  return watched;
}

// Resolves links and dots so that different spellings of a folder compare equal; when that fails,
// the path as given is only tidied as text.
std::string Canonical(const fs::path& folder) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(folder, ec);
  return (ec ? folder : canonical).lexically_normal().string();
}

// The outcome of one check and the size and write time it holds for; an empty problem means none
// was found.
struct Checked {
  std::uintmax_t size = 0;
  fs::file_time_type written;
  std::string problem;
  bool full = false;  // the outcome of a full check (else of a failed read)
};

struct CheckCache {
  std::mutex mutex;
  std::map<std::string, Checked> files;
};

CheckCache& TheChecks() {
  static CheckCache cache;
  return cache;
}

// Files whose check is remembered; beyond this the cache starts again (a year of hours fits).
constexpr std::size_t kMaxCheckedFiles = 20000;

std::string SystemText(int error) { return std::error_code(error, std::system_category()).message(); }

// What the header alone tells: a head that is no SQLite database, or a file shorter than the
// pages its header counts (it lost its end).
std::string HeaderProblem(const fs::path& path, std::uintmax_t size) {
  if (size == 0) return {};  // a file the collector has only just made
  std::ifstream in(path, std::ios::binary);
  // The first 32 bytes are enough: they hold the magic text, the page size and the page count.
  unsigned char header[32] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  const std::streamsize read = in.gcount();
  // SQLite's own words for a head that is not its header.
  if (read < 16 || std::memcmp(header, "SQLite format 3", 16) != 0)
    return "file is not a database";
  if (read < static_cast<std::streamsize>(sizeof header))
    return "the file is shorter than its header: it was cut off";
  // Both numbers are big-endian. The page size has two bytes, so 65536 does not fit and is stored
  // as 1.
  std::uint64_t page = (std::uint64_t{header[16]} << 8) | header[17];
  if (page == 1) page = 65536;
  const std::uint64_t pages = (std::uint64_t{header[28]} << 24) |
                              (std::uint64_t{header[29]} << 16) |
                              (std::uint64_t{header[30]} << 8) | header[31];
  // With 4096-byte pages and a count of 10, a file under 40960 bytes is cut off. A page size below
  // 512 is not valid in SQLite, so nothing is concluded from it.
  if (page >= 512 && size < page * pages)
    return "the file is shorter than its pages: it was cut off";
  return {};
}

// SQLite's quick check of every page: empty when the file is sound.
std::string FullCheck(const fs::path& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  // Owned before rc is tested, because SQLite usually hands out a handle even when the open fails,
  // and it must be closed.
  SqlitePtr db(raw);
  if (rc != SQLITE_OK) return MakeSqliteError(rc).message();
  auto stmt = SqlPrepare(db.get(), "PRAGMA quick_check;");
  if (!stmt) return stmt.error().message();
  auto step = SqlStep(*stmt);
  if (!step) return step.error().message();
  if (*step != SQLITE_ROW) return "the file's pages cannot be checked";
  std::string first = stmt->ColumnText(0);
  if (first == "ok") return {};
  // "*** in database main ***\nPage 31: btreeInitPage() returns error code 11\n...": the
  // findings after the heading, one line.
  constexpr std::string_view kHeading = "*** in database main ***\n";
  if (first.starts_with(kHeading)) first.erase(0, kHeading.size());
  std::replace(first.begin(), first.end(), '\n', ';');
  return "the file is damaged: " + first;
}

}  // namespace

// Naming another folder drops the remembered hours; naming the same one again keeps them. An empty
// path turns the remembering off.
void WatchStorageHours(const fs::path& folder) {
  Watched& w = TheWatched();
  const std::string key = folder.empty() ? std::string() : Canonical(folder);
  std::lock_guard lock(w.mutex);
  if (w.folder == key) return;
  w.folder = key;
  w.hours.clear();
}

// Returns, ascending, the remembered hours in [first, until) that the listing lacks. With 10, 11
// and 12 remembered, a listing of 10 and 12 over [10, 13) gives 11.
std::vector<std::int32_t> NoteListedHours(const fs::path& folder,
                                          const std::vector<std::int32_t>& listed,
                                          std::int64_t first, std::int64_t until) {
  std::vector<std::int32_t> missing;
  Watched& w = TheWatched();
  {
    // A cheap test first, so nothing touches the disk when no folder is watched. The folder is
    // compared again below, since it may change while the lock is released.
    std::lock_guard lock(w.mutex);
    if (w.folder.empty()) return missing;
  }
  const std::string key = Canonical(folder);
  std::lock_guard lock(w.mutex);
  if (w.folder != key) return missing;
  const std::set<std::int32_t> found(listed.begin(), listed.end());
  // Clamped because a plain cast of a 64-bit bound could wrap to an unrelated hour.
  for (auto it = w.hours.lower_bound(static_cast<std::int32_t>(
           std::clamp<std::int64_t>(first, INT32_MIN, INT32_MAX)));
       it != w.hours.end() && *it < until; ++it)
    if (!found.contains(*it)) missing.push_back(*it);
  // Missing hours stay remembered, so they are reported at each listing until ForgetStorageHour
  // drops them.
  w.hours.insert(found.begin(), found.end());
  return missing;
}

bool StorageHourRemembered(const fs::path& folder, std::int32_t hour) {
  Watched& w = TheWatched();
  {
    std::lock_guard lock(w.mutex);
    if (w.folder.empty()) return false;
  }
  const std::string key = Canonical(folder);
  std::lock_guard lock(w.mutex);
  return w.folder == key && w.hours.contains(hour);
}

// To be called for an hour whose file is meant to go; otherwise later listings report it as
// missing.
void ForgetStorageHour(const fs::path& folder, std::int32_t hour) {
  Watched& w = TheWatched();
  {
    std::lock_guard lock(w.mutex);
    if (w.folder.empty()) return;
  }
  const std::string key = Canonical(folder);
  std::lock_guard lock(w.mutex);
  if (w.folder == key) w.hours.erase(hour);
}

std::string RemovedFileText() {
  return "the file was removed while the storage listed it (" + SystemText(ENOENT) + ")";
}

// Stores a failed read under the file's present size and time, replacing any earlier result. A
// file that cannot be examined is not recorded.
void NoteHourFileProblem(const fs::path& path, const std::string& problem) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return;
  const fs::file_time_type written = fs::last_write_time(path, ec);
  if (ec) return;
  CheckCache& cache = TheChecks();
  std::lock_guard lock(cache.mutex);
  if (cache.files.size() >= kMaxCheckedFiles) cache.files.clear();
  cache.files[path.string()] = Checked{size, written, problem, false};
}

// Goes from cheap to costly: existence, opening, header, remembered result, then the page check if
// `full`. Without `full`, an empty answer means only that no problem is known.
std::string HourFileProblem(const fs::path& path, bool full) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return ec && ec != std::errc::no_such_file_or_directory
                                            ? ec.message()
                                            : RemovedFileText();
  // Opened as a read opens it: access() would ask about the real user, not the one that reads.
  if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd < 0)
    return SystemText(errno);
  else
    ::close(fd);
  // Taken before the page check: if the file changes meanwhile, the stored size or time no longer
  // matches and the next call checks again.
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return ec.message();
  const fs::file_time_type written = fs::last_write_time(path, ec);
  if (ec) return ec.message();
  if (std::string problem = HeaderProblem(path, size); !problem.empty()) return problem;
  CheckCache& cache = TheChecks();
  const std::string key = path.string();
  {
    std::lock_guard lock(cache.mutex);
    // A full result answers both kinds of request; a failed read answers only a light one, so a
    // full request still checks the pages.
    if (auto it = cache.files.find(key); it != cache.files.end() && it->second.size == size &&
                                         it->second.written == written &&
                                         (it->second.full || !full))
      return it->second.problem;
  }
  if (!full) return {};
  // Runs unlocked, so a long check does not hold up other files. Two threads may check the same
  // file; the later result stays.
  std::string problem = FullCheck(path);
  std::lock_guard lock(cache.mutex);
  if (cache.files.size() >= kMaxCheckedFiles) cache.files.clear();
  cache.files[key] = Checked{size, written, problem, true};
  return problem;
}

}  // namespace strg
