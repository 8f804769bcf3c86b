#pragma once
// JSON codec of view::Preset. The writer puts every key, in this order: "version" "7", "name",
// "description", "max_rows", "ascending", "autoscroll", "auto_refresh", "filter" (the
// strg::FilterRules writer), "layout", "range" (the strg::RequestRange writer). The reader starts
// from the default preset and never fails: a value that is not an object is the default preset;
// a missing key, or one of another kind or outside its range, keeps its default; unknown keys,
// "version" among them, are ignored.

#include <boost/json/fwd.hpp>

#include "options/preset.h"

namespace view {

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Preset& p);

// "max_rows" is taken as an integer from 1 to 4294967295, "auto_refresh" as one from 0 to
// 4294967295 (a number with a fraction or an exponent is not an integer); "ascending" and
// "autoscroll" only as booleans; "range" and "filter" only as objects, by their own readers.
Preset tag_invoke(boost::json::value_to_tag<Preset>, const boost::json::value& jv);

}  // namespace view
