/*
 * Converts report requests and history rows to and from JSON through the tag_invoke hooks that
 * Boost.JSON's value_to and value_from look up. The row hooks hand the nested request to the
 * request hooks, so a request has one form whether it stands alone or in a row. Readers fill a
 * default object key by key and leave a field alone when its key is missing or of the wrong kind.
 * While core::Noting() is true, days outside their range are refused too instead of being cut to
 * 32 bits.
 */
#include "report/report_request_json.h"

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/json_read.h"
#include "core/key_ranges.h"
#include "storage/filter_rules_json.h"
#include "storage/request_range_json.h"

namespace report {
namespace {

namespace json = boost::json;

// Read as its low 32 bits; a write must give a value that fits them.
void ReadInt(const json::object& o, std::string_view key, int& out) {
  // The bounds join the signed and unsigned 32-bit ranges, so -1 and 4294967295 both pass and both
  // store -1.
  core::AskKey(key, core::KeyKind::kInteger, INT32_MIN, UINT32_MAX);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return;
  if (!v->is_int64() || v->get_int64() < INT32_MIN || v->get_int64() > UINT32_MAX)
    core::NoteWrongKey(key, core::KeyKind::kInteger, *v, INT32_MIN, UINT32_MAX);
  // An integer outside the bounds is noted above but still stored: 4294967296 becomes 0. Only a
  // wrong kind stops here and leaves `out` as it was.
  if (!v->is_int64()) return;
  out = static_cast<int>(static_cast<std::uint32_t>(v->get_int64()));
}

// A day of the week or month: a write gives one inside the key's range (the schedule would
// read 7 as Sunday and -1 as the month's last day); a stored request keeps its low 32 bits.
void ReadDay(const json::object& o, std::string_view key, int& out) {
  const core::KeyRange& range = core::RangeOf(std::string("/") + std::string(key));
  if (core::Noting()) {
    core::AskKey(key, core::KeyKind::kInteger, range.low, range.high);
    const json::value* v = o.if_contains(key);
    if (v == nullptr) return;
    if (!v->is_int64() || v->get_int64() < range.low || v->get_int64() > range.high) {
      core::NoteWrongKey(key, core::KeyKind::kInteger, *v, range.low, range.high);
      return;
    }
    out = static_cast<int>(v->get_int64());
    return;
  }
  ReadInt(o, key, out);
}

// The signed 64-bit integer of `key`; nothing for any other kind.
const std::int64_t* Int64Of(const json::object& o, std::string_view key) {
  // The returned pointer leads into `o`, so it is valid only while that object lives unchanged.
  const json::value* v = o.if_contains(key);
  return v != nullptr ? v->if_int64() : nullptr;
}

}  // namespace

Request tag_invoke(json::value_to_tag<Request>, const json::value& jv) {
  Request r;
  const json::object* o = jv.if_object();
  if (o == nullptr) return r;
  ReadInt(*o, "type", r.type);
  ReadInt(*o, "repeat_unit", r.repeat_unit);
  ReadInt(*o, "repeat_num", r.repeat_num);
  ReadDay(*o, "day_of_week", r.day_of_week);
  ReadDay(*o, "day_of_month", r.day_of_month);
  core::json_read::ReadRecord(*o, "filter", r.filter);
  // The range reader starts from its own defaults (today), not from the request's (everything).
  core::json_read::ReadRecord(*o, "range", r.range);
  core::json_read::ReadString(*o, "template", r.template_name);
  std::string at;
  core::json_read::ReadString(*o, "at", at);
  if (const json::value* v = o->if_contains("at"); v != nullptr && v->is_string()) {
    // Text that does not parse is noted and leaves the 1970 default; the request is still
    // returned.
    if (auto parsed = strg::ParseLocalTime(v->get_string())) r.at = *parsed;
    else core::NoteKey("at", "a local time YYYY-MM-DDTHH:MM:SS is required.");
  }
  return r;
}

void tag_invoke(json::value_from_tag, json::value& jv, const Request& r) {
  // Uses the target's memory resource, so the final move into `jv` hands the members over instead
  // of copying them.
  json::object o(jv.storage());
  o.emplace("type", r.type);
  o.emplace("repeat_unit", r.repeat_unit);
  o.emplace("repeat_num", r.repeat_num);
  o.emplace("day_of_week", r.day_of_week);
  o.emplace("day_of_month", r.day_of_month);
  o.emplace("filter", json::value_from(r.filter, jv.storage()));
  o.emplace("range", json::value_from(r.range, jv.storage()));
  o.emplace("template", r.template_name);
  o.emplace("at", strg::FormatLocalTime(r.at));
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const Record& r) {
  json::object o(jv.storage());
  // Written as a signed 64-bit number, the one kind Int64Of accepts when the row is read back.
  o.emplace("timestamp", std::int64_t{r.Tm.time_since_epoch().count()});
  o.emplace("status", r.Status);
  o.emplace("request", json::value_from(r.Request, jv.storage()));
  o.emplace("range_from", std::int64_t{r.RangeFrom.time_since_epoch().count()});
  o.emplace("range_until", std::int64_t{r.RangeUntil.time_since_epoch().count()});
  o.emplace("updated", std::int64_t{r.Updated.time_since_epoch().count()});
  o.emplace("msg_count", r.Messages);
  o.emplace("info", r.Info);
  jv = std::move(o);
}

Record tag_invoke(json::value_to_tag<Record>, const json::value& jv) {
  using std::chrono::seconds;
  using std::chrono::sys_seconds;
  Record r;
  const json::object* o = jv.if_object();
  if (o == nullptr) return r;
  if (const std::int64_t* v = Int64Of(*o, "timestamp"))
    r.Tm = Record::TimePoint{std::chrono::milliseconds{*v}};
  // Keeps the low 32 bits, so 4294967299 gives 3, as the same cast does in Records::LoadAll.
  if (const std::int64_t* v = Int64Of(*o, "status"))
    r.Status = static_cast<int>(static_cast<std::uint32_t>(*v));
  if (const json::value* v = o->if_contains("request"); v != nullptr && v->is_object())
    r.Request = json::value_to<Request>(*v);
  // A missing bound reads as second 0, in 1970, not as open; an open end must be given as the
  // extreme value.
  if (const std::int64_t* v = Int64Of(*o, "range_from")) r.RangeFrom = sys_seconds{seconds{*v}};
  if (const std::int64_t* v = Int64Of(*o, "range_until")) r.RangeUntil = sys_seconds{seconds{*v}};
  if (const std::int64_t* v = Int64Of(*o, "updated")) r.Updated = sys_seconds{seconds{*v}};
  if (const std::int64_t* v = Int64Of(*o, "msg_count")) r.Messages = *v;
  // Copied by length, so a zero byte inside the text does not end it.
  if (const json::value* v = o->if_contains("info"); v != nullptr && v->is_string())
    r.Info.assign(v->get_string().data(), v->get_string().size());
  return r;
}

json::object WriteRequest(const Request& r) {
  // The Request writer always stores an object, so as_object cannot fail here.
  json::value v = json::value_from(r);
  return std::move(v.as_object());
}

}  // namespace report
