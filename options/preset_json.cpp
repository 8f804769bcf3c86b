#include "options/preset_json.h"

#include <boost/json.hpp>

#include "storage/filter_rules_json.h"
#include "storage/request_range_json.h"

namespace view {

namespace json = boost::json;

void tag_invoke(json::value_from_tag, json::value& jv, const Preset& p) {
  json::object o(jv.storage());
  o.emplace("version", "7");
  o.emplace("name", p.name);
  o.emplace("description", p.description);
  o.emplace("max_rows", p.max_rows);
  o.emplace("ascending", p.ascending);
  o.emplace("autoscroll", p.autoscroll);
  o.emplace("auto_refresh", p.auto_refresh);
  o.emplace("filter", json::value_from(p.filter, jv.storage()));
  o.emplace("layout", p.layout);
  o.emplace("range", json::value_from(p.range, jv.storage()));
  jv = std::move(o);
}

}  // namespace view
