#include "Manager/shell/progress_text.h"

#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"

std::string ComposeProgressText(const IFormatter& formatter, const Progress& progress,
                                std::chrono::steady_clock::duration elapsed) {
  using std::chrono::microseconds;
  using std::chrono::seconds;
  const auto elapsed_s = std::chrono::round<seconds>(elapsed).count();
  // Counts past the signed range are shown at its end rather than as negative numbers.
  const auto count = progress.messages > static_cast<std::uint64_t>(INT64_MAX)
                         ? INT64_MAX
                         : static_cast<std::int64_t>(progress.messages);
  std::string text = formatter.FormatNumber(count) + " " + LoadResString(10950) + " " +
                     formatter.FormatDuration(elapsed_s, 2) + "\r\n\r\n";
  if (progress.current) {
    const auto at = std::chrono::round<seconds>(microseconds(*progress.current)).count();
    text += LoadResString(10951) + ": " + formatter.FormatDateTimeSecZ(at);
  }
  return text;
}
