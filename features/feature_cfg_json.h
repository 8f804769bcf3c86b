#pragma once
// Reader of feature::Cfg from a feature file. Never fails: a value that is not an object gives
// the defaults; "name", "description" and "kind" are taken only as texts, "active" and
// "suspended" only as booleans, "context" and "filter" only as objects (read by the strg
// readers); other keys, "exp" and "version" included, are not read here.
// Writer of the common part, as feature lists show it: "version" "7", "name", "description",
// "active", "suspended", "kind", "context", "filter", in this order. The timings and the
// exporter's settings are not written.

#include <boost/json/fwd.hpp>

#include "features/feature_cfg.h"

namespace feature {

Cfg tag_invoke(boost::json::value_to_tag<Cfg>, const boost::json::value& jv);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Cfg& c);

}  // namespace feature
