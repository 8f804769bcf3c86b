#pragma once
// Reader of feature::ProcExporterCfg. Texts are taken when they are strings, "parameters" when
// it is an array, "timeout" when it is an integer from 1 to 60000; "success_exit" as a string,
// or as the decimal text of a number that is a signed 64-bit integer. Any other number for
// "success_exit" throws the JSON library's conversion error (boost::system::system_error).

#include <boost/json/fwd.hpp>

#include "features/feature_proc_exporter_cfg.h"

namespace feature {

ProcExporterCfg tag_invoke(boost::json::value_to_tag<ProcExporterCfg>,
                           const boost::json::value& jv);

// Writers. The exporter part: "file", "parameters" (array of {"filter", "format"}), "work_dir",
// "username", "domain", "password", "success_exit", "timeout" (a number). The whole document:
// the common part's keys, "fwd", "exp".
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const ProcExporterCfg& c);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const ProcCfg& c);

}  // namespace feature
