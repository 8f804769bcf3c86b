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
  // A read that reached the open end of its range reports a time no calendar shows (years 1
  // to 9999): the line is left out rather than losing the whole text.
  constexpr std::int64_t kFirstShown = -62135596800;  // 0001-01-01 00:00:00 UTC
  constexpr std::int64_t kLastShown = 253402300799;   // 9999-12-31 23:59:59 UTC
  if (progress.current) {
    const auto at = std::chrono::round<seconds>(microseconds(*progress.current)).count();
    if (at >= kFirstShown && at <= kLastShown)
      text += LoadResString(10951) + ": " + formatter.FormatDateTimeSecZ(at);
  }
  return text;
}
