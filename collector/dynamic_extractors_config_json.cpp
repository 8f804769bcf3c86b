#include "collector/dynamic_extractors_config_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"

namespace core {

namespace json = boost::json;
using namespace json_read;

boost::system::result<DynamicOriginatorCfg> tag_invoke(json::try_value_to_tag<DynamicOriginatorCfg>,
                                                       const json::value& jv) {
  return ReadDynamicOriginatorCfg(jv, nullptr);
}

boost::system::result<DynamicOriginatorsCfg> tag_invoke(
    json::try_value_to_tag<DynamicOriginatorsCfg>, const json::value& jv) {
  return ReadDynamicOriginatorsCfg(jv, nullptr);
}

boost::system::result<DynamicOriginatorCfg> ReadDynamicOriginatorCfg(const json::value& jv,
                                                                     RefusedKey* refused) {
  DynamicOriginatorCfg cfg;
  const json::object* o = jv.if_object();
  if (o == nullptr) return cfg;
  ReadString(*o, "addr_min", cfg.addr_min);
  ReadString(*o, "addr_max", cfg.addr_max);
  ReadString(*o, "regexp", cfg.regexp);
  if (auto ec = ReadNumberExact(*o, "type", cfg.type, refused)) return ec;
  ReadBool(*o, "discard_if_unable_to_extract", cfg.discard_if_unable_to_extract);
  ReadBool(*o, "create_originators", cfg.create_originators);
  return cfg;
}

boost::system::result<DynamicOriginatorsCfg> ReadDynamicOriginatorsCfg(const json::value& jv,
                                                                       RefusedKey* refused) {
  DynamicOriginatorsCfg cfg;
  const json::object* o = jv.if_object();
  if (o == nullptr) return cfg;
  AskKey("dynamic_originators", KeyKind::kRecordList);
  if (const json::value* rules = o->if_contains("dynamic_originators"); rules && !rules->is_array())
    NoteWrongKey("dynamic_originators", KeyKind::kRecordList, *rules);
  if (const json::value* rules = o->if_contains("dynamic_originators"); rules && rules->is_array()) {
    const json::array& list = rules->get_array();
    ReadPlace list_place("dynamic_originators");
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_object()) NoteWrongKey(std::to_string(i), KeyKind::kObject, list[i]);
      ReadPlace place(i);
      auto r = ReadDynamicOriginatorCfg(list[i], refused);
      if (!r) {
        if (refused != nullptr) refused->Prefix("/dynamic_originators/" + std::to_string(i));
        return r.error();
      }
      cfg.dynamic_originators.push_back(std::move(*r));
    }
  }
  ReadBool(*o, "create_originators", cfg.create_originators);
  return cfg;
}

void tag_invoke(json::value_from_tag, json::value& jv, const DynamicOriginatorCfg& cfg) {
  jv = json::object{{"addr_min", cfg.addr_min},
                    {"addr_max", cfg.addr_max},
                    {"regexp", cfg.regexp},
                    {"type", cfg.type},
                    {"discard_if_unable_to_extract", cfg.discard_if_unable_to_extract},
                    {"create_originators", cfg.create_originators}};
}

void tag_invoke(json::value_from_tag, json::value& jv, const DynamicOriginatorsCfg& cfg) {
  json::object o;
  o["create_originators"] = cfg.create_originators;
  o["dynamic_originators"] = json::value_from(cfg.dynamic_originators);
  jv = std::move(o);
}

}  // namespace core
