/*
 * Joins the caller's data with string resources into one finished string for each dialog. Both
 * composers keep no state between calls, and the progress one brings elapsed milliseconds and
 * message microseconds to whole seconds through the same rounding helper.
 */
#include "Manager/app/detail_dialog_text.h"

#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"

namespace {

// Whole units of `unit` in `value`, to nearest and a tie to the even value.
std::int64_t RoundHalfEven(std::int64_t value, std::int64_t unit) {
  std::int64_t q = value / unit;
  std::int64_t r = value % unit;
  // Division truncates toward zero, so a negative value leaves a negative remainder. Stepping down
  // to the floor puts r in 0 to unit - 1: for -1500 and 1000, q goes from -1 to -2 and r from -500
  // to 500.
  if (r < 0) {
    r += unit;
    --q;
  }
  // On a tie only an odd q moves up: 2500 gives 2, 3500 gives 4.
  if (2 * r > unit || (2 * r == unit && (q % 2) != 0)) ++q;
  return q;
}

}  // namespace

std::string ComposeErrorText(std::string_view message, const std::vector<std::string>& recommendations,
                             std::string_view support_keyword) {
  std::string text(message);
  text += "\r\n\r\n";
  if (!recommendations.empty()) {
    text += LoadResString(31091) + ":\r\n";
    for (const std::string& r : recommendations) text += "- " + r + "\r\n\r\n";
  }
  if (!support_keyword.empty()) text += LoadResString(31090) + ": " + std::string(support_keyword);
  return text;
}

std::string FormatProgressText(const IFormatter& formatter, const Progress& progress,
                               std::chrono::steady_clock::duration elapsed) {
  const std::int64_t seconds = RoundHalfEven(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 1000);
  std::string text = formatter.FormatNumber(static_cast<std::int64_t>(progress.messages)) + ' ' +
                     LoadResString(10950) + ' ' + formatter.FormatDuration(seconds, 2) +
                     "\r\n\r\n";
  if (progress.current)
    text += LoadResString(10951) + ": " +
            formatter.FormatDateTimeSecZ(RoundHalfEven(*progress.current, 1000000));
  return text;
}
