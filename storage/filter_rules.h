#pragma once
// The message filter of a feature, report or view request.

#include <string>
#include <vector>

namespace strg {

struct FilterRules {
  int min_severity = 0;  // 0 (most severe) to 7, both bounds included
  int max_severity = 7;
  std::string group;                     // an originator group's name; empty: no group
  std::vector<std::string> originators;  // originator ids
  std::string filter;                    // a filter expression; empty passes every message
  friend bool operator==(const FilterRules&, const FilterRules&) = default;
};

}  // namespace strg
