#pragma once
// Reader of feature::HttpExporterCfg. Never fails: "endpoint" and "resource" are taken only as
// texts, "body" only as an array of parts; anything but an object gives the defaults.

#include <boost/json/fwd.hpp>

#include "features/feature_http_cfg.h"

namespace feature {

HttpExporterCfg tag_invoke(boost::json::value_to_tag<HttpExporterCfg>,
                           const boost::json::value& jv);

// Writers. The exporter part: "endpoint", "resource", "body" (an array of {"filter", "format"}).
// The whole document: the common part's keys, then "fwd" and "exp".
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const HttpExporterCfg& c);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const HttpCfg& c);

}  // namespace feature
