/*
 * Converts the exporter section of a database-writing feature between JSON and its record, through
 * the tag_invoke overloads that Boost.JSON's value_to and value_from look up.
 */
#include "features/feature_odbc_cfg_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"
#include "features/feature_document_json.h"
#include "features/multipart_formatter_json.h"

namespace feature {

namespace json = boost::json;

OdbcExporterCfg tag_invoke(json::value_to_tag<OdbcExporterCfg>, const json::value& jv) {
  using namespace core::json_read;
  OdbcExporterCfg c;
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  ReadString(*o, "connection_string", c.connection_string);
  // The predicate accepts every converted number, so no range is enforced here and 0, meaning no
  // transactions, gets through.
  ReadNumberIf(*o, "per_transaction", c.per_transaction, [](std::int32_t) { return true; });
  if (const json::array* list = core::json_read::ArrayOf(*o, "commands")) {
    core::ReadPlace place("commands");
    c.commands = ReadFmtParts(*list);
  }
  return c;
}

void tag_invoke(json::value_from_tag, json::value& jv, const OdbcExporterCfg& c) {
  // Built on the target's own storage so that the final move can take the object over; with a
  // different memory resource Boost.JSON would copy it.
  json::object o(jv.storage());
  o.emplace("connection_string", c.connection_string);
  o.emplace("per_transaction", c.per_transaction);
  o.emplace("commands", json::value_from(c.commands, jv.storage()));
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const OdbcCfg& c) {
  WriteFeatureDocument(jv, c.cfg, c.fwd, c.exp);
}

}  // namespace feature
