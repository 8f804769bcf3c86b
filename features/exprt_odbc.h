#pragma once
// feature::ExprtOdbc: the exporter of database-writing features ("EO"). For every message it
// renders the configured SQL commands and runs them on an ODBC data source. Statements are
// grouped into transactions of at most per_transaction messages; the flush (Commit) commits the
// open transaction, and a transaction lost to an error is replayed by the next Commit.
//
// Rules: (1) message text never becomes SQL: every "{...}" reference of a command is bound as a
// text parameter of a prepared statement, a quoted literal that holds references ('{MESSAGE}',
// 'host {HOSTNAME}') becomes one parameter, and ";" outside literals, quoted names and comments
// separates statements; (2) the kept statements of a transaction keep their parameters, so a
// replay runs exactly what ran before; (3) the expanded connection string reaches no log line;
// (4) Process and Commit run on the feature's worker thread only; the exporter has no lock.
//
// Rows of several messages in one statement: inside transactions of at least
// kGroupMinTransaction messages, a message whose only statement is a one-row INSERT ... VALUES
// (...) of markers, literals and NULL (see MultiRowInsert) is held until a whole group (kGroupRows messages, fewer
// for statements with many values or a smaller transaction) with the same statement is there;
// they then run as one INSERT with that many rows, which the data source stores as it would row
// by row, at a fraction of the cost per row: one round trip and one statement instead of one
// per row. What is held when something else must run first (another statement, the commit)
// runs in statements of 128, 64, ... 2 rows and a last single row, so that a few prepared
// texts serve every remainder. When such a statement is refused the rows run again row by row
// from the transaction's start: the rows before the refused one stay in the transaction and
// TakenBack() tells how many of the messages handed over before the current one were not
// exported (the refused one and those after it), so that the feature hands them over again;
// the refused message then runs on its own, as it would have without groups. A data source
// that refuses the multi-row form twice in a row, taking every row on its own both times, gets
// one row per statement from then on; a single refusal (a lock that went away as the rows ran
// again) changes nothing.
//
// A commit the driver keeps past the bound is let go like a statement (see Waits), but its
// outcome is unknown until the driver returns: the data source may still commit it. Until then
// the transaction's messages are neither counted as exported (Commit and Process fail, so the
// feature's position stays before them) nor written again; once the driver has answered, a
// commit that succeeded is taken as the transaction's commit and one that failed is replayed.
// An exporter torn down while the answer is still missing (a stop) names the messages that
// the next start hands over again and that then stand twice if the commit succeeded after all.
//
// Waits: the login, every statement and, for the SQLite driver (which takes no statement
// time-out), a locked database each end after the exporter's wait bound (30 s): the SQLite
// driver gets its busy time-out ("Timeout") in the connection string unless the string sets
// one. A statement still running 2 s past the bound, and one running when the feature stops,
// is cancelled from another thread; once a stop is asked for, no new connection is made. A
// failure that came after a wait of a second or more says how long it waited.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "features/detail_odbc.h"
#include "features/start_refusal.h"
#include "features/feature_odbc_cfg.h"
#include "syslog/filter_expr.h"
#include "syslog/printer.h"

namespace syslog {
class Enclosure;
}  // namespace syslog

namespace feature {


enum class ExprtOdbcErr {
  BlankConnectionString = 1,  // "Connection string is blank."
  NoCommands = 2,             // "No valid SQL commands."
  CommitFailed = 3,           // "Failed to commit ODBC transaction."
  InvalidFilter = 4,          // "Invalid filter."
  // "Invalid SQL command: a name in double quotes holds a field reference."
  NameWithReference = 5,
};

// Category "Export to DB (ODBC)". Values other than 1-5 are ODBC return codes (usually -1) and
// have an empty message: the exporter's error text says what the data source answered.
const boost::system::error_category& ExprtOdbcErrCat() noexcept;
boost::system::error_code MakeOdbcError(int value) noexcept;

inline boost::system::error_code make_error_code(ExprtOdbcErr e) noexcept {
  return MakeOdbcError(static_cast<int>(e));
}

// One statement ready to run: SQL with "?" markers and the texts bound to them, in order.
struct SqlStatement {
  std::string sql;
  std::vector<std::string> params;
  bool operator==(const SqlStatement&) const = default;
};
// The statements of one message.
using SqlBatch = std::vector<SqlStatement>;

// One piece of a compiled command: SQL text, a parameter rendered from a template, or the end
// of a statement (";").
struct SqlPiece {
  enum class Kind { Text, Param, End } kind = Kind::Text;
  std::string text;                       // Text: SQL as it is sent
  std::optional<syslog::Printer> printer;  // Param: the value's template
};

// Splits one command template into pieces (see rule 1). Outside literals doubled braces stand
// for single ones, as in every template; references inside comments are dropped. A reference
// inside a quoted name ("...") cannot be bound and is an error (false).
bool CompileSqlTemplate(std::string_view format, syslog::Enclosure& enclosure,
                        std::vector<SqlPiece>& pieces);
// A batch as one text for the log: each statement, then its values in brackets.
std::string DescribeBatch(const SqlBatch& batch);
// `sql` with its VALUES list repeated for `rows` rows, when `sql` is one plain INSERT whose
// VALUES list holds only "?" markers, literals and NULL and ends the statement, or is followed
// only by ON CONFLICT [(names)] DO NOTHING; nullopt for anything else (a SELECT, an upsert that
// updates, a function call, a comment, ...).
std::optional<std::string> MultiRowInsert(std::string_view sql, std::size_t rows);

// The connection string with its secret references expanded. A reference that is an
// attribute's whole value (PWD=%db%, spaces around it allowed) becomes that secret's value
// quoted as an ODBC braced value: "{", the value with every "}" doubled, "}"; so a password
// holding ";", "=", braces or spaces reaches the driver whole. Any other reference (part of a
// longer value, or inside a value the configuration already put in braces) is replaced by the
// value as it is, and a missing secret leaves its reference as written (see core::ReadSecret).
std::string ExpandConnectionSecrets(std::string_view connection_string);

class ExprtOdbc {
 public:
  ExprtOdbc();
  ~ExprtOdbc();
  ExprtOdbc(const ExprtOdbc&) = delete;
  ExprtOdbc& operator=(const ExprtOdbc&) = delete;

  // Reads the settings and compiles the commands against `enclosure`; does not connect.
  // Errors: ExprtOdbcErr 1, 2, 4.
  boost::system::result<void> Init(const boost::json::value& exp, syslog::Enclosure& enclosure);
  // What the start refuses of `cfg` before compiling anything; Init fails with it first.
  static std::optional<StartRefusal> StartRefusalOf(const OdbcExporterCfg& cfg);
  // Runs the statements of the enclosure's message; false: the transaction is full, commit now.
  boost::system::result<bool> Process();
  // Commits the open transaction, or replays a lost one and commits it; a held group runs
  // first.
  boost::system::result<void> Commit();
  // After a failed Process or Commit: how many of the messages taken before (Process: before
  // the current one) were not exported after all, the refused one first; 0 when the failure is
  // the current message's own (Process) or the transaction's (Commit).
  std::size_t TakenBack() const { return taken_back_; }
  // Messages whose rows make a whole group (fewer when the transaction is smaller or a row
  // has more than 3 values: a statement binds at most 999), and the transaction size from
  // which rows are grouped at all.
  static constexpr std::size_t kGroupRows = 256;
  static constexpr std::size_t kGroupMinTransaction = 32;
  // The statements of the enclosure's message: the commands whose filter passes, concatenated,
  // split at ";" and with their references rendered as parameter values; blank ones dropped.
  SqlBatch Render();

  // What the data source answered last, and the statements that failed last (read by the
  // feature for its status and its debug log).
  std::string error_text;
  std::string detail_text;

  // For tests: the connection string handed to the driver, the limit in force and the
  // statements kept for a replay.
  std::u16string_view ConnectionString() const { return connection_string_; }
  std::uint32_t TransactionLimit() const { return limit_; }
  const std::vector<SqlBatch>& KeptStatements() const { return statements_; }
  bool InTransaction() const { return in_transaction_; }
  // For tests: what a failed begin does, transactions off for the rest of the exporter's life.
  void SwitchOffTransactionsForTest() { limit_ = 0; }
  // The feature worker's stop: a statement running when it is asked for is cancelled, and no
  // connection is made after it. Set by the feature before the first Process.
  void SetStopToken(std::stop_token stop);
  // `report` is called (from another thread) when a statement has waited past the bound and
  // still waits, with a text that says so.
  void SetWaitReport(std::function<void(const std::string&)> report);
  // Whether held rows still run as statements of several rows (see above).
  bool Grouping() const { return grouping_; }

 private:
  struct Command {
    syslog::FilterExpr filter;
    std::vector<SqlPiece> pieces;
  };

  boost::system::result<void> Execute(SqlBatch batch, bool counted = false);
  // Holds `batch` for a group when it can join one; false: run it now.
  bool HoldForGroup(SqlBatch& batch);
  // Runs the held rows (see above); `current_held`: the last of them is the current message's.
  boost::system::result<void> RunGroup(bool current_held);
  // The multi-row form of the held statement for `rows` rows (made once per size).
  const std::string& GroupText(std::size_t rows);
  // How many of `left` held rows the next statement takes.
  std::size_t ChunkRows(std::size_t left) const;
  boost::system::result<void> Connect();
  void BeginTransaction();
  // Rolls back and closes; `after_failure`: a failed statement came first, and a refused
  // rollback or close is only logged at debug level.
  void Disconnect(bool after_failure = false);
  boost::system::result<void> ReplayTransaction();
  // Whether the commit let go has been answered (see above); an error while it has not.
  boost::system::result<void> SettleLetGoCommit();
  boost::system::result<void> RunBatch(const SqlBatch& batch);

  OdbcExporterCfg cfg_;
  std::shared_ptr<detail_odbc::Database> db_;
  std::function<void(const std::string&)> wait_report_;
  std::vector<Command> commands_;
  std::u16string connection_string_;
  std::uint32_t limit_ = 0;
  std::uint32_t count_ = 0;
  bool in_transaction_ = false;
  std::vector<SqlBatch> statements_;
  // The held group: the one-row statement, whether it has a multi-row form, the rows of a
  // whole group, its multi-row texts by size and the held messages' batches.
  std::string group_sql_;
  bool group_ok_ = false;
  std::size_t group_rows_ = kGroupRows;
  std::map<std::size_t, std::string> group_texts_;
  std::vector<SqlBatch> group_;
  bool grouping_ = true;        // off once the data source refused the multi-row form
  bool run_next_alone_ = false;  // set by a take-back: the refused message is next
  bool timeout_refused_ = false;  // the driver refused the connection time-out once
  std::size_t taken_back_ = 0;
  // Multi-row statements refused in a row whose rows were then each taken.
  std::size_t form_refusals_ = 0;
  // Added to the connection string at each connect: the SQLite driver's busy time-out.
  std::u16string wait_attributes_;
  // The commit let go whose answer is still to be seen, and when it began.
  std::shared_ptr<const detail_odbc::Database::LetGoCall> let_go_commit_;
  std::chrono::steady_clock::time_point let_go_since_{};
  std::stop_token stop_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> on_stop_;
};

}  // namespace feature

template <>
struct boost::system::is_error_code_enum<feature::ExprtOdbcErr> : std::true_type {};
