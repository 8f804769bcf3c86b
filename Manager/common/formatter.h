#pragma once
// How every console view shows numbers, sizes, durations, counts, dates, times and names.
// Views take IFormatter from the application object and never format such values themselves.
// Texts are UTF-8; the windows convert them to wx strings. The owner sets the session's zone,
// formats and names on the UI thread; the formatter reads them there.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Manager/common/date_formats.h"

namespace date {
class time_zone;
}

class IFormatter {
 public:
  virtual ~IFormatter() = default;

  // The value with the user's thousands grouping; a negative value in parentheses: "(1,234)".
  virtual std::string FormatNumber(std::int64_t value) const = 0;
  // Local seconds since 1970 (the plain forms) or UTC seconds shown in the session zone (the
  // "Z" forms). A "Z" form without a session zone throws std::runtime_error; a format the
  // date library cannot apply, or a time outside the years 1 to 9999, throws
  // std::ios_base::failure.
  virtual std::string FormatLongDate(std::int64_t local_seconds) const = 0;
  virtual std::string FormatLongDateZ(std::int64_t utc_seconds) const = 0;
  virtual std::string FormatShortDate(std::int64_t local_seconds) const = 0;
  virtual std::string FormatShortDateZ(std::int64_t utc_seconds) const = 0;
  virtual std::string FormatLongTime(std::int64_t local_seconds) const = 0;
  virtual std::string FormatLongTimeZ(std::int64_t utc_seconds) const = 0;
  virtual std::string FormatShortTime(std::int64_t local_seconds) const = 0;
  virtual std::string FormatShortTimeZ(std::int64_t utc_seconds) const = 0;
  // A day since 1970-01-01 in the long date format.
  virtual std::string FormatDay(std::int32_t local_day) const = 0;
  virtual std::string FormatDateTimeMin(std::int32_t local_minutes) const = 0;
  virtual std::string FormatDateTimeSec(std::int64_t local_seconds) const = 0;
  // The session zone's day that holds the UTC day's midnight: west of UTC the day before.
  virtual std::string FormatDayZ(std::int32_t utc_day) const = 0;
  virtual std::string FormatDateTimeMinZ(std::int32_t utc_minutes) const = 0;
  virtual std::string FormatDateTimeSecZ(std::int64_t utc_seconds) const = 0;
  virtual std::string GetTimeZoneName() const = 0;
  // "1 day 1 hour 1 min 1 sec": days, hours, minutes and seconds that are not 0 ("0 sec" for
  // nothing), at most `max_parts` of them when that is above 0.
  virtual std::string FormatDuration(std::int64_t seconds, std::int32_t max_parts) const = 0;
  // "9,999 bytes", "10 KB", … up to TB: divided by 1024 while above 9999.
  virtual std::string FormatSize(std::uint64_t bytes) const = 0;
  // The session's name at the index (0-7, 0-23); empty outside the list.
  virtual std::string GetSeverityName(std::int32_t index) const = 0;
  virtual std::string GetFacilityName(std::int32_t index) const = 0;
  // "Send Emails" for "SE", …; "Unknown" for any other code.
  virtual std::string GetFeatureKindName(std::string_view kind) const = 0;
  virtual std::string GetShortDateFormat() const = 0;
  virtual std::string GetShortTimeFormat() const = 0;
  virtual std::string GetLongTimeFormat() const = 0;
  virtual std::string GetPickerFormat() const = 0;
  // "5 minutes", "1 min", "2 hours", "1 day" for the units 1 (minutes), 2 (hours), 3 (days);
  // the number and a space for any other unit.
  virtual std::string FormatCount(std::int32_t unit, std::int32_t count) const = 0;
};

// Digit grouping of numbers.
struct NumberFormat {
  std::string thousands_sep;  // UTF-8, may be empty or several bytes (U+202F is three)
  int group_size = 0;          // 0: no grouping
};

// The grouping of the calling thread's current C locale (localeconv): its separator, made
// well-formed UTF-8, and the first group size. The "C" locale has none.
NumberFormat ReadNumberFormat();

// ReadNumberFormat as it was on the first call in the process; the console sets its locale
// from the environment before any view shows a number.
const NumberFormat& UserNumberFormat();

// The value's digits grouped from the right, a negative value in parentheses.
std::string FormatGrouped(std::int64_t value, const NumberFormat& format);

// The formatter of the console's application object over the session's state.
class Formatter final : public IFormatter {
 public:
  // Numbers with UserNumberFormat() (read at the first number), or with `numbers`; names and
  // formats empty, no session zone.
  Formatter() = default;
  explicit Formatter(NumberFormat numbers) : numbers_(std::move(numbers)) {}

  // Null `zone`: no session zone (the "Z" forms throw).
  void SetTimeZone(const date::time_zone* zone, std::string name);
  void SetFormats(DateTimeFormats formats) { formats_ = std::move(formats); }
  void SetSeverityNames(std::vector<std::string> names) { severities_ = std::move(names); }
  void SetFacilityNames(std::vector<std::string> names) { facilities_ = std::move(names); }

  std::string FormatNumber(std::int64_t value) const override;
  std::string FormatLongDate(std::int64_t local_seconds) const override;
  std::string FormatLongDateZ(std::int64_t utc_seconds) const override;
  std::string FormatShortDate(std::int64_t local_seconds) const override;
  std::string FormatShortDateZ(std::int64_t utc_seconds) const override;
  std::string FormatLongTime(std::int64_t local_seconds) const override;
  std::string FormatLongTimeZ(std::int64_t utc_seconds) const override;
  std::string FormatShortTime(std::int64_t local_seconds) const override;
  std::string FormatShortTimeZ(std::int64_t utc_seconds) const override;
  std::string FormatDay(std::int32_t local_day) const override;
  std::string FormatDateTimeMin(std::int32_t local_minutes) const override;
  std::string FormatDateTimeSec(std::int64_t local_seconds) const override;
  std::string FormatDayZ(std::int32_t utc_day) const override;
  std::string FormatDateTimeMinZ(std::int32_t utc_minutes) const override;
  std::string FormatDateTimeSecZ(std::int64_t utc_seconds) const override;
  std::string GetTimeZoneName() const override { return zone_name_; }
  std::string FormatDuration(std::int64_t seconds, std::int32_t max_parts) const override;
  std::string FormatSize(std::uint64_t bytes) const override;
  std::string GetSeverityName(std::int32_t index) const override;
  std::string GetFacilityName(std::int32_t index) const override;
  std::string GetFeatureKindName(std::string_view kind) const override;
  std::string GetShortDateFormat() const override { return formats_.short_date_format; }
  std::string GetShortTimeFormat() const override { return formats_.short_time_format; }
  std::string GetLongTimeFormat() const override { return formats_.long_time_format; }
  std::string GetPickerFormat() const override { return formats_.picker_picture; }
  std::string FormatCount(std::int32_t unit, std::int32_t count) const override;

 private:
  // The zone's offset from UTC at the instant, in seconds; throws without a session zone.
  std::int64_t OffsetAt(std::int64_t utc_seconds) const;

  std::optional<NumberFormat> numbers_;  // empty: UserNumberFormat()
  const date::time_zone* zone_ = nullptr;
  std::string zone_name_;
  DateTimeFormats formats_;
  std::vector<std::string> severities_;
  std::vector<std::string> facilities_;
};
