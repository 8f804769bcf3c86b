#pragma once
// JSON reader and writer of strg::FilterRules.
// Reader: never fails. Anything but an object gives the defaults; "min_severity" and
// "max_severity" are taken only as JSON integers from 0 to 7, "group" and "filter" only as
// texts, "originators" only as an array of texts (whole or not at all); other keys, "version"
// included, are ignored.
// Writer: "version" "7", "min_severity", "max_severity", "group", "filter", "originators", in
// this order.

#include <boost/json/fwd.hpp>

#include "storage/filter_rules.h"

namespace strg {

FilterRules tag_invoke(boost::json::value_to_tag<FilterRules>, const boost::json::value& jv);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const FilterRules& f);

}  // namespace strg
