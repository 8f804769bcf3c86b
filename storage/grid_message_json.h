#pragma once
// JSON writer and reader of strg::GridMessage: {"i": id, "c": [cells], "f": text colour,
// "b": background}.
// Writer: "i" and "c" always, "f" and "b" only when they differ from their defaults.
// Reader: never fails and reads leniently, as rows come from a server of any version; each
// member is taken only when it converts, else it keeps its default. "i" from an integer or an
// exact whole number in the signed 64-bit range; "f" and "b" likewise from 0 to 4294967295;
// "c" only as an array whose elements are all strings. A non-object gives the default row.

#include <boost/json/fwd.hpp>

#include "storage/grid_message.h"

namespace strg {

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const GridMessage& m);
GridMessage tag_invoke(boost::json::value_to_tag<GridMessage>, const boost::json::value& jv);

}  // namespace strg
