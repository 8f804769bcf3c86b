/*
 * Converts layouts and their element records to and from JSON through the tag_invoke overloads
 * that json::value_to and json::value_from look up. The Layout overloads reach the nested ones
 * indirectly: ReadObject and ReadRecordList call value_to for each record, and the writer calls
 * value_from on whole lists. Each reader fills a default-constructed record key by key, so what it
 * cannot take stays at the default.
 */
#include "options/layout_json.h"

#include <boost/json.hpp>

#include "options/detail_view_json.h"
#include "storage/context_cfg_json.h"
#include "storage/filter_rules_json.h"

namespace view {

namespace json = boost::json;
using namespace view::detail;

Layout::Column tag_invoke(json::value_to_tag<Layout::Column>, const json::value& jv) {
  Layout::Column c;
  const json::object* o = jv.if_object();
  // ReadRecordList hands over elements of any JSON kind, so this must return a usable column
  // instead of failing; the other element readers do the same.
  if (o == nullptr) return c;
  ReadText(*o, "name", c.name);
  ReadText(*o, "format", c.format);
  // ReadIntegerIn would turn down 250.0, so its steps are spelled out here with AsExactNumber.
  // 250.0 gives 250, while 0, 250.5 and 10001 keep 100. The limits appear in the question, the
  // test and the note, and must change together.
  core::AskKey("width", core::KeyKind::kInteger, 1, 10000);
  if (const json::value* v = o->if_contains("width")) {
    // Any number with an integral value: clients that keep widths as doubles send 250.0.
    if (auto n = AsExactNumber<std::int64_t>(*v); n && *n >= 1 && *n <= 10000)
      c.width = static_cast<std::uint32_t>(*n);
    else
      core::NoteWrongKey("width", core::KeyKind::kInteger, *v, 1, 10000);
  }
  ReadFlag(*o, "resizable", c.resizable);
  return c;
}

Layout::Color tag_invoke(json::value_to_tag<Layout::Color>, const json::value& jv) {
  Layout::Color c;
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  ReadText(*o, "name", c.name);
  ReadText(*o, "filter", c.filter);
  // The range test is unsigned: -1 becomes 2^64-1, lies above 0xFFFFFFFF and keeps the default
  // colour.
  ReadIntegerIn(*o, "color_front", c.color_front, 0, 0xFFFFFFFF);
  ReadIntegerIn(*o, "color_back", c.color_back, 0, 0xFFFFFFFF);
  return c;
}

Layout::DetailsPart tag_invoke(json::value_to_tag<Layout::DetailsPart>, const json::value& jv) {
  Layout::DetailsPart p;
  const json::object* o = jv.if_object();
  if (o == nullptr) return p;
  ReadText(*o, "name", p.name);
  ReadText(*o, "format", p.format);
  ReadText(*o, "filter", p.filter);
  return p;
}

Layout::Details tag_invoke(json::value_to_tag<Layout::Details>, const json::value& jv) {
  Layout::Details d;
  const json::object* o = jv.if_object();
  if (o == nullptr) return d;
  ReadText(*o, "style", d.style);
  ReadIntegerIn(*o, "size", d.size, 0, 0xFFFFFFFF);
  // The field is signed, but only 0, 1 and 2 get through; 3 or -1 leaves the pane at the bottom.
  ReadIntegerIn(*o, "position", d.position, 0, 2);
  // The list is replaced as a whole: ["x", {"name":"A"}] gives two parts, the first with the
  // defaults. A value that is not an array leaves the list as it was.
  ReadRecordList(*o, "parts", d.parts);
  return d;
}

Layout tag_invoke(json::value_to_tag<Layout>, const json::value& jv) {
  Layout l;
  const json::object* o = jv.if_object();
  if (o == nullptr) return l;
  // "version" is written for the stored texts' sake; no reader depends on it.
  ReadText(*o, "name", l.name);
  ReadText(*o, "description", l.description);
  ReadFlag(*o, "fit_columns", l.fit_columns);
  ReadRecordList(*o, "columns", l.columns);
  // Array order is kept, and it matters: the first matching rule colours a row.
  ReadRecordList(*o, "colors", l.colors);
  // A null counts as a wrong kind here, so the default details stay.
  ReadObject(*o, "details", l.details);
  ReadObject(*o, "context", l.context);
  ReadObject(*o, "filter", l.filter);
  return l;
}

void tag_invoke(json::value_from_tag, json::value& jv, const Layout::Column& c) {
  // Building on the target's own storage lets the final move hand the memory over; with different
  // storage it would copy every element.
  json::object o(jv.storage());
  o.emplace("name", c.name);
  o.emplace("format", c.format);
  o.emplace("width", c.width);
  o.emplace("resizable", c.resizable);
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const Layout::Color& c) {
  json::object o(jv.storage());
  o.emplace("name", c.name);
  o.emplace("filter", c.filter);
  o.emplace("color_front", c.color_front);
  o.emplace("color_back", c.color_back);
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const Layout::DetailsPart& p) {
  json::object o(jv.storage());
  o.emplace("name", p.name);
  o.emplace("format", p.format);
  o.emplace("filter", p.filter);
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const Layout::Details& d) {
  json::object o(jv.storage());
  o.emplace("style", d.style);
  o.emplace("size", d.size);
  o.emplace("position", d.position);
  // value_from does not take the storage from `o`, so it is passed on for the nested array too.
  o.emplace("parts", json::value_from(d.parts, jv.storage()));
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const Layout& l) {
  json::object o(jv.storage());
  o.emplace("version", "7");
  o.emplace("name", l.name);
  o.emplace("description", l.description);
  o.emplace("fit_columns", l.fit_columns);
  o.emplace("columns", json::value_from(l.columns, jv.storage()));
  o.emplace("colors", json::value_from(l.colors, jv.storage()));
  o.emplace("details", json::value_from(l.details, jv.storage()));
  o.emplace("context", json::value_from(l.context, jv.storage()));
  o.emplace("filter", json::value_from(l.filter, jv.storage()));
  jv = std::move(o);
}

}  // namespace view
