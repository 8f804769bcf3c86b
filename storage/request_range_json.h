#pragma once
// JSON writer of strg::RequestRange: "type", "last_num", "last_type", then "from" only when the
// start is set and "until" only when the end is set, each as "YYYY-MM-DDTHH:MM:SS".

#include <boost/json/fwd.hpp>

#include "storage/request_range.h"

namespace strg {

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const RequestRange& r);

}  // namespace strg
