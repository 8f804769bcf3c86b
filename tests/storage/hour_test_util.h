#pragma once
// Helpers of the tests that work on hour files and the supervisor's log lines: message times
// and hour numbers for a UTC calendar time, and looking for a line among captured ones.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/storage_files.h"
#include "tests/support/message_file_fixture.h"

namespace brd_test {

// A message time in 100 ns units since 1970 (UTC).
inline std::int64_t Ticks(int y, int mo, int d, int h, int mi = 0) {
  return UtcMicros(y, mo, d, h, mi) * 10;
}
// The hour number (hours since 1970, UTC) of an hour file.
inline std::int32_t HourOf(int y, int mo, int d, int h) {
  return static_cast<std::int32_t>(UtcMicros(y, mo, d, h) / strg::kMicrosPerHour);
}

inline bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}
inline bool AnyLineContains(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

}  // namespace brd_test
