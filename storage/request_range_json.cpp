#include "storage/request_range_json.h"

#include <fmt/format.h>

#include <boost/json.hpp>
#include <cstdint>
#include <string>

namespace strg {
namespace {

namespace json = boost::json;

// "%FT%T" of a local time. The civil-date arithmetic runs in 64 bits, so any set time point
// formats without overflow.
std::string FormatLocal(RequestRange::TimePoint tp) {
  const std::int64_t secs = tp.time_since_epoch().count();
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

}  // namespace

void tag_invoke(json::value_from_tag, json::value& jv, const RequestRange& r) {
  json::object o(jv.storage());
  o.emplace("type", r.type);
  o.emplace("last_num", r.last_num);
  o.emplace("last_type", r.last_type);
  if (r.from != RequestRange::kOpenStart) o.emplace("from", FormatLocal(r.from));
  if (r.until != RequestRange::kOpenEnd) o.emplace("until", FormatLocal(r.until));
  jv = std::move(o);
}

}  // namespace strg
