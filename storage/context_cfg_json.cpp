/*
 * Converts a ContextCfg to and from nested JSON: the outer reader and writer handle the two texts
 * and both lists, and each list element has its own overload pair. The readers fill a default
 * record, so a bad value costs that member and not the whole context.
 */
#include "storage/context_cfg_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"

namespace strg {

namespace json = boost::json;
using core::json_read::ReadRecordList;
using core::json_read::ReadString;

ContextCfg tag_invoke(json::value_to_tag<ContextCfg>, const json::value& jv) {
  ContextCfg c;
  if (const json::object* o = jv.if_object()) {
    ReadString(*o, "extractor", c.extractor);
    ReadString(*o, "extractor_msg", c.extractor_msg);
    ReadRecordList(*o, "fields", c.fields);
    ReadRecordList(*o, "collections", c.collections);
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
  // value_from on the vector makes an array, calling the Field writer below for each element; an
  // empty vector gives [].
  o.emplace("fields", json::value_from(c.fields, jv.storage()));
  o.emplace("collections", json::value_from(c.collections, jv.storage()));
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const ContextCfg::Field& f) {
  // Boost.JSON turns a braced list into an object when every element is a pair starting with a
  // string, else into an array.
  jv = {{"field", f.field}, {"value", f.value}};
}

void tag_invoke(json::value_from_tag, json::value& jv, const ContextCfg::FieldCollection& f) {
  jv = {{"name", f.name}, {"collection", f.collection}, {"selector", f.selector}};
}

}  // namespace strg
