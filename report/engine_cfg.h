#pragma once
// report::EngineCfg: the "/reports" section of the server configuration.

#include <cstdint>
#include <string>
#include <vector>

namespace report {

struct EngineCfg {
  bool active = true;             // the engine thread runs
  std::int32_t max_sim_tasks = 1;  // most report tasks alive at once
  std::string out_dir;            // empty: the default report folder
  std::int32_t keep_records = 43200;  // minutes a finished report stays, counted in whole days
  std::int64_t refresh = 5;           // seconds between two engine cycles
  std::vector<std::string> include_dirs;  // more folders for files that pages include
  std::int32_t max_report_data_mb = 1024;   // size limit of one run's scratch database
  std::int32_t report_data_memory_mb = 64;  // of it kept in memory, the rest in a temporary file

  friend bool operator==(const EngineCfg&, const EngineCfg&) = default;
};

}  // namespace report
