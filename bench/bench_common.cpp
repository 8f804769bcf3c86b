#include "bench/bench_common.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string_view>

#include <date/tz.h>

#include "storage/hour_file_sql.h"
#include "storage/index.h"
#include "storage/index_schema.h"
#include "storage/originator.h"
#include "storage/writer.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPool = 1024;
constexpr std::int64_t kBareTransactionRows = 100'000;

bool Exec(sqlite3* db, std::string_view sql) {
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

strg::Message& Row(std::vector<strg::Message>& pool, std::int64_t i) {
  strg::Message& m = pool[static_cast<std::size_t>(i) % pool.size()];
  m.time = kHourStart + i;
  m.severity = static_cast<std::uint8_t>(i % 8);
  m.originator = 1 + i % 16;
  return m;
}

double BareSqliteRate(const fs::path& file, std::vector<strg::Message>& pool, std::int64_t rows,
                      bool indexes) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db,
                      SQLITE_OPEN_CREATE | SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "bare: cannot create %s\n", file.c_str());
    sqlite3_close_v2(db);
    return -1;
  }
  bool ok = Exec(db, "PRAGMA synchronous=NORMAL;") && Exec(db, "PRAGMA journal_mode=WAL;") &&
            Exec(db, "BEGIN;") && Exec(db, strg::kSyslogsDdl) && Exec(db, strg::kStatsDdl);
  if (indexes) {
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
        ok = (i == 0 || Exec(db, "COMMIT;")) && Exec(db, "BEGIN;");
      }
      const strg::Message& m = Row(pool, i);
      sqlite3_reset(insert);
      sqlite3_bind_int64(insert, 1, m.time);
      sqlite3_bind_int(insert, 2, m.severity & 7);
      sqlite3_bind_int(insert, 3, m.facility);
      sqlite3_bind_int64(insert, 4, m.originator);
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
    if (auto r = index.AddOriginator(o); !r || *r != i) {
      std::fprintf(stderr, "originator %d not added as index %d\n", i, i);
      return false;
    }
  }
  std::vector<strg::Message> pool = MessagePool(200);
  strg::Writer writer;
  writer.Open(storage);
  for (std::int64_t i = 0; i < rows; ++i) {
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
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return {};
  }
  return pattern;
}

}  // namespace bench
