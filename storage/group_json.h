#pragma once
// JSON reader and writer of strg::Group; keys in this order: "id", "name", "description",
// "originators" (ascending originator indexes).
// Reader: never fails. Anything but an object gives the defaults (id -1). "id" is taken only as
// a JSON integer in the signed 64-bit range (5.0 and "5" are not), the texts only as strings,
// "originators" only as an array whose every element converts to a signed 64-bit integer
// without loss (2.0 is 2), taken whole or not at all; repeated indexes collapse.

#include <boost/json/fwd.hpp>

#include "storage/group.h"

namespace strg {

Group tag_invoke(boost::json::value_to_tag<Group>, const boost::json::value& jv);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Group& g);

}  // namespace strg
