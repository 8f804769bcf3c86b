// The JSON writer of strg::GridMessage.

#include <boost/json.hpp>

#include "server/grid_message.h"

namespace strg {

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const GridMessage& m) {
  boost::json::object o;
  o["i"] = m.i;
  boost::json::array cells;
  cells.reserve(m.c.size());
  for (const auto& cell : m.c) cells.emplace_back(cell);
  // The key is set even for a row without cells, so "c" is then an empty array and not a missing
  // member.
  o["c"] = std::move(cells);
  if (m.f != GridMessage::kDefaultFront) o["f"] = m.f;
  if (m.b != GridMessage::kDefaultBack) o["b"] = m.b;
  jv = std::move(o);
}

}  // namespace strg
