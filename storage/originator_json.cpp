/*
 * Converts originators to and from JSON through the tag_invoke overloads that Boost.JSON's
 * value_to and value_from select by type. Both readers start from a default record and fill it key
 * by key, so an absent or mistyped key costs that field alone.
 */
#include "storage/originator_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"

namespace strg {

namespace json = boost::json;

Originator tag_invoke(json::value_to_tag<Originator>, const json::value& jv) {
  using namespace core::json_read;
  Originator r;
  const json::object* o = jv.if_object();
  if (o == nullptr) return r;
  ReadBool(*o, "enabled", r.enabled);
  ReadInteger(*o, "index", r.index);
  ReadInteger(*o, "parser", r.parser);
  ReadString(*o, "id", r.id);
  ReadString(*o, "name", r.name);
  ReadString(*o, "description", r.description);
  return r;
}

void tag_invoke(json::value_from_tag, json::value& jv, const Originator& r) {
  // Built on the target's storage, so the final move hands the object over instead of copying it.
  json::object o(jv.storage());
  o.emplace("enabled", r.enabled);
  o.emplace("index", r.index);
  o.emplace("parser", r.parser);
  o.emplace("id", r.id);
  o.emplace("name", r.name);
  o.emplace("description", r.description);
  jv = std::move(o);
}

OriginatorIdName tag_invoke(json::value_to_tag<OriginatorIdName>, const json::value& jv) {
  using namespace core::json_read;
  OriginatorIdName r;
  r.index = 0;  // a short record read from JSON names no stored row until it says so
  const json::object* o = jv.if_object();
  if (o == nullptr) return r;
  core::AskKey("index", core::KeyKind::kInteger);
  // Boost.JSON parses 9223372036854775808 as unsigned, so that index stays 0 and is noted as a
  // wrong key.
  if (const json::value* index = o->if_contains("index"); index && index->is_int64())
    r.index = index->get_int64();
  else if (index != nullptr)
    core::NoteWrongKey("index", core::KeyKind::kInteger, *index);
  ReadString(*o, "id", r.id);
  ReadString(*o, "name", r.name);
  return r;
}

}  // namespace strg
