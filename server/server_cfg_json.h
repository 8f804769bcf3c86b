#pragma once

#include <boost/json/fwd.hpp>

#include "server/server_cfg.h"

namespace core {

// Reader of the `/server` section: a value that is not an object keeps every default; a key
// that is missing, of another JSON type or a number that does not convert exactly keeps its
// default. `dir_watch_poll_interval` is clamped to 1..3600, `status` as its own reader says.
ServerCfg tag_invoke(boost::json::value_to_tag<ServerCfg>, const boost::json::value& jv);
// Every member, in the reader's order; "reports_dir" as UTF-8 (bytes that are not UTF-8 become
// U+FFFD).
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const ServerCfg& c);

}  // namespace core
