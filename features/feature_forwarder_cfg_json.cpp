/*
 * Maps the three forwarding numbers between JSON and ForwarderCfg, starting from the struct's
 * defaults when reading.
 */
#include "features/feature_forwarder_cfg_json.h"

#include <boost/json.hpp>

namespace feature {

namespace json = boost::json;

namespace {

void ReadInt(const json::object& o, std::string_view key, std::int64_t& out) {
  const json::value* v = o.if_contains(key);
  if (v != nullptr && v->is_int64()) out = v->get_int64();
}

}  // namespace

ForwarderCfg tag_invoke(json::value_to_tag<ForwarderCfg>, const json::value& jv) {
  ForwarderCfg c;
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  ReadInt(*o, "heartbeat", c.heartbeat);
  ReadInt(*o, "retry_after", c.retry_after);
  ReadInt(*o, "pause_after", c.pause_after);
  return c;
}

void tag_invoke(json::value_from_tag, json::value& jv, const ForwarderCfg& c) {
  json::object o(jv.storage());
  o.emplace("heartbeat", c.heartbeat);
  o.emplace("retry_after", c.retry_after);
  o.emplace("pause_after", c.pause_after);
  jv = std::move(o);
}

}  // namespace feature
