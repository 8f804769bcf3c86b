#pragma once
// JSON writer of view::Preset: "version" "7", "name", "description", "max_rows", "ascending",
// "autoscroll", "auto_refresh", "filter" (the strg::FilterRules writer), "layout", "range" (the
// strg::RequestRange writer), in this order.

#include <boost/json/fwd.hpp>

#include "options/preset.h"

namespace view {

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Preset& p);

}  // namespace view
