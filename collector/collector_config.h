#pragma once
// The `/collector` section of collector.config.json.

#include <cstdint>
#include <string>
#include <vector>

#include "core/status_cfg.h"

namespace core {

// One rule that names the originator of messages from a range of sender addresses.
struct DynamicOriginatorCfg {
  std::string addr_min;
  std::string addr_max;
  std::string regexp;
  std::int32_t type = 2;
  bool discard_if_unable_to_extract = false;
  bool create_originators = true;

  bool operator==(const DynamicOriginatorCfg&) const = default;
};

struct DynamicOriginatorsCfg {
  std::vector<DynamicOriginatorCfg> dynamic_originators;
  bool create_originators = true;

  bool operator==(const DynamicOriginatorsCfg&) const = default;
};

struct CollectorConfig {
  std::uint32_t max_config_backups = 100;      // 1..1000
  std::uint8_t net_thread_count = 2;           // 0 gives 2; at most the hardware threads, 16
  std::uint32_t bind_retry_interval = 5;       // seconds
  std::uint32_t dir_watch_poll_interval = 5;   // seconds, 1..3600
  StatusCfg status;
  std::uint8_t default_priority = 135;         // syslog PRI; 192 or more gives 135
  std::uint8_t max_severity_level = 7;         // 8 or more gives 7
  std::vector<std::string> blocked_words;
  std::vector<std::string> permitted_words;
  std::string regexp_filter;
  bool regexp_accept = true;
  DynamicOriginatorsCfg originators;
  bool resolve_ip_addresses = true;

  bool operator==(const CollectorConfig&) const = default;
};

}  // namespace core
