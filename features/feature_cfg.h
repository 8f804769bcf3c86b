#pragma once
// feature::Cfg: the common settings of a feature file; the "exp" object stays with the file's
// JSON value and belongs to the exporter.

#include <cstdint>
#include <string>

#include "storage/context_cfg.h"
#include "storage/filter_rules.h"

namespace feature {

struct Cfg {
  std::string name;         // "[{}]" prefix of the feature's log lines
  std::string description;
  std::string kind;         // two-letter exporter kind
  strg::ContextCfg context;
  strg::FilterRules filter;
  // Worker timings in milliseconds. No key of the file sets them; the feature object fills them
  // from its own timings (feature::Timings) at every Configure.
  std::int64_t poll_interval_ms = 2000;
  std::int64_t first_retry_delay_ms = 1000;
  std::int64_t later_retry_delay_ms = 10000;
  std::int64_t read_pass_limit_ms = 1000;
  std::int64_t originator_refresh_ms = 5000;
  bool active = true;
  bool suspended = true;

  friend bool operator==(const Cfg&, const Cfg&) = default;
};

}  // namespace feature
