/*
 * Does the calendar and text arithmetic behind the time range editor. Date shifts turn a
 * CivilDateTime into seconds, move it and rebuild it through Make, which decides validity, so an
 * invalid value stays invalid through later steps. RangeToValues and ValuesToRange convert between
 * a request range and the editor's values, while FormatRangeCaption reads the range directly.
 * Nothing is kept between calls but constant tables built on first use.
 */
#include "Manager/common/time_range.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include <date/date.h>
#include <date/tz.h>

#include "Manager/common/formatter.h"

namespace time_range {
namespace {

using std::chrono::local_seconds;
using std::chrono::seconds;

constexpr int kMinYear = 100;
constexpr int kMaxYear = 9999;
constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;
// Far beyond the distance of any two valid dates; keeps the sums below from overflowing.
constexpr std::int64_t kMaxShift = std::int64_t{20000} * 366 * kDay;

// Goes through Make again, so an impossible date stays invalid whatever the new time.
CivilDateTime WithTime(const CivilDateTime& value, int hour, int minute, int second) {
  return CivilDateTime::Make(value.year, value.month, value.day, hour, minute, second);
}

}  // namespace

CivilDateTime CivilDateTime::Make(int year, unsigned month, unsigned day, int hour, int minute,
                                  int second) {
  // Invalid input keeps its fields and only loses the flag: 2023-02-29 comes back with those
  // numbers and valid false. The year limits test the plain int because date::year holds only 16
  // bits.
  CivilDateTime out{year, month, day, hour, minute, second, false};
  const auto ymd = date::year_month_day{date::year{year}, date::month{month}, date::day{day}};
  out.valid = year >= kMinYear && year <= kMaxYear && ymd.ok() && hour >= 0 && hour < 24 &&
              minute >= 0 && minute < 60 && second >= 0 && second < 60;
  return out;
}

CivilDateTime CivilDateTime::FromLocal(local_seconds value) {
  const auto count = value.time_since_epoch().count();
  // Outside these bounds the day count below could overflow; both lie far outside the years.
  if (count < -kMaxShift || count > kMaxShift) return {};
  const date::sys_seconds instant{seconds{count}};
  // Flooring, not truncating, keeps times before 1970 right: -1 second gives day -1 and a
  // remainder of 86399, so 1969-12-31 23:59:59.
  const auto day = date::floor<date::days>(instant);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss<seconds> time(instant - day);
  return Make(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
              static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
              static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
}

std::optional<local_seconds> CivilDateTime::ToLocal() const {
  if (!valid) return std::nullopt;
  const auto days = date::sys_days{
      date::year_month_day{date::year{year}, date::month{month}, date::day{day}}};
  return local_seconds{seconds{days.time_since_epoch()}} +
         seconds{hour * kHour + minute * kMinute + second};
}

CivilDateTime CivilDateTime::Plus(std::int64_t amount) const {
  const auto local = ToLocal();
  // A valid date and an amount within kMaxShift cannot overflow 64 bits when added; FromLocal then
  // rejects a sum outside the calendar.
  if (!local || amount < -kMaxShift || amount > kMaxShift) return {};
  return FromLocal(*local + seconds{amount});
}

// The order differs from the ids and two captions occur twice, so a button must be told by its id,
// not by position or caption.
const std::vector<DateStepButton>& DateStepButtons() {
  // Guillemets rather than the CJK brackets: every desktop font has them, while a system
  // without CJK fonts would show empty boxes.
  static const std::vector<DateStepButton> buttons = {
      {kDayForward, " \u00bb "},         {kDayBack, " \u00ab "},
      {kHourBack, " \u00ab "},           {kFiveMinutesBack, " \u2039 "},
      {kFiveMinutesForward, " \u203a "}, {kHourForward, " \u00bb "},
      {kStartOfDay, " \u232b "},
  };
  return buttons;
}

std::optional<CivilDateTime> ApplyDateStep(const CivilDateTime& value, int id) {
  // Comes before the validity test, so an unknown id gives nothing even for an invalid value. It
  // also leaves kStartOfDay as the only id that reaches the default case.
  if (id < kDayBack || id > kStartOfDay) return std::nullopt;
  if (!value.valid) return CivilDateTime{};
  // Minute and hour steps round down first, then move: from 10:37:20, five minutes back gives
  // 10:30:00 and forward 10:40:00; an hour back gives 09:00:00 and forward 11:00:00. Day steps
  // keep the time.
  const int five = value.minute - value.minute % 5;
  switch (id) {
    case kDayForward: return value.Plus(kDay);
    case kDayBack: return value.Plus(-kDay);
    case kHourBack: return WithTime(value, value.hour, 0, 0).Plus(-kHour);
    case kFiveMinutesBack: return WithTime(value, value.hour, five, 0).Plus(-5 * kMinute);
    case kFiveMinutesForward: return WithTime(value, value.hour, five, 0).Plus(5 * kMinute);
    case kHourForward: return WithTime(value, value.hour, 0, 0).Plus(kHour);
    default: return WithTime(value, 0, 0, 0);
  }
}

// Past ids run from 2066 to 2075 and future ids from 2079 to 2088, each skipping first + 2. The
// two sets must not overlap, because ShiftMenuAmount searches both by id alone.
const std::vector<ShiftMenuEntry>& ShiftMenuEntries(bool future) {
  const auto make = [](int first, std::int64_t sign) {
    return std::vector<ShiftMenuEntry>{
        {first, sign * 15 * kMinute, "15 Minutes"},
        {first + 1, sign * 30 * kMinute, "30 Minutes"},
        {0, 0, ""},
        {first + 3, sign * 2 * kHour, "2 Hours"},
        {first + 4, sign * 6 * kHour, "6 Hours"},
        {first + 5, sign * 12 * kHour, "12 Hours"},
        {0, 0, ""},
        {first + 6, sign * kDay, "1 Day"},
        {first + 7, sign * 2 * kDay, "2 Days"},
        {first + 8, sign * 7 * kDay, "7 Days"},
        {first + 9, sign * 30 * kDay, "30 Days"},
    };
  };
  static const std::vector<ShiftMenuEntry> past = make(2066, -1);
  static const std::vector<ShiftMenuEntry> future_entries = make(2079, 1);
  return future ? future_entries : past;
}

std::optional<std::int64_t> ShiftMenuAmount(int id) {
  for (const bool future : {false, true}) {
    for (const ShiftMenuEntry& entry : ShiftMenuEntries(future)) {
      // Separators have id 0; without the first test, id 0 would give an amount of 0 instead of
      // nothing. Id 2069 gives -7200 and id 2082 gives 7200.
      if (entry.id != 0 && entry.id == id) return entry.seconds;
    }
  }
  return std::nullopt;
}

bool ShiftRange(CivilDateTime& start, CivilDateTime& end, std::int64_t amount) {
  if (!start.valid || !end.valid || amount == 0) return false;
  const CivilDateTime new_start = start.Plus(amount);
  const CivilDateTime new_end = end.Plus(amount);
  // A range pushed out of the calendar keeps its place rather than losing an end.
  if (!new_start.valid || !new_end.valid) return false;
  start = new_start;
  end = new_end;
  return true;
}

bool StepRange(CivilDateTime& start, CivilDateTime& end, bool forward) {
  const auto from = start.ToLocal();
  const auto until = end.ToLocal();
  if (!from || !until) return false;
  // Taken before ShiftRange overwrites the ends. A range of 08:00 to 10:00 steps forward to 10:00
  // to 12:00, or back to 06:00 to 08:00; ShiftRange refuses a length of 0.
  const std::int64_t length = (*until - *from).count();
  return ShiftRange(start, end, forward ? length : -length);
}

const std::vector<RecentUnit>& RecentUnits() {
  static const std::vector<RecentUnit> units = {
      {kMinutes, "minute(s)"}, {kHours, "hour(s)"}, {kDays, "day(s)"}};
  return units;
}

RecentPeriod ApplyRecentText(std::string_view text, RecentPeriod current) {
  // Only an exact caption changes the unit: "12 hours" sets the count to 12 and leaves the unit,
  // and "abc" reads as 0, which becomes 1.
  for (const RecentUnit& unit : RecentUnits()) {
    if (text == unit.caption) {
      current.unit = unit.unit;
      return current;
    }
  }
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::uint64_t number = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    // Capping after each digit keeps the 64-bit product from overflowing, however long the text.
    number = std::min<std::uint64_t>(number * 10 + static_cast<unsigned>(text[at] - '0'),
                                     std::numeric_limits<std::uint32_t>::max());
  }
  // A negative number read as unsigned wraps to a large one.
  if (negative && number != 0) number = std::numeric_limits<std::uint32_t>::max();
  current.count = static_cast<int>(
      std::clamp<std::uint64_t>(number, kMinCount, kMaxCount));
  return current;
}

RecentPeriod ApplyRecentButton(RecentPeriod current, int id) {
  if (id == kRecentMinusButton && current.count > kMinCount) --current.count;
  if (id == kRecentPlusButton && current.count < kMaxCount) ++current.count;
  return current;
}

std::vector<RangeType> RangeTypes(bool omit_day_modes) {
  std::vector<RangeType> types;
  if (!omit_day_modes) {
    types.push_back({kToday, "TODAY"});
    types.push_back({kYesterday, "YESTERDAY"});
  }
  types.push_back({kRecent, "RECENT"});
  types.push_back({kEntireStorage, "ENTIRE STORAGE"});
  types.push_back({kCustom, "CUSTOM RANGE"});
  return types;
}

RangeValues RangeToValues(const strg::RequestRange& range, local_seconds now) {
  RangeValues values;
  values.type = range.type;
  values.recent.unit = range.last_type;
  values.recent.count = static_cast<int>(
      std::clamp<std::uint32_t>(range.last_num, kMinCount, kMaxCount));
  // Both open ends use the same `now`, so a fully open range shows exactly one hour. The times
  // filled in are then fixed: ValuesToRange returns them as they stand, not as open ends.
  values.start = CivilDateTime::FromLocal(range.from == strg::RequestRange::kOpenStart
                                              ? now - seconds{kHour}
                                              : range.from);
  values.end = CivilDateTime::FromLocal(range.until == strg::RequestRange::kOpenEnd ? now
                                                                                   : range.until);
  return values;
}

strg::RequestRange ValuesToRange(const RangeValues& values) {
  strg::RequestRange range;
  range.type = values.type;
  // Raised to 0 first, since the unsigned cast would turn a negative count into a huge one.
  range.last_num = static_cast<std::uint32_t>(std::max(values.recent.count, 0));
  range.last_type = values.recent.unit;
  range.from = values.start.ToLocal().value_or(strg::RequestRange::kOpenStart);
  range.until = values.end.ToLocal().value_or(strg::RequestRange::kOpenEnd);
  return range;
}

local_seconds SessionLocalNow(const date::time_zone* zone, std::chrono::sys_seconds now) {
  if (zone == nullptr) {
    try {
      zone = date::current_zone();
    } catch (const std::exception&) {
      return local_seconds{now.time_since_epoch()};
    }
  }
  // The date library has its own local time type, so the bare count of seconds is carried over
  // into the std::chrono one.
  return local_seconds{zone->to_local(now).time_since_epoch()};
}

}  // namespace time_range

std::string FormatRangeCaption(const strg::RequestRange& range, const IFormatter& formatter) {
  using namespace time_range;
  switch (range.type) {
    case kToday: return "TODAY (1 day)";
    case kYesterday: return "YESTERDAY (1 day)";
    case kRecent:
      // The cap keeps the signed cast from turning a large count negative.
      return "Last " + formatter.FormatCount(range.last_type, static_cast<std::int32_t>(std::min<
                                                 std::uint32_t>(range.last_num, INT32_MAX)));
    case kEntireStorage: return "ENTIRE STORAGE";
    case kCustom: {
      std::int64_t length = 0;
      // Ends too far apart for a 64-bit difference get the maximum length, not a wrapped one that
      // might pass for zero-length.
      if (__builtin_sub_overflow(range.until.time_since_epoch().count(),
                                 range.from.time_since_epoch().count(), &length)) {
        length = std::numeric_limits<std::int64_t>::max();
      }
      if (length <= 0) return "ZERO-LENGTH TIME RANGE";
      return "CUSTOM RANGE: " + formatter.FormatDuration(length, 5);
    }
    default: return {};
  }
}
