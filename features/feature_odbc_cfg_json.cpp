#include "features/feature_odbc_cfg_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"
#include "features/multipart_formatter_json.h"

namespace feature {

namespace json = boost::json;

OdbcExporterCfg tag_invoke(json::value_to_tag<OdbcExporterCfg>, const json::value& jv) {
  using namespace core::json_read;
  OdbcExporterCfg c;
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  ReadString(*o, "connection_string", c.connection_string);
  ReadNumberIf(*o, "per_transaction", c.per_transaction, [](std::int32_t) { return true; });
  if (const json::value* v = o->if_contains("commands"); v != nullptr && v->is_array())
    c.commands = ReadFmtParts(*v);
  return c;
}

}  // namespace feature
