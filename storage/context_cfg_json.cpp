#include "storage/context_cfg_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"

namespace strg {
namespace {

namespace json = boost::json;
using core::json_read::ReadString;

// A list whose elements are each read with their own reader; a non-object element becomes an
// empty entry, so positions stay as written.
template <class T>
void ReadList(const json::object& o, std::string_view key, std::vector<T>& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_array()) return;
  out.clear();
  for (const json::value& e : v->get_array()) out.push_back(json::value_to<T>(e));
}

}  // namespace

ContextCfg tag_invoke(json::value_to_tag<ContextCfg>, const json::value& jv) {
  ContextCfg c;
  if (const json::object* o = jv.if_object()) {
    ReadString(*o, "extractor", c.extractor);
    ReadString(*o, "extractor_msg", c.extractor_msg);
    ReadList(*o, "fields", c.fields);
    ReadList(*o, "collections", c.collections);
  }
  return c;
}

ContextCfg::Field tag_invoke(json::value_to_tag<ContextCfg::Field>, const json::value& jv) {
  ContextCfg::Field f;
  if (const json::object* o = jv.if_object()) {
    ReadString(*o, "field", f.field);
    ReadString(*o, "value", f.value);
  }
  return f;
}

ContextCfg::FieldCollection tag_invoke(json::value_to_tag<ContextCfg::FieldCollection>,
                                       const json::value& jv) {
  ContextCfg::FieldCollection f;
  if (const json::object* o = jv.if_object()) {
    ReadString(*o, "name", f.name);
    ReadString(*o, "collection", f.collection);
    ReadString(*o, "selector", f.selector);
  }
  return f;
}

void tag_invoke(json::value_from_tag, json::value& jv, const ContextCfg& c) {
  json::object o(jv.storage());
  o.emplace("extractor", c.extractor);
  o.emplace("extractor_msg", c.extractor_msg);
  o.emplace("fields", json::value_from(c.fields, jv.storage()));
  o.emplace("collections", json::value_from(c.collections, jv.storage()));
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const ContextCfg::Field& f) {
  jv = {{"field", f.field}, {"value", f.value}};
}

void tag_invoke(json::value_from_tag, json::value& jv, const ContextCfg::FieldCollection& f) {
  jv = {{"name", f.name}, {"collection", f.collection}, {"selector", f.selector}};
}

}  // namespace strg
