/*
 * Reads the storage counters back from parsed JSON. Each reader starts from a default object and
 * overwrites a field only when its helper accepts the value, so one bad key leaves the others
 * intact. The helpers return nullopt instead of rounding or clamping. Both hour readers share
 * OriginatorsOf, which goes through json::value_to and so ends in the OriginatorCounters reader.
 */
#include "storage/structure_json.h"

#include <boost/json.hpp>
#include <cmath>
#include <limits>
#include <optional>

namespace strg {

namespace json = boost::json;

namespace {

// 2^64 and 2^63 as doubles: every double below them (and not below 0 or -2^63)
// converts.
constexpr double kTwo64 = 18446744073709551616.0;
constexpr double kTwo63 = 9223372036854775808.0;

// A number written without fraction or exponent that fits int64 (the JSON
// parser stores only those as int64), cut to its low 32 bits.
std::optional<std::int32_t> HourOf(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_int64()) return std::nullopt;
  // The cast through uint32 keeps the low 32 bits: 4294967301 (2^32 + 5) becomes 5, and -1 stays
  // -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v->get_int64()));
}

std::optional<std::uint64_t> ExactUnsigned(const json::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64()) {
    if (v.get_int64() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v.get_int64());
  }
  if (v.is_double()) {
    const double d = v.get_double();
    // Written as a negation so that NaN, which fails both comparisons, is refused too. The range
    // test must come before the cast, which is undefined for a double out of range. 2048.0 gives
    // 2048; 0.5 is refused.
    if (!(d >= 0.0 && d < kTwo64) || std::trunc(d) != d) return std::nullopt;
    return static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

std::optional<std::int64_t> ExactSigned(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) {
    if (v.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(v.get_uint64());
  }
  if (v.is_double()) {
    const double d = v.get_double();
    // -2^63 is itself an int64 and is let in; 2^63 is one too large and is not.
    if (!(d >= -kTwo63 && d < kTwo63) || std::trunc(d) != d) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::vector<OriginatorCounters> OriginatorsOf(const json::object& o) {
  std::vector<OriginatorCounters> list;
  const json::value* v = o.if_contains("originators");
  if (v == nullptr || !v->is_array()) return list;
  list.reserve(v->get_array().size());
  // An element that is no valid row still adds an entry with default values, so the list keeps the
  // length and order of the array.
  for (const json::value& element : v->get_array())
    list.push_back(json::value_to<OriginatorCounters>(element));
  return list;
}

}  // namespace

HourSize tag_invoke(json::value_to_tag<HourSize>, const json::value& jv) {
  HourSize s;
  const json::object* o = jv.if_object();
  if (o == nullptr) return s;
  if (auto hour = HourOf(*o, "hour")) s.hour = *hour;
  if (const json::value* v = o->if_contains("size"))
    if (auto size = ExactUnsigned(*v)) s.size = *size;
  if (const json::value* v = o->if_contains("unreadable"); v && v->is_string())
    s.unreadable = std::string(v->get_string());
  return s;
}

OriginatorCounters tag_invoke(json::value_to_tag<OriginatorCounters>, const json::value& jv) {
  OriginatorCounters c;
  // Set before the first return, so that a row without a usable index reads as -1 and not as
  // originator 0, the default of the struct.
  c.originator = -1;
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  if (const json::value* v = o->if_contains("originator"))
    if (auto index = ExactSigned(*v)) c.originator = *index;
  const json::value* v = o->if_contains("counters");
  const json::array* a = v != nullptr ? v->if_array() : nullptr;
  if (a == nullptr || a->size() != c.counters.size()) return c;
  // Filled apart from the result, so that a return halfway leaves c.counters all zero.
  std::array<std::uint64_t, 8> counters{};
  for (std::size_t i = 0; i < counters.size(); ++i) {
    const auto n = ExactUnsigned((*a)[i]);
    if (!n) return c;  // one bad count voids the whole row, not just its own level
    counters[i] = *n;
  }
  c.counters = counters;
  return c;
}

HourCounters tag_invoke(json::value_to_tag<HourCounters>, const json::value& jv) {
  HourCounters c;
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  if (auto hour = HourOf(*o, "hour")) c.hour = *hour;
  c.originators = OriginatorsOf(*o);
  if (const json::value* v = o->if_contains("unreadable"); v && v->is_string())
    c.unreadable = std::string(v->get_string());
  return c;
}

HourRangeCounters tag_invoke(json::value_to_tag<HourRangeCounters>, const json::value& jv) {
  HourRangeCounters c;
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  if (auto from = HourOf(*o, "from")) c.from = *from;
  if (auto until = HourOf(*o, "until")) c.until = *until;
  c.originators = OriginatorsOf(*o);
  if (const json::value* v = o->if_contains("unreadable"); v && v->is_string())
    c.unreadable = std::string(v->get_string());
  return c;
}

}  // namespace strg
