#pragma once

#include <boost/json/fwd.hpp>

#include "core/status_cfg.h"

namespace core {

// Reader: a value that is not an object keeps every default. A key is taken only when it is a
// JSON integer within the signed 64-bit range; its low 32 bits, as an unsigned number, are
// clamped to the bounds (so -1 gives the upper bound).
StatusCfg tag_invoke(boost::json::value_to_tag<StatusCfg>, const boost::json::value& jv);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const StatusCfg& cfg);

}  // namespace core
