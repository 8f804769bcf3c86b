#pragma once
// Helpers of the configuration readers. Every reader starts from its defaults; these helpers
// say what a key must hold to replace one. Include only from .cpp files: it pulls in Boost.JSON.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "core/refused_key.h"

namespace core::json_read {

namespace json = boost::json;

// A key of the wrong JSON type keeps the default.
template <class T>
void ReadKey(const json::object& o, std::string_view key, T& out) {
  if (const json::value* v = o.if_contains(key))
    if (auto r = json::try_value_to<T>(*v)) out = *r;
}

inline void ReadBool(const json::object& o, std::string_view key, bool& out) {
  if (const json::value* v = o.if_contains(key); v && v->is_bool()) out = v->get_bool();
}

inline void ReadString(const json::object& o, std::string_view key, std::string& out) {
  if (const json::value* v = o.if_contains(key); v && v->is_string()) out = v->get_string();
}

// A JSON number for an error line: an integer as it is (-1), a floating-point number in the
// shortest form that reads back the same, with ".0" when it is whole (5.5, 30.0,
// 10000000000.0), where the library would write 5.5E0.
inline std::string NumberText(const json::value& v) {
  if (!v.is_double()) return json::serialize(v);
  std::string text = fmt::format("{}", v.get_double());
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

// A key that accepts any JSON number: an integer, or a floating-point number with an integral
// value, converted exactly to T. Another JSON type keeps the default; a number that does not
// convert (negative for an unsigned field, fractional, out of range) is an error, and `refused`
// (when given) receives the key ("/KEY") and why.
template <class T>
boost::system::error_code ReadNumberExact(const json::object& o, std::string_view key, T& out,
                                          RefusedKey* refused = nullptr) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_number()) return {};
  auto r = json::try_value_to<T>(*v);
  if (!r) {
    if (refused != nullptr) {
      refused->pointer = "/" + std::string(key);
      refused->reason = NumberText(*v) + " is not a whole number from " +
                        std::to_string(std::numeric_limits<T>::min()) + " to " +
                        std::to_string(std::numeric_limits<T>::max());
    }
    return r.error();
  }
  out = *r;
  return {};
}

// Like ReadNumberExact, but a number that does not convert, or that `accept` refuses, keeps the
// default silently.
template <class T, class Accept>
void ReadNumberIf(const json::object& o, std::string_view key, T& out, Accept accept) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_number()) return;
  if (auto r = json::try_value_to<T>(*v); r && accept(*r)) out = *r;
}

// A list of strings, taken as a whole: any element that is not a string keeps the default.
inline void ReadStringList(const json::object& o, std::string_view key,
                           std::vector<std::string>& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_array()) return;
  std::vector<std::string> list;
  for (const json::value& e : v->get_array()) {
    if (!e.is_string()) return;
    list.emplace_back(e.get_string());
  }
  out = std::move(list);
}

// The value of a key of JSON type "integer": a number written without fraction and exponent
// that lies in the signed 64-bit range. 5.0, 5e0, "5" and 18446744073709551615 are none.
inline std::optional<std::int64_t> IntegerOf(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64() && v.get_uint64() <= std::uint64_t{std::numeric_limits<std::int64_t>::max()})
    return static_cast<std::int64_t>(v.get_uint64());
  return std::nullopt;
}

// An "integer" key; anything else keeps the default.
inline void ReadInteger(const json::object& o, std::string_view key, std::int64_t& out) {
  if (const json::value* v = o.if_contains(key))
    if (auto n = IntegerOf(*v)) out = *n;
}

// An "integer" key with a range from `low` to `high`, both included. The range is tested on the
// value read as an unsigned 64-bit number, so a negative value lies outside every range that
// begins at 0. The range must fit T.
template <class T>
void ReadIntegerIn(const json::object& o, std::string_view key, T& out, std::uint64_t low,
                   std::uint64_t high) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return;
  const std::optional<std::int64_t> n = IntegerOf(*v);
  if (!n) return;
  const auto u = static_cast<std::uint64_t>(*n);
  if (u >= low && u <= high) out = static_cast<T>(*n);
}

// A list of plain values (texts or numbers), taken whole: when any element does not convert to
// T without loss (a text for a number, 2.5 or 1e30 for an integer; 2.0 converts to 2), or the
// value is not an array, the list keeps its default.
template <class T>
void ReadPlainList(const json::object& o, std::string_view key, std::vector<T>& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_array()) return;
  std::vector<T> list;
  list.reserve(v->get_array().size());
  for (const json::value& e : v->get_array()) {
    auto r = json::try_value_to<T>(e);
    if (!r) return;
    list.push_back(std::move(*r));
  }
  out = std::move(list);
}

// A list of records: every element read by the element's own reader, so an element that is not
// an object becomes one with all defaults and positions stay as written. Only a value that is not
// an array keeps the default.
template <class T>
void ReadRecordList(const json::object& o, std::string_view key, std::vector<T>& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_array()) return;
  std::vector<T> list;
  list.reserve(v->get_array().size());
  for (const json::value& e : v->get_array()) list.push_back(json::value_to<T>(e));
  out = std::move(list);
}

}  // namespace core::json_read
