/*
 * Converts a Group to and from a JSON object. The originators are a set in memory and an array in
 * JSON, so both directions convert them by hand.
 */
#include "storage/group_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"

namespace strg {

namespace json = boost::json;

Group tag_invoke(json::value_to_tag<Group>, const json::value& jv) {
  using namespace core::json_read;
  Group g;
  const json::object* o = jv.if_object();
  if (o == nullptr) return g;
  ReadInteger(*o, "id", g.id);
  ReadString(*o, "name", g.name);
  ReadString(*o, "description", g.description);
  // Read as a plain list first, then put in the set, which sorts: [5, 2, 5] becomes {2, 5}.
  std::vector<std::int64_t> originators;
  ReadPlainList(*o, "originators", originators);
  g.originators.insert(originators.begin(), originators.end());
  return g;
}

void tag_invoke(json::value_from_tag, json::value& jv, const Group& g) {
  json::object o(jv.storage());
  o.emplace("id", g.id);
  o.emplace("name", g.name);
  o.emplace("description", g.description);
  json::array originators(jv.storage());
  originators.reserve(g.originators.size());
  // The set iterates in ascending order, so equal groups give the same array.
  for (const std::int64_t index : g.originators) originators.emplace_back(index);
  o.emplace("originators", std::move(originators));
  jv = std::move(o);
}

}  // namespace strg
