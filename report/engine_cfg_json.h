#pragma once
// Reader of report::EngineCfg. Starts from the defaults; a key is taken only when it holds the
// right JSON type and, for numbers, a signed integer inside its range; anything else keeps the
// default ("max_sim_tasks" 1 to 9, "keep_records" 1 to 14398560, "refresh" 1 to 86400;
// "include_dirs" only when every element is a string).

#include <boost/json/fwd.hpp>

#include "report/engine_cfg.h"

namespace report {

EngineCfg tag_invoke(boost::json::value_to_tag<EngineCfg>, const boost::json::value& jv);
// "active", "max_sim_tasks", "out_dir", "keep_records", "refresh", "include_dirs",
// "max_report_data_mb", "report_data_memory_mb", in this order.
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const EngineCfg& c);

}  // namespace report
