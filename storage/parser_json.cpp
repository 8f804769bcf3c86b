#include "storage/parser_json.h"

#include <boost/json.hpp>

#include "storage/context_cfg_json.h"

namespace strg {

namespace json = boost::json;

void tag_invoke(json::value_from_tag, json::value& jv, const Parser& p) {
  json::object o(jv.storage());
  o.emplace("version", "7");
  o.emplace("name", p.name);
  o.emplace("description", p.description);
  o.emplace("message_example", p.message_example);
  o.emplace("context", json::value_from(p.context, jv.storage()));
  o.emplace("sections", json::value_from(p.sections, jv.storage()));
  if (p.id != -1) o.emplace("id", p.id);
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const Parser::Section& s) {
  jv = {{"type", s.type}, {"params", s.params}};
}

}  // namespace strg
