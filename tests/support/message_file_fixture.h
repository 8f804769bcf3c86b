#pragma once
// Hour files as the collector writes them (WAL journal, the Syslogs and Stats tables with their
// indexes), for the reader and statistics tests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brd_test {

struct Row {
  std::int64_t tm = 0;
  int sev = 0;
  std::int64_t orig = 1;
  std::string msg;
  int fac = 1;
};

// Creates `path` with the collector's schema and `rows`, with the Stats counters of the rows.
// Fails the current test on any SQLite error.
void WriteMessageFile(const std::filesystem::path& path, const std::vector<Row>& rows);

// storage / "U{day}" / "U{day}-{hh}.swd" of the UTC hour number; creates the day folder.
std::filesystem::path HourFilePath(const std::filesystem::path& storage, std::int32_t hour);

// Microseconds since 1970 of a UTC date and time.
std::int64_t UtcMicros(int year, int month, int day, int hour, int minute = 0, int second = 0);

}  // namespace brd_test
