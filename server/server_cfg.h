#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/status_cfg.h"

namespace core {

// The applied `/server` section of server.config.json. Members marked "kept" are stored and
// written back by the console; no server behaviour depends on them.
struct ServerCfg {
  static constexpr std::uint32_t kMinDirWatchPollInterval = 1;
  static constexpr std::uint32_t kMaxDirWatchPollInterval = 3600;

  std::uint32_t max_config_backups = 100;  // history files kept; 0 keeps none
  std::string timezone;                    // kept: the zone comes from the top-level "timezone"
  StatusCfg status;
  std::filesystem::path reports_dir;  // kept
  bool send_errors = false;           // run the diagnostic log watcher
  std::string send_errors_account;
  std::string send_errors_to;
  bool send_reports = false;          // kept
  std::string send_reports_account;   // kept
  std::string send_reports_to;        // kept
  std::int32_t send_reports_at = 0;   // kept; the low 32 bits of the configured integer
  std::uint32_t dir_watch_poll_interval = 5;  // seconds, 1..3600

  bool operator==(const ServerCfg&) const = default;
};

}  // namespace core
