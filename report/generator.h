#pragma once
// report::Generator: one report run. Stored messages go through the template's collector SQL
// into a private in-memory SQLite database (the scratch database); the template's page is then
// expanded from that database: included resource files, counters, time tags and query blocks
// that repeat a part of the page once per row.
//
// Rules: (1) a generator belongs to one thread, with the enclosure it was built over, and takes
// no lock; (2) collector SQL is rendered from message text, so the scratch connection can only
// change itself: ATTACH, DETACH (and with them VACUUM INTO) and pragmas that reach files are
// refused, no database may be attached and no extension loaded; (3) includes are read only from
// inside the include folders, never from the data folder, and nest at most kMaxIncludeDepth
// deep; (4) every SQL step (cmd_pre, the commands of one message, the batch commit, cmd_post,
// one query block) runs within kSqlStep's time and is interrupted at once when the caller's
// stop test answers true; (5) the page holds at most kMaxPageBytes, a query block at most
// kMaxBlockRows rows: a page that would break either bound is not made and Finalize fails
// naming it. Times are local seconds: the UTC instant plus the report zone's offset, since 1970.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/template.h"
#include "storage/sqlite_stmt.h"

namespace syslog {
class Enclosure;
}

namespace report {

// How large one run's scratch database may grow, and how much of it stays in memory before its
// pages go to a temporary file.
struct ScratchLimits {
  std::int64_t max_bytes = std::int64_t{1024} << 20;
  std::int64_t memory_bytes = std::int64_t{64} << 20;
};

class Generator {
 public:
  // Included files nest at most this deep; deeper include tags are dropped.
  static constexpr int kMaxIncludeDepth = 16;
  // At most this many include tags are expanded per page, so a file that includes itself
  // several times cannot grow the page without bound.
  static constexpr int kMaxIncludes = 4096;
  // The page's size bound: that of one rendered template (16 MiB).
  static constexpr std::size_t kMaxPageBytes = 16777216;
  // The rows one query block of the page may repeat its text for.
  static constexpr std::uint64_t kMaxBlockRows = 1000000;

  // Why the last failed SQL step was interrupted.
  enum class Interrupt { None, Stopped, TimeLimit };

  // Copies the collector and output parts of `tmpl`; `enclosure` must outlive the generator.
  Generator(syslog::Enclosure& enclosure, const Template& tmpl);
  ~Generator();
  Generator(const Generator&) = delete;
  Generator& operator=(const Generator&) = delete;

  // Limits of the scratch databases that later Init calls open.
  void SetLimits(const ScratchLimits& limits) { limits_ = limits; }
  // The caller's stop test, asked while SQL runs (from the generator's thread, often): when it
  // answers true the SQL is interrupted and the step fails with Interrupted() Stopped.
  void SetStopTest(std::function<bool()> stop) { stop_ = std::move(stop); }
  // What ended the last failed step: None when it failed on its own.
  Interrupt Interrupted() const { return interrupt_; }

  // Opens a new scratch database (closing an earlier one), chooses the sampling unit from
  // `length` (seconds), runs cmd_pre and compiles the collector commands. False with Error() set
  // on a failure; a filter that does not compile throws std::runtime_error with the filter's
  // error text.
  bool Init(std::int64_t from, std::int64_t until, std::int64_t length);

  // Runs the collector commands for the enclosure's current message and counts it. False with
  // Error() set when a command's SQL fails or its filters and commands break a rendering bound
  // (the caller's syslog::RenderLimit scope for the message, else one of its own): the later
  // commands do not run, nothing is counted.
  bool OnMessage();

  // Runs cmd_post and builds OutputBody() and OutputFilename(). `generated` is the present
  // time; `include_dirs` are the folders searched for included files, in order.
  bool Finalize(std::int64_t generated, const std::vector<std::filesystem::path>& include_dirs);
  // The first part of Finalize: commits the last messages and runs cmd_post. False with Error()
  // set. After Init without messages, it shows whether the template's scripts run at all.
  bool RunPost();

  // Puts `text` at the head of the page built by Finalize: escaped, in a paragraph right after
  // the opening body tag of an HTML page, else as the page's first line.
  void AddNotice(std::string_view text);

  // Writes the page built by Finalize to `path` (created or replaced), after the copy of the
  // scratch database beside it when the template asks for one (DumpDatabase). False with
  // Error() set to the write error's text when the page cannot be written.
  bool Save(const std::filesystem::path& path);

  const std::string& Error() const { return error_; }
  std::uint64_t Count() const { return count_; }
  std::uint64_t Bytes() const { return bytes_; }
  bool DumpData() const { return dump_data_; }
  const std::string& OutputBody() const { return output_body_; }
  const std::string& OutputFilename() const { return output_filename_; }
  const std::string& SamplingInterval() const { return sampling_interval_; }
  // The scratch database; null before Init.
  sqlite3* Database() const { return db_.get(); }

 private:
  struct Command;

  // Messages per transaction of the collector commands.
  static constexpr std::uint32_t kBatchMessages = 1000;

  // Commits the open batch of messages; false with Error() set (`failure` first) when that
  // fails.
  bool CommitBatch(std::string_view failure);
  // The second part of Finalize: the page and the file name.
  bool BuildPage(std::int64_t generated, const std::vector<std::filesystem::path>& include_dirs);

  // Starts an SQL step named `what` (for the time limit's text): its time runs from now.
  void BeginSqlStep(std::string_view what);
  // SQLite's progress callback: interrupts the statement on a stop or past the step's time.
  static int OnSqlProgress(void* self) noexcept;
  // Replaces each query block of `text` by its row text once per result row; false with
  // Error() set when the page or a block breaks its bound or a block's SQL is interrupted.
  bool ExpandQueryBlocks(std::string& text);
  // False with Error() set when `size` bytes break the page's bound.
  bool PageFits(std::size_t size, std::string_view where);

  // SQLite's message for a failed statement, or the size limit's text when the database is
  // full because it reached that limit.
  std::string FailureMessage(int code, const std::string& message) const;

  // Expands every tag "{NAME...}" of `text`; false with Error() set when a format fails.
  bool ExpandTimeTag(std::string& text, std::string_view name, std::int64_t time);

  std::string error_;
  std::uint64_t count_ = 0;
  std::uint64_t bytes_ = 0;
  std::int64_t from_ = 0;
  std::int64_t until_ = 0;
  std::string sampling_interval_ = "+00:00:01";
  std::string cmd_pre_;
  std::string cmd_post_;
  std::vector<Template::FilterCmd> cmds_;
  bool dump_data_ = false;
  std::string body_;
  std::string filename_;
  ScratchLimits limits_;
  strg::SqlitePtr db_;
  std::vector<Command> commands_;
  std::string sql_;  // the rendered command; a small buffer is kept from message to message
  bool batch_ = false;         // messages are grouped in transactions
  std::uint32_t in_batch_ = 0;  // messages in the open transaction
  syslog::Enclosure& enclosure_;
  std::string output_filename_;
  std::string output_body_;
  std::function<bool()> stop_;
  Interrupt interrupt_ = Interrupt::None;
  std::string sql_step_;  // what the running SQL step is, for the time limit's text
  std::chrono::milliseconds sql_step_limit_{0};
  std::chrono::steady_clock::time_point sql_deadline_ =
      std::chrono::steady_clock::time_point::max();
};

// Saves a copy of `db` beside `path`: its extension replaced by ".sqlite" (appended when it has
// none), through SQLite's online backup. Failures are ignored; an existing file is overwritten.
void DumpDatabase(const std::filesystem::path& path, sqlite3* db);

}  // namespace report
