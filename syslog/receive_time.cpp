/*
 * Turns a receive time, given in microseconds since 1970, into text appended to the caller's
 * string. AppendReceiveTime goes through Dispatch, which refuses times out of range, rounds to the
 * wanted precision and takes back partial output when an exception is thrown; within it, Format
 * looks up the zone's offset and tries FormatFast, then the library for what that declines.
 * AppendReceiveTimeWithLibrary takes the same route without the fast attempt, and
 * AppendReceiveCount writes a plain number. A null zone means UTC, and no state is kept between
 * calls.
 */
#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <type_traits>

#include "syslog/detail_receive_time.h"

namespace syslog::detail {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The library returns a finished string before `out` grows, so an error thrown here leaves `out`
// untouched. `format` is a std::string because c_str() must yield NUL-terminated text, which a
// string_view need not have.
template <class Duration>
void FormatWithLibrary(std::string& out, date::sys_time<Duration> tp, const date::time_zone* zone,
                       const std::string& format) {
  if (zone != nullptr) {
    out += date::format(format.c_str(), date::zoned_time<Duration>(zone, tp));
  } else {
    out += date::format(format.c_str(), tp);
  }
}

// Writes the last two digits, zero-padded: 7 gives "07", and 123 would give "23".
void Append2(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

// The conversions that templates use almost always, formatted without a stream: the library's
// stream formatting costs more than the rest of a rendering together. Returns false, with `out`
// as it was, on any other conversion, so the library formats the whole text instead.
template <class Duration>
bool FormatFast(std::string& out, date::sys_time<Duration> tp, seconds offset,
                std::string_view abbrev, std::string_view format) {
  const date::local_time<Duration> local{tp.time_since_epoch() + offset};
  // Floor rather than truncation keeps the time of day non-negative before 1970: one second before
  // the epoch is day -1 at 23:59:59, not day 0 at -1 s.
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const int year = static_cast<int>(ymd.year());
  // date_part writes exactly four digits; the padding and sign of other years are left to the
  // library.
  if (year < 1000 || year > 9999) return false;
  const date::hh_mm_ss<Duration> tod{local - day};
  const std::size_t before = out.size();
  const auto seconds_part = [&] {
    Append2(out, static_cast<unsigned>(tod.seconds().count()));
    if constexpr (!std::is_same_v<Duration, seconds>) {
      constexpr int digits = std::is_same_v<Duration, milliseconds> ? 3 : 6;
      auto frac = static_cast<std::uint64_t>(tod.subseconds().count());
      char buf[6];
      // Filled from the right so that leading zeros survive: 45 ms goes in as 5, 4, 0 and reads
      // "045".
      for (int k = digits - 1; k >= 0; --k, frac /= 10) buf[k] = static_cast<char>('0' + frac % 10);
      out += '.';
      out.append(buf, digits);
    }
  };
  const auto date_part = [&] {
    out += static_cast<char>('0' + year / 1000);
    out += static_cast<char>('0' + year / 100 % 10);
    Append2(out, static_cast<unsigned>(year % 100));
  };
  const auto offset_part = [&](bool colon) {
    // The sign is taken off before dividing, since / and % of a negative count would not give
    // digits: -12600 s is -210 minutes, written "-0330", or "-03:30" with the colon.
    const auto minutes = offset.count() / 60;
    const auto abs = minutes < 0 ? -minutes : minutes;
    out += minutes < 0 ? '-' : '+';
    Append2(out, static_cast<unsigned>(abs / 60));
    if (colon) out += ':';
    Append2(out, static_cast<unsigned>(abs % 60));
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (++i == format.size()) {
      out.resize(before);  // a lone "%" at the end: left to the library
      return false;
    }
    switch (format[i]) {
      case 'Y':
        date_part();
        break;
      case 'm':
        Append2(out, static_cast<unsigned>(ymd.month()));
        break;
      case 'd':
        Append2(out, static_cast<unsigned>(ymd.day()));
        break;
      case 'H':
        Append2(out, static_cast<unsigned>(tod.hours().count()));
        break;
      case 'M':
        Append2(out, static_cast<unsigned>(tod.minutes().count()));
        break;
      case 'S':
        seconds_part();
        break;
      case 'F':
        date_part();
        out += '-';
        Append2(out, static_cast<unsigned>(ymd.month()));
        out += '-';
        Append2(out, static_cast<unsigned>(ymd.day()));
        break;
      case 'T':
        Append2(out, static_cast<unsigned>(tod.hours().count()));
        out += ':';
        Append2(out, static_cast<unsigned>(tod.minutes().count()));
        out += ':';
        seconds_part();
        break;
      case 'z':
        offset_part(false);
        break;
      case 'Z':
        out += abbrev;
        break;
      case '%':
        out += '%';
        break;
      case 'E':
        // Peeks before consuming, as the format may end right after "%E". Of the E forms only
        // "%Ez" is handled; the others fall through to the library.
        if (i + 1 < format.size() && format[i + 1] == 'z') {
          ++i;
          offset_part(true);
          break;
        }
        [[fallthrough]];
      default:
        // What earlier conversions wrote must go, or the library's full text would follow half a
        // rendering: "%H %j" writes the hour, meets "%j" and withdraws it.
        out.resize(before);
        return false;
    }
  }
  return true;
}

template <class Duration>
void Format(std::string& out, date::sys_time<Duration> tp, const date::time_zone* zone,
            std::string_view format) {
  seconds offset{0};
  std::string abbrev = "UTC";
  if (zone != nullptr) {
    // One lookup gives the offset and abbreviation in force at this very instant, so both follow
    // daylight saving changes.
    const date::sys_info info = zone->get_info(tp);
    offset = info.offset;
    abbrev = info.abbrev;
  }
  if (FormatFast(out, tp, offset, abbrev, format)) return;
  FormatWithLibrary(out, tp, zone, std::string(format));
}

// About 28,500 years either side of 1970: inside the calendar's year range, and far enough
// from the 64-bit limits that adding a zone offset or rounding cannot overflow. Times beyond
// have no text, like any other formatting failure.
constexpr std::int64_t kMaxFormattableMicros = 900'000'000'000'000'000;

bool Formattable(std::int64_t micros) {
  return micros >= -kMaxFormattableMicros && micros <= kMaxFormattableMicros;
}

template <class Formatter>
void Dispatch(std::string& out, std::int64_t micros, TimePrecision precision, Formatter f) {
  if (!Formattable(micros)) return;
  const date::sys_time<microseconds> t{microseconds{micros}};
  const std::size_t before = out.size();
  try {
    switch (precision) {
      case TimePrecision::Seconds:
        // Rounds to the nearest second, ties to the even one, before the time is split into
        // fields, so a carry reaches all of them: 23:59:59.600000 becomes 00:00:00 of the next
        // day.
        f(std::chrono::round<seconds>(t));
        break;
      case TimePrecision::Milliseconds:
        f(std::chrono::round<milliseconds>(t));
        break;
      case TimePrecision::Microseconds:
        f(t);
        break;
    }
  } catch (const std::exception&) {
    out.resize(before);  // a time outside the zone database's range: this part stays empty
  }
}

}  // namespace

void AppendReceiveTime(std::string& out, std::int64_t micros, const date::time_zone* zone,
                       TimePrecision precision, std::string_view format) {
  Dispatch(out, micros, precision, [&](auto tp) { Format(out, tp, zone, format); });
}

void AppendReceiveTimeWithLibrary(std::string& out, std::int64_t micros,
                                  const date::time_zone* zone, TimePrecision precision,
                                  std::string_view format) {
  Dispatch(out, micros, precision,
           [&](auto tp) { FormatWithLibrary(out, tp, zone, std::string(format)); });
}

void AppendReceiveCount(std::string& out, std::int64_t micros, const date::time_zone* zone) {
  // Without a zone nothing is added or rounded, so the count needs no range check and keeps its
  // microseconds.
  if (zone == nullptr) {
    out += std::to_string(micros);
    return;
  }
  if (!Formattable(micros)) return;
  try {
    // The local count is in whole seconds, scaled back to microseconds: 1700000 at an offset of
    // 3600 s rounds to 2 s, shifts to 3602 s and is written as 3602000000. The range check above
    // keeps that product within 64 bits.
    const auto t = std::chrono::round<seconds>(date::sys_time<microseconds>{microseconds{micros}});
    const date::sys_info info = zone->get_info(t);
    const std::int64_t local = (t.time_since_epoch() + info.offset).count();
    out += std::to_string(local * 1000000);
  } catch (const std::exception&) {
  }
}

}  // namespace syslog::detail
