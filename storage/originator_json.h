#pragma once
// JSON reader and writer of strg::Originator; the writer's keys in this order: "enabled",
// "index", "parser", "id", "name", "description". The change stamp and the current-copy flag
// are never written nor read.
// Reader: never fails. Anything but an object gives the defaults (index -1, parser -1, enabled).
// "enabled" is taken only as a boolean, "index" and "parser" only as JSON integers in the
// signed 64-bit range, the texts only as strings.
// Reader of strg::OriginatorIdName (the short list form {"index", "id", "name"}): never fails.
// "index" is taken only when JSON holds it as a signed integer (an unsigned or floating-point
// number is not taken), the texts only as strings; anything else, and anything but an object,
// leaves the defaults: index 0 and empty texts. Other keys are ignored.

#include <boost/json/fwd.hpp>

#include "storage/originator.h"

namespace strg {

Originator tag_invoke(boost::json::value_to_tag<Originator>, const boost::json::value& jv);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Originator& o);
OriginatorIdName tag_invoke(boost::json::value_to_tag<OriginatorIdName>,
                            const boost::json::value& jv);

}  // namespace strg
