#pragma once
// The outline shared by every whole feature document the console writes: the common part's
// keys ("version" "7" first), then "fwd" (forwarding policy), then "exp" (the exporter part).

#include <utility>

#include <boost/json.hpp>

#include "features/feature_cfg.h"
#include "features/feature_cfg_json.h"
#include "features/feature_forwarder_cfg.h"
#include "features/feature_forwarder_cfg_json.h"

namespace feature {

template <class Exporter>
void WriteFeatureDocument(boost::json::value& jv, const Cfg& cfg, const ForwarderCfg& fwd,
                          const Exporter& exp) {
  boost::json::value doc = boost::json::value_from(cfg, jv.storage());
  boost::json::object& o = doc.as_object();
  o.emplace("fwd", boost::json::value_from(fwd, jv.storage()));
  o.emplace("exp", boost::json::value_from(exp, jv.storage()));
  jv = std::move(doc);
}

}  // namespace feature
