#include "features/feature_http_cfg_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"
#include "features/multipart_formatter_json.h"

namespace feature {

namespace json = boost::json;

HttpCfg tag_invoke(json::value_to_tag<HttpCfg>, const json::value& jv) {
  HttpCfg c;
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  core::json_read::ReadString(*o, "endpoint", c.endpoint);
  core::json_read::ReadString(*o, "resource", c.resource);
  if (const json::value* v = o->if_contains("body"); v != nullptr && v->is_array())
    c.body = ReadFmtParts(*v);
  return c;
}

}  // namespace feature
