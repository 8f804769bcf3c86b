/*
 * Converts feature settings between JSON and Cfg through the tag_invoke hooks that json::value_to
 * and json::value_from find by argument-dependent lookup. Reading overlays the keys it accepts on
 * a default Cfg, and writing builds a fresh object.
 */
#include "features/feature_cfg_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"
#include "storage/context_cfg_json.h"
#include "storage/filter_rules_json.h"

namespace feature {

namespace json = boost::json;

Cfg tag_invoke(json::value_to_tag<Cfg>, const json::value& jv) {
  using core::json_read::ReadBool;
  using core::json_read::ReadString;
  Cfg c;
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  ReadString(*o, "name", c.name);
  ReadString(*o, "description", c.description);
  ReadString(*o, "kind", c.kind);
  ReadBool(*o, "active", c.active);
  // The default is true, so a file without a boolean here, even one with the text "false", gives a
  // suspended feature.
  ReadBool(*o, "suspended", c.suspended);
  // Anything but an object leaves the whole nested record at its defaults.
  core::json_read::ReadRecord(*o, "context", c.context);
  core::json_read::ReadRecord(*o, "filter", c.filter);
  return c;
}

void tag_invoke(json::value_from_tag, json::value& jv, const Cfg& c) {
  // Built on the target's storage, as are the nested values below, so the final move hands over
  // the memory instead of copying element by element.
  json::object o(jv.storage());
  o.emplace("version", "7");
  o.emplace("name", c.name);
  o.emplace("description", c.description);
  o.emplace("active", c.active);
  o.emplace("suspended", c.suspended);
  o.emplace("kind", c.kind);
  o.emplace("context", json::value_from(c.context, jv.storage()));
  o.emplace("filter", json::value_from(c.filter, jv.storage()));
  jv = std::move(o);
}

}  // namespace feature
