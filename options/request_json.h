#pragma once
// JSON reader and writer of view::Request; keys "max_msgs", "from", "until", "filter", "columns",
// "colors", "context", "layout_filter". The writer emits all eight in this order, each in its
// record's form; a request without "layout_filter" (an older console) lets every message pass
// it. Never fails; anything but an object gives the defaults. "max_msgs" is taken as any number
// that converts to an unsigned 32-bit integer without loss (500.0 is 500); "from" and "until"
// only as JSON integers without fraction or exponent; "filter", "layout_filter" and "context"
// only as objects; "columns" and "colors" only as arrays, whose non-object elements become
// elements with the defaults.

#include <boost/json/fwd.hpp>

#include "options/request.h"

namespace view {

Request tag_invoke(boost::json::value_to_tag<Request>, const boost::json::value& jv);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Request& r);

}  // namespace view
