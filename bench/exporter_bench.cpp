// Messages per second and storage-to-delivery lag of whole features with real exporters: the
// file exporter ("wf"), the syslog forwarder over TCP ("fs-tcp") and TLS 1.3 ("fs-tls"), and
// the ODBC exporter into SQLite through the SQLite ODBC driver ("eo"; "eo-step" adds the
// driver's own "StepAPI=1" option to the connection string) and into PostgreSQL through the
// PostgreSQL ODBC driver ("eo-pg": a private server the bench starts on a free loopback port
// with the server's own durability settings, see tests/support/pg_cluster.h; "eo-pg-page": the
// table, command and driver options of the PostgreSQL example in docs/exporters.md instead,
// "eo-pg-page-7.4-1" the same with Protocol=7.4-1).
//
// backlog: fills a storage with `rows` stored messages (strg::Writer, not timed), puts the
//   feature's position before the first one and times it from Configure until the last one is
//   delivered; the delivered messages are counted at the receiving end (lines of the file,
//   frames at the sink, rows of the table) and must be exactly `rows`.
// live: a writer thread stores `rate` messages per second for `seconds` seconds with the
//   collector's commit rule (when nothing more is waiting, or after 500 ms; arrivals taken every
//   10 ms while it keeps up), while the feature exports them. Reports the ingest rate, the
//   export rate over the same run (delivered / time from the start to the last delivery) and
//   the lag from each commit to the delivery of its messages (50th and 99th percentile over
//   the messages, and the largest).
// odbc: the bench's insert straight through the ODBC driver manager into the same SQLite table
//   ("pg": the PostgreSQL one), no feature: one row per execution, parameter arrays of 1,000
//   rows and multi-row VALUES lists of 50 and of 256 rows, each in transactions of 10,000 rows
//   ("step": SQLite with "StepAPI=1"), for the ceiling the driver sets.
// Usage: brd_exporter_bench backlog wf|fs-tcp|fs-tls|eo|eo-step|eo-pg|eo-pg-page [rows]
//                                                                  (default 1000000)
//        brd_exporter_bench live wf|fs-tcp|fs-tls|eo|eo-step|eo-pg [rate] [seconds]
//                                                                  (default 200000, 10)
//        brd_exporter_bench odbc [rows] [step|pg]                  (default 300000)

#include <spawn.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Before Boost.Asio, whose read_until brings in Boost.Regex with its default matching bound.
#include "core/regex_limit.h"
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/json.hpp>
#include <date/tz.h>
#include <spdlog/spdlog.h>

#include "bench/bench_common.h"
#include "core/files.h"
#include "features/exprt_files.h"
#include "features/exprt_odbc.h"
#include "features/exprt_syslog.h"
#include "features/feature.h"
#include "features/profiles.h"
#include "storage/index.h"
#include "storage/reader.h"
#include "storage/sqlite_stmt.h"
#include "storage/writer.h"
#include "tests/support/pg_cluster.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

bool RunTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Accepts one stream (TLS when a context is given) and counts its octet-counted frames.
class FrameSink {
 public:
  explicit FrameSink(asio::ssl::context* tls) : tls_(tls) {
    thread_ = std::thread([this] { Body(); });
  }
  ~FrameSink() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  std::int64_t Frames() const { return frames_.load(); }

 private:
  void Body() {
    boost::system::error_code ec;
    tcp::socket socket(ioc_);
    acceptor_.accept(socket, ec);
    if (ec) return;
    std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;
    if (tls_ != nullptr) {
      tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket, *tls_);
      tls->handshake(asio::ssl::stream_base::server, ec);
      if (ec) return;
    }
    std::vector<char> buffer(1 << 16);
    std::size_t want = 0;  // bytes of the current frame's text still to come
    std::size_t length = 0;
    for (;;) {
      const std::size_t n = tls ? tls->read_some(asio::buffer(buffer), ec)
                                : socket.read_some(asio::buffer(buffer), ec);
      if (ec) return;
      std::int64_t whole = 0;
      for (std::size_t i = 0; i < n;) {
        if (want > 0) {
          const std::size_t take = std::min(want, n - i);
          want -= take;
          i += take;
          if (want == 0) ++whole;
          continue;
        }
        const char c = buffer[i++];
        if (c == ' ') {
          want = length;
          length = 0;
          if (want == 0) ++whole;
        } else {
          length = length * 10 + static_cast<std::size_t>(c - '0');
        }
      }
      frames_.fetch_add(whole);
    }
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_{ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  asio::ssl::context* tls_;
  std::atomic<std::int64_t> frames_{0};
  std::thread thread_;
};

// Where a kind delivers and how the bench counts what arrived.
class Target {
 public:
  virtual ~Target() = default;
  virtual json::value Exp() = 0;
  virtual std::string Kind() const = 0;
  virtual std::int64_t Delivered() = 0;
  // How often the bench looks at the receiving end.
  virtual std::chrono::milliseconds PollInterval() const { return std::chrono::milliseconds(2); }
};

class FileTarget final : public Target {
 public:
  explicit FileTarget(const fs::path& dir) : dir_(dir) {}
  json::value Exp() override {
    return {{"dir", dir_.string()},
            {"filename", "out.log"},
            {"formatters", json::array{{{"filter", ""}, {"format", "{MESSAGE}"}}}}};
  }
  std::string Kind() const override { return "WF"; }
  // Lines of the file, counted on the bytes added since the last call.
  std::int64_t Delivered() override {
    if (!in_.is_open()) {
      in_.open(dir_ / "out.log", std::ios::binary);
      if (!in_.is_open()) return 0;
    }
    in_.clear();
    char buffer[1 << 16];
    for (;;) {
      in_.read(buffer, sizeof buffer);
      const std::streamsize n = in_.gcount();
      if (n <= 0) break;
      lines_ += std::count(buffer, buffer + n, '\n');
    }
    return lines_;
  }

 private:
  fs::path dir_;
  std::ifstream in_;
  std::int64_t lines_ = 0;
};

class ForwardTarget final : public Target {
 public:
  ForwardTarget(bool tls, const fs::path& folder) : tls_(tls) {
    if (tls_) {
      const fs::path cert = folder / "cert.pem", key = folder / "key.pem";
      if (!RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-days", "1", "-noenc", "-keyout",
                    key.string(), "-out", cert.string(), "-subj", "/CN=localhost"})) {
        std::fprintf(stderr, "the openssl tool could not make a certificate\n");
        std::exit(1);
      }
      context_.use_certificate_chain_file(cert.string());
      context_.use_private_key_file(key.string(), asio::ssl::context::pem);
    }
    sink_ = std::make_unique<FrameSink>(tls_ ? &context_ : nullptr);
  }
  json::value Exp() override {
    return {{"server", "127.0.0.1"},
            {"port", sink_->Port()},
            {"format_type", 3},
            {"protocol", tls_ ? "TLS" : "TCP"},
            {"tls", {{"version", 13}}}};
  }
  std::string Kind() const override { return "FS"; }
  std::int64_t Delivered() override { return sink_->Frames(); }

 private:
  bool tls_;
  asio::ssl::context context_{asio::ssl::context::tlsv13_server};
  std::unique_ptr<FrameSink> sink_;
};

class OdbcTarget final : public Target {
 public:
  OdbcTarget(const fs::path& folder, std::string options)
      : db_path_(folder / "out.db"), options_(std::move(options)) {
    const fs::path ini = folder / "odbc";
    fs::create_directories(ini);
    std::string driver;
    for (const char* c : {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                          "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so"}) {
      if (fs::exists(c)) driver = c;
    }
    if (driver.empty()) {
      std::fprintf(stderr, "libsqliteodbc is not installed\n");
      std::exit(1);
    }
    std::ofstream(ini / "odbcinst.ini") << "[BenchSQLite3]\nDriver=" << driver << "\nThreading=2\n";
    std::ofstream(ini / "odbc.ini");
    ::setenv("ODBCSYSINI", ini.c_str(), 1);
    ::setenv("ODBCINI", (ini / "odbc.ini").c_str(), 1);
    sqlite3* db = nullptr;
    sqlite3_open(db_path_.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; CREATE TABLE m (id INTEGER PRIMARY KEY, sev TEXT, "
                 "host TEXT, msg TEXT);",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ~OdbcTarget() override {
    if (probe_ != nullptr) sqlite3_close(probe_);
  }
  json::value Exp() override {
    return {{"connection_string",
             "DRIVER=BenchSQLite3;Database=" + db_path_.string() + ";" + options_},
            {"commands", json::array{{{"filter", ""},
                                      {"format",
                                       "INSERT INTO m (sev, host, msg) VALUES "
                                       "({SEVERITY}, {ORIGINATOR_NAME}, {MESSAGE})"}}}}};
  }
  std::string Kind() const override { return "EO"; }
  std::int64_t Delivered() override {
    if (probe_ == nullptr && sqlite3_open_v2(db_path_.c_str(), &probe_, SQLITE_OPEN_READONLY,
                                             nullptr) != SQLITE_OK) {
      return 0;
    }
    sqlite3_stmt* stmt = nullptr;
    std::int64_t n = 0;
    if (sqlite3_prepare_v2(probe_, "SELECT max(id) FROM m", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      n = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return n;
  }

 private:
  fs::path db_path_;
  std::string options_;
  sqlite3* probe_ = nullptr;
};

// The same table in a private PostgreSQL server (started by the bench, with the server's own
// durability settings) through the PostgreSQL ODBC driver; the password travels in braces, as it
// holds the characters that would otherwise end it. `page`: the table and the command of the
// PostgreSQL example in docs/exporters.md instead (a unique key, four values a row, ON CONFLICT).
class PgTarget final : public Target {
 public:
  explicit PgTarget(std::string options, bool page = false)
      : options_(std::move(options)), table_(page ? "syslog" : "m") {
    if (const std::string missing = brd_test::PgCluster::Unavailable(); !missing.empty()) {
      std::fprintf(stderr, "%s\n", missing.c_str());
      std::exit(1);
    }
    if (const std::string why = cluster_.Start(kPassword, true); !why.empty()) {
      std::fprintf(stderr, "cannot start PostgreSQL: %s\n", why.c_str());
      std::exit(1);
    }
    const brd_test::ToolResult made = cluster_.Psql(
        page ? "CREATE TABLE syslog (id BIGSERIAL PRIMARY KEY, received TIMESTAMPTZ NOT NULL, "
               "host TEXT NOT NULL, sev SMALLINT NOT NULL, msg TEXT NOT NULL, "
               "UNIQUE (received, host));"
             : "CREATE TABLE m (id BIGSERIAL PRIMARY KEY, sev TEXT, host TEXT, msg TEXT);");
    if (made.exit_code != 0) {
      std::fprintf(stderr, "cannot make the table: %s\n", made.out.c_str());
      std::exit(1);
    }
  }
  ~PgTarget() override {
    if (dbc_ != SQL_NULL_HDBC) {
      SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
      SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
  }
  std::string Connection() const {
    std::string quoted;
    for (const char* c = kPassword; *c != 0; ++c) quoted += *c == '}' ? "}}" : std::string(1, *c);
    return cluster_.ConnectionString() + "PWD={" + quoted + "};" + options_;
  }
  json::value Exp() override {
    if (table_ == "syslog")
      return {{"connection_string", Connection()},
              {"per_transaction", 10000},
              {"commands",
               json::array{{{"filter", ""},
                            {"format",
                             "INSERT INTO syslog(received, host, sev, msg) VALUES "
                             "('{RECEIVED_UTC}', '{ORIGINATOR_NAME}', {SEVERITY_NUM}, "
                             "'{MESSAGE}') ON CONFLICT (received, host) DO NOTHING;"}}}}};
    return {{"connection_string", Connection()},
            {"commands", json::array{{{"filter", ""},
                                      {"format",
                                       "INSERT INTO m (sev, host, msg) VALUES "
                                       "({SEVERITY}, {ORIGINATOR_NAME}, {MESSAGE})"}}}}};
  }
  std::string Kind() const override { return "EO"; }
  // The highest id committed: the rows come from one session in order, so it counts them.
  std::int64_t Delivered() override {
    if (dbc_ == SQL_NULL_HDBC) {
      SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
      SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
      SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
      std::string text = Connection();
      if (!SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                          SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
        std::fprintf(stderr, "the bench cannot connect to PostgreSQL\n");
        std::exit(1);
      }
      SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
    }
    SQLBIGINT n = 0;
    SQLLEN indicator = 0;
    std::string sql = "SELECT coalesce(max(id), 0) FROM " + table_;
    if (SQL_SUCCEEDED(SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS)) &&
        SQL_SUCCEEDED(SQLFetch(stmt_))) {
      SQLGetData(stmt_, 1, SQL_C_SBIGINT, &n, sizeof n, &indicator);
    }
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return n;
  }
  // A query of the server every 2 ms took a sixth of the machine's time from the server and
  // the exporter it measures.
  std::chrono::milliseconds PollInterval() const override { return std::chrono::milliseconds(20); }
  // Rows, distinct messages: what the end of a run checks.
  std::string Count() const {
    return cluster_.Psql("SELECT count(*), count(DISTINCT id) FROM " + table_ + ";").out;
  }

 private:
  static constexpr const char* kPassword = "b;e}n{c=h x";
  brd_test::PgCluster cluster_;
  std::string options_;
  std::string table_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// A driver option that makes the driver roll back the transaction on an error (as the exporter
// does anyway) instead of setting a savepoint before every statement ("eo-pg", "eo-pg-page-7.4-1";
// the example in docs/exporters.md keeps the driver's defaults).
constexpr const char* kPgOptions = "Protocol=7.4-1;";

// One way of inserting `rows` rows through ODBC; rows/s, or a negative number on a failure.
double OdbcInsert(const std::string& connection, std::int64_t rows, int mode) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string text = connection;
  double result = -1;
  if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                     SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                      0);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    const std::int64_t group = mode == 0 ? 1 : mode == 1 ? 1000 : mode == 2 ? 50 : 256;
    std::string sql = "INSERT INTO m (sev, host, msg) VALUES (?, ?, ?)";
    if (mode >= 2) {
      for (std::int64_t i = 1; i < group; ++i) sql += ", (?, ?, ?)";
    }
    SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
    const std::string sev = "6", host = "host-7.example", msg(200, 'x');
    // Column-wise arrays for mode 1; modes 0 and 2 bind the same three texts per row.
    std::vector<char> sevs(1000 * 8), hosts(1000 * 32), msgs(1000 * 256);
    std::vector<SQLLEN> sev_len(1000, 1), host_len(1000, 14), msg_len(1000, 200);
    for (int k = 0; k < 1000; ++k) {
      std::copy(sev.begin(), sev.end(), &sevs[k * 8]);
      std::copy(host.begin(), host.end(), &hosts[k * 32]);
      std::copy(msg.begin(), msg.end(), &msgs[k * 256]);
    }
    SQLLEN lengths[3] = {1, 14, 200};
    const auto bind = [&](SQLUSMALLINT n, const std::string& v, SQLLEN* len) {
      return SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, v.size(), 0,
                              const_cast<char*>(v.data()), static_cast<SQLLEN>(v.size()), len);
    };
    const auto start = Clock::now();
    bool ok = true;
    for (std::int64_t done = 0; ok && done < rows; done += group) {
      if (mode == 1) {
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(group), 0);
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, sevs.data(), 8,
                         sev_len.data());
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, hosts.data(),
                         32, host_len.data());
        SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 256, 0, msgs.data(),
                         256, msg_len.data());
      } else {
        for (std::int64_t k = 0; k < group; ++k) {
          const auto n = static_cast<SQLUSMALLINT>(3 * k);
          bind(n + 1, sev, &lengths[0]);
          bind(n + 2, host, &lengths[1]);
          bind(n + 3, msg, &lengths[2]);
        }
      }
      SQLRETURN rc = SQLExecute(stmt);
      ok = SQL_SUCCEEDED(rc);
      while (ok && SQL_SUCCEEDED(rc)) rc = SQLMoreResults(stmt);
      SQLFreeStmt(stmt, SQL_RESET_PARAMS);
      if ((done + group) % 10000 < group) SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
    }
    ok = ok && SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (ok) result = static_cast<double>(rows) / seconds;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return result;
}

std::unique_ptr<Target> MakeTarget(const std::string& kind, const fs::path& folder) {
  if (kind == "wf") return std::make_unique<FileTarget>(folder / "out");
  if (kind == "fs-tcp") return std::make_unique<ForwardTarget>(false, folder);
  if (kind == "fs-tls") return std::make_unique<ForwardTarget>(true, folder);
  if (kind == "eo") return std::make_unique<OdbcTarget>(folder, "");
  if (kind == "eo-step") return std::make_unique<OdbcTarget>(folder, "StepAPI=1;");
  if (kind == "eo-pg") return std::make_unique<PgTarget>(kPgOptions);
  if (kind == "eo-pg-default") return std::make_unique<PgTarget>("");
  if (kind == "eo-pg-page") return std::make_unique<PgTarget>("", true);
  if (kind == "eo-pg-page-7.4-1") return std::make_unique<PgTarget>(kPgOptions, true);
  return nullptr;
}

json::value FeatureFile(Target& target) {
  return {{"name", "bench"}, {"kind", target.Kind()}, {"active", true},
          {"suspended", false}, {"exp", target.Exp()}};
}

template <class E>
std::unique_ptr<feature::FeatureIntf> MakeFeature(const fs::path& state_folder,
                                                  strg::Index& index) {
  return std::make_unique<feature::Feature<strg::Reader, E>>(1, state_folder, index);
}

std::unique_ptr<feature::FeatureIntf> FeatureFor(const std::string& kind,
                                                 const fs::path& state_folder,
                                                 strg::Index& index) {
  if (kind == "wf") return MakeFeature<feature::ExprtFiles>(state_folder, index);
  if (kind.starts_with("eo")) return MakeFeature<feature::ExprtOdbc>(state_folder, index);
  return MakeFeature<feature::ExprtSyslog>(state_folder, index);
}

// Waits until `target` has `rows` messages or nothing arrives for 30 s; the time of the last
// change. Looks every 2 ms: a run takes seconds, and a tighter loop (a query of the database
// every 0.5 ms) took measurable time from the exporter it measures.
Clock::time_point WaitDelivered(Target& target, std::int64_t rows, std::int64_t& delivered) {
  Clock::time_point last_change = Clock::now();
  delivered = 0;
  while (delivered < rows && Clock::now() - last_change < std::chrono::seconds(30)) {
    const std::int64_t now = target.Delivered();
    if (now != delivered) {
      delivered = now;
      last_change = Clock::now();
    }
    std::this_thread::sleep_for(target.PollInterval());
  }
  return last_change;
}

int OdbcCeiling(std::int64_t rows, const std::string& variant, const fs::path& folder) {
  const char* names[] = {"one row per execution", "parameter arrays of 1000",
                         "VALUES lists of 50 rows", "VALUES lists of 256 rows"};
  int rc = 0;
  for (int mode = 0; mode < 4; ++mode) {
    std::string connection;
    std::unique_ptr<Target> target;
    if (variant.starts_with("pg")) {
      auto pg = std::make_unique<PgTarget>(variant == "pg" ? kPgOptions : "");
      connection = pg->Connection();
      target = std::move(pg);
    } else {
      const fs::path sub = folder / std::to_string(mode);
      fs::create_directories(sub);
      target = std::make_unique<OdbcTarget>(sub, variant == "step" ? "StepAPI=1;" : "");
      connection = boost::json::value_to<std::string>(target->Exp().at("connection_string"));
    }
    // Whole statements only.
    const std::int64_t total = mode == 3 ? rows / 256 * 256 : rows;
    const double rate = OdbcInsert(connection, total, mode);
    const std::int64_t stored = target->Delivered();
    std::printf("odbc%s%s %-24s %lld rows = %.0f rows/s (%lld stored)\n",
                variant.empty() ? "" : " ", variant.c_str(), names[mode],
                static_cast<long long>(total), rate, static_cast<long long>(stored));
    if (rate < 0 || stored != total) rc = 1;
  }
  return rc;
}

int Backlog(const std::string& kind, std::int64_t rows, const fs::path& folder) {
  std::unique_ptr<Target> target = MakeTarget(kind, folder);
  if (!target) return 2;
  strg::Index index;
  if (!bench::FillStorage(folder / "storage", index, rows)) return 1;
  const fs::path state_folder = folder / "store";
  fs::create_directories(state_folder);
  const std::string state = "{\"ll\":" + std::to_string(bench::kHourStart - 1) + "}";
  if (!core::WriteFileData(state_folder / "1.json", state, core::WriteMode::Overwrite)) return 1;
  std::unique_ptr<feature::FeatureIntf> f = FeatureFor(kind, state_folder, index);
  const auto start = Clock::now();
  if (!f->Configure(FeatureFile(*target), feature::Profiles())) return 1;
  std::int64_t delivered = 0;
  const auto end = WaitDelivered(*target, rows, delivered);
  f->Stop();
  delivered = target->Delivered();
  const double seconds = std::chrono::duration<double>(end - start).count();
  std::printf("backlog %-6s %lld rows in %.2f s = %.0f messages/s (%lld delivered)\n",
              kind.c_str(), static_cast<long long>(rows), seconds,
              static_cast<double>(rows) / seconds, static_cast<long long>(delivered));
  return delivered == rows ? 0 : 1;
}

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The live mode's writer, run as a process of its own: stores `rate` messages per second for
// `seconds` seconds into the storage at `storage`. Messages arrive at `rate` from the start;
// like the collector, it stores what has arrived and commits when nothing more is waiting (its
// queue ran empty) or when its transaction is 500 ms old, and while it keeps up it takes the
// arrivals every 10 ms. Prints "s NS" at the start, "c COUNT NS" after each commit and "e NS"
// at the end (steady-clock nanoseconds).
int WriterProcess(const fs::path& storage, std::int64_t rate, std::int64_t seconds) {
  const auto ns = [](Clock::time_point t) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  };
  const std::int64_t total = rate * seconds;
  std::vector<strg::Message> pool = bench::MessagePool(200);
  strg::Writer writer;
  writer.Open(storage);
  std::int64_t written = 0;
  std::int64_t last_time = 0;
  const auto start = Clock::now();
  std::printf("s %lld\n", ns(start));
  std::fflush(stdout);
  const auto commit = [&] {
    if (!writer.Commit(true)) return false;
    std::printf("c %lld %lld\n", static_cast<long long>(written), ns(Clock::now()));
    std::fflush(stdout);
    return true;
  };
  Clock::time_point transaction_start{};
  while (written < total) {
    const auto now = Clock::now();
    const std::int64_t due = std::min<std::int64_t>(
        total,
        rate * std::chrono::duration_cast<std::chrono::microseconds>(now - start).count() /
            1'000'000);
    const bool caught_up = written >= due;
    if (!caught_up) {
      if (transaction_start == Clock::time_point{}) transaction_start = now;
      // A slice at a time, so that what arrives meanwhile is seen before a commit.
      for (const std::int64_t until = std::min<std::int64_t>(due, written + 2000);
           written < until; ++written) {
        strg::Message m = bench::Row(pool, written);
        last_time = std::max(last_time + 1, NowMicros());
        m.time = last_time;
        if (!writer.Write(m)) return 1;
      }
      if (Clock::now() - transaction_start < std::chrono::milliseconds(500)) continue;
    }
    if (transaction_start != Clock::time_point{}) {
      if (!commit()) return 1;
      transaction_start = Clock::time_point{};
    }
    if (caught_up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (transaction_start != Clock::time_point{} && !commit()) return 1;
  std::printf("e %lld\n", ns(Clock::now()));
  std::fflush(stdout);
  writer.Close();
  return 0;
}

int Live(const std::string& kind, std::int64_t rate, std::int64_t seconds,
         const fs::path& folder) {
  std::unique_ptr<Target> target = MakeTarget(kind, folder);
  if (!target) return 2;
  strg::Index index;
  // An empty storage with its originators: one row, then the feature starts after it.
  if (!bench::FillStorage(folder / "storage", index, 1)) return 1;
  const fs::path state_folder = folder / "store";
  fs::create_directories(state_folder);
  std::unique_ptr<feature::FeatureIntf> f = FeatureFor(kind, state_folder, index);
  if (!f->Configure(FeatureFile(*target), feature::Profiles())) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let it reach Idle

  const std::int64_t total = rate * seconds;
  // commits[k] = {messages stored after commit k, its time}
  std::vector<std::pair<std::int64_t, Clock::time_point>> commits;
  commits.reserve(static_cast<std::size_t>(seconds * 100 + 10));
  std::mutex commits_mutex;
  std::atomic<bool> writer_failed{false};
  std::atomic<bool> writer_ended{false};
  Clock::time_point ingest_start, ingest_end;
  // The writer is a process of its own, as the collector is: what it reports on its standard
  // output (steady-clock times, the same clock in every process) is read here.
  int out[2];
  if (::pipe(out) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string storage = (folder / "storage").string(), rate_text = std::to_string(rate),
                    seconds_text = std::to_string(seconds);
  std::vector<char*> writer_argv = {const_cast<char*>("brd_exporter_bench"),
                                    const_cast<char*>("writer"), const_cast<char*>(storage.c_str()),
                                    const_cast<char*>(rate_text.c_str()),
                                    const_cast<char*>(seconds_text.c_str()), nullptr};
  pid_t writer_pid = 0;
  const int spawned = ::posix_spawn(&writer_pid, "/proc/self/exe", &actions, nullptr,
                                    writer_argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return 1;
  }
  std::thread writer_thread([&] {
    FILE* in = ::fdopen(out[0], "r");
    char line[128];
    const auto at = [](long long ns) { return Clock::time_point(std::chrono::nanoseconds(ns)); };
    while (std::fgets(line, sizeof line, in) != nullptr) {
      long long a = 0, b = 0;
      if (std::sscanf(line, "c %lld %lld", &a, &b) == 2) {
        std::lock_guard lock(commits_mutex);
        commits.emplace_back(a, at(b));
      } else if (std::sscanf(line, "s %lld", &a) == 1) {
        ingest_start = at(a);
      } else if (std::sscanf(line, "e %lld", &a) == 1) {
        ingest_end = at(a);
        writer_ended = true;
      }
    }
    std::fclose(in);
    int status = 0;
    ::waitpid(writer_pid, &status, 0);
    if (!writer_ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) writer_failed = true;
  });

  // Samples delivery; lag of a commit = first time the delivered count covers it, counted once
  // per message of the commit.
  std::vector<std::pair<double, std::int64_t>> lags_ms;
  std::size_t next_commit = 0;
  std::int64_t delivered = 0;
  Clock::time_point last_change = Clock::now();
  Clock::time_point last_delivery{};
  for (;;) {
    const std::int64_t now_count = target->Delivered();
    const auto now = Clock::now();
    if (now_count != delivered) {
      delivered = now_count;
      last_change = now;
      last_delivery = now;
    }
    {
      std::lock_guard lock(commits_mutex);
      while (next_commit < commits.size() && commits[next_commit].first <= delivered) {
        const std::int64_t before = next_commit == 0 ? 0 : commits[next_commit - 1].first;
        lags_ms.emplace_back(
            std::chrono::duration<double, std::milli>(now - commits[next_commit].second).count(),
            commits[next_commit].first - before);
        ++next_commit;
      }
    }
    if (delivered >= total || writer_failed ||
        now - last_change > std::chrono::seconds(30)) {
      break;
    }
    // Every 2 ms: a query of the database at every look takes time from the exporter measured.
    std::this_thread::sleep_for(target->PollInterval());
  }
  writer_thread.join();
  f->Stop();
  if (writer_failed) {
    std::fprintf(stderr, "the writer failed\n");
    return 1;
  }
  // The first stored row (before the feature started) is not exported; the file target
  // counts lines, the others their own rows.
  std::sort(lags_ms.begin(), lags_ms.end());
  std::int64_t weight = 0;
  for (const auto& lag : lags_ms) weight += lag.second;
  const auto pct = [&](double p) {
    std::int64_t seen = 0;
    for (const auto& [ms, count] : lags_ms) {
      seen += count;
      if (static_cast<double>(seen) > p * static_cast<double>(weight)) return ms;
    }
    return lags_ms.empty() ? 0.0 : lags_ms.back().first;
  };
  const double ingest_s = std::chrono::duration<double>(ingest_end - ingest_start).count();
  const double export_s = std::chrono::duration<double>(last_delivery - ingest_start).count();
  std::printf(
      "live %-6s ingest %lld msgs in %.2f s = %.0f msg/s; exported %lld in %.2f s = %.0f msg/s "
      "(%.2f of ingest); lag commit->delivery p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
      kind.c_str(), static_cast<long long>(total), ingest_s, total / ingest_s,
      static_cast<long long>(delivered), export_s, delivered / export_s,
      (delivered / export_s) / (total / ingest_s), pct(0.5), pct(0.99),
      lags_ms.empty() ? 0.0 : lags_ms.back().first);
  return delivered >= total ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc < 3 && std::string(argv[1]) != "odbc")) {
    std::fprintf(stderr,
                 "usage: brd_exporter_bench backlog wf|fs-tcp|fs-tls|eo|eo-step|eo-pg|eo-pg-page "
                 "[rows]\n"
                 "       brd_exporter_bench live wf|fs-tcp|fs-tls|eo|eo-step|eo-pg [rate] "
                 "[seconds]\n"
                 "       brd_exporter_bench odbc [rows] [step|pg]\n");
    return 2;
  }
  // As the server does first thing in main: SQLite's memory statistics take one process-wide
  // lock on every allocation, which the writer thread (the collector's part, another process in
  // a real installation) and the exporter's driver would share here.
  strg::ConfigureSqliteProcess();
  spdlog::set_level(spdlog::level::err);
  const std::string mode = argv[1], kind = argc > 2 ? argv[2] : "";
  if (mode == "writer" && argc > 4)
    return WriterProcess(argv[2], std::atoll(argv[3]), std::atoll(argv[4]));
  const fs::path folder = bench::MakeTempFolder("brd-exporter-bench");
  if (folder.empty()) return 1;
  int rc = 2;
  if (mode == "backlog") {
    rc = Backlog(kind, argc > 3 ? std::atoll(argv[3]) : 1'000'000, folder);
  } else if (mode == "odbc") {
    rc = OdbcCeiling(argc > 2 ? std::atoll(argv[2]) : 300'000, argc > 3 ? argv[3] : "", folder);
  } else if (mode == "live") {
    rc = Live(kind, argc > 3 ? std::atoll(argv[3]) : 200'000, argc > 4 ? std::atoll(argv[4]) : 10,
              folder);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return rc;
}
