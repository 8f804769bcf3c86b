#pragma once
// A viewer tab: a saved request for messages with the display settings of the window that shows
// it. Its layout is either named (layout_name not empty) or carried in the tab (layout).

#include <cstdint>
#include <string>

#include "options/layout.h"
#include "storage/filter_rules.h"
#include "storage/request_range.h"

namespace view {

struct Tab {
  std::int64_t id = -1;  // -1: not stored yet
  std::string name;
  std::string description;
  std::uint32_t max_rows = 10000;  // messages on one page
  bool ascending = true;           // true puts the newest message at the bottom
  std::int64_t auto_refresh = 0;   // refresh period in seconds, 0 to 4294967295; 0 is off
  bool autoscroll = false;
  strg::FilterRules filter;
  strg::RequestRange range;
  std::string layout_name;  // "#" and a name: an installed layout
  Layout layout;
  friend bool operator==(const Tab&, const Tab&) = default;
};

}  // namespace view
