#include "storage/context_cfg_json.h"

#include <boost/json.hpp>

namespace strg {

namespace json = boost::json;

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
