/*
 * Converts a BlobHeader to and from a JSON object, member by member, over a default header so that
 * what cannot be read keeps its default.
 */
#include "storage/blob_header_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"

namespace strg {

namespace json = boost::json;

BlobHeader tag_invoke(json::value_to_tag<BlobHeader>, const json::value& jv) {
  using namespace core::json_read;
  BlobHeader b;
  const json::object* o = jv.if_object();
  if (o == nullptr) return b;
  ReadString(*o, "name", b.name);
  ReadString(*o, "description", b.description);
  ReadInteger(*o, "count", b.count);
  return b;
}

void tag_invoke(json::value_from_tag, json::value& jv, const BlobHeader& b) {
  // Built in jv's own storage, so the final move copies nothing.
  json::object o(jv.storage());
  o.emplace("name", b.name);
  o.emplace("description", b.description);
  o.emplace("count", b.count);
  jv = std::move(o);
}

}  // namespace strg
