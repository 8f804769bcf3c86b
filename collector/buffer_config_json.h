#pragma once
// Reader and writer of `/queue`. A key that is missing, not a number that converts exactly to
// its field, or outside its accepted range keeps its default; nothing here fails an apply.

#include <boost/json/fwd.hpp>

#include "collector/buffer_config.h"

namespace core {

BufferConfig tag_invoke(boost::json::value_to_tag<BufferConfig>, const boost::json::value& jv);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const BufferConfig& cfg);

}  // namespace core
