/*
 * Converts a FilterRules to and from a flat JSON object. Reading starts from the default rules,
 * which span severities 0 to 7, and replaces what converts.
 */
#include "storage/filter_rules_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"

namespace strg {

namespace json = boost::json;

FilterRules tag_invoke(json::value_to_tag<FilterRules>, const json::value& jv) {
  using namespace core::json_read;
  FilterRules f;
  const json::object* o = jv.if_object();
  if (o == nullptr) return f;
  // The bounds are read separately: min_severity 9 with max_severity 3 gives 0 and 3, the bad one
  // keeping its default.
  ReadIntegerIn(*o, "min_severity", f.min_severity, 0, 7);
  ReadIntegerIn(*o, "max_severity", f.max_severity, 0, 7);
  ReadString(*o, "group", f.group);
  ReadString(*o, "filter", f.filter);
  ReadPlainList(*o, "originators", f.originators);
  return f;
}

void tag_invoke(json::value_from_tag, json::value& jv, const FilterRules& f) {
  json::object o(jv.storage());
  o.emplace("version", "7");
  o.emplace("min_severity", f.min_severity);
  o.emplace("max_severity", f.max_severity);
  o.emplace("group", f.group);
  o.emplace("filter", f.filter);
  o.emplace("originators", json::value_from(f.originators, jv.storage()));
  jv = std::move(o);
}

}  // namespace strg
