#pragma once
// strg::Reader: reads the stored messages of a time range from the hourly message files, file
// after file, and hands each to its owner's handler.
//
// Invariants: (1) a reader belongs to one thread at a time and takes no locks; its connection is
// opened without SQLite's mutex and used by that thread only; (2) it holds at most one file
// connection, kept between reads so the newest hour is not reopened on every pass; (3) a read
// never passes a file it could not read in silence: a file that fails for a reason that passes
// by itself (busy, locked, ...) ends the read with the error; a file that cannot be read at all
// (damaged, truncated, not readable by its mode, no Syslogs table) ends it too, unless the
// owner asked to skip such files, and a file whose head is not a SQLite database is always
// skipped; every skipped file is named in the result (and warned about); a file deleted since
// it was listed holds nothing and is passed, but one the watched storage listed before and
// that is gone now (removed by hand) is a file that cannot be read; (4) within a file, messages reach the handler in
// ascending time across all originator statements.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <boost/system/result.hpp>
#include <spdlog/fwd.h>

#include "storage/message.h"
#include "storage/sqlite_stmt.h"

namespace date {
class time_zone;
}

namespace strg {

class Reader {
 public:
  // What a read asks for. Times are microseconds since 1970 UTC; from 0 and until INT64_MAX
  // mean unbounded. Absent originators: every originator; present but empty: none.
  struct Query {
    std::int64_t from = 0;                                          // inclusive
    std::int64_t until = std::numeric_limits<std::int64_t>::max();  // exclusive
    std::optional<std::vector<std::int64_t>> originators;
    std::uint8_t min_severity = 0;
    std::uint8_t max_severity = 7;
  };

  // One message file of a storage folder, covering [begin, end).
  struct FileSpan {
    std::filesystem::path path;
    std::int64_t begin = 0;
    std::int64_t end = 0;
    bool new_style = false;  // a "U" file of one UTC hour
    // Seen before in the watched storage and missing now: removed by hand (see hour_checks.h).
    bool removed = false;
  };

  // One planned statement run: the part [from, until) of a file.
  struct Segment {
    std::filesystem::path path;
    std::int64_t from = 0;
    std::int64_t until = 0;
    bool removed = false;  // as FileSpan::removed
  };

  // The outcome of a read: the largest message time of every file range read (0 when none),
  // whatever the filters, and whether the read reached the end of the query's range. When the
  // handler stopped the read, `completed` is false and `largest` is not a safe position: the
  // messages after the one the handler stopped at were not delivered.
  // A file a read passed over: what it covers and why it could not be read.
  struct Unreadable {
    std::filesystem::path path;
    std::int64_t from = 0;
    std::int64_t until = 0;
    boost::system::error_code error;
  };
  struct ReadResult {
    std::int64_t largest = 0;
    bool completed = true;
    std::vector<Unreadable> unreadable;  // ascending by time
  };

  using Handler = std::function<bool(Message&)>;

  // `logger` may be null (then the reader writes no log line); `name` is the "[{}]" prefix of its
  // log lines.
  Reader(Handler handler, spdlog::logger* logger, std::string name);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Checks that `folder` is an existing folder and remembers it with the zone (null: legacy
  // folders are not read). False, logged, when the path is blank, missing or not a folder.
  bool Open(const std::filesystem::path& folder, const date::time_zone* tz);

  // Reads every message of the query's range in time order and calls the handler for each.
  // A reader that is not open reads nothing. Errors: a SQLite or system error of a file that
  // could not be read for now; the messages delivered before it stay delivered.
  boost::system::result<ReadResult> Read(const Query& query);

  // With `skip` a file that cannot be read for a reason that does not pass by itself is passed
  // over and named in ReadResult::unreadable, and the read goes on with the next file (pages,
  // counts and reports, which say which hours they could not read). Without it (exporters,
  // which try again later) such a file ends the read. Off by default.
  void SkipUnreadableFiles(bool skip) { skip_unreadable_ = skip; }

  // The part of the file whose error ended the last Read; empty after a Read without error.
  const std::optional<Segment>& FailedSegment() const { return failed_; }

  // Closes the current file and forgets folder and zone.
  void Close();
  bool IsOpen() const { return !folder_.empty(); }

  // The message files of `folder` overlapping [from, until), by begin ascending, new-style
  // before legacy among equal begins. Folders that cannot be listed contribute nothing.
  static std::vector<FileSpan> CollectFileSpans(const std::filesystem::path& folder,
                                                const date::time_zone* tz, std::int64_t from,
                                                std::int64_t until);

  // The segments to read for `query`, ascending by from (then path). Time that a new-style file
  // covers is never read from a legacy file.
  static std::vector<Segment> PlanReads(const Query& query, const std::vector<FileSpan>& spans);

 private:
  // Reads the segment's range of one file; false when the handler stopped the read.
  boost::system::result<bool> ReadFile(const Query& query, const Segment& segment,
                                       std::int64_t& largest);
  boost::system::result<void> OpenFile(const std::filesystem::path& path);
  void CloseFile() noexcept;

  Handler handler_;
  spdlog::logger* logger_ = nullptr;
  std::string name_;
  std::filesystem::path folder_;
  const date::time_zone* tz_ = nullptr;
  std::optional<std::filesystem::path> current_file_;
  std::optional<Segment> failed_;
  bool skip_unreadable_ = false;
  SqlitePtr db_;
};

// True for the read errors that pass by themselves (busy, locked, out of memory, interrupted,
// misuse of a connection another thread holds): the file is sound and a later read succeeds.
bool IsPassingReadError(const boost::system::error_code& ec);

// The statements a read runs on one file: the messages of the query, in time order, and the
// largest message time of its time range. Parameters: ?1 minimum and ?2 maximum severity, ?3 the
// originator, ?4 from, ?5 until.
std::string MessageStatementSql(const Reader::Query& query);
std::string LargestStatementSql(const Reader::Query& query);

}  // namespace strg
