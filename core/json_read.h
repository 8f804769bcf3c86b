#pragma once
// Helpers of the configuration readers. Every reader starts from its defaults; these helpers
// say what a key must hold to replace one. A key that is there but not taken is noted, and every
// key asked for is listed, while the thread has a ReadNotes open (core/read_notes.h). Include
// only from .cpp files: it pulls in Boost.JSON.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "core/key_ranges.h"
#include "core/read_notes.h"
#include "core/refused_key.h"

namespace core::json_read {

namespace json = boost::json;

// The least and greatest value of an integer type, as the range of a note.
template <class T>
std::optional<std::int64_t> LeastOf() {
  return static_cast<std::int64_t>(std::numeric_limits<T>::min());
}
template <class T>
std::optional<std::int64_t> GreatestOf() {
  if constexpr (sizeof(T) >= sizeof(std::int64_t))
    return std::numeric_limits<std::int64_t>::max();
  else
    return static_cast<std::int64_t>(std::numeric_limits<T>::max());
}

inline void ReadBool(const json::object& o, std::string_view key, bool& out) {
  AskKey(key, KeyKind::kBool);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return;
  if (v->is_bool()) out = v->get_bool();
  else NoteWrongKey(key, KeyKind::kBool, *v);
}

inline void ReadString(const json::object& o, std::string_view key, std::string& out) {
  AskKey(key, KeyKind::kText);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return;
  if (v->is_string()) out = v->get_string();
  else NoteWrongKey(key, KeyKind::kText, *v);
}

// The array of `key` for a reader that reads the elements itself (under a ReadPlace of the key):
// nullptr when the key is missing or holds no array, which is noted.
inline const json::array* ArrayOf(const json::object& o, std::string_view key,
                                  KeyKind kind = KeyKind::kRecordList) {
  AskKey(key, kind);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return nullptr;
  if (!v->is_array()) NoteWrongKey(key, kind, *v);
  return v->if_array();
}

// The object of `key` for a reader that reads its keys itself (under a ReadPlace of the key):
// nullptr when the key is missing or holds no object, which is noted.
inline const json::object* ObjectOf(const json::object& o, std::string_view key) {
  AskKey(key, KeyKind::kObject);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return nullptr;
  if (!v->is_object()) NoteWrongKey(key, KeyKind::kObject, *v);
  return v->if_object();
}

// The element `index` of an array of records: noted when it is not an object.
inline const json::object* RecordAt(const json::array& list, std::size_t index) {
  const json::value& e = list[index];
  if (!e.is_object()) NoteWrongKey(std::to_string(index), KeyKind::kObject, e);
  return e.if_object();
}

// A nested record, read by its own reader (which notes its keys below `key`) when the key holds
// an object; anything else keeps the default.
template <class T>
void ReadRecord(const json::object& o, std::string_view key, T& out) {
  AskKey(key, KeyKind::kObject);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return;
  if (!v->is_object()) {
    NoteWrongKey(key, KeyKind::kObject, *v);
    return;
  }
  ReadPlace place(key);
  out = json::value_to<T>(*v);
}

// The value of an integer JSON number (no fraction written) in the signed 64-bit range.
inline std::optional<std::int64_t> IntegerOfNumber(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64() && v.get_uint64() <= std::uint64_t{std::numeric_limits<std::int64_t>::max()})
    return static_cast<std::int64_t>(v.get_uint64());
  return std::nullopt;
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

// Fills `refused` (when given) for a number at `key` that does not convert to T.
template <class T>
void NoteNotWholeOf(RefusedKey* refused, std::string_view key, const json::value& v) {
  if (refused == nullptr) return;
  refused->pointer = "/" + std::string(key);
  refused->reason = NumberText(v) + " is not a whole number from " +
                    std::to_string(std::numeric_limits<T>::min()) + " to " +
                    std::to_string(std::numeric_limits<T>::max());
}

// A key that accepts any JSON number: an integer, or a floating-point number with an integral
// value, converted exactly to T. Another JSON type keeps the default; a number that does not
// convert (negative for an unsigned field, fractional, out of range) is an error, and `refused`
// (when given) receives the key ("/KEY") and why.
// In a write through the management API (a ReadNotes open) an integer key is written as one:
// 50.0 is refused there, as a stored 50.0 reads back as 5E1. Only the few keys that have always
// taken it say kTaken. A file a person edited keeps taking it.
enum class WholeFraction { kRefusedInWrites, kTaken };

// Whether `v` is a number with a fraction (5.0 too) that a write must not give an integer key;
// noted when it is.
inline bool NotedFraction(std::string_view key, const json::value& v,
                          std::optional<std::int64_t> low, std::optional<std::int64_t> high) {
  if (!Noting() || !v.is_double()) return false;
  NoteWrongKey(key, KeyKind::kInteger, v, low, high);
  return true;
}

template <class T>
boost::system::error_code ReadNumberExact(const json::object& o, std::string_view key, T& out,
                                          RefusedKey* refused = nullptr,
                                          WholeFraction fraction = WholeFraction::kRefusedInWrites) {
  AskKey(key, KeyKind::kInteger, LeastOf<T>(), GreatestOf<T>());
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return {};
  if (!v->is_number()) {
    NoteWrongKey(key, KeyKind::kInteger, *v, LeastOf<T>(), GreatestOf<T>());
    return {};
  }
  if (fraction == WholeFraction::kRefusedInWrites &&
      NotedFraction(key, *v, LeastOf<T>(), GreatestOf<T>()))
    return {};
  auto r = json::try_value_to<T>(*v);
  if (!r) {
    NoteWrongKey(key, KeyKind::kInteger, *v, LeastOf<T>(), GreatestOf<T>());
    NoteNotWholeOf<T>(refused, key, *v);
    return r.error();
  }
  out = *r;
  return {};
}

// Like ReadNumberExact for a key of the range table (core/key_ranges.h): a write through the
// management API must hold a whole number inside the key's range (`range.pointer` names the key
// in its file; `key` is its last part). A file keeps the rules of its reader, which clamps or
// maps what lies outside after this call.
template <class T>
boost::system::error_code ReadNumberInRange(const json::object& o, std::string_view key, T& out,
                                            const KeyRange& range,
                                            RefusedKey* refused = nullptr) {
  AskKey(key, KeyKind::kInteger, range.low, range.high);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return {};
  if (!v->is_number()) {
    NoteWrongKey(key, KeyKind::kInteger, *v, range.low, range.high);
    return {};
  }
  if (Noting()) {
    const std::optional<std::int64_t> n = v->is_double() ? std::nullopt : IntegerOfNumber(*v);
    if (!n || *n < range.low || *n > range.high) {
      NoteWrongKey(key, KeyKind::kInteger, *v, range.low, range.high);
      return {};
    }
  }
  auto r = json::try_value_to<T>(*v);
  if (!r) {
    NoteNotWholeOf<T>(refused, key, *v);
    return r.error();
  }
  out = *r;
  return {};
}

// Like ReadNumberExact, but a number that does not convert, or that `accept` refuses, keeps the
// default silently.
template <class T, class Accept>
void ReadNumberIf(const json::object& o, std::string_view key, T& out, Accept accept) {
  AskKey(key, KeyKind::kInteger, LeastOf<T>(), GreatestOf<T>());
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return;
  if (NotedFraction(key, *v, LeastOf<T>(), GreatestOf<T>())) return;
  if (v->is_number()) {
    if (auto r = json::try_value_to<T>(*v); r && accept(*r)) {
      out = *r;
      return;
    }
  }
  NoteWrongKey(key, KeyKind::kInteger, *v, LeastOf<T>(), GreatestOf<T>());
}

// A list of strings, taken as a whole: any element that is not a string keeps the default.
inline void ReadStringList(const json::object& o, std::string_view key,
                           std::vector<std::string>& out) {
  AskKey(key, KeyKind::kTextList);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return;
  if (!v->is_array()) {
    NoteWrongKey(key, KeyKind::kTextList, *v);
    return;
  }
  std::vector<std::string> list;
  for (std::size_t i = 0; i < v->get_array().size(); ++i) {
    const json::value& e = v->get_array()[i];
    if (!e.is_string()) {
      ReadPlace place(key);
      NoteWrongKey(std::to_string(i), KeyKind::kText, e);
      return;
    }
    list.emplace_back(e.get_string());
  }
  out = std::move(list);
}

// The value of a key of JSON type "integer": a number written without fraction and exponent
// that lies in the signed 64-bit range. 5.0, 5e0, "5" and 18446744073709551615 are none.
inline std::optional<std::int64_t> IntegerOf(const json::value& v) { return IntegerOfNumber(v); }

// An "integer" key; anything else keeps the default.
inline void ReadInteger(const json::object& o, std::string_view key, std::int64_t& out) {
  AskKey(key, KeyKind::kInteger);
  if (const json::value* v = o.if_contains(key)) {
    if (auto n = IntegerOf(*v)) out = *n;
    else NoteWrongKey(key, KeyKind::kInteger, *v);
  }
}

// An "integer" key with a range from `low` to `high`, both included. The range is tested on the
// value read as an unsigned 64-bit number, so a negative value lies outside every range that
// begins at 0. The range must fit T.
template <class T>
void ReadIntegerIn(const json::object& o, std::string_view key, T& out, std::uint64_t low,
                   std::uint64_t high) {
  const auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::optional<std::int64_t> least = static_cast<std::int64_t>(std::min(low, top));
  const std::optional<std::int64_t> greatest = static_cast<std::int64_t>(std::min(high, top));
  AskKey(key, KeyKind::kInteger, least, greatest);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return;
  const std::optional<std::int64_t> n = IntegerOf(*v);
  const auto u = static_cast<std::uint64_t>(n.value_or(0));
  if (n && u >= low && u <= high) out = static_cast<T>(*n);
  else NoteWrongKey(key, KeyKind::kInteger, *v, least, greatest);
}

// A list of plain values (texts or numbers), taken whole: when any element does not convert to
// T without loss (a text for a number, 2.5 or 1e30 for an integer; 2.0 converts to 2), or the
// value is not an array, the list keeps its default.
template <class T>
void ReadPlainList(const json::object& o, std::string_view key, std::vector<T>& out) {
  constexpr KeyKind kind = std::is_arithmetic_v<T> ? KeyKind::kIntegerList : KeyKind::kTextList;
  std::optional<std::int64_t> least;
  std::optional<std::int64_t> greatest;
  if constexpr (std::is_integral_v<T>) {
    least = LeastOf<T>();
    greatest = GreatestOf<T>();
  }
  AskKey(key, kind, least, greatest);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return;
  if (!v->is_array()) {
    NoteWrongKey(key, kind, *v, least, greatest);
    return;
  }
  std::vector<T> list;
  list.reserve(v->get_array().size());
  for (std::size_t i = 0; i < v->get_array().size(); ++i) {
    const json::value& e = v->get_array()[i];
    auto r = json::try_value_to<T>(e);
    if (!r || (std::is_integral_v<T> && Noting() && e.is_double())) {
      ReadPlace place(key);
      NoteWrongKey(std::to_string(i), kind == KeyKind::kTextList ? KeyKind::kText
                                                                 : KeyKind::kInteger,
                   e, least, greatest);
      return;
    }
    list.push_back(std::move(*r));
  }
  out = std::move(list);
}

// A list of records: every element read by the element's own reader, so an element that is not
// an object becomes one with all defaults and positions stay as written. Only a value that is not
// an array keeps the default.
template <class T>
void ReadRecordList(const json::object& o, std::string_view key, std::vector<T>& out) {
  AskKey(key, KeyKind::kRecordList);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return;
  if (!v->is_array()) {
    NoteWrongKey(key, KeyKind::kRecordList, *v);
    return;
  }
  std::vector<T> list;
  list.reserve(v->get_array().size());
  ReadPlace list_place(key);
  for (std::size_t i = 0; i < v->get_array().size(); ++i) {
    const json::value& e = v->get_array()[i];
    if (!e.is_object()) NoteWrongKey(std::to_string(i), KeyKind::kObject, e);
    ReadPlace place(i);
    list.push_back(json::value_to<T>(e));
  }
  out = std::move(list);
}

}  // namespace core::json_read
