#include "core/status_cfg_json.h"

#include <algorithm>
#include <optional>

#include <boost/json.hpp>

namespace core {
namespace {

namespace json = boost::json;

// The low 32 bits of a JSON integer that fits a signed 64-bit number.
std::optional<std::uint32_t> Low32(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return static_cast<std::uint32_t>(v->get_int64());
  if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::uint32_t>(v->get_uint64());
  return std::nullopt;
}

}  // namespace

StatusCfg tag_invoke(json::value_to_tag<StatusCfg>, const json::value& jv) {
  StatusCfg cfg;
  const json::object* o = jv.if_object();
  if (o == nullptr) return cfg;
  if (auto n = Low32(*o, "history_interval")) cfg.history_interval = std::clamp(*n, 1u, 10000u);
  if (auto n = Low32(*o, "update_interval")) cfg.update_interval = std::clamp(*n, 100u, 10000u);
  if (auto n = Low32(*o, "history_max_files")) cfg.history_max_files = std::clamp(*n, 1u, 1000u);
  return cfg;
}

void tag_invoke(json::value_from_tag, json::value& jv, const StatusCfg& cfg) {
  jv = json::object{{"history_interval", cfg.history_interval},
                    {"update_interval", cfg.update_interval},
                    {"history_max_files", cfg.history_max_files}};
}

}  // namespace core
