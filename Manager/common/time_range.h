#pragma once
// The rules of the time range editor, without windows: the calendar date-time it edits, the
// step buttons of a date-time row, the shifts of a custom range, the recent period's text, the
// range's caption, and the range as the editor's values and back. The report request dialog
// and the preset list call FormatRangeCaption without any window. Texts are UTF-8.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/request_range.h"

namespace date {
class time_zone;
}

class IFormatter;

namespace time_range {

// Range type codes.
inline constexpr int kToday = 1;
inline constexpr int kYesterday = 2;
inline constexpr int kRecent = 3;
inline constexpr int kEntireStorage = 4;
inline constexpr int kCustom = 100;

// Unit codes of a recent period, and its count's bounds in the editor.
inline constexpr int kMinutes = 1;
inline constexpr int kHours = 2;
inline constexpr int kDays = 3;
inline constexpr int kMinCount = 1;
inline constexpr int kMaxCount = 999;

// A calendar date and time of day (proleptic Gregorian, no zone) with a validity flag. Only
// the years 100 to 9999 are valid; every operation that would leave them gives an invalid value.
struct CivilDateTime {
  int year = 0;
  unsigned month = 0;  // 1-12
  unsigned day = 0;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool valid = false;

  // The fields checked: a day that the month lacks, a time outside the day or a year outside
  // 100 to 9999 gives an invalid value.
  static CivilDateTime Make(int year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                            int second = 0);
  // The wall-clock seconds since 1970-01-01 00:00 as a date and time.
  static CivilDateTime FromLocal(std::chrono::local_seconds seconds);
  // The wall-clock seconds of a valid value; nothing for an invalid one.
  std::optional<std::chrono::local_seconds> ToLocal() const;
  // Moved by `seconds`; invalid when this is invalid or the result leaves the valid years.
  CivilDateTime Plus(std::int64_t seconds) const;

  friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

// The seven step buttons of a date-time row, by their ids.
enum DateStep : int {
  kDayBack = 0,
  kDayForward = 1,
  kHourBack = 2,
  kFiveMinutesBack = 3,
  kFiveMinutesForward = 4,
  kHourForward = 5,
  kStartOfDay = 6,
};
struct DateStepButton {
  int id;
  const char* caption;
};
// The buttons in the order the row shows them, after its drop-down.
const std::vector<DateStepButton>& DateStepButtons();
// The result of button `id` on `value`; nothing for an unknown id (the row opens its calendar).
// An invalid value gives an invalid result.
std::optional<CivilDateTime> ApplyDateStep(const CivilDateTime& value, int id);

// The custom range's shift buttons and menu.
inline constexpr int kShiftBackButton = 1;
inline constexpr int kShiftForwardButton = 2;
inline constexpr const char* kShiftBackCaption = "  \u21da  ";
inline constexpr const char* kShiftForwardCaption = "  \u21db  ";
struct ShiftMenuEntry {
  int id;                 // 0: a separator
  std::int64_t seconds;   // the amount; negative in the past submenu
  const char* caption;
};
inline constexpr const char* kShiftPastMenu = "\u21fa Shift Range into Past";
inline constexpr const char* kShiftFutureMenu = "\u21fb Shift Range into Future";
// One submenu's entries in order, separators included.
const std::vector<ShiftMenuEntry>& ShiftMenuEntries(bool future);
// The signed amount of a menu command; nothing for any other id.
std::optional<std::int64_t> ShiftMenuAmount(int id);
// Both ends moved by `seconds`, or by the range's own length backwards (`forward` false) or
// forwards; a zero-length range, or one with an invalid end, does not move. False when nothing
// moved; both ends are computed before either is stored.
bool ShiftRange(CivilDateTime& start, CivilDateTime& end, std::int64_t seconds);
bool StepRange(CivilDateTime& start, CivilDateTime& end, bool forward);

// A recent period: the unit code and the count.
struct RecentPeriod {
  int unit = kHours;
  int count = 1;
  friend bool operator==(const RecentPeriod&, const RecentPeriod&) = default;
};
// The unit list of the recent row: {code, caption}.
struct RecentUnit {
  int unit;
  const char* caption;
};
const std::vector<RecentUnit>& RecentUnits();
// A text the user typed or picked: a unit caption selects that unit; anything else is read as
// an unsigned number from its start (white space, then an optional sign; no digits is 0, a
// negative number wraps to a large one) and becomes the count, clamped to 1-999.
RecentPeriod ApplyRecentText(std::string_view text, RecentPeriod current);
// The buttons " − " (id 2) and " + " (id 1): the count stepped within 1-999.
inline constexpr int kRecentMinusButton = 2;
inline constexpr int kRecentPlusButton = 1;
inline constexpr const char* kRecentMinusCaption = " \u2212 ";
inline constexpr const char* kRecentPlusCaption = " + ";
RecentPeriod ApplyRecentButton(RecentPeriod current, int id);

// The range types the mode list offers, in code order: {code, caption}.
struct RangeType {
  int type;
  const char* caption;
};
std::vector<RangeType> RangeTypes(bool omit_day_modes);

// The editor's values of a range. `type` 0: no mode selected.
struct RangeValues {
  int type = 0;
  RecentPeriod recent;
  CivilDateTime start;
  CivilDateTime end;
};
// What the editor shows for `range`: an open start is `now` minus one hour, an open end `now`;
// `now` is the session's wall-clock time (SessionLocalNow). A count outside 1-999 is clamped.
RangeValues RangeToValues(const strg::RequestRange& range, std::chrono::local_seconds now);
// The range of the editor's values: from and until filled for every type, seconds of the civil
// dates; an invalid start or end gives that open end.
strg::RequestRange ValuesToRange(const RangeValues& values);
// `now` as wall-clock seconds of the session zone; without a zone, of the machine's zone (UTC
// when the machine has none).
std::chrono::local_seconds SessionLocalNow(const date::time_zone* zone,
                                           std::chrono::sys_seconds now);

}  // namespace time_range

// The range as text: "TODAY (1 day)", "Last 2 minutes", "ENTIRE STORAGE", "CUSTOM RANGE: 1 hour",
// "ZERO-LENGTH TIME RANGE"; empty for an unknown type.
std::string FormatRangeCaption(const strg::RequestRange& range, const IFormatter& formatter);
