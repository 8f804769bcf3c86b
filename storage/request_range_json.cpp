#include "storage/request_range_json.h"

#include <fmt/format.h>

#include <date/date.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>

#include "core/read_notes.h"

namespace strg {
namespace {

namespace json = boost::json;

// A JSON integer, signed or unsigned, as its low 32 bits; false for every other kind of value.
// The writer puts "last_num" as an unsigned value, so a value built in memory (never serialised)
// holds the unsigned kind and must read back too.
// `low` and `high`: the values a write may give (others are noted).
bool ReadLow32(const json::object& o, std::string_view key, std::uint32_t& out, std::int64_t low,
               std::int64_t high) {
  core::AskKey(key, core::KeyKind::kInteger, low, high);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return false;
  if (!(v->is_int64() && v->get_int64() >= low && v->get_int64() <= high) &&
      !(v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(high)))
    core::NoteWrongKey(key, core::KeyKind::kInteger, *v, low, high);
  if (v->is_int64()) {
    out = static_cast<std::uint32_t>(v->get_int64());
  } else if (v->is_uint64()) {
    out = static_cast<std::uint32_t>(v->get_uint64());
  } else {
    return false;
  }
  return true;
}

// The text form has a four-digit year, and the reader takes only that: a time outside years 1 to
// 9999 is written as the nearest end of that span, which selects the same stored messages.
constexpr std::int64_t kFirstWritable = -62135596800;  // 0001-01-01T00:00:00
constexpr std::int64_t kLastWritable = 253402300799;   // 9999-12-31T23:59:59

void ReadTime(const json::object& o, std::string_view key, RequestRange::TimePoint& out) {
  core::AskKey(key, core::KeyKind::kText);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return;
  if (!v->is_string()) {
    core::NoteWrongKey(key, core::KeyKind::kText, *v);
    return;
  }
  if (auto tp = ParseLocalTime(v->get_string())) out = *tp;
  else core::NoteKey(key, "a local time YYYY-MM-DDTHH:MM:SS is required.");
}

}  // namespace

// The civil-date arithmetic runs in 64 bits, so any time point formats without overflow.
std::string FormatLocalTime(RequestRange::TimePoint tp) {
  const std::int64_t secs =
      std::clamp<std::int64_t>(tp.time_since_epoch().count(), kFirstWritable, kLastWritable);
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Days since 1970-01-01 to year, month, day (proleptic Gregorian calendar).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, rem / 3600,
                     rem / 60 % 60, rem % 60);
}

std::optional<RequestRange::TimePoint> ParseLocalTime(std::string_view text) {
  std::istringstream in{std::string(text)};
  in.imbue(std::locale::classic());  // digits and separators must not follow a global locale
  date::local_seconds tp;
  in >> date::parse("%FT%T", tp);
  if (in.fail()) return std::nullopt;
  return RequestRange::TimePoint{tp.time_since_epoch()};
}

RequestRange tag_invoke(json::value_to_tag<RequestRange>, const json::value& jv) {
  RequestRange r;
  const json::object* o = jv.if_object();
  if (o == nullptr) return r;
  std::uint32_t n = 0;
  if (ReadLow32(*o, "type", n, 1, 100)) {
    const auto type = static_cast<int>(n);
    if (type >= 1 && type <= 100) r.type = type;
  }
  ReadLow32(*o, "last_num", r.last_num, 0, UINT32_MAX);
  if (ReadLow32(*o, "last_type", n, 1, 3)) {
    const auto unit = static_cast<int>(n);
    if (unit >= 1 && unit <= 3) r.last_type = unit;
  }
  ReadTime(*o, "from", r.from);
  ReadTime(*o, "until", r.until);
  if (r.from != RequestRange::kOpenStart && r.until != RequestRange::kOpenEnd && r.from > r.until)
    core::NoteKey("from", "a time not after \"until\" is required.");
  return r;
}

void tag_invoke(json::value_from_tag, json::value& jv, const RequestRange& r) {
  json::object o(jv.storage());
  o.emplace("type", r.type);
  o.emplace("last_num", r.last_num);
  o.emplace("last_type", r.last_type);
  if (r.from != RequestRange::kOpenStart) o.emplace("from", FormatLocalTime(r.from));
  if (r.until != RequestRange::kOpenEnd) o.emplace("until", FormatLocalTime(r.until));
  jv = std::move(o);
}

}  // namespace strg
