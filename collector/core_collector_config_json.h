#pragma once
// Reader and writer of the `/collector` section, and the default configuration file.
//
// Reading: a key of the wrong JSON type keeps its default; a number is converted exactly to the
// field's width and signedness first, and one that does not convert (negative for an unsigned
// field, fractional, too large) fails the read, which fails the whole configuration apply. The
// documented limits apply after a successful conversion.

#include <boost/json/fwd.hpp>
#include <boost/system/result.hpp>

#include "collector/collector_config.h"
#include "core/refused_key.h"

namespace core {

boost::system::result<CollectorConfig> tag_invoke(boost::json::try_value_to_tag<CollectorConfig>,
                                                  const boost::json::value& jv);
// The reader above; a failed read names the refused key in `refused` (when given), below the
// `/collector` object ("/max_config_backups").
boost::system::result<CollectorConfig> ReadCollectorConfig(const boost::json::value& jv,
                                                           RefusedKey* refused);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const CollectorConfig& cfg);

// The text of the default collector.config.json: one UDP listener on 0.0.0.0 port 514.
const char* DefaultCollectorConfigText();

// Writes the default collector.config.json when no file is there (an existing file, even an
// invalid one, is never replaced). A failure is logged.
void WriteDefaultCollectorConfig();

}  // namespace core
