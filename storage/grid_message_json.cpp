#include "storage/grid_message_json.h"

#include <boost/json.hpp>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace strg {

namespace json = boost::json;

namespace {

// A JSON number that converts to T without loss: an integer in T's range or a double with no
// fractional part inside it (17.0 is 17).
template <class T>
std::optional<T> ExactNumber(const json::value& v) {
  if (v.is_int64()) {
    if (std::in_range<T>(v.get_int64())) return static_cast<T>(v.get_int64());
  } else if (v.is_uint64()) {
    if (std::in_range<T>(v.get_uint64())) return static_cast<T>(v.get_uint64());
  } else if (v.is_double()) {
    const double d = v.get_double();
    // Both bounds are powers of two and so exact in a double; NaN fails every comparison.
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = std::ldexp(1.0, std::numeric_limits<T>::digits);
    if (d >= lo && d < hi && std::trunc(d) == d) return static_cast<T>(d);
  }
  return std::nullopt;
}

template <class T>
void ReadNumber(const json::object& o, std::string_view key, T& out) {
  if (const json::value* v = o.if_contains(key))
    if (auto n = ExactNumber<T>(*v)) out = *n;
}

}  // namespace

void tag_invoke(json::value_from_tag, json::value& jv, const GridMessage& m) {
  json::object o(jv.storage());
  o["i"] = m.i;
  json::array cells(jv.storage());
  cells.reserve(m.c.size());
  for (const auto& cell : m.c) cells.emplace_back(cell);
  o["c"] = std::move(cells);
  if (m.f != GridMessage::kDefaultFront) o["f"] = m.f;
  if (m.b != GridMessage::kDefaultBack) o["b"] = m.b;
  jv = std::move(o);
}

GridMessage tag_invoke(json::value_to_tag<GridMessage>, const json::value& jv) {
  GridMessage m;
  const json::object* o = jv.if_object();
  if (o == nullptr) return m;
  ReadNumber(*o, "i", m.i);
  ReadNumber(*o, "f", m.f);
  ReadNumber(*o, "b", m.b);
  if (const json::value* v = o->if_contains("c"); v != nullptr && v->is_array()) {
    const json::array& a = v->get_array();
    // One cell that is not a text would shift every later column: the row gets none.
    std::vector<std::string> cells;
    cells.reserve(a.size());
    for (const json::value& e : a) {
      if (!e.is_string()) {
        cells.clear();
        break;
      }
      cells.emplace_back(e.get_string().data(), e.get_string().size());
    }
    m.c = std::move(cells);
  }
  return m;
}

}  // namespace strg
