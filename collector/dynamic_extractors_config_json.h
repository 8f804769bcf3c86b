#pragma once
// Readers and writers of `/collector/originators`. A `type` that is a number but does not
// convert exactly to a signed 32-bit value fails the read (and with it the configuration apply).

#include <boost/json/fwd.hpp>
#include <boost/system/result.hpp>

#include "collector/collector_config.h"
#include "core/refused_key.h"

namespace core {

boost::system::result<DynamicOriginatorCfg> tag_invoke(
    boost::json::try_value_to_tag<DynamicOriginatorCfg>, const boost::json::value& jv);
boost::system::result<DynamicOriginatorsCfg> tag_invoke(
    boost::json::try_value_to_tag<DynamicOriginatorsCfg>, const boost::json::value& jv);
// The readers above; a failed read names the refused key in `refused` (when given), from
// "/dynamic_originators/N/type" below the `originators` object.
boost::system::result<DynamicOriginatorCfg> ReadDynamicOriginatorCfg(const boost::json::value& jv,
                                                                     RefusedKey* refused);
boost::system::result<DynamicOriginatorsCfg> ReadDynamicOriginatorsCfg(
    const boost::json::value& jv, RefusedKey* refused);

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv,
                const DynamicOriginatorCfg& cfg);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv,
                const DynamicOriginatorsCfg& cfg);

}  // namespace core
