#include "features/exprt_odbc.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log.h"
#include "core/secret_refs.h"
#include "core/text.h"
#include "core/waits.h"
#include "features/detail_odbc.h"
#include "features/feature_odbc_cfg_json.h"
#include "syslog/enclosure.h"

namespace feature {

namespace json = boost::json;
using detail_odbc::DbStatus;

namespace {

// The bound on each wait: login, statement and lock time-outs handed to the driver.
std::chrono::milliseconds WaitBound() {
  return std::max(core::Wait(core::WaitId::OdbcWait), std::chrono::milliseconds(1));
}
// The same in whole seconds, at least 1, for the ODBC attributes that take seconds.
std::uint32_t WaitBoundSeconds() {
  return static_cast<std::uint32_t>(std::max<std::int64_t>((WaitBound().count() + 999) / 1000, 1));
}

// The SQLite ODBC driver's library ("libsqlite3odbc.so", "libsqliteodbc.so").
bool IsSqliteDriver(const std::string& library) {
  const std::string name = std::filesystem::path(library).filename().string();
  return name.find("sqlite") != std::string::npos && name.find("odbc") != std::string::npos;
}

// `text` with how long the failed call waited in front when that was a second or more.
std::string WithWait(std::chrono::steady_clock::time_point since, std::string text) {
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - since);
  if (waited < std::chrono::seconds(1)) return text;
  return "After waiting " + core::WaitText(std::chrono::duration_cast<std::chrono::seconds>(waited)) +
         " for the data source: " + text;
}

class ExprtOdbcErrCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "Export to DB (ODBC)"; }
  std::string message(int ev) const override {
    switch (ev) {
      case 1: return "Connection string is blank.";
      case 2: return "No valid SQL commands.";
      case 3: return "Failed to commit ODBC transaction.";
      case 4: return "Invalid filter.";
      case 5: return "Invalid SQL command: a name in double quotes holds a field reference.";
      default: return "";
    }
  }
};

constexpr std::size_t kNone = std::string_view::npos;

// Where the reference that opens at text[open] closes: the first "}" of its name part, or in
// its modifier part (after "|") the "}" that balances the braces opened there, doubled braces
// counting as literal ones. kNone when it is not closed.
std::size_t ReferenceEnd(std::string_view text, std::size_t open) {
  bool in_mods = false;
  int level = 0;
  for (std::size_t j = open + 1; j < text.size(); ++j) {
    const char c = text[j];
    if (!in_mods) {
      if (c == '|') in_mods = true;
      else if (c == '}') return j;
      continue;
    }
    if (c == '{') {
      if (j + 1 < text.size() && text[j + 1] == '{') ++j;
      else ++level;
    } else if (c == '}') {
      if (level > 0) --level;
      else if (j + 1 < text.size() && text[j + 1] == '}') ++j;
      else return j;
    }
  }
  return kNone;
}

bool IsDoubled(std::string_view text, std::size_t at, char c) {
  return text[at] == c && at + 1 < text.size() && text[at + 1] == c;
}

// Template text as SQL: doubled braces made single, references dropped. Sets `had_ref` when
// a reference was seen.
std::string PlainText(std::string_view text, bool& had_ref) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (IsDoubled(text, i, '{') || IsDoubled(text, i, '}')) {
      out += text[i];
      i += 2;
    } else if (text[i] == '{') {
      const std::size_t end = ReferenceEnd(text, i);
      if (end == kNone) {
        out += text.substr(i);  // an open reference is literal text
        break;
      }
      had_ref = true;
      i = end + 1;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The end (exclusive) of the quoted run that starts at text[open] with `quote`, stepping over
// references so that a quote inside one does not end it; a doubled quote stays inside.
// `closed` tells whether the closing quote was found.
std::size_t QuotedEnd(std::string_view text, std::size_t open, char quote, bool& closed) {
  closed = false;
  for (std::size_t j = open + 1; j < text.size();) {
    if (IsDoubled(text, j, '{')) {
      j += 2;
    } else if (text[j] == '{') {
      const std::size_t end = ReferenceEnd(text, j);
      if (end == kNone) return text.size();
      j = end + 1;
    } else if (IsDoubled(text, j, quote)) {
      j += 2;
    } else if (text[j] == quote) {
      closed = true;
      return j + 1;
    } else {
      ++j;
    }
  }
  return text.size();
}

// The template of a quoted literal's value: its content with doubled quotes made single,
// except inside references.
std::string LiteralTemplate(std::string_view content) {
  std::string out;
  for (std::size_t i = 0; i < content.size();) {
    if (IsDoubled(content, i, '{')) {
      out += "{{";
      i += 2;
    } else if (content[i] == '{') {
      const std::size_t end = ReferenceEnd(content, i);
      const std::size_t stop = end == kNone ? content.size() : end + 1;
      out += content.substr(i, stop - i);
      i = stop;
    } else if (IsDoubled(content, i, '\'')) {
      out += '\'';
      i += 2;
    } else {
      out += content[i++];
    }
  }
  return out;
}

bool HasContent(std::string_view sql) {
  return sql.find_first_not_of(" \t\r\n\f\v") != std::string_view::npos;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool IsWordChar(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' ||
         b == '$' || b >= 0x80;
}

bool SameWord(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// The word that starts at sql[at] (empty when none does).
std::string_view WordAt(std::string_view sql, std::size_t at) {
  std::size_t end = at;
  while (end < sql.size() && IsWordChar(sql[end])) ++end;
  return sql.substr(at, end - at);
}

// Steps over the quoted name or literal that opens at sql[at]; kNone when it does not close.
std::size_t QuotedRunEnd(std::string_view sql, std::size_t at) {
  const char close = sql[at] == '[' ? ']' : sql[at];
  for (std::size_t j = at + 1; j < sql.size(); ++j) {
    if (sql[j] != close) continue;
    if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
      ++j;  // a doubled quote stays inside
      continue;
    }
    return j + 1;
  }
  return kNone;
}

// Steps over one item of a VALUES list: a marker, a literal, a number or NULL; kNone for
// anything else.
std::size_t ValueItemEnd(std::string_view sql, std::size_t at) {
  const char c = sql[at];
  if (c == '?') return at + 1;
  if (c == '\'') return QuotedRunEnd(sql, at);
  if (SameWord(WordAt(sql, at), "NULL")) return at + 4;
  std::size_t j = at;
  if (c == '+' || c == '-') ++j;
  if (j >= sql.size() || !((sql[j] >= '0' && sql[j] <= '9') || sql[j] == '.')) return kNone;
  while (j < sql.size()) {
    const char d = sql[j];
    if ((d == '+' || d == '-') && (sql[j - 1] == 'e' || sql[j - 1] == 'E')) {
      ++j;
    } else if (IsWordChar(d) || d == '.') {
      ++j;
    } else {
      break;
    }
  }
  return j;
}

// Whether sql[at...] is "ON CONFLICT [(names)] DO NOTHING" and nothing else. Such a clause
// skips each row whose key is taken, by an earlier statement or an earlier row of the same one,
// so several rows in one statement store what they store one by one; an update on conflict
// would not (a statement may not update the same row twice), nor would a condition.
bool ConflictDoNothingEnds(std::string_view sql, std::size_t at) {
  std::size_t i = at;
  const auto skip_space = [&] {
    while (i < sql.size() && IsSpace(sql[i])) ++i;
  };
  const auto word = [&](std::string_view upper) {
    skip_space();
    const std::string_view w = i < sql.size() ? WordAt(sql, i) : std::string_view();
    if (!SameWord(w, upper)) return false;
    i += w.size();
    return true;
  };
  if (!word("ON") || !word("CONFLICT")) return false;
  skip_space();
  if (i < sql.size() && sql[i] == '(') {
    for (++i;;) {
      skip_space();
      if (i >= sql.size()) return false;
      if (sql[i] == '"' || sql[i] == '`' || sql[i] == '[') {
        i = QuotedRunEnd(sql, i);
        if (i == kNone) return false;
      } else {
        const std::string_view name = WordAt(sql, i);
        if (name.empty()) return false;
        i += name.size();
      }
      skip_space();
      if (i < sql.size() && sql[i] == ',') {
        ++i;
        continue;
      }
      if (i < sql.size() && sql[i] == ')') {
        ++i;
        break;
      }
      return false;
    }
  }
  if (!word("DO") || !word("NOTHING")) return false;
  skip_space();
  return i == sql.size();
}

// Runs the statements of one batch in order; stops at the first failure.
DbStatus RunStatements(detail_odbc::Database& db, const SqlBatch& batch) {
  for (const SqlStatement& statement : batch) {
    DbStatus status = db.Execute(statement.sql, statement.params);
    if (!status.Ok()) return status;
  }
  return {};
}

}  // namespace

const boost::system::error_category& ExprtOdbcErrCat() noexcept {
  static const ExprtOdbcErrCatImpl category;
  return category;
}

boost::system::error_code MakeOdbcError(int value) noexcept { return {value, ExprtOdbcErrCat()}; }

bool CompileSqlTemplate(std::string_view format, syslog::Enclosure& enclosure,
                        std::vector<SqlPiece>& pieces) {
  std::string sql;
  const auto flush_text = [&] {
    if (!sql.empty()) pieces.push_back(SqlPiece{SqlPiece::Kind::Text, std::move(sql), {}});
    sql.clear();
  };
  const auto push_param = [&](std::string_view tmpl) {
    sql += '?';
    flush_text();
    SqlPiece piece;
    piece.kind = SqlPiece::Kind::Param;
    piece.printer.emplace(tmpl, enclosure);
    pieces.push_back(std::move(piece));
  };
  for (std::size_t i = 0; i < format.size();) {
    const char c = format[i];
    if (IsDoubled(format, i, '{') || IsDoubled(format, i, '}')) {
      sql += c;
      i += 2;
    } else if (c == '{') {
      const std::size_t end = ReferenceEnd(format, i);
      if (end == kNone) {
        bool ignored = false;
        sql += PlainText(format.substr(i), ignored);
        break;
      }
      push_param(format.substr(i, end - i + 1));
      i = end + 1;
    } else if (c == '\'' || c == '"') {
      bool closed = false;
      const std::size_t end = QuotedEnd(format, i, c, closed);
      const std::string_view run = format.substr(i, end - i);
      bool had_ref = false;
      std::string plain = PlainText(run, had_ref);
      if (!had_ref) {
        sql += plain;
      } else if (c == '"') {
        return false;  // a name cannot be a parameter
      } else {
        push_param(LiteralTemplate(run.substr(1, run.size() - 1 - (closed ? 1 : 0))));
      }
      i = end;
    } else if (c == '-' && i + 1 < format.size() && format[i + 1] == '-') {
      const std::size_t end = std::min(format.find('\n', i), format.size());
      bool ignored = false;
      sql += PlainText(format.substr(i, end - i), ignored);
      i = end;
    } else if (c == '/' && i + 1 < format.size() && format[i + 1] == '*') {
      const std::size_t close = format.find("*/", i + 2);
      const std::size_t end = close == kNone ? format.size() : close + 2;
      bool ignored = false;
      sql += PlainText(format.substr(i, end - i), ignored);
      i = end;
    } else if (c == ';') {
      flush_text();
      pieces.push_back(SqlPiece{SqlPiece::Kind::End, {}, {}});
      ++i;
    } else {
      sql += c;
      ++i;
    }
  }
  flush_text();
  return true;
}

std::string DescribeBatch(const SqlBatch& batch) {
  std::string text;
  for (const SqlStatement& s : batch) {
    if (!text.empty()) text += "; ";
    text += s.sql;
    if (s.params.empty()) continue;
    text += " [";
    for (std::size_t i = 0; i < s.params.size(); ++i) {
      if (i != 0) text += ", ";
      text += '\'' + s.params[i] + '\'';
    }
    text += ']';
  }
  return text;
}

std::optional<std::string> MultiRowInsert(std::string_view sql, std::size_t rows) {
  if (rows == 0) return std::nullopt;
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (i < sql.size() && IsSpace(sql[i])) ++i;
  };
  skip_space();
  if (!SameWord(WordAt(sql, i), "INSERT")) return std::nullopt;
  i += 6;
  // Up to VALUES only names (plain or quoted), dots, commas, a column list and the words of
  // the INSERT itself.
  int depth = 0;
  bool found = false;
  while (i < sql.size() && !found) {
    const char c = sql[i];
    if (c == '"' || c == '`' || c == '[') {
      i = QuotedRunEnd(sql, i);
      if (i == kNone) return std::nullopt;
    } else if (c == '\'' || c == '?' || (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') ||
               (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*')) {
      return std::nullopt;
    } else if (c == '(') {
      ++depth;
      ++i;
    } else if (c == ')') {
      if (--depth < 0) return std::nullopt;
      ++i;
    } else if (IsWordChar(c)) {
      const std::string_view word = WordAt(sql, i);
      if (SameWord(word, "SELECT") || SameWord(word, "DEFAULT") || SameWord(word, "WITH"))
        return std::nullopt;
      found = depth == 0 && SameWord(word, "VALUES");
      i += word.size();
    } else {
      ++i;
    }
  }
  if (!found) return std::nullopt;
  skip_space();
  if (i >= sql.size() || sql[i] != '(') return std::nullopt;
  const std::size_t open = i++;
  for (;;) {
    skip_space();
    if (i >= sql.size()) return std::nullopt;
    i = ValueItemEnd(sql, i);
    if (i == kNone) return std::nullopt;
    skip_space();
    if (i >= sql.size()) return std::nullopt;
    if (sql[i] == ')') break;
    if (sql[i] != ',') return std::nullopt;
    ++i;
  }
  const std::size_t close = ++i;
  skip_space();
  const bool clause = i != sql.size();
  if (clause && !ConflictDoNothingEnds(sql, i)) return std::nullopt;
  const std::string_view list = sql.substr(open, close - open);
  std::string out;
  out.reserve(sql.size() + (rows - 1) * (list.size() + 2));
  out.append(sql.substr(0, close));
  for (std::size_t k = 1; k < rows; ++k) {
    out += ", ";
    out.append(list);
  }
  if (clause) out.append(sql.substr(close));
  return out;
}

std::string ExpandConnectionSecrets(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // One attribute: its key up to "=", then a braced value or a value up to ";".
    const std::size_t equals = text.find_first_of("=;", i);
    if (equals == kNone || text[equals] == ';') {
      const std::size_t end = equals == kNone ? text.size() : equals + 1;
      out += core::ReadSecret(text.substr(i, end - i));
      i = end;
      continue;
    }
    out += core::ReadSecret(text.substr(i, equals + 1 - i));
    std::size_t j = equals + 1;
    while (j < text.size() && text[j] == ' ') ++j;
    if (j < text.size() && text[j] == '{') {
      // Braced by the configuration: "}}" stands for "}", the first single "}" closes it.
      std::size_t close = j + 1;
      for (; close < text.size(); ++close) {
        if (text[close] != '}') continue;
        if (close + 1 < text.size() && text[close + 1] == '}') {
          ++close;
          continue;
        }
        break;
      }
      const std::size_t end = std::min(text.find(';', close), text.size());
      out += core::ReadSecret(text.substr(equals + 1, end - equals - 1));
      i = end;
      continue;
    }
    const std::size_t end = std::min(text.find(';', equals + 1), text.size());
    const std::string_view value = text.substr(equals + 1, end - equals - 1);
    const std::size_t first = value.find_first_not_of(' ');
    const std::size_t last = value.find_last_not_of(' ');
    std::optional<std::string> secret;
    if (first != kNone && last > first + 1 && value[first] == '%' && value[last] == '%' &&
        value.substr(first + 1, last - first - 1).find('%') == kNone) {
      const std::string_view reference = value.substr(first, last + 1 - first);
      std::string expanded = core::ReadSecret(reference);
      if (expanded != reference) secret = std::move(expanded);
    }
    if (secret) {
      out += value.substr(0, first);
      out += '{';
      for (const char c : *secret) {
        out += c;
        if (c == '}') out += '}';
      }
      out += '}';
      out += value.substr(last + 1);
    } else {
      out += core::ReadSecret(value);
    }
    i = end;
  }
  return out;
}

ExprtOdbc::ExprtOdbc() = default;

ExprtOdbc::~ExprtOdbc() {
  if (let_go_commit_) {
    const std::optional<bool> committed = let_go_commit_->Succeeded();
    if (!committed || *committed) {
      const std::string n = std::to_string(statements_.size());
      core::LogWarningLine(
          committed ? "[ODBC] The data source completed the commit of " + n +
                          " messages that was let go, after the feature's last commit; they are "
                          "handed over again at the next start and then stand twice."
                    : "[ODBC] The commit of " + n + " messages that was let go after waiting " +
                          core::WaitText(std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::steady_clock::now() - let_go_since_)) +
                          " has no answer from the data source yet; they are handed over again "
                          "at the next start and stand twice if the data source commits them.");
    }
  }
  if (in_transaction_ || !group_.empty())
    core::LogWarningLine("[ODBC] Rolling back uncommitted work on teardown.");
  Disconnect();
  db_.reset();
}

std::optional<StartRefusal> ExprtOdbc::StartRefusalOf(const OdbcExporterCfg& cfg) {
  std::string connection = cfg.connection_string;
  if (connection.starts_with("ODBC;")) connection.erase(0, 5);
  if (connection.empty())
    return StartRefusal{"connection_string", ExprtOdbcErr::BlankConnectionString};
  if (std::none_of(cfg.commands.begin(), cfg.commands.end(),
                   [](const FmtPart& part) { return !part.format.empty(); }))
    return StartRefusal{"commands", ExprtOdbcErr::NoCommands};
  return std::nullopt;
}

boost::system::result<void> ExprtOdbc::Init(const json::value& exp,
                                            syslog::Enclosure& enclosure) {
  db_ = std::make_shared<detail_odbc::Database>();
  if (wait_report_) SetWaitReport(wait_report_);
  cfg_ = json::value_to<OdbcExporterCfg>(exp);
  connection_string_ = core::Utf8ToWide(ExpandConnectionSecrets(cfg_.connection_string));
  if (connection_string_.size() >= 5 && connection_string_.starts_with(u"ODBC;"))
    connection_string_.erase(0, 5);
  if (connection_string_.empty()) return ExprtOdbcErr::BlankConnectionString;
  // The SQLite driver waits on a locked database for its own busy time-out (100 s unless set)
  // and takes no statement time-out; a statement on a locked database waits for that time-out
  // twice (measured: 6.0 s with Timeout=3000), and a cancel does not end the wait. So it gets
  // half the exporter's bound, and its real wait is the bound; unless the string has its own.
  const std::string plain = core::WideToUtf8(connection_string_);
  if (!detail_odbc::HasAttribute(plain, "Timeout") &&
      IsSqliteDriver(detail_odbc::DriverLibrary(plain))) {
    wait_attributes_ = core::Utf8ToWide(
        (plain.ends_with(';') ? "" : ";") + std::string("Timeout=") +
        std::to_string(std::max<std::int64_t>(WaitBound().count() / 2, 1)) + ";");
  }
  for (const FmtPart& part : cfg_.commands) {
    if (part.format.empty()) continue;
    auto filter = syslog::FilterExpr::Compile(part.filter, enclosure);
    if (!filter) return ExprtOdbcErr::InvalidFilter;
    Command command{std::move(*filter), {}};
    // A table or column name cannot be a parameter: say so, not that the filter is wrong.
    if (!CompileSqlTemplate(part.format, enclosure, command.pieces))
      return ExprtOdbcErr::NameWithReference;
    commands_.push_back(std::move(command));
  }
  if (commands_.empty()) return ExprtOdbcErr::NoCommands;
  // A negative count becomes a limit the count practically never reaches.
  limit_ = static_cast<std::uint32_t>(cfg_.per_transaction);
  return {};
}

SqlBatch ExprtOdbc::Render() {
  SqlBatch batch;
  SqlStatement current;
  const auto close = [&] {
    if (HasContent(current.sql)) batch.push_back(std::move(current));
    current = SqlStatement{};
  };
  for (Command& command : commands_) {
    if (!command.filter.Empty() && !command.filter.Passes()) continue;
    for (const SqlPiece& piece : command.pieces) {
      switch (piece.kind) {
        case SqlPiece::Kind::Text:
          current.sql += piece.text;
          break;
        case SqlPiece::Kind::Param:
          current.params.push_back(piece.printer->Print());
          break;
        case SqlPiece::Kind::End:
          close();
          break;
      }
    }
  }
  close();
  return batch;
}

boost::system::result<bool> ExprtOdbc::Process() {
  taken_back_ = 0;
  // The feature commits before it hands anything else over; should it not, nothing joins the
  // transaction whose commit was let go before its answer is known.
  if (let_go_commit_) {
    if (auto settled = SettleLetGoCommit(); !settled)
      return {boost::system::in_place_error, settled.error()};
    if (!statements_.empty()) {
      error_text = "The transaction whose commit was refused is written again first.";
      return {boost::system::in_place_error, MakeOdbcError(-1)};
    }
  }
  SqlBatch batch = Render();
  if (!batch.empty()) {
    boost::system::result<void> ran;
    if (HoldForGroup(batch)) {
      if (group_.size() >= group_rows_) ran = RunGroup(true);
    } else {
      // What was held runs first: the rows reach the data source in the messages' order.
      ran = RunGroup(false);
      if (ran) ran = Execute(std::move(batch));
    }
    if (!ran) {
      // The feature hands the failed message over again next: it runs on its own, so that
      // its answer is its own, as without groups.
      run_next_alone_ = true;
      return {boost::system::in_place_error, ran.error()};
    }
  }
  return !(limit_ != 0 && count_ >= limit_);
}

bool ExprtOdbc::HoldForGroup(SqlBatch& batch) {
  if (run_next_alone_) {
    run_next_alone_ = false;
    return false;
  }
  // Only inside transactions that hold a whole group: without one every row is stored at once.
  if (!grouping_ || limit_ < kGroupMinTransaction || batch.size() != 1) return false;
  const SqlStatement& statement = batch.front();
  if (!group_.empty() && statement.sql != group_sql_) return false;
  if (group_.empty() && statement.sql != group_sql_) {
    group_sql_ = statement.sql;
    group_texts_.clear();
    // A group's values must stay within what every data source binds in one statement.
    constexpr std::size_t kMaxParams = 999;
    const std::size_t per_row = std::max<std::size_t>(statement.params.size(), 1);
    group_rows_ = std::min<std::size_t>({kGroupRows, kMaxParams / per_row, limit_});
    group_ok_ = group_rows_ >= 2 && MultiRowInsert(group_sql_, 2).has_value();
  }
  if (!group_ok_) return false;
  group_.push_back(std::move(batch));
  ++count_;
  return true;
}

const std::string& ExprtOdbc::GroupText(std::size_t rows) {
  auto it = group_texts_.find(rows);
  if (it == group_texts_.end())
    it = group_texts_.emplace(rows, *MultiRowInsert(group_sql_, rows)).first;
  return it->second;
}

std::size_t ExprtOdbc::ChunkRows(std::size_t left) const {
  if (left >= group_rows_) return group_rows_;
  // A power of two: a few statement texts serve every remainder, each prepared once.
  std::size_t rows = 1;
  while (rows * 2 <= left) rows *= 2;
  return rows;
}

boost::system::result<void> ExprtOdbc::RunGroup(bool current_held) {
  if (group_.empty()) return {};
  std::vector<SqlBatch> rows = std::move(group_);
  group_.clear();
  const auto take_back = [&](std::size_t from) {
    // Messages from rows[from] on were not exported; the current one is not counted.
    taken_back_ = rows.size() - from - (current_held && from < rows.size() ? 1 : 0);
    run_next_alone_ = taken_back_ != 0;
  };
  // Rows from `done` on are still to run; those before are in the transaction (and kept for a
  // replay) or, without one, stored.
  std::size_t done = 0;
  bool refused = false;
  if (grouping_ && group_ok_ && rows.size() >= 2) {
    if (auto connected = Connect(); !connected) {
      take_back(0);
      return connected;
    }
    BeginTransaction();
    std::vector<std::string> params;
    while (rows.size() - done >= 2) {
      const std::size_t n = ChunkRows(rows.size() - done);
      params.clear();
      for (std::size_t k = done; k < done + n; ++k) {
        for (std::string& value : rows[k].front().params) params.push_back(std::move(value));
      }
      const auto since = std::chrono::steady_clock::now();
      const DbStatus status = db_->Execute(GroupText(n), params);
      // The values go back to their rows: a replay or a row-by-row run binds them again.
      std::size_t next = 0;
      for (std::size_t k = done; k < done + n; ++k) {
        for (std::string& value : rows[k].front().params) value = std::move(params[next++]);
      }
      if (!status.Ok()) {
        refused = true;
        core::LogWarningLine(
            "[ODBC] The data source refused a statement with " + std::to_string(n) +
            " rows; they run again one at a time: " + WithWait(since, status.text));
        break;
      }
      form_refusals_ = 0;
      if (in_transaction_) {
        for (std::size_t k = done; k < done + n; ++k) statements_.push_back(std::move(rows[k]));
      }
      done += n;
    }
    if (refused) {
      // Run again row by row from the transaction's start to find the refused row.
      Disconnect(true);
      if (!statements_.empty()) {
        if (auto replayed = ReplayTransaction(); !replayed) {
          take_back(done);
          return replayed;
        }
      }
    }
  }
  for (std::size_t i = done; i < rows.size(); ++i) {
    if (auto ran = Execute(std::move(rows[i]), true); !ran) {
      take_back(i);
      return ran;
    }
  }
  // A refusal that did not come again (a lock that went away, a passing error) is no reason to
  // give the multi-row form up; the same refusal twice in a row is.
  if (refused && ++form_refusals_ >= 2) {
    grouping_ = false;
    core::LogWarningLine(
        "[ODBC] The data source refused a statement with several rows but took each row on its "
        "own; rows are sent one at a time from now on.");
  }
  return {};
}

boost::system::result<void> ExprtOdbc::RunBatch(const SqlBatch& batch) {
  const auto since = std::chrono::steady_clock::now();
  const DbStatus status = RunStatements(*db_, batch);
  if (status.Ok()) return {};
  error_text = WithWait(since, status.text);
  return MakeOdbcError(status.code);
}

boost::system::result<void> ExprtOdbc::Execute(SqlBatch batch, bool counted) {
  if (auto connected = Connect(); !connected) return connected;
  BeginTransaction();
  if (auto ran = RunBatch(batch); !ran) {
    detail_text = DescribeBatch(batch);
    Disconnect(true);
    return ran;
  }
  if (limit_ != 0 && !counted) ++count_;
  if (in_transaction_) statements_.push_back(std::move(batch));
  return {};
}

void ExprtOdbc::SetWaitReport(std::function<void(const std::string&)> report) {
  wait_report_ = std::move(report);
  if (!db_ || !wait_report_) return;
  db_->SetLongWaitReport(
      [report = wait_report_](std::chrono::milliseconds waited) {
        report("Waiting for the data source for " +
               core::WaitText(std::chrono::duration_cast<std::chrono::seconds>(waited)) +
               ", past the bound of " +
               core::WaitText(std::chrono::duration_cast<std::chrono::seconds>(WaitBound())) +
               "; the wait goes on.");
      },
      WaitBound());
}

void ExprtOdbc::SetStopToken(std::stop_token stop) {
  on_stop_.reset();
  stop_ = std::move(stop);
  std::function<void()> cancel = [db = db_] {
    if (db) db->Cancel();
  };
  on_stop_ = std::make_unique<std::stop_callback<std::function<void()>>>(stop_, std::move(cancel));
}

boost::system::result<void> ExprtOdbc::Connect() {
  if (db_->IsOpen()) return {};
  if (stop_.stop_requested()) {
    // What is not committed is handed over again at the next start.
    error_text = "The feature is stopping; no new connection is made.";
    return MakeOdbcError(-1);
  }
  db_->SetLoginTimeout(WaitBoundSeconds());
  db_->SetQueryTimeout(WaitBoundSeconds());
  const auto since = std::chrono::steady_clock::now();
  const DbStatus opened = db_->Open(connection_string_ + wait_attributes_);
  if (!opened.Ok()) {
    error_text = WithWait(since, opened.text);
    return MakeOdbcError(opened.code);
  }
  if (stop_.stop_requested()) {
    // Asked for while the login waited: a statement would start another wait.
    db_->Close();
    error_text = "The feature is stopping; no new connection is made.";
    return MakeOdbcError(-1);
  }
  // A driver without this attribute (the PostgreSQL one) refuses it at every connect and
  // takes it no better the next time: said once for this exporter, then no longer asked. Its
  // waits stay bounded by the login and statement time-outs.
  if (!timeout_refused_) {
    const DbStatus timeout = db_->SetConnectionTimeout(WaitBoundSeconds());
    if (timeout.code != 0 && timeout.code != 1) {
      timeout_refused_ = true;
      core::LogWarning("[ODBC] Connection timeout was not accepted ({}).",
                       std::to_string(timeout.code));
    }
  }
  if (!db_->CanTransact()) limit_ = 0;
  return {};
}

void ExprtOdbc::BeginTransaction() {
  if (limit_ == 0 || in_transaction_) return;
  const DbStatus begun = db_->BeginTrans();
  if (!begun.Ok()) {
    core::LogWarning("[ODBC] BeginTrans failed; transactions disabled: {}", begun.text);
    limit_ = 0;
    return;
  }
  in_transaction_ = true;
}

void ExprtOdbc::Disconnect(bool after_failure) {
  if (!db_) return;
  if (!db_->IsOpen()) {
    // Let go with a call the driver did not end: its transaction went with it (rolled back
    // when the driver returns), and the next connection begins a new one.
    in_transaction_ = false;
    count_ = 0;
    return;
  }
  // After a statement that failed (a wait that ran out on a locked database, a cancel) the
  // driver often refuses the rollback and the close as well, with the same cause: the failure
  // has been said already, and the connection is let go either way.
  const auto say = [after_failure](std::string_view what, const std::string& text) {
    if (after_failure)
      spdlog::debug("[ODBC] {} failed during disconnect after a failed statement: {}", what, text);
    else
      core::LogError1(fmt::format("[ODBC] {} failed during disconnect: {{}}", what), text);
  };
  if (in_transaction_) {
    const DbStatus rolled = db_->Rollback();
    if (!rolled.Ok()) say("Rollback", rolled.text);
    in_transaction_ = false;
    count_ = 0;
  }
  const DbStatus closed = db_->Close();
  if (!closed.Ok()) say("Close", closed.text);
}

boost::system::result<void> ExprtOdbc::SettleLetGoCommit() {
  const std::optional<bool> committed = let_go_commit_->Succeeded();
  const std::string n = std::to_string(statements_.size());
  if (!committed) {
    error_text = "The commit of " + n + " messages was let go after waiting " +
                 core::WaitText(std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::steady_clock::now() - let_go_since_)) +
                 "; the driver has not answered whether the data source committed them. They "
                 "are written again only if it did not.";
    return MakeOdbcError(-1);
  }
  let_go_commit_.reset();
  if (*committed) {
    core::LogInfo("[ODBC] The data source completed the commit of " + n +
                  " messages that was let go; they are stored once.");
    statements_.clear();
  } else {
    core::LogWarningLine("[ODBC] The data source did not complete the commit of " + n +
                         " messages that was let go (it was rolled back); they are written "
                         "again.");
  }
  return {};
}

boost::system::result<void> ExprtOdbc::Commit() {
  taken_back_ = 0;
  if (let_go_commit_) {
    if (auto settled = SettleLetGoCommit(); !settled) return settled;
  }
  if (auto ran = RunGroup(false); !ran) return ran;
  if (!in_transaction_) {
    if (statements_.empty()) return {};
    if (auto replayed = ReplayTransaction(); !replayed) return replayed;
    // Replayed without a transaction: every statement has been committed on its own.
    if (!in_transaction_) return {};
  }
  const auto since = std::chrono::steady_clock::now();
  const DbStatus committed = db_->CommitTrans();
  if (committed.Ok()) {
    in_transaction_ = false;
    count_ = 0;
    statements_.clear();
    return {};
  }
  error_text = WithWait(since, committed.text);
  if (db_->LetGo()) {
    // The driver still has the commit: the data source may yet complete it. The messages are
    // neither counted nor written again until the driver has answered.
    let_go_commit_ = db_->LetGo();
    let_go_since_ = since;
    in_transaction_ = false;
    count_ = 0;
    core::LogWarningLine("[ODBC] The commit of " + std::to_string(statements_.size()) +
                         " messages was let go; they are written again only if the data source "
                         "did not complete it: " +
                         error_text);
    return MakeOdbcError(committed.code);
  }
  const DbStatus rolled = db_->Rollback();
  if (!rolled.Ok()) core::LogError1("[ODBC] Rollback failed after commit error: {}", rolled.text);
  in_transaction_ = false;
  count_ = 0;
  if (db_->IsOpen()) {
    const DbStatus closed = db_->Close();
    if (!closed.Ok()) core::LogError1("[ODBC] Close failed after commit error: {}", closed.text);
  }
  return MakeOdbcError(committed.code);
}

boost::system::result<void> ExprtOdbc::ReplayTransaction() {
  if (auto connected = Connect(); !connected) return connected;
  BeginTransaction();
  if (!in_transaction_) {
    // Transactions went off after these statements were kept: run them on their own, dropping
    // each batch once the data source has it, so none runs twice.
    while (!statements_.empty()) {
      if (auto ran = RunBatch(statements_.front()); !ran) {
        detail_text = DescribeBatch(statements_.front());
        Disconnect(true);
        return ran;
      }
      statements_.erase(statements_.begin());
    }
    return {};
  }
  for (const SqlBatch& batch : statements_) {
    if (auto ran = RunBatch(batch); !ran) {
      detail_text = DescribeBatch(statements_.back());
      Disconnect(true);
      return ran;
    }
  }
  return {};
}

}  // namespace feature
