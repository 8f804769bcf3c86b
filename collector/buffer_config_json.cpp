/*
 * Converts between JSON and BufferConfig through the tag_invoke hooks that Boost.JSON finds by
 * argument type. Buffer::LoadConfig uses the reading hook, which starts from the defaults and
 * overwrites the fields whose values pass their range check.
 */
#include "collector/buffer_config_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"

namespace core {

namespace json = boost::json;

namespace {

// Both bounds are inclusive and captured by value, so the returned check does not depend on the
// arguments' lifetime.
template <class T>
auto InRange(T low, T high) {
  return [low, high](T v) { return v >= low && v <= high; };
}

}  // namespace

BufferConfig tag_invoke(json::value_to_tag<BufferConfig>, const json::value& jv) {
  BufferConfig c;
  const json::object* o = jv.if_object();
  // A section that is not an object, null included, yields the defaults.
  if (o == nullptr) return c;
  using json_read::ReadNumberIf;
  ReadNumberIf(*o, "delay_before_retry", c.delay_before_retry, InRange<std::uint32_t>(0, 99999));
  ReadNumberIf(*o, "max_size", c.max_size, InRange<std::uint32_t>(1, 99999999));
  ReadNumberIf(*o, "warn_level", c.warn_level, InRange<std::uint8_t>(1, 99));
  ReadNumberIf(*o, "warn_reset_level", c.warn_reset_level, InRange<std::uint8_t>(1, 99));
  return c;
}

void tag_invoke(json::value_from_tag, json::value& jv, const BufferConfig& cfg) {
  jv = {{"delay_before_retry", cfg.delay_before_retry},
        {"max_size", cfg.max_size},
        {"warn_level", cfg.warn_level},
        {"warn_reset_level", cfg.warn_reset_level}};
}

}  // namespace core

#include "collector/buffer.h"

namespace core {

BufferConfig Buffer::LoadConfig(const boost::json::value& section) {
  return boost::json::value_to<BufferConfig>(section);
}

}  // namespace core
