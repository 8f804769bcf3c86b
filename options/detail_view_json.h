#pragma once
// Key readers shared by the view record codecs of this folder; include only from its .cpp files.
// Each leaves `out` unchanged unless the key holds a value of the right kind and range; with a
// ReadNotes open on the thread, each lists the key and notes one that is there but not taken.

#include <boost/json.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/read_notes.h"

namespace view::detail {

namespace json = boost::json;

// A JSON integer: a number written without fraction or exponent in the signed 64-bit range.
// The parser keeps such numbers as int64; an unsigned 64-bit value (possible in a value built in
// memory) counts only while it fits.
inline std::optional<std::int64_t> AsInteger(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64() && v.get_uint64() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.get_uint64());
  return std::nullopt;
}

// Any JSON number that converts to T without loss: an integer in T's range, or a floating value
// with no fractional part inside it (150.0 is 150).
template <class T>
std::optional<T> AsExactNumber(const json::value& v) {
  static_assert(std::numeric_limits<T>::is_integer && std::numeric_limits<T>::radix == 2);
  if (v.is_int64()) {
    if (std::in_range<T>(v.get_int64())) return static_cast<T>(v.get_int64());
  } else if (v.is_uint64()) {
    if (std::in_range<T>(v.get_uint64())) return static_cast<T>(v.get_uint64());
  } else if (v.is_double()) {
    const double d = v.get_double();
    // Bounds are powers of two, exact in a double; NaN fails every comparison.
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = std::ldexp(1.0, std::numeric_limits<T>::digits);
    if (d >= lo && d < hi && std::trunc(d) == d) return static_cast<T>(d);
  }
  return std::nullopt;
}

inline void ReadText(const json::object& o, std::string_view key, std::string& out) {
  core::AskKey(key, core::KeyKind::kText);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return;
  if (v->is_string()) out.assign(v->get_string().data(), v->get_string().size());
  else core::NoteWrongKey(key, core::KeyKind::kText, *v);
}

inline void ReadFlag(const json::object& o, std::string_view key, bool& out) {
  core::AskKey(key, core::KeyKind::kBool);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return;
  if (v->is_bool()) out = v->get_bool();
  else core::NoteWrongKey(key, core::KeyKind::kBool, *v);
}

// A JSON integer of the whole signed 64-bit range.
inline void ReadInteger(const json::object& o, std::string_view key, std::int64_t& out) {
  core::AskKey(key, core::KeyKind::kInteger);
  if (const json::value* v = o.if_contains(key)) {
    if (auto n = AsInteger(*v)) out = *n;
    else core::NoteWrongKey(key, core::KeyKind::kInteger, *v);
  }
}

// A JSON integer from `lo` to `hi`. The test is made on the value as unsigned 64-bit, so a
// negative value lies outside every range that starts at 0.
template <class T>
void ReadIntegerIn(const json::object& o, std::string_view key, T& out, std::uint64_t lo,
                   std::uint64_t hi) {
  const std::optional<std::int64_t> least = static_cast<std::int64_t>(lo);
  const std::optional<std::int64_t> greatest = static_cast<std::int64_t>(
      std::min<std::uint64_t>(hi, std::numeric_limits<std::int64_t>::max()));
  core::AskKey(key, core::KeyKind::kInteger, least, greatest);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return;
  const auto n = AsInteger(*v);
  const auto u = static_cast<std::uint64_t>(n.value_or(0));
  if (n && u >= lo && u <= hi) out = static_cast<T>(u);
  else core::NoteWrongKey(key, core::KeyKind::kInteger, *v, least, greatest);
}

// A nested record, read by its own reader only when the key holds an object.
template <class T>
void ReadObject(const json::object& o, std::string_view key, T& out) {
  core::AskKey(key, core::KeyKind::kObject);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return;
  if (!v->is_object()) {
    core::NoteWrongKey(key, core::KeyKind::kObject, *v);
    return;
  }
  core::ReadPlace place(key);
  out = json::value_to<T>(*v);
}

// A list of records: every element is read by the element's reader, which turns a non-object
// into an element with the defaults, so the list is never rejected and keeps its positions.
template <class T>
void ReadRecordList(const json::object& o, std::string_view key, std::vector<T>& out) {
  core::AskKey(key, core::KeyKind::kRecordList);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return;
  if (!v->is_array()) {
    core::NoteWrongKey(key, core::KeyKind::kRecordList, *v);
    return;
  }
  std::vector<T> list;
  list.reserve(v->get_array().size());
  core::ReadPlace list_place(key);
  for (std::size_t i = 0; i < v->get_array().size(); ++i) {
    const json::value& e = v->get_array()[i];
    if (!e.is_object()) core::NoteWrongKey(std::to_string(i), core::KeyKind::kObject, e);
    core::ReadPlace place(i);
    list.push_back(json::value_to<T>(e));
  }
  out = std::move(list);
}

}  // namespace view::detail
