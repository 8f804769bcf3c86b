/*
 * Reads and writes a viewer tab. The one JSON key "layout" stands for two fields: a text goes to
 * layout_name, an object to layout, and the writer picks the form by whether the name is empty.
 * The remaining keys map to one field each.
 */
#include "options/tab_json.h"

#include <boost/json.hpp>

#include "options/detail_view_json.h"
#include "options/layout_json.h"
#include "storage/filter_rules_json.h"
#include "storage/request_range_json.h"

namespace view {

namespace json = boost::json;
using namespace view::detail;

Tab tag_invoke(json::value_to_tag<Tab>, const json::value& jv) {
  Tab t;
  const json::object* o = jv.if_object();
  if (o == nullptr) return t;
  ReadInteger(*o, "id", t.id);
  ReadText(*o, "name", t.name);
  ReadText(*o, "description", t.description);
  // 0 is accepted here, whereas the Preset reader starts at 1 and keeps its default.
  ReadIntegerIn(*o, "max_rows", t.max_rows, 0, 0xFFFFFFFF);
  ReadFlag(*o, "ascending", t.ascending);
  // The field is signed, yet -5 fails the unsigned range test and leaves refresh off.
  ReadIntegerIn(*o, "auto_refresh", t.auto_refresh, 0, 0xFFFFFFFF);
  ReadFlag(*o, "autoscroll", t.autoscroll);
  ReadObject(*o, "filter", t.filter);
  ReadObject(*o, "range", t.range);
  // The tab starts with an empty name and a default layout, so only one of them changes here.
  core::AskKey("layout", core::KeyKind::kTextOrObject);
  if (const json::value* v = o->if_contains("layout")) {
    if (v->is_string()) {
      t.layout_name.assign(v->get_string().data(), v->get_string().size());
    } else if (v->is_object()) {
      // As in ReadObject, the place is opened before value_to, so that it is in force while the
      // nested reader lists its keys.
      core::ReadPlace place("layout");
      t.layout = json::value_to<Layout>(*v);
    } else {
      // Any other kind, null included, is noted and leaves both fields at their defaults.
      core::NoteKey("layout",
                    "a layout's name (a text) or a layout (an object) is required; it is " +
                        core::ValueKindText(*v) + ".");
    }
  }
  return t;
}

void tag_invoke(json::value_from_tag, json::value& jv, const Tab& t) {
  json::object o(jv.storage());
  o.emplace("id", t.id);
  o.emplace("name", t.name);
  o.emplace("description", t.description);
  o.emplace("max_rows", t.max_rows);
  o.emplace("ascending", t.ascending);
  o.emplace("auto_refresh", t.auto_refresh);
  o.emplace("autoscroll", t.autoscroll);
  o.emplace("filter", json::value_from(t.filter, jv.storage()));
  o.emplace("range", json::value_from(t.range, jv.storage()));
  // The name wins: with layout_name "#Main" the output holds "layout":"#Main", and whatever
  // `layout` contains is not written. An empty name writes the whole object, even a default one.
  if (!t.layout_name.empty())
    o.emplace("layout", t.layout_name);
  else
    o.emplace("layout", json::value_from(t.layout, jv.storage()));
  jv = std::move(o);
}

}  // namespace view
