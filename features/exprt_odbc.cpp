#include "features/exprt_odbc.h"

#include <algorithm>
#include <string>
#include <utility>

#include <boost/json.hpp>

#include "core/log.h"
#include "core/secret_refs.h"
#include "core/text.h"
#include "features/detail_odbc.h"
#include "features/feature_odbc_cfg_json.h"
#include "syslog/enclosure.h"

namespace feature {

namespace json = boost::json;
using detail_odbc::DbStatus;

namespace {

// Login and statement time-outs handed to the driver, in seconds.
constexpr std::uint32_t kTimeoutSeconds = 30;

class ExprtOdbcErrCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "Export to DB (ODBC)"; }
  std::string message(int ev) const override {
    switch (ev) {
      case 1: return "Connection string is blank.";
      case 2: return "No valid SQL commands.";
      case 3: return "Failed to commit ODBC transaction.";
      case 4: return "Invalid filter.";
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

ExprtOdbc::ExprtOdbc() = default;

ExprtOdbc::~ExprtOdbc() {
  if (in_transaction_) core::LogWarningLine("[ODBC] Rolling back uncommitted work on teardown.");
  Disconnect();
  db_.reset();
}

boost::system::result<void> ExprtOdbc::Init(const json::value& exp,
                                            syslog::Enclosure& enclosure) {
  db_ = std::make_shared<detail_odbc::Database>();
  cfg_ = json::value_to<OdbcExporterCfg>(exp);
  connection_string_ = core::Utf8ToWide(core::ReadSecret(cfg_.connection_string));
  if (connection_string_.size() >= 5 && connection_string_.starts_with(u"ODBC;"))
    connection_string_.erase(0, 5);
  if (connection_string_.empty()) return ExprtOdbcErr::BlankConnectionString;
  for (const FmtPart& part : cfg_.commands) {
    if (part.format.empty()) continue;
    auto filter = syslog::FilterExpr::Compile(part.filter, enclosure);
    if (!filter) return ExprtOdbcErr::InvalidFilter;
    Command command{std::move(*filter), {}};
    if (!CompileSqlTemplate(part.format, enclosure, command.pieces))
      return ExprtOdbcErr::InvalidFilter;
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
  SqlBatch batch = Render();
  if (!batch.empty()) {
    if (auto executed = Execute(std::move(batch)); !executed)
      return {boost::system::in_place_error, executed.error()};
  }
  return !(limit_ != 0 && count_ >= limit_);
}

boost::system::result<void> ExprtOdbc::RunBatch(const SqlBatch& batch) {
  const DbStatus status = RunStatements(*db_, batch);
  if (status.Ok()) return {};
  error_text = status.text;
  return MakeOdbcError(status.code);
}

boost::system::result<void> ExprtOdbc::Execute(SqlBatch batch) {
  if (auto connected = Connect(); !connected) return connected;
  BeginTransaction();
  if (auto ran = RunBatch(batch); !ran) {
    detail_text = DescribeBatch(batch);
    Disconnect();
    return ran;
  }
  if (limit_ != 0) ++count_;
  if (in_transaction_) statements_.push_back(std::move(batch));
  return {};
}

boost::system::result<void> ExprtOdbc::Connect() {
  if (db_->IsOpen()) return {};
  db_->SetLoginTimeout(kTimeoutSeconds);
  db_->SetQueryTimeout(kTimeoutSeconds);
  const DbStatus opened = db_->Open(connection_string_);
  if (!opened.Ok()) {
    error_text = opened.text;
    return MakeOdbcError(opened.code);
  }
  const DbStatus timeout = db_->SetConnectionTimeout(kTimeoutSeconds);
  if (timeout.code != 0 && timeout.code != 1)
    core::LogWarning("[ODBC] Connection timeout was not accepted ({}).",
                     std::to_string(timeout.code));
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

void ExprtOdbc::Disconnect() {
  if (!db_ || !db_->IsOpen()) return;
  if (in_transaction_) {
    const DbStatus rolled = db_->Rollback();
    if (!rolled.Ok()) core::LogError1("[ODBC] Rollback failed during disconnect: {}", rolled.text);
    in_transaction_ = false;
    count_ = 0;
  }
  const DbStatus closed = db_->Close();
  if (!closed.Ok()) core::LogError1("[ODBC] Close failed during disconnect: {}", closed.text);
}

boost::system::result<void> ExprtOdbc::Commit() {
  if (!in_transaction_) {
    if (statements_.empty()) return {};
    if (auto replayed = ReplayTransaction(); !replayed) return replayed;
    // Replayed without a transaction: every statement has been committed on its own.
    if (!in_transaction_) return {};
  }
  const DbStatus committed = db_->CommitTrans();
  if (committed.Ok()) {
    in_transaction_ = false;
    count_ = 0;
    statements_.clear();
    return {};
  }
  error_text = committed.text;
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
        Disconnect();
        return ran;
      }
      statements_.erase(statements_.begin());
    }
    return {};
  }
  for (const SqlBatch& batch : statements_) {
    if (auto ran = RunBatch(batch); !ran) {
      detail_text = DescribeBatch(statements_.back());
      Disconnect();
      return ran;
    }
  }
  return {};
}

}  // namespace feature
