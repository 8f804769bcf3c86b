#pragma once
// Reader and writer of feature::ForwarderCfg ("fwd"): "heartbeat", "retry_after",
// "pause_after", in this order. The reader never fails: a missing key or one that is not an
// integer keeps the default.

#include <boost/json/fwd.hpp>

#include "features/feature_forwarder_cfg.h"

namespace feature {

ForwarderCfg tag_invoke(boost::json::value_to_tag<ForwarderCfg>, const boost::json::value& jv);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const ForwarderCfg& c);

}  // namespace feature
