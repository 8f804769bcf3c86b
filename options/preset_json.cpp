/*
 * Writes a preset as one JSON object and reads it back into a default-constructed preset. The
 * range and the filter are delegated to their own codecs, through value_from when writing and
 * ReadObject when reading.
 */
#include "options/preset_json.h"

#include <boost/json.hpp>

#include "options/detail_view_json.h"
#include "storage/filter_rules_json.h"
#include "storage/request_range_json.h"

namespace view {

namespace json = boost::json;
using namespace view::detail;

void tag_invoke(json::value_from_tag, json::value& jv, const Preset& p) {
  json::object o(jv.storage());
  o.emplace("version", "7");
  o.emplace("name", p.name);
  o.emplace("description", p.description);
  // An unsigned field becomes an unsigned JSON value in memory. AsInteger accepts that kind too,
  // so the result can be read back without going through text.
  o.emplace("max_rows", p.max_rows);
  o.emplace("ascending", p.ascending);
  o.emplace("autoscroll", p.autoscroll);
  o.emplace("auto_refresh", p.auto_refresh);
  o.emplace("filter", json::value_from(p.filter, jv.storage()));
  o.emplace("layout", p.layout);
  o.emplace("range", json::value_from(p.range, jv.storage()));
  jv = std::move(o);
}

Preset tag_invoke(json::value_to_tag<Preset>, const json::value& jv) {
  Preset p;
  const json::object* o = jv.if_object();
  if (o == nullptr) return p;
  ReadText(*o, "name", p.name);
  ReadText(*o, "description", p.description);
  // Only the text is taken; whether a layout of that name exists is not checked here.
  ReadText(*o, "layout", p.layout);
  ReadObject(*o, "range", p.range);
  ReadObject(*o, "filter", p.filter);
  // A page of no messages is no page: 0 keeps the default, as does anything negative.
  ReadIntegerIn(*o, "max_rows", p.max_rows, 1, 0xFFFFFFFF);
  // The field has 64 bits, but the range ends at 32: 4294967296 keeps the default 0, which is off.
  ReadIntegerIn(*o, "auto_refresh", p.auto_refresh, 0, 0xFFFFFFFF);
  ReadFlag(*o, "ascending", p.ascending);
  ReadFlag(*o, "autoscroll", p.autoscroll);
  return p;
}

}  // namespace view
