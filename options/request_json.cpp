/*
 * Reads and writes the request for one page of messages. Columns and colour rules go through the
 * element codecs declared in options/layout_json.h, so they follow the same rules here as inside a
 * stored layout.
 */
#include "options/request_json.h"

#include <boost/json.hpp>

#include "options/detail_view_json.h"
#include "options/layout_json.h"
#include "storage/context_cfg_json.h"
#include "storage/filter_rules_json.h"

namespace view {

namespace json = boost::json;
using namespace view::detail;

Request tag_invoke(json::value_to_tag<Request>, const json::value& jv) {
  Request r;
  const json::object* o = jv.if_object();
  if (o == nullptr) return r;
  // ReadIntegerIn takes no doubles, so the key is read by hand. The uint32_t argument sets the
  // range: -1, 0.5 and 4294967296 all keep 0.
  core::AskKey("max_msgs", core::KeyKind::kInteger, 0, UINT32_MAX);
  if (const json::value* v = o->if_contains("max_msgs")) {
    if (auto n = AsExactNumber<std::uint32_t>(*v)) r.max_msgs = *n;
    else core::NoteWrongKey("max_msgs", core::KeyKind::kInteger, *v, 0, UINT32_MAX);
  }
  // A missing bound keeps the int64 extreme, so that end stays open. The two are not compared:
  // `from` may lie after `until`.
  ReadInteger(*o, "from", r.from);
  ReadInteger(*o, "until", r.until);
  ReadObject(*o, "filter", r.filter);
  ReadRecordList(*o, "columns", r.columns);
  ReadRecordList(*o, "colors", r.colors);
  ReadObject(*o, "context", r.context);
  ReadObject(*o, "layout_filter", r.layout_filter);
  return r;
}

void tag_invoke(json::value_from_tag, json::value& jv, const Request& r) {
  json::object o(jv.storage());
  o.emplace("max_msgs", r.max_msgs);
  o.emplace("from", r.from);
  o.emplace("until", r.until);
  o.emplace("filter", json::value_from(r.filter, jv.storage()));
  o.emplace("columns", json::value_from(r.columns, jv.storage()));
  o.emplace("colors", json::value_from(r.colors, jv.storage()));
  o.emplace("context", json::value_from(r.context, jv.storage()));
  // Kept apart from "filter" rather than merged, since a row has to pass both.
  o.emplace("layout_filter", json::value_from(r.layout_filter, jv.storage()));
  jv = std::move(o);
}

}  // namespace view
