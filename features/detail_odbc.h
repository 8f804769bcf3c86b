#pragma once
// A thin layer over the ODBC driver manager for the database exporter and the console's
// connection-string builder (through features/odbc_catalog.h); no other folder includes it. One Database is one connection: opened with a connection string without ever
// prompting, with login and statement time-outs, manual commit while a transaction is open,
// and prepared statements whose parameters are bound as texts. Every call goes through the
// wide (UTF-16) entry points. A failed call answers its ODBC return code with the driver's
// diagnostic text; the connection string never appears in that text or in a log line.

#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

namespace feature::detail_odbc {

// What an ODBC call answered: its return code (0 success, 1 success with information,
// 100 no data, -1 error, -2 invalid handle) and, after a failure, the diagnostic records.
struct DbStatus {
  std::int16_t code = 0;
  std::string text;
  bool Ok() const { return code == 0 || code == 1 || code == 100; }
};

// A data source the driver manager lists, UTF-8.
struct DataSource {
  std::string name;
  std::string driver;  // the driver's description as the listing gives it
  bool system = false;  // a system data source (a user one otherwise)
};

// The data sources: the user ones, then the system ones; a name listed as both is given once,
// as a system data source. An empty list is not an error.
DbStatus ListDataSources(std::vector<DataSource>& out);
// The installed drivers by name, in the driver manager's order.
DbStatus ListDrivers(std::vector<std::string>& out);

// The driver library a connection string leads to as the driver manager's settings name it:
// the "Driver" file of the driver that DRIVER= names (or the path it gives), or of the driver of
// the data source that DSN= names. Empty when the string names neither or the settings do not
// tell.
std::string DriverLibrary(std::string_view connection_string);
// Whether the connection string (UTF-8) sets the attribute `key` (any case).
bool HasAttribute(std::string_view connection_string, std::string_view key);

class Database {
  struct Runner;

 public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Time-outs in seconds for the next Open (login) and for every statement (query).
  void SetLoginTimeout(std::uint32_t seconds) { login_timeout_ = seconds; }
  void SetQueryTimeout(std::uint32_t seconds) { query_timeout_ = seconds; }
  // Called once per statement, from the watch thread, when the statement has run for `after`
  // and still runs (a wait the caller's bound did not end), with how long it has run.
  void SetLongWaitReport(std::function<void(std::chrono::milliseconds)> report,
                         std::chrono::milliseconds after);

  // Connects with `connection_string`; the driver is never allowed to show a dialog. A
  // connection already open is closed first.
  DbStatus Open(std::u16string_view connection_string);
  bool IsOpen() const { return dbc_ != nullptr; }
  // The connection string the driver completed for the open connection (what Open was given,
  // with the data source's attributes filled in); empty while none is open.
  const std::u16string& CompletedConnectionString() const { return completed_; }
  // Sets SQL_ATTR_CONNECTION_TIMEOUT; the answer is the driver's.
  DbStatus SetConnectionTimeout(std::uint32_t seconds);
  // The data source can run statements in transactions.
  bool CanTransact();

  // Switches automatic commit off; the next statement opens a transaction.
  DbStatus BeginTrans();
  // Ends the transaction with a commit or a rollback and switches automatic commit on again.
  // Each is bounded as a statement is (below); a commit let go has an outcome that is known
  // only when its driver returns: see LetGo().
  DbStatus CommitTrans();
  DbStatus Rollback();

  // A call let go (see RunBounded) and what its driver answered once it returned.
  class LetGoCall {
   public:
    // Empty while the driver still has the call (or its connection is still being closed);
    // then whether the call succeeded. Any thread.
    std::optional<bool> Succeeded() const;

   private:
    friend class Database;
    std::shared_ptr<Runner> runner_;
  };
  // The call that the last Open, Execute, CommitTrans or Rollback let go; null when that call
  // ended (however it ended) within its bound.
  std::shared_ptr<const LetGoCall> LetGo() const { return let_go_; }

  // Prepares `sql` (UTF-8, parameters marked "?") and runs it with `params` (UTF-8) bound in
  // order as texts, then consumes any further results. A statement prepared before on this
  // connection is run again without preparing it anew (up to kPreparedLimit texts are kept; a
  // failed one is dropped and prepared afresh next time). A value of plain ASCII (no NUL) is
  // handed over as it is (SQL_C_CHAR: the same bytes in every client character set), any other
  // as UTF-16, so the common case costs no conversion here or in the driver.
  DbStatus Execute(std::string_view sql, const std::vector<std::string>& params);

  // Disconnects and frees the connection; harmless when none is open.
  DbStatus Close();

  // From another thread: cancels the statement that is running (SQLCancel), for a stop. A
  // running statement is also cancelled by a watch thread once it has run 2 s past the
  // statement time-out, for drivers that do not end it themselves. A call the cancel does not
  // end either (a driver waiting on a lock for a busy time-out of its own) is let go
  // kAbandonGrace after the cancel: see RunBounded. Any thread.
  void Cancel();

  // How long a cancelled call still has to return before its connection is let go.
  static constexpr std::chrono::seconds kAbandonGrace{2};

 private:
  DbStatus EndTrans(bool commit);
  void FreeStatements() noexcept;

  // The values bound to the running statement's markers; owned by whoever owns the handles,
  // since a driver may read them for as long as the statement runs.
  struct Bound {
    std::vector<std::string> values;
    std::vector<std::u16string> wide;
    std::vector<long> lengths;  // SQLLEN
  };
  // The thread that makes the calls that may wait on the data source (connect, execute), so
  // that the caller's wait has an end whatever the driver does. A call that has not returned
  // kAbandonGrace after its cancel is abandoned: the runner keeps the connection's handles
  // and the bound values, frees them (rolling back, disconnecting) once the driver returns,
  // and ends; the caller gets an error at once and the next Open makes everything anew.
  // Closing the connection from another thread while the driver is inside a call on it is no
  // safe option with every driver manager; this is.
  std::int16_t RunBounded(std::function<std::int16_t()> call, void* stmt, void* dbc,
                          std::chrono::seconds limit, bool& abandoned);
  DbStatus Abandoned(std::chrono::seconds limit, bool commit = false);

  static constexpr std::size_t kPreparedLimit = 32;

  void* env_ = nullptr;  // SQLHENV
  void* dbc_ = nullptr;  // SQLHDBC, set only while connected
  std::u16string completed_;
  std::uint32_t login_timeout_ = 15;
  std::uint32_t query_timeout_ = 15;
  // Prepared statements by SQL text (UTF-8; SQLHSTMT each), valid while the connection is open.
  std::map<std::string, void*, std::less<>> prepared_;
  std::shared_ptr<Bound> bound_ = std::make_shared<Bound>();
  std::shared_ptr<Runner> runner_;
  std::shared_ptr<LetGoCall> let_go_;
  // The driver keeps prepared statements across a commit and a rollback.
  bool keeps_prepared_ = false;

  // The running statement (SQLHSTMT; null when none runs) and when the watch cancels it,
  // under run_mutex_; the watch thread starts with the first statement.
  // `handle` is the connection for a connect, which no cancel reaches (`is_statement` false).
  void Running(void* handle, bool is_statement = true);
  void Watch(std::stop_token stop);
  std::mutex run_mutex_;
  std::condition_variable_any run_cv_;
  void* running_ = nullptr;
  bool running_is_statement_ = true;
  std::chrono::steady_clock::time_point cancel_at_{};
  std::chrono::steady_clock::time_point started_at_{};
  std::function<void(std::chrono::milliseconds)> long_wait_report_;
  std::chrono::milliseconds long_wait_after_{0};
  bool long_wait_reported_ = false;
  std::jthread watch_;  // last: stopped and joined before the rest goes
};

}  // namespace feature::detail_odbc
