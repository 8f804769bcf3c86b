#pragma once
// Helpers of the configuration readers. Every reader starts from its defaults; these helpers
// say what a key must hold to replace one. Include only from .cpp files: it pulls in Boost.JSON.

#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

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

// A key that accepts any JSON number: an integer, or a floating-point number with an integral
// value, converted exactly to T. Another JSON type keeps the default; a number that does not
// convert (negative for an unsigned field, fractional, out of range) is an error.
template <class T>
boost::system::error_code ReadNumberExact(const json::object& o, std::string_view key, T& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_number()) return {};
  auto r = json::try_value_to<T>(*v);
  if (!r) return r.error();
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

}  // namespace core::json_read
