#pragma once
// A view preset: a saved request of the message viewer (time range, filter, layout and display
// settings), stored as a named item in the storage index's ViewPresets table.

#include <cstdint>
#include <string>

#include "storage/filter_rules.h"
#include "storage/request_range.h"

namespace view {

struct Preset {
  std::string name;
  std::string description;
  strg::RequestRange range;
  strg::FilterRules filter;
  std::string layout;  // the name of a view layout
  int max_rows = 0;
  bool ascending = false;
  bool autoscroll = false;
  std::uint64_t auto_refresh = 0;
};

}  // namespace view
