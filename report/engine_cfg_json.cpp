/*
 * Converts the report settings from and to JSON through the tag_invoke overloads that Boost.JSON's
 * value_to and value_from look up. The writer uses the reader's key names, so numbers inside the
 * reader's ranges come back unchanged.
 */
#include "report/engine_cfg_json.h"

#include <boost/json.hpp>
#include <cstdint>

#include "core/json_read.h"

namespace report {

namespace json = boost::json;
using core::json_read::ReadIntegerIn;

EngineCfg tag_invoke(json::value_to_tag<EngineCfg>, const json::value& jv) {
  EngineCfg c;
  const json::object* o = jv.if_object();
  // A value that is not an object, such as null, gives the defaults instead of an error.
  if (o == nullptr) return c;
  core::json_read::ReadBool(*o, "active", c.active);
  ReadIntegerIn(*o, "max_sim_tasks", c.max_sim_tasks, 1, 9);
  core::json_read::ReadString(*o, "out_dir", c.out_dir);
  // The upper bound is 9999 days of 1440 minutes.
  ReadIntegerIn(*o, "keep_records", c.keep_records, 1, 14398560);
  ReadIntegerIn(*o, "refresh", c.refresh, 1, 86400);
  core::json_read::ReadStringList(*o, "include_dirs", c.include_dirs);
  ReadIntegerIn(*o, "max_report_data_mb", c.max_report_data_mb, 1, 1048576);
  ReadIntegerIn(*o, "report_data_memory_mb", c.report_data_memory_mb, 1, 65536);
  return c;
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const EngineCfg& c) {
  // The object shares jv's storage, so the final move hands its memory over; with another storage
  // it would copy.
  boost::json::object o(jv.storage());
  o.emplace("active", c.active);
  o.emplace("max_sim_tasks", c.max_sim_tasks);
  o.emplace("out_dir", c.out_dir);
  o.emplace("keep_records", c.keep_records);
  o.emplace("refresh", c.refresh);
  o.emplace("include_dirs", boost::json::value_from(c.include_dirs, jv.storage()));
  o.emplace("max_report_data_mb", c.max_report_data_mb);
  o.emplace("report_data_memory_mb", c.report_data_memory_mb);
  jv = std::move(o);
}

}  // namespace report
