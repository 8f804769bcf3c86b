#include "report/generator.h"

#include <sqlite3.h>

#include <date/date.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "core/core_common.h"
#include "core/files.h"
#include "core/text.h"
#include "core/waits.h"
#include "report/detail_paths.h"
#include "syslog/enclosure.h"
#include "syslog/filter_expr.h"
#include "syslog/modifiers.h"
#include "syslog/printer.h"
#include "syslog/render_limit.h"

namespace report {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIncludeOpen = "{{INCLUDE ";
constexpr std::string_view kExecuteOpen = "{{EXECUTE ";
constexpr std::string_view kTagClose = "}}";
constexpr std::string_view kBlockEnd = "{{END}}";
// What the command buffer keeps between messages, at most.
constexpr std::size_t kKeptCommandBytes = 65536;
constexpr std::int64_t kPageSize = 4096;  // of the scratch database
// The times a calendar format can show: 0001-01-01T00:00:00 to 9999-12-31T23:59:59.
constexpr std::int64_t kFirstFormattable = -62135596800;
constexpr std::int64_t kLastFormattable = 253402300799;

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t pos = text.find(what); pos != std::string::npos;
       pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Pragmas that name, create or configure files, or lift the run's limits; the scratch database
// has no use for them.
bool PragmaReachesFiles(const char* name) {
  // max_page_count and cache_size hold the scratch database's size limit and memory share.
  static constexpr std::array<std::string_view, 12> kDenied = {
      "temp_store_directory", "data_store_directory", "temp_store",     "journal_mode",
      "journal_size_limit",   "locking_mode",         "mmap_size",      "wal_checkpoint",
      "wal_autocheckpoint",   "writable_schema",      "max_page_count", "cache_size"};
  if (name == nullptr) return true;
  for (std::string_view denied : kDenied)
    if (EqualsNoCase(name, denied)) return true;
  return false;
}

// Collector SQL is rendered from message text: whatever a message smuggles into it may change
// the scratch database, nothing else.
int Authorize(void*, int action, const char* arg1, const char* arg2, const char*,
              const char*) noexcept {
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
      return PragmaReachesFiles(arg1) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_FUNCTION:
      return (arg2 != nullptr && EqualsNoCase(arg2, "load_extension")) ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

// The limits of rule (2); the authorizer refuses the statements, the limits and flags stop what
// an authorizer does not see (the internal ATTACH of VACUUM INTO, schema tricks, extensions).
int Confine(sqlite3* db) {
  int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  return sqlite3_set_authorizer(db, Authorize, nullptr);
}

// The scratch database's size limit and memory share. The rollback journal stays in memory
// (as it does for ":memory:"): it only ever holds one statement's or script's changes.
int ApplyLimits(sqlite3* db, const ScratchLimits& limits) {
  const std::int64_t max_pages = std::max<std::int64_t>(limits.max_bytes / kPageSize, 1);
  const std::int64_t cache_kib = std::max<std::int64_t>(limits.memory_bytes / 1024, 64);
  const std::string pragmas = "PRAGMA page_size=" + std::to_string(kPageSize) +
                              ";PRAGMA journal_mode=MEMORY;PRAGMA max_page_count=" +
                              std::to_string(max_pages) + ";PRAGMA cache_size=-" +
                              std::to_string(cache_kib) + ";";
  return sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
}

std::string SqlFailure(std::string_view prefix, int rc, const std::string& message) {
  return std::string(prefix) + (message.empty() ? std::to_string(rc) : message);
}

// A query block's placeholder "{J}" at `pos` (J in plain decimal): J, or nothing.
std::optional<std::size_t> ColumnPlaceholder(std::string_view text, std::size_t pos,
                                             std::size_t& end) {
  std::size_t i = pos + 1;
  std::size_t j = 0;
  const std::size_t digits_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits_start < 9) {
    j = j * 10 + static_cast<std::size_t>(text[i] - '0');
    ++i;
  }
  const std::size_t digits = i - digits_start;
  if (digits == 0 || i >= text.size() || text[i] != '}') return std::nullopt;
  if (digits > 1 && text[digits_start] == '0') return std::nullopt;  // "{01}" is not "{1}"
  end = i + 1;
  return j;
}

// One row of a query block. Values are inserted in one left-to-right pass, so a value holding
// "{1}" is never taken for a placeholder.
void AppendRow(std::string& out, std::string_view row, const std::vector<std::string>& values) {
  for (std::size_t i = 0; i < row.size();) {
    std::size_t end = 0;
    if (row[i] == '{') {
      if (auto j = ColumnPlaceholder(row, i, end); j && *j < values.size()) {
        out += values[*j];
        i = end;
        continue;
      }
    }
    out += row[i++];
  }
}

std::string ColumnValue(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  const int size = sqlite3_column_bytes(stmt, column);
  // HTML-escaped only: a backslash is page text like any other and shows as stored.
  return syslog::printer::EscHTML(
      text == nullptr || size <= 0 ? std::string() : std::string(text, std::size_t(size)));
}

// What one page's include expansion works with.
struct IncludeScope {
  std::vector<fs::path> folders;  // weakly canonical, none inside the data folder
  fs::path data_dir;              // weakly canonical
  int expanded = 0;
  bool warned = false;
  bool too_large = false;  // an include would take the page past its bound: expansion ended
};

std::optional<fs::path> FindInclude(const IncludeScope& scope, std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (const fs::path& folder : scope.folders) {
    std::error_code ec;
    fs::path candidate = fs::weakly_canonical(folder / fs::path(name), ec);
    // An absolute name replaces the folder and "..", or a link, may lead out of it: both end
    // outside the folder and are not used.
    if (ec || !detail::IsBelow(candidate, folder)) continue;
    if (!scope.data_dir.empty() && detail::IsWithin(candidate, scope.data_dir)) continue;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// Replaces each include tag by the file it names, whose own tags are expanded first.
void ExpandIncludes(std::string& text, IncludeScope& scope, int depth) {
  std::size_t pos = 0;
  while ((pos = text.find(kIncludeOpen, pos)) != std::string::npos) {
    const std::size_t close = text.find(kTagClose, pos + kIncludeOpen.size());
    if (close == std::string::npos) return;
    std::string_view name =
        std::string_view(text).substr(pos + kIncludeOpen.size(), close - pos - kIncludeOpen.size());
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
      name.remove_prefix(1);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
      name.remove_suffix(1);

    std::string inserted;
    if (depth >= Generator::kMaxIncludeDepth || scope.expanded >= Generator::kMaxIncludes) {
      if (!scope.warned) {
        spdlog::warn("[Reports] Includes nest deeper than {} levels or exceed {} files; the "
                     "further include tags are dropped.",
                     Generator::kMaxIncludeDepth, Generator::kMaxIncludes);
        scope.warned = true;
      }
    } else if (auto file = FindInclude(scope, name)) {
      ++scope.expanded;
      // A file that would take the page past its bound is not even read.
      std::error_code size_ec;
      const std::uintmax_t size = std::filesystem::file_size(*file, size_ec);
      const std::size_t kept = text.size() - (close + kTagClose.size() - pos);
      if (!size_ec && size > Generator::kMaxPageBytes - std::min(kept, Generator::kMaxPageBytes)) {
        scope.too_large = true;
        return;
      }
      if (auto data = core::ReadFileData(*file)) {
        inserted = std::move(*data);
        ExpandIncludes(inserted, scope, depth + 1);
        if (scope.too_large) return;
      } else {
        inserted = "FILE_READ_ERROR";
      }
    }
    text.replace(pos, close + kTagClose.size() - pos, inserted);
    pos += inserted.size();
    if (text.size() > Generator::kMaxPageBytes) {
      scope.too_large = true;
      return;
    }
  }
}

// True when SQL text may begin, end or roll back transactions itself (a whole word BEGIN, END,
// COMMIT, ROLLBACK, SAVEPOINT or RELEASE, in any case; "CASE ... END" counts too, which only
// costs speed). Commands that may are run one transaction each, as SQLite's autocommit does.
bool MayControlTransactions(std::string_view sql) {
  static constexpr std::string_view kWords[] = {"BEGIN",     "END",    "COMMIT",
                                                "ROLLBACK", "SAVEPOINT", "RELEASE"};
  const auto is_word_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (i > 0 && is_word_char(sql[i - 1])) continue;
    for (std::string_view w : kWords) {
      if (i + w.size() > sql.size() || !EqualsNoCase(sql.substr(i, w.size()), w)) continue;
      if (i + w.size() == sql.size() || !is_word_char(sql[i + w.size()])) return true;
    }
  }
  return false;
}

// Undoes what a failed script left open, as SqlExec does: a transaction the script began.
void RollBackOwnTransaction(sqlite3* db, bool caller_in_transaction) {
  if (!caller_in_transaction && sqlite3_get_autocommit(db) == 0)
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
}

// Steps a prepared statement to its end, discarding rows, as sqlite3_exec does.
int StepToEnd(sqlite3_stmt* stmt) {
  int code = SQLITE_ROW;
  while (code == SQLITE_ROW) code = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  return code == SQLITE_DONE ? SQLITE_OK : code;
}

// The prepared statements of the distinct texts one collector command renders. Compiling SQL
// costs far more than running it, and most commands render few distinct texts (one per
// originator, severity or sample), so each text is compiled once per run and only executed
// after that. A text runs exactly as sqlite3_exec would run it: statement by statement, each
// prepared after the previous one ran (a later statement may use a table an earlier one made),
// rows discarded, the first failure ending the script with SQLite's message.
class ScriptCache {
 public:
  // Beyond this many texts the cache starts again: a command that renders a new text for
  // nearly every message (a message's own text) keeps a bounded number of statements.
  static constexpr std::size_t kMaxTexts = 1024;

  int Run(sqlite3* db, const std::string& text, std::string& message) {
    message.clear();
    if (auto it = scripts_.find(text); it != scripts_.end()) {
      const bool in_transaction = sqlite3_get_autocommit(db) == 0;
      for (const strg::Stmt& stmt : it->second) {
        if (const int code = StepToEnd(stmt.Get()); code != SQLITE_OK) {
          message = sqlite3_errmsg(db);
          RollBackOwnTransaction(db, in_transaction);
          scripts_.erase(it);
          return code;
        }
      }
      return SQLITE_OK;
    }
    if (scripts_.size() >= kMaxTexts) scripts_.clear();
    std::vector<strg::Stmt> prepared;
    const int code = PrepareAndRun(db, text, prepared, message);
    if (code == SQLITE_OK) scripts_.emplace(text, std::move(prepared));
    return code;
  }

 private:
  static int PrepareAndRun(sqlite3* db, std::string_view text, std::vector<strg::Stmt>& out,
                           std::string& message) {
    const bool in_transaction = sqlite3_get_autocommit(db) == 0;
    const char* pos = text.data();
    const char* const end = text.data() + text.size();
    while (pos < end) {
      sqlite3_stmt* raw = nullptr;
      const char* tail = nullptr;
      int code = sqlite3_prepare_v3(db, pos, static_cast<int>(end - pos),
                                    SQLITE_PREPARE_PERSISTENT, &raw, &tail);
      strg::Stmt stmt(raw);
      if (code == SQLITE_OK && raw != nullptr) code = StepToEnd(raw);
      if (code != SQLITE_OK) {
        message = sqlite3_errmsg(db);
        RollBackOwnTransaction(db, in_transaction);
        return code;
      }
      if (tail == nullptr || tail <= pos) break;
      pos = tail;
      if (raw != nullptr) out.push_back(std::move(stmt));  // a comment or blanks prepare to none
    }
    return SQLITE_OK;
  }

  std::unordered_map<std::string, std::vector<strg::Stmt>> scripts_;
};

}  // namespace

struct Generator::Command {
  syslog::FilterExpr filter;
  syslog::Printer printer;
  ScriptCache cache;
};

Generator::Generator(syslog::Enclosure& enclosure, const Template& tmpl)
    : cmd_pre_(tmpl.collector.cmd_pre),
      cmd_post_(tmpl.collector.cmd_post),
      cmds_(tmpl.collector.cmds),
      dump_data_(tmpl.collector.dump_data),
      body_(tmpl.output.body),
      filename_(tmpl.output.filename),
      enclosure_(enclosure) {}

Generator::~Generator() {
  commands_.clear();
  db_.reset();
}

bool Generator::Init(std::int64_t from, std::int64_t until, std::int64_t length) {
  if (from >= until) {
    error_ = "Invalid time range";
    return false;
  }
  commands_.clear();
  db_.reset();
  // An unnamed database is private and temporary like ":memory:", but its pages go to a
  // temporary file once they exceed the page cache, so a large report costs disk, not memory.
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2("", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  db_.reset(raw);
  if (rc == SQLITE_OK) rc = ApplyLimits(db_.get(), limits_);
  if (rc == SQLITE_OK) rc = Confine(db_.get());
  // Every 1000 virtual machine steps: a stop or the step's time limit is seen within
  // microseconds, and the check costs nothing measurable.
  if (rc == SQLITE_OK) sqlite3_progress_handler(db_.get(), 1000, &Generator::OnSqlProgress, this);
  if (rc != SQLITE_OK) {
    db_.reset();
    error_ = std::string("Failed to create in-memory database: ") + sqlite3_errstr(rc);
    return false;
  }

  std::string_view sampled;
  if (length <= 120) {
    // RECEIVED_S: the time in whole seconds (rounded). "%S" of the full receive time would
    // add the microseconds and give nearly every message a sample of its own.
    sampled = "{RECEIVED_S|%Y-%m-%dT%H:%M:%S}";
    sampling_interval_ = "+00:00:01";
  } else if (length <= 7200) {
    sampled = "{RECEIVED|%Y-%m-%dT%H:%M:00}";
    sampling_interval_ = "+00:01:00";
  } else if (length <= 432000) {
    sampled = "{RECEIVED|%Y-%m-%dT%H:00:00}";
    sampling_interval_ = "+01:00:00";
  } else {
    sampled = "{RECEIVED|%Y-%m-%dT00:00:00}";
    sampling_interval_ = "+1 day";
  }

  from_ = from;
  until_ = until;
  std::string pre = cmd_pre_;
  if (!ExpandTimeTag(pre, "FROM", from_) || !ExpandTimeTag(pre, "TO", until_)) return false;
  ReplaceAll(pre, "{SAMPLING_INTERVAL}", sampling_interval_);
  if (!pre.empty()) {
    std::string message;
    BeginSqlStep("cmd_pre");
    if (int code = strg::SqlExec(db_.get(), pre, message); code != SQLITE_OK) {
      error_ = SqlFailure("Failed to initialize (SQL): ", code, FailureMessage(code, message));
      return false;
    }
  }

  commands_.reserve(cmds_.size());
  in_batch_ = 0;
  batch_ = true;
  for (const Template::FilterCmd& c : cmds_) {
    if (MayControlTransactions(c.cmd)) batch_ = false;
    std::string cmd = c.cmd;
    ReplaceAll(cmd, "{SAMPLED_TIMESTAMP}", sampled);
    syslog::Printer printer(cmd, enclosure_, syslog::Printer::SqlDialect::kSqlite);
    commands_.push_back(
        Command{syslog::FilterExpr(c.filter, enclosure_), std::move(printer), ScriptCache{}});
  }
  return true;
}

bool Generator::OnMessage() {
  std::string message;
  BeginSqlStep("the commands of one message");
  // Messages go into the scratch database in transactions of kBatchMessages: a transaction per
  // statement (SQLite's autocommit) would cost more than the statement itself. Only the
  // transactions change, never what a statement sees or leaves, and a failed command ends the
  // run whatever it rolled back.
  if (batch_ && in_batch_ == 0) {
    if (const int code = sqlite3_exec(db_.get(), "BEGIN;", nullptr, nullptr, nullptr);
        code != SQLITE_OK) {
      error_ = "Failed to execute SQL command: " + FailureMessage(code, sqlite3_errmsg(db_.get()));
      return false;
    }
  }
  // The filters and commands of one message are bounded together, and with whatever else the
  // caller renders for it (the report's own filter) when it set up a scope; a command cut at a
  // bound would run as other SQL than written, so the run ends instead.
  std::optional<syslog::RenderLimit> own;
  syslog::RenderLimit* limit = syslog::RenderLimit::Active();
  if (limit == nullptr) limit = &own.emplace();
  for (Command& c : commands_) {
    const bool passes = c.filter.Passes();
    if (!limit->Stopped() && !passes) continue;
    sql_.clear();
    if (!limit->Stopped()) c.printer.PrintTo(sql_, 5);
    if (limit->Stopped()) {
      error_ = "Failed to render an SQL command: " + limit->Problem();
      return false;
    }
    const int code = c.cache.Run(db_.get(), sql_, message);
    // A large command is not kept for the next message.
    if (sql_.capacity() > kKeptCommandBytes) std::string().swap(sql_);
    if (code != SQLITE_OK) {
      message = FailureMessage(code, message);
      error_ = "Failed to execute SQL command";
      if (!message.empty()) error_ += ": " + message;
      return false;
    }
  }
  ++count_;
  bytes_ += enclosure_.Msg().raw.length;
  if (batch_ && ++in_batch_ >= kBatchMessages) return CommitBatch("Failed to execute SQL command: ");
  return true;
}

bool Generator::CommitBatch(std::string_view failure) {
  if (in_batch_ == 0 || sqlite3_get_autocommit(db_.get()) != 0) {
    in_batch_ = 0;
    return true;
  }
  in_batch_ = 0;
  if (const int code = sqlite3_exec(db_.get(), "COMMIT;", nullptr, nullptr, nullptr);
      code != SQLITE_OK) {
    error_ = SqlFailure(failure, code, FailureMessage(code, sqlite3_errmsg(db_.get())));
    return false;
  }
  return true;
}

bool Generator::Finalize(std::int64_t generated, const std::vector<fs::path>& include_dirs) {
  if (!RunPost()) return false;
  return BuildPage(generated, include_dirs);
}

bool Generator::RunPost() {
  BeginSqlStep("the commit of the last messages");
  if (!CommitBatch("Failed to finalize (SQL): ")) return false;
  std::string post = cmd_post_;
  ReplaceAll(post, "{N}", std::to_string(count_));
  ReplaceAll(post, "{BYTES}", std::to_string(bytes_));
  ReplaceAll(post, "{SAMPLING_INTERVAL}", sampling_interval_);
  if (!ExpandTimeTag(post, "FROM", from_) || !ExpandTimeTag(post, "TO", until_)) return false;
  if (!post.empty()) {
    std::string message;
    BeginSqlStep("cmd_post");
    if (int code = strg::SqlExec(db_.get(), post, message); code != SQLITE_OK) {
      error_ = SqlFailure("Failed to finalize (SQL): ", code, FailureMessage(code, message));
      return false;
    }
  }
  return true;
}

bool Generator::BuildPage(std::int64_t generated, const std::vector<fs::path>& include_dirs) {
  // The include folders as they are searched: weakly canonical, none inside the data folder,
  // whose secrets and keys no page may show.
  std::error_code ec;
  const fs::path data_dir = fs::weakly_canonical(core::GetDataDir(), ec);
  std::vector<fs::path> folders;
  for (const fs::path& dir : include_dirs) {
    fs::path folder = fs::weakly_canonical(dir, ec);
    if (ec || folder.empty()) continue;
    if (!data_dir.empty() && detail::IsWithin(folder, data_dir)) {
      spdlog::warn("[Reports] Include folder {} is inside the data folder and is not used.",
                   folder.string());
      continue;
    }
    folders.push_back(std::move(folder));
  }
  std::string body = body_;
  IncludeScope scope{std::move(folders), data_dir};
  ExpandIncludes(body, scope, 0);
  if (scope.too_large) return PageFits(kMaxPageBytes + 1, "its included files");
  ReplaceAll(body, "{N}", std::to_string(count_));
  ReplaceAll(body, "{BYTES}", std::to_string(bytes_));
  ReplaceAll(body, "{SAMPLING_INTERVAL}", sampling_interval_);
  if (!ExpandTimeTag(body, "FROM", from_) || !ExpandTimeTag(body, "TO", until_) ||
      !ExpandTimeTag(body, "GENERATED", generated))
    return false;
  if (!PageFits(body.size(), "its text, includes and tags")) return false;
  if (!ExpandQueryBlocks(body)) return false;

  std::string filename = filename_;
  if (!ExpandTimeTag(filename, "GENERATED", generated)) return false;
  output_body_ = std::move(body);
  output_filename_ = std::move(filename);
  return true;
}

void Generator::BeginSqlStep(std::string_view what) {
  interrupt_ = Interrupt::None;
  sql_step_ = what;
  sql_step_limit_ = core::Wait(core::WaitId::ReportSqlStep);
  sql_deadline_ = std::chrono::steady_clock::now() + sql_step_limit_;
}

int Generator::OnSqlProgress(void* self) noexcept {
  auto* g = static_cast<Generator*>(self);
  try {
    if (g->stop_ && g->stop_()) {
      g->interrupt_ = Interrupt::Stopped;
      return 1;
    }
  } catch (...) {
    g->interrupt_ = Interrupt::Stopped;
    return 1;
  }
  if (std::chrono::steady_clock::now() > g->sql_deadline_) {
    g->interrupt_ = Interrupt::TimeLimit;
    return 1;
  }
  return 0;
}

bool Generator::PageFits(std::size_t size, std::string_view where) {
  if (size <= kMaxPageBytes) return true;
  error_ = fmt::format("the page grows past {} bytes with {}, more than a report's page may hold",
                       kMaxPageBytes, where);
  return false;
}

bool Generator::ExpandQueryBlocks(std::string& text) {
  // The page is built anew beside the template's text: at most the two bounded texts are held,
  // never a third copy for a replace.
  std::string out;
  std::size_t done = 0;  // text before this is in `out`
  std::size_t pos = 0;
  int number = 0;
  while ((pos = text.find(kExecuteOpen, pos)) != std::string::npos) {
    const std::size_t sql_start = pos + kExecuteOpen.size();
    const std::size_t close = text.find(kTagClose, sql_start);
    if (close == std::string::npos) break;
    std::size_t begin = sql_start;
    if (begin < close && text[begin] == '\r') ++begin;
    if (begin < close && text[begin] == '\n') ++begin;
    const std::size_t row_start = close + kTagClose.size();
    const std::size_t end = text.find(kBlockEnd, row_start);
    if (end == std::string::npos) break;
    ++number;

    BeginSqlStep("a query block of the page");
    auto stmt = strg::SqlPrepare(db_.get(), std::string_view(text).substr(begin, close - begin));
    if (!stmt) {
      if (interrupt_ != Interrupt::None) {
        error_ = "Failed to expand the page's query block " + std::to_string(number) + ": " +
                 FailureMessage(SQLITE_INTERRUPT, {});
        return false;
      }
      break;  // this block and the rest of the page stay as they are
    }
    out.append(text, done, pos - done);
    const std::string_view row = std::string_view(text).substr(row_start, end - row_start);
    std::vector<std::string> values;
    std::uint64_t rows = 0;
    int code = SQLITE_ROW;
    while ((code = strg::SqlStepCode(*stmt)) == SQLITE_ROW) {
      if (++rows > kMaxBlockRows) {
        error_ = fmt::format("the page's query block {} returns more than {} rows, more than a "
                             "report's query block may repeat",
                             number, kMaxBlockRows);
        return false;
      }
      const int columns = sqlite3_column_count(stmt->Get());
      values.clear();
      for (int j = 0; j < columns; ++j) values.push_back(ColumnValue(stmt->Get(), j));
      AppendRow(out, row, values);
      // The rest of the template's text still comes: it counts from the start.
      if (const std::size_t size = out.size() + (text.size() - end - kBlockEnd.size());
          size > kMaxPageBytes)
        return PageFits(size, fmt::format("the rows of its query block {}", number));
    }
    if ((code & 0xFF) == SQLITE_INTERRUPT && interrupt_ != Interrupt::None) {
      error_ = "Failed to expand the page's query block " + std::to_string(number) + ": " +
               FailureMessage(code, {});
      return false;
    }
    done = end + kBlockEnd.size();
    pos = done;
  }
  if (done == 0) return true;  // no block expanded: the text is the page
  out.append(text, done, std::string::npos);
  text = std::move(out);
  return true;
}

std::string Generator::FailureMessage(int code, const std::string& message) const {
  if ((code & 0xFF) == SQLITE_INTERRUPT && interrupt_ == Interrupt::Stopped)
    return "the report was stopped";
  if ((code & 0xFF) == SQLITE_INTERRUPT && interrupt_ == Interrupt::TimeLimit)
    return fmt::format("{} ran longer than the {} one SQL step of a report may take", sql_step_,
                       core::WaitText(sql_step_limit_));
  // "Full" is either the page limit (no system call failed) or the temporary folder's disk
  // (ENOSPC), which SQLite's own text describes.
  if ((code & 0xFF) != SQLITE_FULL || !db_ || sqlite3_system_errno(db_.get()) == ENOSPC)
    return message;
  return fmt::format("the report's data reached its size limit of {} MB", limits_.max_bytes >> 20);
}

bool Generator::ExpandTimeTag(std::string& text, std::string_view name, std::int64_t time) {
  const std::string open = "{" + std::string(name);
  for (std::size_t pos = text.find(open); pos != std::string::npos; pos = text.find(open, pos)) {
    const std::size_t close = text.find('}', pos + open.size());
    if (close == std::string::npos) return true;
    const std::string_view between =
        std::string_view(text).substr(pos + open.size(), close - pos - open.size());
    const std::string format =
        (between.size() >= 2 && between[0] == '|') ? std::string(between.substr(1)) : "%FT%T";
    std::string value;
    if (format == "%Q") {
      // Microseconds, written without the multiplication that could overflow.
      value = time == 0 ? "0" : std::to_string(time) + "000000";
    } else if (time < kFirstFormattable || time > kLastFormattable) {
      error_ = "Failed to format time tag: the time is outside the years 1 to 9999";
      return false;
    } else {
      try {
        value = date::format(format, date::local_seconds{std::chrono::seconds{time}});
      } catch (const std::exception& e) {
        error_ = std::string("Failed to format time tag: ") + e.what();
        return false;
      }
    }
    // The result holds no "}", so every round removes one and the search ends.
    text.replace(pos, close + 1 - pos, value);
  }
  return true;
}

void Generator::AddNotice(std::string_view text) {
  std::string lower(output_body_.size(), '\0');
  std::transform(output_body_.begin(), output_body_.end(), lower.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  const std::size_t body = lower.find("<body");
  const std::size_t open_end = body == std::string::npos ? body : lower.find('>', body);
  if (open_end == std::string::npos) {
    output_body_.insert(0, std::string(text) + "\n");
    return;
  }
  output_body_.insert(open_end + 1, "\n<p class=\"brd-notice\" style=\"color:#a00000\"><b>" +
                                        core::EscapeHtml(text) + "</b></p>\n");
}

bool Generator::Save(const fs::path& path) {
  if (dump_data_) DumpDatabase(path, db_.get());
  if (auto written = core::WriteFileData(path, output_body_, core::WriteMode::Overwrite);
      !written) {
    error_ = written.error().message();
    return false;
  }
  return true;
}

void DumpDatabase(const fs::path& path, sqlite3* db) {
  if (db == nullptr) return;
  fs::path target = path;
  target.replace_extension(".sqlite");
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(target.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 nullptr);
  strg::SqlitePtr file(raw);
  if (rc != SQLITE_OK) return;
  if (sqlite3_backup* backup = sqlite3_backup_init(file.get(), "main", db, "main")) {
    sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
  }
}

}  // namespace report
