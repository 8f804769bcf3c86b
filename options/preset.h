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
  std::string layout;              // empty: none given; a stored layout; "#" + an installed one
  std::uint32_t max_rows = 10000;  // messages per page of the new tab
  bool ascending = true;
  bool autoscroll = false;
  std::uint64_t auto_refresh = 0;  // seconds; 0 is off
  // Every field, the strings byte for byte: the preset editor's unsaved-change check.
  friend bool operator==(const Preset&, const Preset&) = default;
};

}  // namespace view
