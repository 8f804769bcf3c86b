// Writes one hour file the way the collector lays it out, then reads it back through
// strg::Reader and prints the rows per second: the whole hour, then three originators merged.
// Usage: brd_reader_bench [rows]   (default 1000000; works in a temporary folder it removes)

#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "storage/reader.h"
#include "storage/storage_files.h"

namespace {

namespace fs = std::filesystem;

// Runs SQL that returns no rows of interest. On failure it prints the statement with SQLite's
// message, which SQLite allocated and which must be released with sqlite3_free.
bool Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "%s: %s\n", sql, error != nullptr ? error : "?");
  sqlite3_free(error);
  return false;
}

// Each step runs only while ok is still true, so the first failure skips the rest but still
// reaches the finalize and close calls. All rows go into one transaction; without it each insert
// would be committed on its own and the writing would take far longer.
bool WriteHourFile(const fs::path& path, std::int64_t hour_start, std::int64_t rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed as well.
    // Closing a null handle does nothing.
    sqlite3_close_v2(db);
    return false;
  }
  // The journal mode has to be set before BEGIN, since SQLite cannot switch to WAL inside a
  // transaction. The indexes exist before the first row, so the write figure includes keeping them
  // up to date.
  bool ok = Exec(db, "PRAGMA journal_mode=WAL;") && Exec(db, "PRAGMA synchronous=NORMAL;") &&
            Exec(db, "BEGIN;") &&
            Exec(db,
                 "CREATE TABLE Syslogs (Tm INTEGER PRIMARY KEY,Sev INTEGER,Fac INTEGER,"
                 "Orig INTEGER,Frm TEXT,Msg TEXT);") &&
            Exec(db, "CREATE TABLE Stats (N INTEGER PRIMARY KEY, Count INTEGER DEFAULT 0);") &&
            Exec(db, "CREATE INDEX ByOrig ON Syslogs (Orig);") &&
            Exec(db, "CREATE INDEX BySev ON Syslogs (Sev);") &&
            Exec(db, "CREATE INDEX ByOrigBySev ON Syslogs (Orig,Sev);");
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db,
                                "INSERT INTO Syslogs (Tm,Sev,Fac,Orig,Frm,Msg) "
                                "VALUES (?1,?2,?3,?4,?5,?6);",
                                -1, &insert, nullptr) == SQLITE_OK;
  // Spreads the rows over the hour: 1,000,000 rows lie 3,600 microseconds apart. The step must be
  // at least 1, because Tm is the primary key and two rows with the same time would be refused;
  // the row limit in main ensures that.
  const std::int64_t step = 3'600'000'000 / rows;
  for (std::int64_t i = 0; ok && i < rows; ++i) {
    const std::string text = "host" + std::to_string(i % 10) +
                             " sshd[1234]: Accepted publickey for user from 192.0.2." +
                             std::to_string(i % 250) + " port 52211 ssh2";
    // A statement that has been stepped must be reset before new values can be bound to it. On the
    // first round this does nothing.
    sqlite3_reset(insert);
    sqlite3_bind_int64(insert, 1, hour_start + i * step);
    sqlite3_bind_int(insert, 2, static_cast<int>(i % 8));
    sqlite3_bind_int(insert, 3, static_cast<int>(i % 24));
    sqlite3_bind_int64(insert, 4, 1 + i % 10);
    sqlite3_bind_text(insert, 5, "192.0.2.1", -1, SQLITE_STATIC);
    // The text is a local of this round, so SQLite is told to make its own copy. The literal bound
    // above lives as long as the program and needs none.
    sqlite3_bind_text(insert, 6, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    ok = sqlite3_step(insert) == SQLITE_DONE;
  }
  // Finalizing a null statement does nothing, so this also holds when the prepare was skipped or
  // failed. Without the COMMIT that follows, closing the database rolls the rows back.
  sqlite3_finalize(insert);
  ok = ok && Exec(db, "COMMIT;");
  sqlite3_close_v2(db);
  return ok;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t rows = argc > 1 ? std::stoll(argv[1]) : 1'000'000;
  if (rows <= 0 || rows > 3'600'000'000) {
    std::fprintf(stderr, "rows must be from 1 to 3600000000\n");
    return 2;
  }
  // mkdtemp replaces the six X characters in place, so it needs a writable string, and the folder
  // name is read from it afterwards.
  std::string temp = (fs::temp_directory_path() / "brd-bench-XXXXXX").string();
  if (::mkdtemp(temp.data()) == nullptr) return 1;
  const fs::path folder = temp;
  // Hours are counted from the epoch: 493,000 / 24 gives day 20,541, and the remainder is hour 16
  // of that day. The widening to 64 bits below is needed because the microseconds do not fit in
  // 32.
  const std::int32_t hour = 493'000;  // an hour in 2026
  const fs::path day = folder / strg::DayFolderName(hour / 24);
  fs::create_directories(day);
  const std::int64_t hour_start = std::int64_t{hour} * strg::kMicrosPerHour;

  auto t0 = std::chrono::steady_clock::now();
  const bool written = WriteHourFile(day / strg::HourFileName(hour), hour_start, rows);
  const double write_s = Seconds(std::chrono::steady_clock::now() - t0);
  if (!written) {
    fs::remove_all(folder);
    return 1;
  }
  std::printf("write: %lld rows in %.2f s, %.0f rows/s\n", static_cast<long long>(rows), write_s,
              static_cast<double>(rows) / write_s);

  std::int64_t count = 0;
  // The callback only counts rows and returns true for each. It holds a reference to count, which
  // is why count is declared before the reader and set back to 0 for each pass.
  strg::Reader reader(
      [&](strg::Message&) {
        ++count;
        return true;
      },
      nullptr, "Bench");
  if (!reader.Open(folder, nullptr)) return 1;
  struct Pass {
    const char* name;
    strg::Reader::Query query;
  };
  // Originators run from 1 to 10 in turn, so the second pass should deliver three tenths of the
  // rows, 300,000 of 1,000,000.
  const Pass passes[] = {
      {"read all", {hour_start, hour_start + strg::kMicrosPerHour, std::nullopt, 0, 7}},
      {"read 3 originators merged",
       {hour_start, hour_start + strg::kMicrosPerHour, std::vector<std::int64_t>{2, 5, 9}, 0, 7}},
  };
  int rc = 0;
  for (const Pass& pass : passes) {
    count = 0;
    t0 = std::chrono::steady_clock::now();
    auto result = reader.Read(pass.query);
    const double s = Seconds(std::chrono::steady_clock::now() - t0);
    // A failed pass sets the exit code but does not stop the next one, so the folder is still
    // removed at the end.
    if (!result) {
      std::fprintf(stderr, "%s failed: %s\n", pass.name, result.error().message().c_str());
      rc = 1;
      continue;
    }
    std::printf("%s: %lld rows in %.2f s, %.0f rows/s\n", pass.name,
                static_cast<long long>(count), s, static_cast<double>(count) / s);
  }
  reader.Close();
  fs::remove_all(folder);
  return rc;
}
