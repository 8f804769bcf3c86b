#pragma once
// Reader of feature::OdbcExporterCfg. Never fails: "connection_string" when it is a text,
// "per_transaction" when it is a number that converts exactly to a signed 32-bit integer,
// "commands" when it is an array; anything else keeps the default.

#include <boost/json/fwd.hpp>

#include "features/feature_odbc_cfg.h"

namespace feature {

OdbcExporterCfg tag_invoke(boost::json::value_to_tag<OdbcExporterCfg>,
                           const boost::json::value& jv);

}  // namespace feature
