/*
 * Converts the settings of an HTTP exporter between JSON and HttpExporterCfg, leaving the body
 * parts to the shared multipart formatter code.
 */
#include "features/feature_http_cfg_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"
#include "features/feature_document_json.h"
#include "features/multipart_formatter_json.h"

namespace feature {

namespace json = boost::json;

HttpExporterCfg tag_invoke(json::value_to_tag<HttpExporterCfg>, const json::value& jv) {
  HttpExporterCfg c;
  const json::object* o = jv.if_object();
  // A default-constructed configuration is the answer here, so callers can't tell a wrong type
  // from an empty section.
  if (o == nullptr) return c;
  core::json_read::ReadString(*o, "endpoint", c.endpoint);
  core::json_read::ReadString(*o, "resource", c.resource);
  if (const json::array* list = core::json_read::ArrayOf(*o, "body")) {
    core::ReadPlace place("body");
    c.body = ReadFmtParts(*list);
  }
  return c;
}

void tag_invoke(json::value_from_tag, json::value& jv, const HttpExporterCfg& c) {
  json::object o(jv.storage());
  o.emplace("endpoint", c.endpoint);
  o.emplace("resource", c.resource);
  // Passing the storage of jv keeps the nested array in the same memory resource as its parent, so
  // emplace needn't copy it.
  o.emplace("body", json::value_from(c.body, jv.storage()));
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const HttpCfg& c) {
  WriteFeatureDocument(jv, c.cfg, c.fwd, c.exp);
}

}  // namespace feature
