#pragma once
// The request for one page of messages of the viewer.

#include <cstdint>
#include <limits>
#include <vector>

#include "options/layout.h"
#include "storage/context_cfg.h"
#include "storage/filter_rules.h"

namespace view {

struct Request {
  std::uint32_t max_msgs = 0;  // most messages one call hands to the row builder
  // Microseconds since 1970-01-01 UTC; `from` included, `until` excluded. The defaults leave
  // both ends open.
  std::int64_t from = std::numeric_limits<std::int64_t>::min();
  std::int64_t until = std::numeric_limits<std::int64_t>::max();
  strg::FilterRules filter;
  // The filter of the layout the rows are shown in; a row must pass both filters.
  strg::FilterRules layout_filter;
  std::vector<Layout::Column> columns;  // one cell per column
  std::vector<Layout::Color> colors;    // the first matching rule colours a row
  strg::ContextCfg context;
  friend bool operator==(const Request&, const Request&) = default;
};

}  // namespace view
