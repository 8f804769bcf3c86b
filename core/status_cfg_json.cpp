/*
 * Converts StatusCfg to and from JSON through Boost.JSON's tag_invoke hooks. Reading starts from
 * the defaults and replaces one field at a time: Low32 fetches and notes the number, then the
 * caller clamps it. A missing or non-integer key therefore leaves its default standing.
 */
#include "core/status_cfg_json.h"

#include <algorithm>
#include <optional>

#include <boost/json.hpp>

#include "core/read_notes.h"

namespace core {
namespace {

namespace json = boost::json;

// The low 32 bits of a JSON integer that fits a signed 64-bit number.
// `low` and `high` are the range the caller clamps to: a value outside it is noted.
std::optional<std::uint32_t> Low32(const json::object& o, std::string_view key,
                                   std::uint32_t low, std::uint32_t high) {
  AskKey(key, KeyKind::kInteger, low, high);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return std::nullopt;
  std::optional<std::int64_t> n;
  if (v->is_int64()) n = v->get_int64();
  // Boost.JSON can hold a positive integer as signed or unsigned, so both are accepted up to
  // INT64_MAX.
  if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    n = static_cast<std::int64_t>(v->get_uint64());
  if (!n || *n < low || *n > high) NoteWrongKey(key, KeyKind::kInteger, *v, low, high);
  if (!n) return std::nullopt;
  // Truncation comes before the caller's clamp: 4294967297 is noted as out of range, then becomes
  // 1.
  return static_cast<std::uint32_t>(*n);
}

}  // namespace

StatusCfg tag_invoke(json::value_to_tag<StatusCfg>, const json::value& jv) {
  StatusCfg cfg;
  const json::object* o = jv.if_object();
  if (o == nullptr) return cfg;
  if (auto n = Low32(*o, "history_interval", 1, 10000))
    cfg.history_interval = std::clamp(*n, 1u, 10000u);
  if (auto n = Low32(*o, "update_interval", 100, 10000))
    cfg.update_interval = std::clamp(*n, 100u, 10000u);
  if (auto n = Low32(*o, "history_max_files", 1, 1000))
    cfg.history_max_files = std::clamp(*n, 1u, 1000u);
  return cfg;
}

void tag_invoke(json::value_from_tag, json::value& jv, const StatusCfg& cfg) {
  jv = json::object{{"history_interval", cfg.history_interval},
                    {"update_interval", cfg.update_interval},
                    {"history_max_files", cfg.history_max_files}};
}

}  // namespace core
