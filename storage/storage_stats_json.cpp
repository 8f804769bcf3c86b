/*
 * Builds each JSON object in the storage of the target value, so that the closing move hands the
 * object over instead of copying it, and sends originator lists back through json::value_from,
 * which picks the OriginatorCounters overload for each row.
 */
#include "storage/storage_stats_json.h"

#include <boost/json.hpp>

namespace strg {

namespace json = boost::json;

void tag_invoke(json::value_from_tag, json::value& jv, const HourSize& s) {
  json::object o(jv.storage());
  o.emplace("hour", s.hour);
  o.emplace("size", s.size);
  // The key appears only when there is a reason, so its absence says that no read problem was
  // found; an empty string is never written.
  if (!s.unreadable.empty()) o.emplace("unreadable", s.unreadable);
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const OriginatorCounters& c) {
  json::object o(jv.storage());
  o.emplace("originator", c.originator);
  json::array counters(jv.storage());
  counters.reserve(c.counters.size());
  for (const std::uint64_t n : c.counters) counters.emplace_back(n);
  o.emplace("counters", std::move(counters));
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const HourCounters& c) {
  json::object o(jv.storage());
  o.emplace("hour", c.hour);
  o.emplace("originators", json::value_from(c.originators, jv.storage()));
  if (!c.unreadable.empty()) o.emplace("unreadable", c.unreadable);
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const HourRangeCounters& c) {
  json::object o(jv.storage());
  o.emplace("from", c.from);
  o.emplace("until", c.until);
  o.emplace("originators", json::value_from(c.originators, jv.storage()));
  if (!c.unreadable.empty()) o.emplace("unreadable", c.unreadable);
  jv = std::move(o);
}

}  // namespace strg
