#pragma once
// The rules of the storage archive page and the report engine page, kept apart from their windows
// (Manager/app/server/sets_storage.h, sets_report_engine.h): how each page's working copy is read
// from and written to the configuration document, how the section's keys become the rows' values
// and back, the archive mode rule with its warning, and the checks a confirmed save runs. Texts are
// UTF-8. UI thread only (no state of their own).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "report/engine_cfg.h"
#include "storage/supervisor_config.h"

namespace sets {

// ---- the storage archive ----

inline constexpr std::string_view kSupervisorSection = "/storage/supervisor";

enum ArchiveMode : std::int32_t { kArchiveDisabled = 0, kArchiveDaily = 1, kArchiveHourly = 2 };

// The values of the archive rows.
struct ArchiveRows {
  std::int32_t mode = kArchiveDisabled;
  std::string location;
  std::string password;
  std::int32_t keep_days = 365;
  std::string command;
  std::string work_folder;
  std::string run_as;
  std::string account_password;
  std::int32_t command_timeout = 60;
  friend bool operator==(const ArchiveRows&, const ArchiveRows&) = default;
};

// Disabled when not enabled; Hourly when enabled with one hour between passes; else Daily.
std::int32_t ArchiveModeOf(const strg::ArchiveConfig& archive);
ArchiveRows ArchiveRowsFrom(const strg::ArchiveConfig& archive);
// The rows into `archive`: "sync_every" 24 for Daily, 1 otherwise (snapped to a pass period);
// the run-as text as the user name with an empty domain; keep days and the timeout only when in
// their ranges (1 to 36500 days, 1 to 86400 seconds), else the working copy's stay.
void StoreArchiveRows(const ArchiveRows& rows, strg::ArchiveConfig& archive);

// Reads "/storage/supervisor" into `working` when it is an object the reader accepts; a
// missing section, or one the reader fails as a whole (a non-integral number), keeps
// `working`. True when replaced.
bool LoadSupervisorSection(const boost::json::value& document, strg::SupervisorConfig& working);
void StoreSupervisorSection(boost::json::value& document, const strg::SupervisorConfig& working);

// "Please specify the archive location." when archiving is on without a location.
std::optional<std::string> CheckArchiveRows(const ArchiveRows& rows);

// The archive mode row's memory: the last Daily or Hourly choice (or the loaded mode).
struct ArchiveModeTracker {
  std::int32_t previous = kArchiveDisabled;
  // The user chose `mode`: true when the folder-structure warning is due (a switch between
  // Daily and Hourly, also across a Disabled in between).
  bool Choose(std::int32_t mode);
};

inline constexpr std::string_view kArchiveModeWarning =
    "Daily and hourly archives use different folder structures. Do not use the same folder for "
    "both, or delete all files in this folder before starting a fresh archive.";

// ---- the report engine ----

inline constexpr std::string_view kReportsSection = "/reports";

struct ReportRows {
  bool active = false;
  std::int32_t concurrent_tasks = 0;
  std::string include_folders;  // one folder per "\r\n" line
  std::string output_folder;
  std::int32_t keep_days = 0;
  friend bool operator==(const ReportRows&, const ReportRows&) = default;
};

ReportRows ReportRowsFrom(const report::EngineCfg& cfg);
// The rows into `cfg`: tasks when 1 to 9, days when 1 to 9999 (as minutes), else unchanged;
// the folders split at each "\r\n", blank lines kept as empty entries.
void StoreReportRows(const ReportRows& rows, report::EngineCfg& cfg);

bool LoadReportsSection(const boost::json::value& document, report::EngineCfg& working);
void StoreReportsSection(boost::json::value& document, const report::EngineCfg& working);

// "Please specify the output folder." when scheduled generation is on without a folder.
std::optional<std::string> CheckReportRows(const ReportRows& rows);

// The folders joined with "\r\n", and the text split back at each "\r\n" (an empty text is no
// folder at all).
std::string JoinLines(const std::vector<std::string>& lines);
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace sets
