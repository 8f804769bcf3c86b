#include "storage/filter_rules_json.h"

#include <boost/json.hpp>

namespace strg {
namespace {

namespace json = boost::json;

void ReadSeverity(const json::object& o, std::string_view key, int& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_int64()) return;
  const std::int64_t n = v->get_int64();
  if (n >= 0 && n <= 7) out = static_cast<int>(n);
}

void ReadText(const json::object& o, std::string_view key, std::string& out) {
  if (const json::value* v = o.if_contains(key); v != nullptr && v->is_string()) {
    out.assign(v->get_string().data(), v->get_string().size());
  }
}

}  // namespace

FilterRules tag_invoke(json::value_to_tag<FilterRules>, const json::value& jv) {
  FilterRules f;
  const json::object* o = jv.if_object();
  if (o == nullptr) return f;
  ReadSeverity(*o, "min_severity", f.min_severity);
  ReadSeverity(*o, "max_severity", f.max_severity);
  ReadText(*o, "group", f.group);
  ReadText(*o, "filter", f.filter);
  if (const json::value* v = o->if_contains("originators"); v != nullptr) {
    if (auto list = json::try_value_to<std::vector<std::string>>(*v)) f.originators = *list;
  }
  return f;
}

void tag_invoke(json::value_from_tag, json::value& jv, const FilterRules& f) {
  json::object o(jv.storage());
  o.emplace("version", "7");
  o.emplace("min_severity", f.min_severity);
  o.emplace("max_severity", f.max_severity);
  o.emplace("group", f.group);
  o.emplace("filter", f.filter);
  o.emplace("originators", json::value_from(f.originators, jv.storage()));
  jv = std::move(o);
}

}  // namespace strg
