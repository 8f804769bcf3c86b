/*
 * Builds a SQLite hour file in one transaction: the schema, then one insert per row while counts
 * gather in memory, then those counts as Stats rows. The path and time helpers are independent of
 * the writer; a test can use them to choose where a file goes and which times its rows carry.
 */
#include "tests/support/message_file_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

#include "storage/storage_files.h"

namespace brd_test {
namespace {

// A failed statement marks the test failed but does not stop it, so later statements still run.
// Freeing a null error is harmless.
void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error != nullptr ? error : "");
  sqlite3_free(error);
}

}  // namespace

void WriteMessageFile(const std::filesystem::path& path, const std::vector<Row>& rows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr),
            SQLITE_OK);
  // Must precede BEGIN, since SQLite cannot switch to WAL inside a transaction.
  Exec(db, "PRAGMA journal_mode=WAL;");
  Exec(db, "BEGIN;");
  Exec(db,
       "CREATE TABLE Syslogs (Tm INTEGER PRIMARY KEY,Sev INTEGER,Fac INTEGER,Orig INTEGER,"
       "Frm TEXT,Msg TEXT);");
  Exec(db, "CREATE TABLE Stats (N INTEGER PRIMARY KEY, Count INTEGER DEFAULT 0);");
  Exec(db, "CREATE INDEX ByOrig ON Syslogs (Orig);");
  Exec(db, "CREATE INDEX BySev ON Syslogs (Sev);");
  Exec(db, "CREATE INDEX ByOrigBySev ON Syslogs (Orig,Sev);");
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "INSERT INTO Syslogs (Tm,Sev,Fac,Orig,Frm,Msg) "
                               "VALUES (?1,?2,?3,?4,?5,?6);",
                               -1, &insert, nullptr),
            SQLITE_OK);
  std::map<std::int64_t, std::int64_t> counts;
  // Severities without rows still get a zero counter.
  for (int s = 0; s < 8; ++s) counts[s] = 0;
  for (const Row& row : rows) {
    sqlite3_reset(insert);
    // Tm is the primary key, so two rows with the same time fail the test.
    sqlite3_bind_int64(insert, 1, row.tm);
    sqlite3_bind_int(insert, 2, row.sev);
    sqlite3_bind_int(insert, 3, row.fac);
    sqlite3_bind_int64(insert, 4, row.orig);
    sqlite3_bind_text(insert, 5, "127.0.0.1", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 6, row.msg.data(), static_cast<int>(row.msg.size()),
                      SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    ++counts[row.sev];
    // Keys 0 to 7 hold totals per severity, higher ones a severity of one originator: severity 3
    // of originator 1 counts under 3 and 11. Originator 0 would fall onto the totals.
    ++counts[row.sev + 8 * row.orig];
  }
  sqlite3_finalize(insert);
  for (const auto& [n, count] : counts) {
    Exec(db, "INSERT INTO Stats(N,Count) VALUES(" + std::to_string(n) + "," +
                 std::to_string(count) + ");");
  }
  Exec(db, "COMMIT;");
  sqlite3_close_v2(db);
}

std::filesystem::path HourFilePath(const std::filesystem::path& storage, std::int32_t hour) {
  // Hour 49 belongs to day 2.
  const std::filesystem::path day =
      storage / strg::DayFolderName(static_cast<std::int32_t>(strg::FloorDiv(hour, 24)));
  std::filesystem::create_directories(day);
  return day / strg::HourFileName(hour);
}

std::int64_t UtcMicros(int year, int month, int day, int hour, int minute, int second) {
  // The 64-bit day count widens the whole sum; 1970-01-02 01:00 gives 90000 seconds, so
  // 90000000000.
  return (std::int64_t{strg::DaysFromCivil(year, month, day)} * 86400 + hour * 3600 +
          minute * 60 + second) *
         1'000'000;
}

}  // namespace brd_test
