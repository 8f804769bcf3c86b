/*
 * Builds the test data and the running server that the benchmarks measure, and reads the process's
 * own memory and CPU use. Rows come from a small pool of prepared texts that get new numbers for
 * each row; they feed either a bare SQLite file, for a base rate, or the real storage writer. The
 * account and the certificate go to paths that core supplies, so the benchmarks set
 * BRINDLE_PROGRAMDATA to their temporary folder first. Setup failures are printed to stderr and
 * come back as false, -1, null or an empty path.
 */
#include "bench/bench_common.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string_view>

#include <date/tz.h>

#include "storage/hour_file_sql.h"
#include "storage/index.h"
#include "storage/index_schema.h"
#include "storage/originator.h"
#include "storage/writer.h"
#include "core/core_common.h"
#include "core/files.h"
#include "users_db/default_rights.h"
#include "users_db/users_database.h"
#include "web_ui/server.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPool = 1024;
// Rows per commit in the bare run: 250,000 rows make two full transactions and a last one of
// 50,000.
constexpr std::int64_t kBareTransactionRows = 100'000;

bool Exec(sqlite3* db, std::string_view sql) {
  // SQLite allocates this text on failure, so it goes back through sqlite3_free, which accepts
  // null.
  char* error = nullptr;
  if (sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &error) == SQLITE_OK) {
    return true;
  }
  std::fprintf(stderr, "bare: %s: %s\n", std::string(sql).c_str(), error ? error : "?");
  sqlite3_free(error);
  return false;
}

}  // namespace

std::string SyslogBody(std::size_t i, std::size_t bytes) {
  const std::string host = std::to_string(20 + i % 16);
  std::string text = "1 2026-05-07T08:00:00.123456Z switch-" + host +
                     ".example.net ifmgr 2211 LINK [origin ip=\"192.168.10." + host +
                     "\"] link state changed on port " + std::to_string(i % 48) +
                     ", sequence " + std::to_string(i) + "; ";
  while (text.size() < bytes) text += "carrier detected, negotiating speed; ";
  // The loop above may overshoot by part of a phrase; the cut makes the text exactly `bytes` long.
  // A size below the header's length cuts the header itself.
  text.resize(bytes);
  return text;
}

std::vector<strg::Message> MessagePool(std::size_t text_bytes) {
  std::vector<strg::Message> pool(kPool);
  for (std::size_t i = 0; i < kPool; ++i) {
    strg::Message& m = pool[i];
    m.from = "192.168.10." + std::to_string(20 + i % 16);
    m.facility = 16;
    m.text = SyslogBody(i, text_bytes);
  }
  return pool;
}

// Renumbers a pool slot in place and returns a reference to it, so no text is built or copied per
// row. The result holds only until the slot comes round again, one pool length later, and a pool
// cannot be shared between threads.
strg::Message& Row(std::vector<strg::Message>& pool, std::int64_t i) {
  strg::Message& m = pool[static_cast<std::size_t>(i) % pool.size()];
  m.time = kHourStart + i;
  m.severity = static_cast<std::uint8_t>(i % 8);
  m.originator = 1 + i % 16;
  return m;
}

// Rows per second for plain inserts of the storage's own table and statement, or -1 on failure.
// The clock covers the inserts and their commits, but not the schema, the prepare or the close.
// `rows` must be at least 1.
double BareSqliteRate(const fs::path& file, std::vector<strg::Message>& pool, std::int64_t rows,
                      bool indexes) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db,
                      SQLITE_OPEN_CREATE | SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "bare: cannot create %s\n", file.c_str());
    // SQLite usually hands out a handle even when opening fails, and it has to be closed too.
    sqlite3_close_v2(db);
    return -1;
  }
  bool ok = Exec(db, "PRAGMA synchronous=NORMAL;") && Exec(db, "PRAGMA journal_mode=WAL;") &&
            Exec(db, "BEGIN;") && Exec(db, strg::kSyslogsDdl) && Exec(db, strg::kStatsDdl);
  if (indexes) {
    // Created while the table is empty, so the timed inserts pay for keeping the indexes up to
    // date.
    for (std::string_view ddl : strg::kSyslogsIndexDdl) ok = ok && Exec(db, ddl);
  }
  ok = ok && Exec(db, "COMMIT;");
  sqlite3_stmt* insert = nullptr;
  if (ok && sqlite3_prepare_v3(db, strg::kSyslogsInsertSql.data(),
                               static_cast<int>(strg::kSyslogsInsertSql.size()),
                               SQLITE_PREPARE_PERSISTENT, &insert, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "bare: prepare: %s\n", sqlite3_errmsg(db));
    ok = false;
  }
  double rate = -1;
  if (ok) {
    const auto t0 = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; ok && i < rows; ++i) {
      if (i % kBareTransactionRows == 0) {
        // Row 0 has no open transaction to commit; each later multiple closes one and opens the
        // next. The last is committed after the loop.
        ok = (i == 0 || Exec(db, "COMMIT;")) && Exec(db, "BEGIN;");
      }
      const strg::Message& m = Row(pool, i);
      // A stepped statement must be reset before it takes new bindings.
      sqlite3_reset(insert);
      sqlite3_bind_int64(insert, 1, m.time);
      sqlite3_bind_int(insert, 2, m.severity & 7);
      sqlite3_bind_int(insert, 3, m.facility);
      sqlite3_bind_int64(insert, 4, m.originator);
      // SQLITE_STATIC makes SQLite read the pool's memory directly, which works because the
      // strings stay unchanged until the step is done.
      sqlite3_bind_text(insert, 5, m.from.data(), static_cast<int>(m.from.size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(insert, 6, m.text.data(), static_cast<int>(m.text.size()),
                        SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) {
        std::fprintf(stderr, "bare: insert: %s\n", sqlite3_errmsg(db));
        ok = false;
      }
    }
    ok = ok && Exec(db, "COMMIT;");
    if (ok) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      rate = static_cast<double>(rows) / seconds;
    }
  }
  sqlite3_finalize(insert);
  sqlite3_close_v2(db);
  return rate;
}

// Creates a storage and writes `rows` messages, 3000 time units apart, through the real writer. On
// success the index is left open for the caller to close.
bool FillStorage(const fs::path& storage, strg::Index& index, std::int64_t rows) {
  if (auto r = strg::CreateStorage(storage, "UTC"); !r) {
    std::fprintf(stderr, "storage: %s\n", r.error().message().c_str());
    return false;
  }
  if (auto r = index.Open(storage, date::locate_zone("UTC")); !r) {
    std::fprintf(stderr, "index: %s\n", r.error().message().c_str());
    return false;
  }
  for (int i = 1; i <= 16; ++i) {
    strg::Originator o;
    o.id = "192.0.2." + std::to_string(i);
    o.name = o.id;
    o.parser = 1;
    // Row() refers to originators 1 to 16 by number, so each must receive exactly the index it
    // expects.
    if (auto r = index.AddOriginator(o); !r || *r != i) {
      std::fprintf(stderr, "originator %d not added as index %d\n", i, i);
      return false;
    }
  }
  std::vector<strg::Message> pool = MessagePool(200);
  strg::Writer writer;
  writer.Open(storage);
  for (std::int64_t i = 0; i < rows; ++i) {
    // A copy, so the wider time spacing set next does not touch the pool.
    strg::Message m = Row(pool, i);
    m.time = kHourStart + i * 3000;
    if (!writer.Write(m)) {
      std::fprintf(stderr, "write %lld refused\n", static_cast<long long>(i));
      return false;
    }
  }
  writer.Close();
  return true;
}

fs::path MakeTempFolder(const char* name) {
  std::string pattern = (fs::temp_directory_path() / (std::string(name) + ".XXXXXX")).string();
  // mkdtemp overwrites the six X characters in place, hence the writable string; the finished name
  // is then returned.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return {};
  }
  return pattern;
}

bool AddBenchAccount(const char* role) {
  const fs::path& file = core::GetUsersDbFile(true);
  if (!users::PrepareUsersDb(file)) {
    std::fprintf(stderr, "users database: cannot prepare %s\n", file.c_str());
    return false;
  }
  users::Database db;
  if (!db.Open(file, true) || !db.AddUser({"bench", "Bench", role}, kBenchPassword)) {
    std::fprintf(stderr, "users database: cannot add the account\n");
    return false;
  }
  return true;
}

namespace {

// A P-256 key and a self-signed certificate for "localhost", both PEM, in one text.
std::string SelfSignedPem() {
  std::string out;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  BIO* bio = BIO_new(BIO_s_mem());
  if (key && cert && bio) {
    // X.509 versions count from zero, so 2 means version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago until a day from now, which tolerates a small clock difference.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer equals subject, which makes it self-signed. The signature covers all fields, so
    // signing comes last.
    X509_set_issuer_name(cert, name);
    if (X509_sign(cert, key, EVP_sha256()) > 0 && PEM_write_bio_X509(bio, cert) == 1 &&
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
      char* data = nullptr;
      const long n = BIO_get_mem_data(bio, &data);
      // The memory belongs to the BIO, so it is copied out before BIO_free.
      out.assign(data, static_cast<std::size_t>(n));
    }
  }
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace

std::unique_ptr<ui::Server> StartApiServer(const ApiServerOptions& options) {
  if (!AddBenchAccount("Admin")) return nullptr;
  ui::ServerConfig config;
  config.active = true;
  // Port 0 lets the system pick a free port; callers read the real one from Port() after the
  // start.
  config.port = 0;
  config.local_ip = options.local_ip;
  if (options.https) {
    const std::string pem = SelfSignedPem();
    if (pem.empty() || !core::WriteFileData(core::GetCertificatesDir(true) / "bench.pem", pem,
                                            core::WriteMode::Overwrite)) {
      std::fprintf(stderr, "cannot write the certificate\n");
      return nullptr;
    }
    config.https = true;
    // The certificate is named without its folder or the .pem ending it was written with.
    config.tls_config.version = 13;
    config.tls_config.certificate = "bench";
  }
  auto server = std::make_unique<ui::Server>(
      "Tarvik/7.0.2", ui::Server::LoginLimits{options.login_threads, options.login_queue});
  // A fixed answer, so requests for "general" do no storage work in this server.
  server->AddGetHandler("general",
                        [](const ui::Server::Context&) -> boost::system::result<std::string> {
                          return std::string(R"({"version":"7.0.2"})");
                        });
  if (!server->Start(config) || server->Port() == 0) {
    std::fprintf(stderr, "the web server did not start\n");
    return nullptr;
  }
  return server;
}

std::size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel gives the value in units of 1024 bytes: "VmRSS: 2048 kB" yields 2,097,152. stoull
    // skips the leading blanks and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// CPU time of all threads together, so the difference between two calls can exceed the time
// elapsed.
double ProcessCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace bench
