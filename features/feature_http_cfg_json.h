#pragma once
// Reader of feature::HttpCfg. Never fails: "endpoint" and "resource" are taken only as texts,
// "body" only as an array of parts; anything but an object gives the defaults.

#include <boost/json/fwd.hpp>

#include "features/feature_http_cfg.h"

namespace feature {

HttpCfg tag_invoke(boost::json::value_to_tag<HttpCfg>, const boost::json::value& jv);

}  // namespace feature
