#pragma once
// strg::GridMessage: one row of a page of the message viewer.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

namespace strg {

struct GridMessage {
  static constexpr std::uint32_t kDefaultFront = 0;
  static constexpr std::uint32_t kDefaultBack = 0xFFFFFF;

  std::int64_t i = 0;               // the message id: its time in microseconds since 1970
  std::uint32_t f = kDefaultFront;  // text colour
  std::uint32_t b = kDefaultBack;   // background colour
  std::vector<std::string> c;       // one cell text per column, in column order
  friend bool operator==(const GridMessage&, const GridMessage&) = default;
};

// {"i":…,"c":[…]} followed by "f" and "b" only when they differ from their defaults.
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const GridMessage& m);

}  // namespace strg
