#include "features/detail_odbc.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdint>
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/text.h"

namespace feature::detail_odbc {
namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager speaks UTF-16");
static_assert(std::is_same_v<SQLLEN, long>, "Bound::lengths holds SQLLEN");

SQLWCHAR* Wide(const char16_t* text) {
  return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text));
}

SQLPOINTER AsPointer(std::uintptr_t value) { return reinterpret_cast<SQLPOINTER>(value); }

// The diagnostic records of `handle` after a failed call, one "message (state)" each,
// separated by line feeds.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  if (handle == SQL_NULL_HANDLE) return text;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::u16string message(512, u'\0');
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native,
                                  Wide(message.data()),
                                  static_cast<SQLSMALLINT>(message.size()), &length);
    if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
      message.assign(static_cast<std::size_t>(length) + 1, u'\0');
      rc = SQLGetDiagRecW(type, handle, record, state, &native, Wide(message.data()),
                          static_cast<SQLSMALLINT>(message.size()), &length);
    }
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    message.resize(std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                                         message.size()));
    if (!text.empty()) text += '\n';
    text += core::WideToUtf8(message);
    const std::u16string state_text(reinterpret_cast<const char16_t*>(state), 5);
    text += " (" + core::WideToUtf8(state_text) + ")";
  }
  return text;
}

// Rolls back what the connection has pending. Automatic commit goes off first: a driver with it
// on takes a rollback for a call with nothing to do, also with a transaction still open (the
// SQLite driver after a refused commit).
void RollBackPending(SQLHDBC dbc) {
  SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, AsPointer(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER);
  SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
}

DbStatus Answer(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
  DbStatus status;
  status.code = static_cast<std::int16_t>(rc);
  if (!status.Ok()) {
    status.text = Diagnostics(type, handle);
    if (status.text.empty()) status.text = rc == SQL_INVALID_HANDLE ? "Invalid handle." : "ODBC call failed.";
  }
  return status;
}

struct StmtFree {
  void operator()(void* stmt) const noexcept { SQLFreeHandle(SQL_HANDLE_STMT, stmt); }
};
using StmtPtr = std::unique_ptr<void, StmtFree>;

}  // namespace

namespace {

struct EnvFree {
  void operator()(void* env) const noexcept { SQLFreeHandle(SQL_HANDLE_ENV, env); }
};
using EnvPtr = std::unique_ptr<void, EnvFree>;

DbStatus NewEnvironment(EnvPtr& env) {
  SQLHENV raw = SQL_NULL_HENV;
  const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &raw);
  if (!SQL_SUCCEEDED(rc))
    return {static_cast<std::int16_t>(rc), "Cannot allocate the ODBC environment."};
  env.reset(raw);
  SQLSetEnvAttr(raw, SQL_ATTR_ODBC_VERSION, AsPointer(SQL_OV_ODBC3), 0);
  return {};
}

std::string Narrow(const std::u16string& buffer, SQLSMALLINT length) {
  const std::size_t used =
      std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                            buffer.size());
  std::u16string text = buffer.substr(0, used);
  // Some drivers count the terminator or leave the buffer padded.
  if (const std::size_t end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
  return core::WideToUtf8(text);
}

// Lists one scope of data sources (SQL_FETCH_FIRST_USER or SQL_FETCH_FIRST_SYSTEM).
DbStatus ListScope(SQLHENV env, SQLUSMALLINT first, bool system, std::vector<DataSource>& out) {
  SQLUSMALLINT direction = first;
  for (;;) {
    std::u16string name(256, u'\0');
    std::u16string driver(512, u'\0');
    SQLSMALLINT name_length = 0;
    SQLSMALLINT driver_length = 0;
    const SQLRETURN rc = SQLDataSourcesW(
        env, direction, Wide(name.data()), static_cast<SQLSMALLINT>(name.size()), &name_length,
        Wide(driver.data()), static_cast<SQLSMALLINT>(driver.size()), &driver_length);
    if (rc == SQL_NO_DATA) return {};
    if (!SQL_SUCCEEDED(rc)) return Answer(rc, SQL_HANDLE_ENV, env);
    DataSource source{Narrow(name, name_length), Narrow(driver, driver_length), system};
    const auto same = std::find_if(out.begin(), out.end(), [&](const DataSource& known) {
      return known.name == source.name;
    });
    if (same == out.end()) out.push_back(std::move(source));
    else if (system) same->system = true;
    direction = SQL_FETCH_NEXT;
  }
}

// Calls `each(name, attributes)` for every installed driver in the driver manager's order until
// it answers true; `attributes` are the driver's "key=value" items, each ended by a NUL, the
// list by a second one. No driver at all is no error.
template <class Each>
DbStatus ForEachDriver(Each&& each) {
  EnvPtr env;
  if (DbStatus made = NewEnvironment(env); !made.Ok()) return made;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    std::u16string name(256, u'\0');
    std::u16string attributes(4096, u'\0');
    SQLSMALLINT name_length = 0;
    SQLSMALLINT attributes_length = 0;
    const SQLRETURN rc = SQLDriversW(
        env.get(), direction, Wide(name.data()), static_cast<SQLSMALLINT>(name.size()),
        &name_length, Wide(attributes.data()), static_cast<SQLSMALLINT>(attributes.size()),
        &attributes_length);
    if (rc == SQL_NO_DATA) return {};
    if (!SQL_SUCCEEDED(rc)) return Answer(rc, SQL_HANDLE_ENV, env.get());
    const std::size_t used = std::min<std::size_t>(
        static_cast<std::size_t>(std::max<SQLSMALLINT>(attributes_length, 0)), attributes.size());
    if (each(Narrow(name, name_length), std::u16string_view(attributes).substr(0, used)))
      return {};
    direction = SQL_FETCH_NEXT;
  }
}

}  // namespace

DbStatus ListDataSources(std::vector<DataSource>& out) {
  out.clear();
  EnvPtr env;
  if (DbStatus made = NewEnvironment(env); !made.Ok()) return made;
  if (DbStatus user = ListScope(env.get(), SQL_FETCH_FIRST_USER, false, out); !user.Ok())
    return user;
  return ListScope(env.get(), SQL_FETCH_FIRST_SYSTEM, true, out);
}

DbStatus ListDrivers(std::vector<std::string>& out) {
  out.clear();
  return ForEachDriver([&](std::string name, std::u16string_view) {
    out.push_back(std::move(name));
    return false;
  });
}

namespace {

std::string_view TrimSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The attributes of a connection string as (upper-case key, value without braces) pairs.
std::vector<std::pair<std::string, std::string>> Attributes(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t eq = text.find('=', at);
    const std::size_t semi = text.find(';', at);
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      if (semi == std::string_view::npos) break;
      at = semi + 1;
      continue;
    }
    std::string key(TrimSpaces(text.substr(at, eq - at)));
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::size_t v = eq + 1;
    while (v < text.size() && text[v] == ' ') ++v;
    std::string value;
    if (v < text.size() && text[v] == '{') {
      // A braced value: "}}" stands for "}".
      std::size_t j = v + 1;
      for (; j < text.size(); ++j) {
        if (text[j] == '}') {
          if (j + 1 < text.size() && text[j + 1] == '}') {
            value += '}';
            ++j;
            continue;
          }
          break;
        }
        value += text[j];
      }
      const std::size_t end = text.find(';', j);
      at = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      const std::size_t end = text.find(';', v);
      value = std::string(TrimSpaces(text.substr(v, end == std::string_view::npos ? end : end - v)));
      at = end == std::string_view::npos ? text.size() : end + 1;
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

std::string AttributeValue(std::string_view text, std::string_view key) {
  for (auto& [k, v] : Attributes(text))
    if (k == key) return v;
  return {};
}

// The "Driver" file of the installed driver `name`; empty when none of that name is listed.
std::string DriverFile(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string file;
  (void)ForEachDriver([&](const std::string& listed, std::u16string_view attributes) {
    if (listed != name) return false;
    std::size_t at = 0;
    while (at < attributes.size() && attributes[at] != u'\0') {
      std::size_t end = attributes.find(u'\0', at);
      if (end == std::u16string_view::npos) end = attributes.size();
      const std::string item = core::WideToUtf8(attributes.substr(at, end - at));
      if (const auto pairs = Attributes(item); pairs.size() == 1 && pairs[0].first == "DRIVER") {
        file = pairs[0].second;
        break;
      }
      at = end + 1;
    }
    return true;
  });
  return file;
}

}  // namespace

bool HasAttribute(std::string_view connection_string, std::string_view key) {
  std::string upper(key);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& [k, v] : Attributes(connection_string))
    if (k == upper) return true;
  return false;
}

std::string DriverLibrary(std::string_view connection_string) {
  if (const std::string driver = AttributeValue(connection_string, "DRIVER"); !driver.empty())
    return DriverFile(driver);
  const std::string dsn = AttributeValue(connection_string, "DSN");
  if (dsn.empty()) return {};
  std::vector<DataSource> sources;
  if (!ListDataSources(sources).Ok()) return {};
  for (const DataSource& source : sources)
    if (source.name == dsn) return DriverFile(source.driver);
  return {};
}

struct Database::Runner {
  std::mutex m;
  std::condition_variable cv;
  std::function<std::int16_t()> job;
  bool has_job = false;
  bool done = true;
  std::int16_t result = 0;
  bool quit = false;
  bool abandoned = false;
  std::function<void()> cleanup;  // set with `abandoned`
  bool cleaned = false;           // the cleanup has run: the connection is closed
  std::chrono::steady_clock::time_point abandon_at{};
  std::thread thread;
};

Database::~Database() {
  watch_ = std::jthread();  // stopped and joined: nothing is cancelled from here on
  if (runner_) {
    // Idle: every call waited for its end or let the runner go.
    {
      std::lock_guard lock(runner_->m);
      runner_->quit = true;
    }
    runner_->cv.notify_all();
    runner_->thread.join();
  }
  Close();
  if (env_ != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

DbStatus Database::Open(std::u16string_view connection_string) {
  Close();
  if (env_ == nullptr) {
    SQLHENV env = SQL_NULL_HENV;
    const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    if (!SQL_SUCCEEDED(rc)) return {static_cast<std::int16_t>(rc), "Cannot allocate the ODBC environment."};
    env_ = env;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, AsPointer(SQL_OV_ODBC3), 0);
  }
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc);
  if (!SQL_SUCCEEDED(rc)) return Answer(rc, SQL_HANDLE_ENV, env_);
  SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, AsPointer(login_timeout_), SQL_IS_UINTEGER);
  // The buffers belong to the call: an abandoned connect may still write them.
  struct ConnectBuffers {
    std::u16string text;
    std::u16string completed;
    SQLSMALLINT completed_length = 0;
  };
  auto buffers = std::make_shared<ConnectBuffers>();
  buffers->text = std::u16string(connection_string);
  // The completed string is usually the given one with the data source's keys added; a
  // driver that needs more room says how much, and the string is asked for again.
  buffers->completed.assign(std::max<std::size_t>(1024, buffers->text.size() + 512), u'\0');
  bool abandoned = false;
  rc = RunBounded(
      [dbc, buffers] {
        return static_cast<std::int16_t>(SQLDriverConnectW(
            dbc, nullptr, Wide(buffers->text.c_str()),
            static_cast<SQLSMALLINT>(buffers->text.size()), Wide(buffers->completed.data()),
            static_cast<SQLSMALLINT>(buffers->completed.size()), &buffers->completed_length,
            SQL_DRIVER_NOPROMPT));
      },
      nullptr, dbc, std::chrono::seconds(login_timeout_), abandoned);
  if (abandoned) return Abandoned(std::chrono::seconds(login_timeout_));
  const std::u16string& text = buffers->text;
  std::u16string& completed = buffers->completed;
  const SQLSMALLINT completed_length = buffers->completed_length;
  if (!SQL_SUCCEEDED(rc)) {
    DbStatus failed = Answer(rc, SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return failed;
  }
  dbc_ = dbc;
  if (completed_length <= 0) {
    completed_ = text;
  } else if (static_cast<std::size_t>(completed_length) >= completed.size()) {
    // Truncated: rather the string that connected than a cut one.
    completed_ = text;
  } else {
    completed.resize(static_cast<std::size_t>(completed_length));
    completed_ = std::move(completed);
  }
  SQLUSMALLINT on_commit = SQL_CB_DELETE, on_rollback = SQL_CB_DELETE;
  keeps_prepared_ =
      SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &on_commit, sizeof on_commit,
                                nullptr)) &&
      SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_CURSOR_ROLLBACK_BEHAVIOR, &on_rollback,
                                sizeof on_rollback, nullptr)) &&
      on_commit == SQL_CB_PRESERVE && on_rollback == SQL_CB_PRESERVE;
  return {};
}

void Database::FreeStatements() noexcept {
  for (auto& [sql, stmt] : prepared_) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  prepared_.clear();
}

DbStatus Database::SetConnectionTimeout(std::uint32_t seconds) {
  if (dbc_ == nullptr) return {SQL_INVALID_HANDLE, "Not connected."};
  return Answer(SQLSetConnectAttrW(dbc_, SQL_ATTR_CONNECTION_TIMEOUT, AsPointer(seconds),
                                   SQL_IS_UINTEGER),
                SQL_HANDLE_DBC, dbc_);
}

bool Database::CanTransact() {
  if (dbc_ == nullptr) return false;
  SQLUSMALLINT capable = SQL_TC_NONE;
  const SQLRETURN rc = SQLGetInfoW(dbc_, SQL_TXN_CAPABLE, &capable, sizeof capable, nullptr);
  return SQL_SUCCEEDED(rc) && capable != SQL_TC_NONE;
}

DbStatus Database::BeginTrans() {
  if (dbc_ == nullptr) return {SQL_INVALID_HANDLE, "Not connected."};
  return Answer(SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT, AsPointer(SQL_AUTOCOMMIT_OFF),
                                   SQL_IS_UINTEGER),
                SQL_HANDLE_DBC, dbc_);
}

std::optional<bool> Database::LetGoCall::Succeeded() const {
  std::lock_guard lock(runner_->m);
  // Known once the connection is closed too: until then its transaction may still hold locks
  // that the retry would wait on.
  if (!runner_->done || !runner_->cleaned) return std::nullopt;
  return SQL_SUCCEEDED(runner_->result);
}

DbStatus Database::EndTrans(bool commit) {
  let_go_.reset();
  if (dbc_ == nullptr) return {SQL_INVALID_HANDLE, "Not connected."};
  // A driver that deletes prepared statements at the end of a transaction gets them anew.
  if (!keeps_prepared_) FreeStatements();
  // A commit waits on the data source as a statement does (the SQLite driver for its busy
  // time-out, twice, when a reader holds the database); it is bounded the same way.
  bool abandoned = false;
  void* const dbc = dbc_;
  const SQLRETURN rc = RunBounded(
      [dbc, commit] {
        return static_cast<std::int16_t>(
            SQLEndTran(SQL_HANDLE_DBC, dbc, commit ? SQL_COMMIT : SQL_ROLLBACK));
      },
      nullptr, dbc, std::chrono::seconds(query_timeout_), abandoned);
  if (abandoned) return Abandoned(std::chrono::seconds(query_timeout_), commit);
  const DbStatus ended = Answer(rc, SQL_HANDLE_DBC, dbc_);
  // A refused commit leaves the transaction open for the rollback that follows: switching
  // automatic commit on now would have a driver commit it again (the SQLite driver does, with
  // another wait on the same lock) and then take the rollback for a call with nothing to do,
  // so that the connection, refusing to close, kept its lock for the life of the process.
  if (!ended.Ok()) return ended;
  return Answer(
      SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT, AsPointer(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER),
      SQL_HANDLE_DBC, dbc_);
}

DbStatus Database::CommitTrans() { return EndTrans(true); }
DbStatus Database::Rollback() { return EndTrans(false); }

namespace {

// Bytes 1 to 127 only. A NUL byte keeps the UTF-16 path, whose handling of it by the driver
// is the one values have always had.
bool IsPlainAscii(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0 || b >= 0x80) return false;
  }
  return true;
}

}  // namespace

DbStatus Database::Execute(std::string_view sql, const std::vector<std::string>& params) {
  if (dbc_ == nullptr) return {SQL_INVALID_HANDLE, "Not connected."};
  SQLHSTMT raw = SQL_NULL_HSTMT;
  SQLRETURN rc = SQL_SUCCESS;
  auto cached = prepared_.find(sql);
  if (cached != prepared_.end()) {
    raw = cached->second;
    // Only a cursor may be left; the parameters are all bound again below.
    SQLFreeStmt(raw, SQL_CLOSE);
  } else {
    rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &raw);
    if (!SQL_SUCCEEDED(rc)) return Answer(rc, SQL_HANDLE_DBC, dbc_);
    StmtPtr fresh(raw);
    // A driver without statement time-outs runs the statement anyway.
    SQLSetStmtAttrW(raw, SQL_ATTR_QUERY_TIMEOUT, AsPointer(query_timeout_), SQL_IS_UINTEGER);
    const std::u16string text = core::Utf8ToWide(sql);
    rc = SQLPrepareW(raw, Wide(text.c_str()), static_cast<SQLINTEGER>(text.size()));
    if (!SQL_SUCCEEDED(rc)) return Answer(rc, SQL_HANDLE_STMT, raw);
    if (prepared_.size() >= kPreparedLimit) FreeStatements();
    cached = prepared_.emplace(std::string(sql), fresh.release()).first;
  }
  // A statement that failed is dropped: its handle may be in any state the driver left it in.
  const auto fail = [&](SQLRETURN code) {
    DbStatus status = Answer(code, SQL_HANDLE_STMT, raw);
    SQLFreeHandle(SQL_HANDLE_STMT, raw);
    prepared_.erase(cached);
    return status;
  };
  Bound& bound = *bound_;
  if (bound.values.size() < params.size()) {
    bound.values.resize(params.size());
    bound.wide.resize(params.size());
    bound.lengths.resize(params.size());
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    std::string& value = bound.values[i];
    value.assign(params[i]);
    SQLLEN& length = bound.lengths[i];
    const auto number = static_cast<SQLUSMALLINT>(i + 1);
    if (IsPlainAscii(value)) {
      length = static_cast<SQLLEN>(value.size());
      rc = SQLBindParameter(raw, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_WVARCHAR,
                            std::max<SQLULEN>(value.size(), 1), 0, value.data(), length,
                            &length);
    } else {
      std::u16string& wide = bound.wide[i];
      wide = core::Utf8ToWide(value);
      length = static_cast<SQLLEN>(wide.size() * sizeof(char16_t));
      rc = SQLBindParameter(raw, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                            std::max<SQLULEN>(wide.size(), 1), 0, Wide(wide.c_str()), length,
                            &length);
    }
    if (!SQL_SUCCEEDED(rc)) return fail(rc);
  }
  bool abandoned = false;
  rc = RunBounded(
      [raw] {
        SQLRETURN code = SQLExecute(raw);
        while (code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO) code = SQLMoreResults(raw);
        return static_cast<std::int16_t>(code);
      },
      raw, dbc_, std::chrono::seconds(query_timeout_), abandoned);
  if (abandoned) return Abandoned(std::chrono::seconds(query_timeout_));
  if (rc != SQL_NO_DATA) return fail(rc);
  // The bindings stay: every execution binds each marker again before it runs, and a driver
  // that grows its table of bindings one marker at a time (the PostgreSQL one) would rebuild
  // it at every execution, hundreds of markers for a statement of many rows.
  return {};
}

void Database::Running(void* stmt, bool is_statement) {
  {
    std::lock_guard lock(run_mutex_);
    running_ = stmt;
    running_is_statement_ = is_statement;
    // The driver's own time-out comes first; this one is for drivers that have none.
    started_at_ = std::chrono::steady_clock::now();
    cancel_at_ = started_at_ + std::chrono::seconds(query_timeout_) + std::chrono::seconds(2);
    long_wait_reported_ = false;
  }
  if (stmt != nullptr && !watch_.joinable())
    watch_ = std::jthread([this](std::stop_token stop) { Watch(stop); });
  run_cv_.notify_all();
}

void Database::Watch(std::stop_token stop) {
  std::unique_lock lock(run_mutex_);
  while (!stop.stop_requested()) {
    if (running_ == nullptr) {
      run_cv_.wait(lock, stop, [&] { return running_ != nullptr; });
      continue;
    }
    void* const stmt = running_;
    const auto at = cancel_at_;
    const bool report_due = long_wait_report_ && !long_wait_reported_;
    const auto report_at = started_at_ + long_wait_after_;
    const auto until = report_due ? std::min(report_at, at) : at;
    if (run_cv_.wait_until(lock, stop, until,
                           [&] { return running_ != stmt || cancel_at_ != at; }))
      continue;
    if (stop.stop_requested()) break;
    if (report_due && std::chrono::steady_clock::now() < at) {
      // Past the bound and still waiting: said now, not only when the wait ends.
      long_wait_reported_ = true;
      const auto report = long_wait_report_;
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started_at_);
      lock.unlock();
      report(waited);
      lock.lock();
      continue;
    }
    if (running_is_statement_) SQLCancel(stmt);
    // Cancelled once: the statement ends with the driver's answer to the cancel.
    run_cv_.wait(lock, stop, [&] { return running_ != stmt || cancel_at_ != at; });
  }
}

void Database::SetLongWaitReport(std::function<void(std::chrono::milliseconds)> report,
                                 std::chrono::milliseconds after) {
  std::lock_guard lock(run_mutex_);
  long_wait_report_ = std::move(report);
  long_wait_after_ = after;
}

void Database::Cancel() {
  std::shared_ptr<Runner> runner;
  {
    std::lock_guard lock(run_mutex_);
    if (running_ != nullptr && running_is_statement_) SQLCancel(running_);
    runner = runner_;
  }
  if (!runner) return;
  {
    // A call the cancel does not end is let go soon, not at its own limit.
    std::lock_guard lock(runner->m);
    if (runner->done) return;
    runner->abandon_at =
        std::min(runner->abandon_at, std::chrono::steady_clock::now() + kAbandonGrace);
  }
  runner->cv.notify_all();
}


std::int16_t Database::RunBounded(std::function<std::int16_t()> call, void* stmt, void* dbc,
                                  std::chrono::seconds limit, bool& abandoned) {
  abandoned = false;
  let_go_.reset();
  if (!runner_) {
    auto runner = std::make_shared<Runner>();
    runner->thread = std::thread([r = runner] {
      std::unique_lock lock(r->m);
      for (;;) {
        r->cv.wait(lock, [&] { return r->has_job || r->quit; });
        if (r->has_job) {
          {
            auto job = std::move(r->job);
            r->has_job = false;
            lock.unlock();
            const std::int16_t rc = job();
            lock.lock();
            r->result = rc;
          }
          r->done = true;
          r->cv.notify_all();
        }
        if (r->abandoned) {
          // The connection was let go while the driver had it: it ends here, with the call.
          auto cleanup = std::move(r->cleanup);
          lock.unlock();
          if (cleanup) cleanup();
          lock.lock();
          r->cleaned = true;
          return;
        }
        if (r->quit) return;
      }
    });
    std::lock_guard lock(run_mutex_);
    runner_ = std::move(runner);
  }
  Runner& r = *runner_;
  Running(stmt != nullptr ? stmt : dbc, stmt != nullptr);
  {
    std::lock_guard lock(r.m);
    r.job = std::move(call);
    r.has_job = true;
    r.done = false;
    // The watch cancels 2 s past the limit; the cancel gets its grace to end the call.
    r.abandon_at = std::chrono::steady_clock::now() + limit + std::chrono::seconds(2) +
                   kAbandonGrace;
  }
  r.cv.notify_all();
  std::unique_lock lock(r.m);
  while (!r.done) {
    const auto at = r.abandon_at;
    if (r.cv.wait_until(lock, at, [&] { return r.done || r.abandon_at != at; })) continue;
    // Rolled back, its statements freed and disconnected by the runner when the driver
    // returns; the environment goes last.
    r.abandoned = true;
    r.cleanup = [env = env_, dbc, statements = std::move(prepared_), bound = bound_] {
      if (dbc != nullptr) RollBackPending(dbc);
      for (const auto& [sql, handle] : statements) SQLFreeHandle(SQL_HANDLE_STMT, handle);
      if (dbc != nullptr) {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      }
      if (env != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env);
    };
    abandoned = true;
    break;
  }
  const std::int16_t rc = r.result;
  lock.unlock();
  Running(nullptr);
  if (abandoned) {
    std::shared_ptr<Runner> gone;
    {
      std::lock_guard guard(run_mutex_);
      gone = std::move(runner_);
    }
    let_go_ = std::make_shared<LetGoCall>();
    let_go_->runner_ = gone;
    gone->thread.detach();
    prepared_.clear();
    bound_ = std::make_shared<Bound>();
    dbc_ = nullptr;
    env_ = nullptr;
    completed_.clear();
  }
  return rc;
}

DbStatus Database::Abandoned(std::chrono::seconds limit, bool commit) {
  if (commit)
    return {SQL_ERROR, "The driver ended the commit neither at the time-out of " +
                           std::to_string(limit.count()) +
                           " s nor at a cancel; the connection was let go, and whether the data "
                           "source committed is known when the driver returns. (HYT00)"};
  return {SQL_ERROR, "The driver ended the call neither at the time-out of " +
                         std::to_string(limit.count()) +
                         " s nor at a cancel; the connection was let go and is closed when the "
                         "driver returns. (HYT00)"};
}

DbStatus Database::Close() {
  completed_.clear();
  if (dbc_ == nullptr) return {};
  FreeStatements();
  DbStatus closed = Answer(SQLDisconnect(dbc_), SQL_HANDLE_DBC, dbc_);
  if (!closed.Ok()) {
    // A connection with work pending refuses to disconnect; the handle is freed either way.
    RollBackPending(dbc_);
    if (SQL_SUCCEEDED(SQLDisconnect(dbc_))) closed = {};
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  dbc_ = nullptr;
  return closed;
}

}  // namespace feature::detail_odbc
