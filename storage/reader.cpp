#include "storage/reader.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>

#include <date/tz.h>
#include <fmt/format.h>
#include <spdlog/logger.h>

#include "storage/hour_checks.h"
#include "storage/sqlite_handles.h"
#include "storage/storage_files.h"

namespace strg {
namespace fs = std::filesystem;
namespace {

constexpr std::int64_t kNoUntil = std::numeric_limits<std::int64_t>::max();
// A private page cache per reader: in shared-cache mode every step of every reader of the same
// hour file in this process takes that file's one btree mutex, so report runs, API pages and
// exporters reading at once queued behind each other. Readers only read, so sharing the cache
// bought nothing but that lock.
constexpr int kOpenFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;

constexpr int kSevMinParam = 1;
constexpr int kSevMaxParam = 2;
constexpr int kOrigParam = 3;
constexpr int kFromParam = 4;
constexpr int kUntilParam = 5;

std::string TimeCondition(const Reader::Query& q) {
  const bool has_from = q.from != 0;
  const bool has_until = q.until != kNoUntil;
  if (has_from && has_until) return "Tm>=?4 AND Tm<?5";
  if (has_from) return "Tm>=?4";
  if (has_until) return "Tm<?5";
  return {};
}

// Severities compare as signed bytes, so a minimum of 0x80 or more counts as "no minimum".
std::string SeverityCondition(const Reader::Query& q) {
  const int min = static_cast<std::int8_t>(q.min_severity);
  const int max = static_cast<std::int8_t>(q.max_severity);
  if (min == max) return "Sev=?1";
  if (min > 0 && max < 7) return "Sev>=?1 AND Sev<=?2";
  if (min > 0) return "Sev>=?1";
  if (max < 7) return "Sev<=?2";
  return {};
}

void Append(std::string& conditions, const std::string& part) {
  if (part.empty()) return;
  if (!conditions.empty()) conditions += " AND ";
  conditions += part;
}

int BindQuery(const Stmt& stmt, const Reader::Query& q, const std::int64_t* originator) {
  int rc = SQLITE_OK;
  const auto bind = [&](int code) {
    if (rc == SQLITE_OK) rc = code;
  };
  if (q.from != 0) bind(BindInt64(stmt, kFromParam, q.from));
  if (q.until != kNoUntil) bind(BindInt64(stmt, kUntilParam, q.until));
  if (originator != nullptr) bind(BindInt64(stmt, kOrigParam, *originator));
  if (!SeverityCondition(q).empty()) {
    bind(sqlite3_bind_int(stmt.Get(), kSevMinParam, static_cast<std::int8_t>(q.min_severity)));
    bind(sqlite3_bind_int(stmt.Get(), kSevMaxParam, static_cast<std::int8_t>(q.max_severity)));
  }
  return rc;
}

// A file deleted (by retention) after the folder was listed: nothing is lost by passing it.
bool Deleted(const boost::system::error_code& ec) {
  return ec.category() == boost::system::system_category() && ec.value() == ENOENT;
}

// A file whose head is not a SQLite database (or that has no Syslogs table): no later read
// gets anything from it either, so every reader passes it over, naming it.
bool NotAMessageFile(const boost::system::error_code& ec) {
  return ec.category() == SqliteErrCat() && (ec.value() & 0xFF) == SQLITE_NOTADB;
}

}  // namespace

bool IsPassingReadError(const boost::system::error_code& ec) {
  if (ec.category() != SqliteErrCat()) return false;
  switch (ec.value() & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_INTERRUPT:
    case SQLITE_MISUSE:
      return true;
    default:
      return false;
  }
}

namespace {

struct Stream {
  std::int64_t tm = 0;
  Stmt stmt;
};

// Fills `m` with the statement's row. The text goes into the string `m` already has, so a read
// reuses one buffer for all its rows instead of allocating and copying a new one per message.
void RowMessage(const Stmt& stmt, Message& m) {
  sqlite3_stmt* const s = stmt.Get();
  m.time = sqlite3_column_int64(s, 0);
  m.severity = static_cast<std::uint8_t>(sqlite3_column_int64(s, 1) & 0xFF);
  m.facility = static_cast<std::uint8_t>(sqlite3_column_int64(s, 2) & 0xFF);
  m.originator = sqlite3_column_int64(s, 3);
  // As Stmt::ColumnText: a value that is no text reads as an empty text.
  const unsigned char* text =
      sqlite3_column_type(s, 4) == SQLITE_TEXT ? sqlite3_column_text(s, 4) : nullptr;
  const int bytes = text == nullptr ? 0 : sqlite3_column_bytes(s, 4);
  if (bytes > 0)
    m.text.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
  else
    m.text.clear();
  m.from.clear();  // reading never fills it; a handler may have
}

}  // namespace

std::string MessageStatementSql(const Reader::Query& query) {
  std::string conditions = TimeCondition(query);
  if (query.originators) Append(conditions, "Orig=?3");
  Append(conditions, SeverityCondition(query));
  std::string sql = "SELECT Tm,Sev,Fac,Orig,Msg FROM Syslogs";
  if (!conditions.empty()) sql += " WHERE " + conditions;
  // Without the order SQLite may walk an index on Sev or (Orig,Sev) and return the rows by
  // severity; ordering by the primary key costs nothing on a scan in key order.
  sql += " ORDER BY Tm;";
  return sql;
}

std::string LargestStatementSql(const Reader::Query& query) {
  std::string sql = "SELECT MAX(Tm) FROM Syslogs";
  const std::string time = TimeCondition(query);
  if (!time.empty()) sql += " WHERE " + time;
  sql += ";";
  return sql;
}

Reader::Reader(Handler handler, spdlog::logger* logger, std::string name)
    : handler_(std::move(handler)), logger_(logger), name_(std::move(name)) {}

Reader::~Reader() { Close(); }

bool Reader::Open(const fs::path& folder, const date::time_zone* tz) {
  folder_.clear();
  if (folder.empty()) {
    if (logger_ != nullptr) logger_->error("[{}] Storage folder path is blank.", name_);
    return false;
  }
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(folder, ec);
  fs::file_status status;
  if (!ec) status = fs::status(canonical, ec);
  if (ec || !fs::exists(status)) {
    if (logger_ != nullptr) logger_->error("[{}] Storage folder does not exist.", name_);
    return false;
  }
  if (!fs::is_directory(status)) {
    if (logger_ != nullptr) {
      logger_->error("[{}] Storage folder path is invalid: not a folder.", name_);
    }
    return false;
  }
  folder_ = std::move(canonical);
  tz_ = tz;
  if (logger_ != nullptr) {
    logger_->debug("[{}] Storage has been opened: {}{}", name_, folder_.string(),
                   tz != nullptr ? fmt::format(" (tz={})", tz->name()) : std::string());
  }
  return true;
}

void Reader::CloseFile() noexcept {
  db_.reset();
  current_file_.reset();
}

void Reader::Close() {
  CloseFile();
  tz_ = nullptr;
  folder_.clear();
}

std::vector<Reader::FileSpan> Reader::CollectFileSpans(const fs::path& folder,
                                                       const date::time_zone* tz,
                                                       std::int64_t from, std::int64_t until) {
  std::vector<FileSpan> spans;
  const auto overlaps = [&](std::int64_t begin, std::int64_t end) {
    return end > from && begin < until;
  };
  // Listing errors only mean fewer spans.
  std::vector<std::int32_t> listed;
  (void)EnumDayDirs(folder, [&](const DirEntry& dir) {
    const std::int64_t start = std::int64_t{dir.day} * kMicrosPerDay;
    if (!overlaps(start, start + kMicrosPerDay)) return;
    const fs::path day_folder = folder / dir.find_data->path().filename();
    (void)EnumHourFiles(day_folder, kMessageFileExt, [&](const FileEntry& file) {
      const std::int64_t begin = std::int64_t{file.hour} * kMicrosPerHour;
      const std::int64_t end = begin + kMicrosPerHour;
      if (overlaps(begin, end)) {
        spans.push_back({day_folder / file.find_data->path().filename(), begin, end, true});
        listed.push_back(file.hour);
      }
    });
  });
  // An hour file seen before and gone now (not by retention) is named, not passed as empty.
  const std::int64_t first_hour = FloorDiv(from, kMicrosPerHour);
  const std::int64_t until_hour = until == kNoUntil ? until : -FloorDiv(-until, kMicrosPerHour);
  for (const std::int32_t hour : NoteListedHours(folder, listed, first_hour, until_hour)) {
    const std::int64_t begin = std::int64_t{hour} * kMicrosPerHour;
    FileSpan span{folder / DayFolderName(static_cast<std::int32_t>(FloorDiv(hour, 24))) /
                      HourFileName(hour),
                  begin, begin + kMicrosPerHour, true};
    span.removed = true;
    spans.push_back(std::move(span));
  }
  if (tz != nullptr) {
    (void)EnumLegacyDayDirs(folder, [&](const LegacyDirEntry& dir) {
      const std::int64_t local_day_start = std::int64_t{dir.day} * 24;
      const std::int64_t start = LocalHoursToUtcMicros(*tz, local_day_start, false);
      const std::int64_t end = LocalHoursToUtcMicros(*tz, local_day_start + 24, true);
      if (!overlaps(start, end)) return;
      const fs::path day_folder = folder / dir.find_data->path().filename();
      const std::int64_t hours_per_file = ReadHoursPerFile(day_folder);
      (void)EnumLegacyHourFiles(day_folder, kMessageFileExt, [&](const LegacyFileEntry& file) {
        // The folder's day counts, not the date in the file's own name.
        const std::int64_t local_start = local_day_start + file.hour;
        const std::int64_t begin = LocalHoursToUtcMicros(*tz, local_start, false);
        const std::int64_t end = LocalHoursToUtcMicros(*tz, local_start + hours_per_file, true);
        if (overlaps(begin, end)) {
          spans.push_back({day_folder / file.find_data->path().filename(), begin, end, false});
        }
      });
    });
  }
  std::stable_sort(spans.begin(), spans.end(), [](const FileSpan& a, const FileSpan& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    return a.new_style && !b.new_style;
  });
  return spans;
}

std::vector<Reader::Segment> Reader::PlanReads(const Query& query,
                                               const std::vector<FileSpan>& spans) {
  std::set<std::int64_t> new_hours;
  for (const FileSpan& span : spans) {
    if (span.new_style && span.end > query.from && span.begin < query.until) {
      new_hours.insert(FloorDiv(span.begin, kMicrosPerHour));
    }
  }
  std::vector<Segment> segments;
  for (const FileSpan& span : spans) {
    const std::int64_t from = std::max(span.begin, query.from);
    const std::int64_t until = std::min(span.end, query.until);
    if (from >= until) continue;
    if (span.new_style) {
      segments.push_back({span.path, from, until, span.removed});
      continue;
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> parts = {{from, until}};
    for (const std::int64_t hour : new_hours) {
      const std::int64_t hour_start = hour * kMicrosPerHour;
      const std::int64_t hour_end = hour_start + kMicrosPerHour;
      if (hour_end <= from || hour_start >= until) continue;
      std::vector<std::pair<std::int64_t, std::int64_t>> rest;
      for (const auto& [s, t] : parts) {
        if (hour_end <= s || hour_start >= t) {
          rest.emplace_back(s, t);
          continue;
        }
        if (s < hour_start) rest.emplace_back(s, hour_start);
        if (t > hour_end) rest.emplace_back(hour_end, t);
      }
      parts = std::move(rest);
    }
    for (const auto& [s, t] : parts) {
      if (s < t) segments.push_back({span.path, s, t});
    }
  }
  std::stable_sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) {
    if (a.from != b.from) return a.from < b.from;
    return a.path < b.path;
  });
  return segments;
}

boost::system::result<Reader::ReadResult> Reader::Read(const Query& query) {
  ReadResult out;
  failed_.reset();
  if (folder_.empty()) return out;
  const std::vector<Segment> segments =
      PlanReads(query, CollectFileSpans(folder_, tz_, query.from, query.until));
  for (const Segment& segment : segments) {
    Query part = query;
    part.from = segment.from;
    part.until = segment.until;
    std::int64_t file_largest = 0;
    boost::system::result<bool> r = ReadFile(part, segment, file_largest);
    if (r) {
      out.largest = std::max(out.largest, file_largest);
      if (!*r) {
        out.completed = false;
        return out;
      }
      continue;
    }
    // A file that failed is opened afresh next time, so one that becomes readable is read.
    CloseFile();
    if (Deleted(r.error()) && !segment.removed) continue;
    const bool skip = NotAMessageFile(r.error()) ||
                      (skip_unreadable_ && !IsPassingReadError(r.error()));
    if (!skip) {
      failed_ = segment;
      return r.error();
    }
    out.unreadable.push_back({segment.path, segment.from, segment.until, r.error()});
    if (!segment.removed) NoteHourFileProblem(segment.path, r.error().message());
    if (logger_ != nullptr) {
      logger_->warn("[{}] Skipping unreadable storage file {}: {}", name_, segment.path.string(),
                    r.error().message());
    }
  }
  return out;
}

boost::system::result<void> Reader::OpenFile(const fs::path& path) {
  if (current_file_ && db_ && *current_file_ == path) return {};
  CloseFile();
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return boost::system::error_code(ec.value(), boost::system::system_category());
  }
  if (!fs::exists(status)) {
    return boost::system::error_code(ENOENT, boost::system::system_category());
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
  SqlitePtr db(raw);  // a handle SQLite returns with a failed open must be closed too
  if (rc != SQLITE_OK) return MakeSqliteError(rc);
  // The first statement reads the file header and schema: a file that is no SQLite database
  // fails here with "file is not a database", as does one without the messages table.
  {
    auto probe = SqlPrepare(
        db.get(), "SELECT 1 FROM sqlite_master WHERE type='table' AND name='Syslogs';");
    if (!probe) return probe.error();
    auto step = SqlStep(*probe);
    if (!step) return step.error();
    if (*step != SQLITE_ROW) return MakeSqliteError(SQLITE_NOTADB);
  }
  db_ = std::move(db);
  current_file_ = path;
  return {};
}

boost::system::result<bool> Reader::ReadFile(const Query& query, const Segment& segment,
                                             std::int64_t& largest) {
  using Result = boost::system::result<bool>;
  const auto fail = [](boost::system::error_code ec) {
    return Result(boost::system::in_place_error, ec);
  };
  largest = 0;
  if (auto opened = OpenFile(segment.path); !opened) return fail(opened.error());

  // One read transaction for the largest time and every message statement: all of them see the
  // same committed rows, so no message read here lies beyond `largest`, and `largest` says up to
  // where the file was complete when it was read (the writer gives later rows later times).
  // A transaction left open by an earlier read that could not end it would make BEGIN fail
  // for good and the file look unreadable.
  if (sqlite3_get_autocommit(db_.get()) == 0) SqlExec(db_.get(), "ROLLBACK;");
  if (const int rc = SqlExec(db_.get(), "BEGIN;"); rc != SQLITE_OK) {
    return fail(MakeSqliteError(rc));
  }
  struct EndRead {
    sqlite3* db;
    ~EndRead() {
      if (sqlite3_get_autocommit(db) == 0 && SqlExec(db, "COMMIT;") != SQLITE_OK)
        SqlExec(db, "ROLLBACK;");
    }
  } end_read{db_.get()};

  {
    auto stmt = SqlPrepare(db_.get(), LargestStatementSql(query));
    if (!stmt) return fail(stmt.error());
    // The largest statement has no originator or severity parameters.
    Query time_only = query;
    time_only.min_severity = 0;
    time_only.max_severity = 7;
    if (const int rc = BindQuery(*stmt, time_only, nullptr); rc != SQLITE_OK) {
      return fail(MakeSqliteError(rc));
    }
    auto step = SqlStep(*stmt);
    if (!step) return fail(step.error());
    if (*step == SQLITE_ROW && sqlite3_column_type(stmt->Get(), 0) != SQLITE_NULL) {
      largest = stmt->ColumnInt64(0);
    }
  }

  const std::string sql = MessageStatementSql(query);
  std::vector<Stream> streams;
  const auto start_stream = [&](const std::int64_t* originator) -> boost::system::error_code {
    auto stmt = SqlPrepare(db_.get(), sql);
    if (!stmt) return stmt.error();
    if (const int rc = BindQuery(*stmt, query, originator); rc != SQLITE_OK) {
      return MakeSqliteError(rc);
    }
    auto step = SqlStep(*stmt);
    if (!step) return step.error();
    if (*step == SQLITE_ROW) streams.push_back({stmt->ColumnInt64(0), std::move(*stmt)});
    return {};
  };
  if (query.originators) {
    for (const std::int64_t originator : *query.originators) {
      if (auto ec = start_stream(&originator)) return fail(ec);
    }
  } else if (auto ec = start_stream(nullptr)) {
    return fail(ec);
  }
  std::stable_sort(streams.begin(), streams.end(),
                   [](const Stream& a, const Stream& b) { return a.tm < b.tm; });

  // Streams before k are done; from k on they stay sorted by the time of their current row.
  std::size_t k = 0;
  Message message;
  while (k < streams.size()) {
    RowMessage(streams[k].stmt, message);
    if (!handler_(message)) return false;
    auto step = SqlStep(streams[k].stmt);
    if (!step) return fail(step.error());
    if (*step == SQLITE_ROW) {
      streams[k].tm = streams[k].stmt.ColumnInt64(0);
      for (std::size_t i = k; i + 1 < streams.size() && streams[i].tm > streams[i + 1].tm; ++i) {
        std::swap(streams[i], streams[i + 1]);
      }
    } else {
      streams[k].stmt = Stmt();
      ++k;
    }
  }
  return true;
}

}  // namespace strg
