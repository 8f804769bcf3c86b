#include "storage/storage_stats.h"

#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <system_error>

#include "storage/hour_checks.h"
#include "storage/reader.h"
#include "storage/sqlite_handles.h"
#include "storage/storage_files.h"

namespace strg {
namespace fs = std::filesystem;
namespace {

constexpr std::int64_t kAllFrom = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kAllUntil = std::numeric_limits<std::int64_t>::max();

std::int32_t SpanHour(std::int64_t micros) {
  return static_cast<std::int32_t>(FloorDiv(micros, kMicrosPerHour));
}

std::int32_t SpanHourCeil(std::int64_t micros) {
  return static_cast<std::int32_t>(-FloorDiv(-micros, kMicrosPerHour));
}

// The originator rows (N above 7) of a file's Stats table. A file that cannot be opened or
// read sets `unreadable` to why; the rows read before a failing step are kept.
struct FileCounters {
  std::vector<OriginatorCounters> originators;
  std::string unreadable;
};
FileCounters CountFile(const fs::path& path) {
  FileCounters out;
  // The counters live in a table of their own: a file whose messages cannot be read (a damaged
  // page anywhere, a lost end, removed, not readable by its mode) is named, not counted.
  if (std::string problem = HourFileProblem(path, true); !problem.empty()) {
    out.unreadable = std::move(problem);
    return out;
  }
  const auto fail = [&out](const boost::system::error_code& ec) {
    out.unreadable = ec.message();
    return std::move(out);
  };
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_SHAREDCACHE,
      nullptr);
  SqlitePtr db(raw);
  if (rc != SQLITE_OK) return fail(MakeSqliteError(rc));
  auto stmt = SqlPrepare(db.get(), "SELECT N,Count FROM Stats WHERE N>7;");
  if (!stmt) return fail(stmt.error());
  std::vector<OriginatorCounters>& originators = out.originators;
  for (;;) {
    auto step = SqlStep(*stmt);
    if (!step) return fail(step.error());
    if (*step != SQLITE_ROW) break;
    const std::int64_t n = stmt->ColumnInt64(0);
    const std::int64_t originator = n / 8;
    if (originators.empty() || originators.back().originator != originator) {
      originators.push_back({originator, {}});
    }
    // A stored count is never negative; one that is counts as none.
    const std::int64_t count = stmt->ColumnInt64(1);
    originators.back().counters[static_cast<std::size_t>(n % 8)] =
        count < 0 ? 0 : static_cast<std::uint64_t>(count);
  }
  return out;
}

// The spans of every file by the hour they start in: the first span of an hour, unless a
// new-style span of that hour comes later.
std::map<std::int32_t, Reader::FileSpan> SpansByHour(const fs::path& folder,
                                                     const date::time_zone* tz) {
  std::map<std::int32_t, Reader::FileSpan> by_hour;
  for (Reader::FileSpan& span : Reader::CollectFileSpans(folder, tz, kAllFrom, kAllUntil)) {
    const std::int32_t hour = SpanHour(span.begin);
    auto [it, inserted] = by_hour.try_emplace(hour, span);
    if (!inserted && span.new_style) it->second = std::move(span);
  }
  return by_hour;
}

}  // namespace

boost::system::result<void> EnumHourSizes(const fs::path& folder, std::vector<HourSize>& sizes,
                                          const date::time_zone* tz) {
  sizes.clear();
  for (const auto& [hour, span] : SpansByHour(folder, tz)) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(span.path, ec);
    // What a look at the file tells, and what a full check of it found before.
    sizes.push_back({hour, ec ? 0 : std::uint64_t{size}, HourFileProblem(span.path, false)});
  }
  return {};
}

boost::system::result<std::pair<std::int32_t, std::int32_t>> GetStorageHourRange(
    const fs::path& folder, const date::time_zone* tz) {
  std::int32_t first = std::numeric_limits<std::int32_t>::max();
  std::int32_t last = std::numeric_limits<std::int32_t>::min();
  for (const Reader::FileSpan& span : Reader::CollectFileSpans(folder, tz, kAllFrom, kAllUntil)) {
    if (span.begin >= span.end) continue;
    first = std::min(first, SpanHour(span.begin));
    last = std::max(last, SpanHour(span.end - 1));
  }
  return std::pair{first, last};
}

boost::system::result<std::vector<HourCounters>> GetCountersForHours(
    const fs::path& folder, const std::vector<std::int32_t>& hours) {
  std::vector<HourCounters> out;
  for (const std::int32_t hour : hours) {
    const fs::path path = folder / DayFolderName(static_cast<std::int32_t>(FloorDiv(hour, 24))) /
                          HourFileName(hour);
    std::error_code ec;
    if (!fs::exists(path, ec) && !StorageHourRemembered(folder, hour)) continue;
    FileCounters counted = CountFile(path);
    out.push_back({hour, std::move(counted.originators), std::move(counted.unreadable)});
  }
  return out;
}

boost::system::result<std::vector<HourRangeCounters>> GetCountersForHours2(
    const fs::path& folder, const std::vector<std::int32_t>& hours, const date::time_zone* tz) {
  const std::map<std::int32_t, Reader::FileSpan> by_hour = SpansByHour(folder, tz);
  std::vector<HourRangeCounters> out;
  for (const std::int32_t hour : hours) {
    const auto it = by_hour.find(hour);
    if (it == by_hour.end()) continue;
    const Reader::FileSpan& span = it->second;
    FileCounters counted = CountFile(span.path);
    out.push_back({SpanHour(span.begin), SpanHourCeil(span.end), std::move(counted.originators),
                   std::move(counted.unreadable)});
  }
  return out;
}

}  // namespace strg
