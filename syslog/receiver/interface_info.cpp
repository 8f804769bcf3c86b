/*
 * Writes an interface's state and counters as a JSON object with short keys, and reads such an
 * object back. Reading is lenient: the helpers assign a field only when its key is present with a
 * usable value, so anything missing, of the wrong type or out of range leaves the default in place
 * and raises no error.
 */
#include "syslog/receiver/interface_info.h"

#include <boost/json.hpp>

#include <cmath>
#include <limits>
#include <optional>

namespace syslog {

namespace {

namespace json = boost::json;

// A whole number of the value in [lo, hi]; none for anything else. 2^63 and 2^64 are exact as
// doubles and are the first values out of the two ranges.
std::optional<std::int64_t> SignedOf(const json::value& v) {
  // A JSON number may be held as signed, unsigned or double, so all three are tried: 5 and 5.0
  // both give 5, while 2.5 gives none.
  if (const std::int64_t* i = v.if_int64()) return *i;
  if (const std::uint64_t* u = v.if_uint64()) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(*u);
    return std::nullopt;
  }
  if (const double* d = v.if_double()) {
    if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9223372036854775808.0 &&
        *d < 9223372036854775808.0)
      return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> UnsignedOf(const json::value& v) {
  if (const std::uint64_t* u = v.if_uint64()) return *u;
  if (const std::int64_t* i = v.if_int64()) {
    // A negative number is refused, not wrapped: -1 would otherwise become the largest 64-bit
    // value.
    if (*i >= 0) return static_cast<std::uint64_t>(*i);
    return std::nullopt;
  }
  if (const double* d = v.if_double()) {
    // The range test must come before the cast, which is undefined for a double outside the target
    // type.
    if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= 0 && *d < 18446744073709551616.0)
      return static_cast<std::uint64_t>(*d);
  }
  return std::nullopt;
}

void ReadUnsigned(const json::object& o, std::string_view key, std::uint64_t& field) {
  if (const json::value* v = o.if_contains(key))
    if (auto n = UnsignedOf(*v)) field = *n;
}

void ReadUnsigned16(const json::object& o, std::string_view key, std::uint16_t& field) {
  // A value too large is ignored, not cut to 16 bits: 70000 leaves the field as it was instead of
  // storing 4464.
  if (const json::value* v = o.if_contains(key))
    if (auto n = UnsignedOf(*v); n && *n <= std::numeric_limits<std::uint16_t>::max())
      field = static_cast<std::uint16_t>(*n);
}

void ReadString(const json::object& o, std::string_view key, std::string& field) {
  if (const json::value* v = o.if_contains(key); v != nullptr && v->is_string())
    field.assign(v->get_string());
}

}  // namespace

// Two values lose detail on the way out. "a" tells only whether `status` is 0, so other status
// numbers are not carried, and "l" is in whole seconds: 25000000 ticks are written as 2 and read
// back as 20000000.
void InterfaceInfo::AppendJson(std::string& text) const {
  // Serialised, not glued: an error text may hold quotes, backslashes or control characters.
  boost::json::object o{{"n", name},
                        {"a", status == 0 ? 1 : 0},
                        {"e", error},
                        {"mr", messages_received},
                        {"or", octets_received},
                        {"md", md},
                        {"od", od},
                        {"mi", mi},
                        {"oi", oi},
                        {"l", last_message_time / 10000000},
                        {"cc", current_sessions},
                        {"mc", max_sessions}};
  // Only when there is something to name, as the collector's drop counters.
  if (system_dropped != 0) o["sd"] = system_dropped;
  text += boost::json::serialize(o);
}

// Boost.JSON calls this overload for value_to<InterfaceInfo>. A value that is not an object gives
// a default InterfaceInfo.
InterfaceInfo tag_invoke(const boost::json::value_to_tag<InterfaceInfo>&,
                         const boost::json::value& v) {
  InterfaceInfo info;
  const json::object* o = v.if_object();
  if (o == nullptr) return info;
  ReadString(*o, "n", info.name);
  ReadString(*o, "e", info.error);
  ReadUnsigned(*o, "mr", info.messages_received);
  ReadUnsigned(*o, "or", info.octets_received);
  ReadUnsigned(*o, "md", info.md);
  ReadUnsigned(*o, "od", info.od);
  ReadUnsigned(*o, "mi", info.mi);
  ReadUnsigned(*o, "oi", info.oi);
  ReadUnsigned16(*o, "cc", info.current_sessions);
  ReadUnsigned16(*o, "mc", info.max_sessions);
  ReadUnsigned(*o, "sd", info.system_dropped);
  if (const json::value* a = o->if_contains("a")) {
    // Accepts true as well as the number 1. For anything else, a string included, SignedOf yields
    // no match and `status` keeps its default.
    const bool listening = a->is_bool() ? a->get_bool() : SignedOf(*a) == 1;
    if (listening) info.status = 0;
  }
  // Both limits are divided instead of multiplying the input, so the test itself cannot overflow:
  // up to 922337203685 seconds are accepted, and one more leaves the time at its default.
  if (const json::value* l = o->if_contains("l")) {
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    // A time whose ticks would not fit is no time: the record came from somewhere else.
    if (auto seconds = SignedOf(*l);
        seconds && *seconds <= std::numeric_limits<std::int64_t>::max() / kTicksPerSecond &&
        *seconds >= std::numeric_limits<std::int64_t>::min() / kTicksPerSecond)
      info.last_message_time = *seconds * kTicksPerSecond;
  }
  return info;
}

}  // namespace syslog
