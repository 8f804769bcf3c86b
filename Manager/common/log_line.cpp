#include "Manager/common/log_line.h"

#include "Manager/common/console_text.h"

namespace logs {

bool ParseLine(std::string_view line, Record& record) {
  // Byte positions of the fixed pattern: level at 0, the time 2..26 with its "T" at 12, the
  // tag's "[" at 28.
  if (line.size() <= 27 || line[1] != ',') return false;
  record.level = line[0];
  if (line[12] != 'T' || line[27] != ',') return false;
  // The blank replaces the "T" byte before the bytes are checked, so bad bytes in the date
  // cannot move it.
  std::string time(line.substr(2, 25));
  time[10] = ' ';
  record.time = core::ToValidUtf8(time);
  if (line.size() < 31 || line[28] != '[') return false;
  const std::size_t close = line.find("] ", 29);
  if (close == std::string_view::npos) return false;
  record.tag = core::ToValidUtf8(line.substr(29, close - 29));
  const std::string_view rest = line.substr(close + 2);
  if (rest.empty()) return false;
  record.message = core::ToValidUtf8(rest);
  return true;
}

}  // namespace logs
