#pragma once
// JSON reader and writer of view::Tab; keys in this order: "id", "name", "description",
// "max_rows", "ascending", "auto_refresh", "autoscroll", "filter", "range", "layout". No "version".
// Reader: never fails; anything but an object gives the defaults. Integers only as JSON integers
// without fraction or exponent, "max_rows" and "auto_refresh" only from 0 to 4294967295; texts
// only as strings, flags only as booleans, "filter" and "range" only as objects. "layout" as a
// text names the layout and leaves the embedded layout at its defaults; as an object it is the
// embedded layout and the name stays empty; anything else leaves both at their defaults. So
// after a read, the name and the embedded layout never both carry content.
// Writer: "layout" is the name when it is not empty, else the embedded layout as an object.

#include <boost/json/fwd.hpp>

#include "options/tab.h"

namespace view {

Tab tag_invoke(boost::json::value_to_tag<Tab>, const boost::json::value& jv);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Tab& t);

}  // namespace view
