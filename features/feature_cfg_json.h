#pragma once
// Reader of feature::Cfg from a feature file. Never fails: a value that is not an object gives
// the defaults; "name", "description" and "kind" are taken only as texts, "active" and
// "suspended" only as booleans, "context" and "filter" only as objects (read by the strg
// readers); other keys, "exp" and "version" included, are not read here.

#include <boost/json/fwd.hpp>

#include "features/feature_cfg.h"

namespace feature {

Cfg tag_invoke(boost::json::value_to_tag<Cfg>, const boost::json::value& jv);

}  // namespace feature
