#pragma once
// A named set of originators as stored in the Groups table of the storage index.

#include <cstdint>
#include <set>
#include <string>

namespace strg {

struct Group {
  std::int64_t id = -1;  // the row's Id: its creation time in ticks
  std::string name;
  std::string description;
  std::set<std::int64_t> originators;  // originator indexes, ascending, no duplicates

  friend bool operator==(const Group&, const Group&) = default;
};

}  // namespace strg
