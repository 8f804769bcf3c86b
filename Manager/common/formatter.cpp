#include "Manager/common/formatter.h"

#include <clocale>
#include <climits>
#include <ios>
#include <sstream>
#include <stdexcept>

#include <date/tz.h>

#include "Manager/common/console_text.h"
#include "Manager/common/res_strings.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// 0001-01-01 00:00:00 to 9999-12-31 23:59:59. Far outside it the date library's day and year
// arithmetic overflows and prints nonsense, and adding a zone offset could overflow.
constexpr std::int64_t kMinSeconds = -62135596800;
constexpr std::int64_t kMaxSeconds = 253402300799;

void CheckRange(std::int64_t seconds) {
  if (seconds < kMinSeconds || seconds > kMaxSeconds)
    throw std::ios_base::failure("time outside the years 1 to 9999");
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The date library's stream formatting of a local time; a format it cannot apply throws.
// The library is built for the C locale alone, whose names are ASCII; text around the fields
// passes through unchanged.
std::string FormatLocal(const std::string& format, std::int64_t local_seconds) {
  CheckRange(local_seconds);
  std::ostringstream os;
  os.exceptions(std::ios::failbit | std::ios::badbit);
  const date::local_seconds t{std::chrono::seconds{local_seconds}};
  date::to_stream(os, format.c_str(), t);
  return std::move(os).str();
}

// One unit name for 1, another for any other count.
std::string UnitName(std::int64_t count, std::uint32_t one, std::uint32_t many) {
  return LoadResString(count == 1 ? one : many);
}

}  // namespace

NumberFormat ReadNumberFormat() {
  NumberFormat f;
  const std::lconv* conv = std::localeconv();
  if (conv == nullptr) return f;
  if (conv->thousands_sep != nullptr) f.thousands_sep = core::ToValidUtf8(conv->thousands_sep);
  // The grouping string's first byte is the group size nearest the decimal point; 0 or
  // CHAR_MAX there means no grouping.
  if (conv->grouping != nullptr && conv->grouping[0] > 0 && conv->grouping[0] != CHAR_MAX)
    f.group_size = conv->grouping[0];
  return f;
}

const NumberFormat& UserNumberFormat() {
  static const NumberFormat format = ReadNumberFormat();
  return format;
}

std::string FormatGrouped(std::int64_t value, const NumberFormat& format) {
  // The magnitude as unsigned, so the smallest value has one too.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  std::string out;
  if (value < 0) out += '(';
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const std::size_t left = digits.size() - i;
    if (i != 0 && format.group_size > 0 && left % static_cast<std::size_t>(format.group_size) == 0)
      out += format.thousands_sep;
    out += digits[i];
  }
  if (value < 0) out += ')';
  return out;
}

void Formatter::SetTimeZone(const date::time_zone* zone, std::string name) {
  zone_ = zone;
  zone_name_ = std::move(name);
}

std::string Formatter::FormatNumber(std::int64_t value) const {
  return FormatGrouped(value, numbers_ ? *numbers_ : UserNumberFormat());
}

std::int64_t Formatter::OffsetAt(std::int64_t utc_seconds) const {
  // The date library's own text for the same mistake, so callers see one message for it.
  if (zone_ == nullptr)
    throw std::runtime_error("zoned_time constructed with a time zone pointer == nullptr");
  CheckRange(utc_seconds);
  const date::sys_seconds t{std::chrono::seconds{utc_seconds}};
  return zone_->get_info(t).offset.count();
}

std::string Formatter::FormatLongDate(std::int64_t s) const {
  return FormatLocal(formats_.long_date_format, s);
}
std::string Formatter::FormatShortDate(std::int64_t s) const {
  return FormatLocal(formats_.short_date_format, s);
}
std::string Formatter::FormatLongTime(std::int64_t s) const {
  return FormatLocal(formats_.long_time_format, s);
}
std::string Formatter::FormatShortTime(std::int64_t s) const {
  return FormatLocal(formats_.short_time_format, s);
}
std::string Formatter::FormatDateTimeSec(std::int64_t s) const {
  return FormatLocal(formats_.date_long_time_format, s);
}
std::string Formatter::FormatDay(std::int32_t day) const {
  return FormatLocal(formats_.long_date_format, std::int64_t{day} * kSecondsPerDay);
}
std::string Formatter::FormatDateTimeMin(std::int32_t minutes) const {
  return FormatLocal(formats_.date_short_time_format, std::int64_t{minutes} * 60);
}

std::string Formatter::FormatLongDateZ(std::int64_t s) const {
  return FormatLongDate(s + OffsetAt(s));
}
std::string Formatter::FormatShortDateZ(std::int64_t s) const {
  return FormatShortDate(s + OffsetAt(s));
}
std::string Formatter::FormatLongTimeZ(std::int64_t s) const {
  return FormatLongTime(s + OffsetAt(s));
}
std::string Formatter::FormatShortTimeZ(std::int64_t s) const {
  return FormatShortTime(s + OffsetAt(s));
}
std::string Formatter::FormatDateTimeSecZ(std::int64_t s) const {
  return FormatDateTimeSec(s + OffsetAt(s));
}

std::string Formatter::FormatDateTimeMinZ(std::int32_t minutes) const {
  const std::int64_t utc = std::int64_t{minutes} * 60;
  // Rounded down, not toward zero: a time before 1970 keeps its minute.
  return FormatDateTimeMin(static_cast<std::int32_t>(FloorDiv(utc + OffsetAt(utc), 60)));
}

std::string Formatter::FormatDayZ(std::int32_t day) const {
  const std::int64_t midnight = std::int64_t{day} * kSecondsPerDay;
  // Rounded down, not toward zero: west of UTC the first day of 1970 is the last of 1969.
  return FormatDay(
      static_cast<std::int32_t>(FloorDiv(midnight + OffsetAt(midnight), kSecondsPerDay)));
}

std::string Formatter::FormatDuration(std::int64_t seconds, std::int32_t max_parts) const {
  const std::int64_t days = seconds / kSecondsPerDay;
  const std::int64_t hours = seconds % kSecondsPerDay / 3600;
  const std::int64_t minutes = seconds % 3600 / 60;
  const std::int64_t secs = seconds % 60;
  std::string out;
  std::int32_t parts = 0;
  const auto full = [&] { return max_parts > 0 && parts >= max_parts; };
  const auto append = [&](std::int64_t n, const std::string& unit) {
    out += std::to_string(n);
    out += ' ';
    out += unit;
    out += ' ';
    ++parts;
  };
  if (days >= 1) append(days, UnitName(days, 31058, 31059));
  if (!full() && hours >= 1) append(hours, UnitName(hours, 31060, 31061));
  if (!full() && minutes > 0) append(minutes, LoadResString(31069));
  if (!full() && (secs > 0 || parts == 0)) append(secs, LoadResString(31068));
  out.pop_back();  // the last part's space
  return out;
}

std::string Formatter::FormatSize(std::uint64_t bytes) const {
  static const char* const kUnits[] = {" bytes", " KB", " MB", " GB", " TB"};
  std::size_t unit = 0;
  while (bytes > 9999 && unit < 4) {
    bytes >>= 10;
    ++unit;
  }
  // Four divisions leave at most 2^24, well inside the signed range.
  return FormatNumber(static_cast<std::int64_t>(bytes)) + kUnits[unit];
}

std::string Formatter::GetSeverityName(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= severities_.size()) return {};
  return severities_[static_cast<std::size_t>(index)];
}

std::string Formatter::GetFacilityName(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= facilities_.size()) return {};
  return facilities_[static_cast<std::size_t>(index)];
}

std::string Formatter::GetFeatureKindName(std::string_view kind) const {
  struct Kind {
    std::string_view code;
    std::uint32_t id;
  };
  static constexpr Kind kKinds[] = {{"SE", 15050}, {"WF", 15200}, {"EO", 15250},
                                    {"SH", 15300}, {"EC", 15350}, {"FS", 15400}};
  if (kind.size() == 2)
    for (const Kind& k : kKinds)
      if (k.code == kind) return LoadResString(k.id);
  return LoadResString(31155);
}

std::string Formatter::FormatCount(std::int32_t unit, std::int32_t count) const {
  std::string out = std::to_string(count) + ' ';
  switch (unit) {
    case 1: return out + UnitName(count, 31062, 31063);
    case 2: return out + UnitName(count, 31060, 31061);
    case 3: return out + UnitName(count, 31058, 31059);
    default: return out;
  }
}
