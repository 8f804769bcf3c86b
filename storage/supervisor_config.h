#pragma once
// Settings of the storage supervisor: the section "/storage/supervisor" of server.config.json
// (only its "archive" object) plus the two retention limits, which the server fills from the
// storage index settings "KeepHours" and "KeepGB". The JSON reader is in supervisor_config_json.h.

#include <cstdint>
#include <filesystem>
#include <string>

namespace strg {

inline constexpr std::uint32_t kMaxKeepHours = 876000;
inline constexpr std::uint32_t kMaxKeepGb = 1000000;
inline constexpr std::uint64_t kBytesPerGb = 1'000'000'000;

struct ArchiveConfig {
  bool enable = false;
  std::filesystem::path location;  // archive folder, where the zip files go
  std::filesystem::path work_dir;  // root of the temporary copies; empty: the archive folder
  std::uint32_t keep_period = 2160;  // hours, 1 to 876000
  std::uint32_t at_minute = 1;       // 0 to 59
  std::uint32_t sync_every = 1;      // hours: 1, 2, 3, 4, 6, 8, 12 or 24
  std::string password;              // zip password; may hold %secret% references
  std::string cmd;                   // post-archive command; %secret% and "{ARCHIVE_DIR}"
  std::uint64_t cmd_timeout = 60;    // seconds, 1 to 86400
  std::string cmd_username;          // empty: the service account
  std::string cmd_domain;
  std::string cmd_password;  // may hold %secret% references
  std::filesystem::path cmd_work_dir;  // may hold "{ARCHIVE_DIR}"

  // Every member equal: texts byte by byte, paths by path comparison.
  friend bool operator==(const ArchiveConfig&, const ArchiveConfig&) = default;
};

struct SupervisorConfig {
  SupervisorConfig() = default;

  std::uint32_t keep_hours = 0;  // retention period; 0 or outside 1..876000: no age limit
  std::uint32_t keep_gb = 0;     // size limit in 10^9 bytes; 0 or outside 1..1000000: none
  ArchiveConfig archive;

  friend bool operator==(const SupervisorConfig&, const SupervisorConfig&) = default;
};

// The largest of 1, 2, 3, 4, 6, 8, 12, 24 that is not greater than `hours` (1 below 1): the
// pass period and the archive window length.
std::uint32_t SyncPeriodHours(std::int64_t hours);

}  // namespace strg
