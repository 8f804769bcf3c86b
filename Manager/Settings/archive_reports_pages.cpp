/*
 * Moves the settings of two pages between the configuration document, a working record and the
 * flat values of the rows. A section is loaded into the working record, the rows are filled from
 * that record, and on saving the rows are written back into the same record, which is then stored
 * whole. A number outside its range is skipped on the way back, so the record's own value
 * survives. The two check functions are not called by the store functions; a caller that wants
 * them has to run them first.
 */
#include "Manager/Settings/archive_reports_pages.h"

#include <boost/json.hpp>

#include "Manager/Settings/sets_page.h"
#include "Manager/common/console_text.h"
#include "report/engine_cfg_json.h"
#include "storage/supervisor_config_json.h"

namespace sets {

namespace {

constexpr std::int32_t kMinutesPerDay = 1440;
constexpr std::int32_t kMaxReportDays = 9999;
// Converted to hours this is 876000, well inside the 32 bits that StoreArchiveRows casts to.
constexpr std::int32_t kMaxArchiveDays = 36500;
constexpr std::int32_t kMaxCommandTimeout = 86400;

}  // namespace

std::int32_t ArchiveModeOf(const strg::ArchiveConfig& archive) {
  if (!archive.enable) return kArchiveDisabled;
  // An enabled archive with a period other than one hour, say 12, is shown as Daily.
  return archive.sync_every == 1 ? kArchiveHourly : kArchiveDaily;
}

ArchiveRows ArchiveRowsFrom(const strg::ArchiveConfig& archive) {
  ArchiveRows rows;
  rows.mode = ArchiveModeOf(archive);
  rows.location = archive.location.string();
  rows.password = archive.password;
  // Whole days out of hours: 8760 gives 365. Less than 24 hours gives 0, which StoreArchiveRows
  // refuses, so the short period stays in the record.
  rows.keep_days = static_cast<std::int32_t>(archive.keep_period / 24);
  rows.command = archive.cmd;
  rows.work_folder = archive.cmd_work_dir.string();
  rows.run_as = core::JoinAccountName(archive.cmd_username, archive.cmd_domain);
  rows.account_password = archive.cmd_password;
  // The comparison is made in 64 bits before the cast, so a huge stored timeout cannot wrap into a
  // plausible number; it shows as 60, as does 0.
  const bool timeout_shown =
      archive.cmd_timeout > 0 && archive.cmd_timeout <= std::uint64_t{kMaxCommandTimeout};
  rows.command_timeout = timeout_shown ? static_cast<std::int32_t>(archive.cmd_timeout) : 60;
  return rows;
}

void StoreArchiveRows(const ArchiveRows& rows, strg::ArchiveConfig& archive) {
  archive.enable = rows.mode != kArchiveDisabled;
  archive.sync_every = strg::SyncPeriodHours(rows.mode == kArchiveDaily ? 24 : 1);
  archive.location = rows.location;
  // The range test comes before the cast to unsigned, where a negative count would turn into a
  // huge period. 30 days are kept as 720 hours.
  if (rows.keep_days >= 1 && rows.keep_days <= kMaxArchiveDays)
    archive.keep_period = static_cast<std::uint32_t>(rows.keep_days) * 24;
  archive.password = rows.password;
  archive.cmd = rows.command;
  archive.cmd_work_dir = rows.work_folder;
  archive.cmd_username = rows.run_as;
  // The user name now holds the joined text, so a domain left here would be joined to it again at
  // the next load.
  archive.cmd_domain.clear();
  archive.cmd_password = rows.account_password;
  if (rows.command_timeout >= 1 && rows.command_timeout <= kMaxCommandTimeout)
    archive.cmd_timeout = static_cast<std::uint64_t>(rows.command_timeout);
}

bool LoadSupervisorSection(const boost::json::value& document, strg::SupervisorConfig& working) {
  const boost::json::object* section = FindSection(document, kSupervisorSection);
  if (section == nullptr) return false;
  // A failed conversion comes back as a result instead of an exception, and the record is assigned
  // only after success, so it is never half replaced.
  auto read = boost::json::try_value_to<strg::SupervisorConfig>(boost::json::value(*section));
  if (!read) return false;
  working = *read;
  return true;
}

void StoreSupervisorSection(boost::json::value& document, const strg::SupervisorConfig& working) {
  StoreSection(document, kSupervisorSection, boost::json::value_from(working));
}

std::optional<std::string> CheckArchiveRows(const ArchiveRows& rows) {
  if (rows.mode != kArchiveDisabled && rows.location.empty())
    return std::string("Please specify the archive location.");
  return std::nullopt;
}

bool ArchiveModeTracker::Choose(std::int32_t mode) {
  if (mode != kArchiveDaily && mode != kArchiveHourly) return false;
  // After Daily, Disabled, Hourly the early return has kept Daily as the previous mode, so Hourly
  // warns. Choosing the same mode twice, or a first mode after a loaded Disabled, does not.
  const bool warn = previous != kArchiveDisabled && previous != mode;
  previous = mode;
  return warn;
}

ReportRows ReportRowsFrom(const report::EngineCfg& cfg) {
  ReportRows rows;
  rows.active = cfg.active;
  rows.concurrent_tasks = cfg.max_sim_tasks;
  rows.include_folders = JoinLines(cfg.include_dirs);
  rows.output_folder = cfg.out_dir;
  // The record counts minutes: 43200 shows as 30 days.
  rows.keep_days = cfg.keep_records / kMinutesPerDay;
  return rows;
}

void StoreReportRows(const ReportRows& rows, report::EngineCfg& cfg) {
  cfg.active = rows.active;
  if (rows.concurrent_tasks >= 1 && rows.concurrent_tasks <= 9)
    cfg.max_sim_tasks = rows.concurrent_tasks;
  cfg.include_dirs = SplitLines(rows.include_folders);
  cfg.out_dir = rows.output_folder;
  if (rows.keep_days >= 1 && rows.keep_days <= kMaxReportDays)
    cfg.keep_records = rows.keep_days * kMinutesPerDay;
}

bool LoadReportsSection(const boost::json::value& document, report::EngineCfg& working) {
  const boost::json::object* section = FindSection(document, kReportsSection);
  if (section == nullptr) return false;
  // A failed conversion throws here rather than returning false, and does so before the record is
  // assigned.
  working = boost::json::value_to<report::EngineCfg>(boost::json::value(*section));
  return true;
}

void StoreReportsSection(boost::json::value& document, const report::EngineCfg& working) {
  StoreSection(document, kReportsSection, boost::json::value_from(working));
}

std::optional<std::string> CheckReportRows(const ReportRows& rows) {
  if (rows.active && rows.output_folder.empty())
    return std::string("Please specify the output folder.");
  return std::nullopt;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  return text;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  // Without this test the loop would return one empty entry for an empty text.
  if (text.empty()) return lines;
  std::size_t start = 0;
  // A trailing separator yields a last empty entry: "a\r\n" gives "a" and "". The start then
  // equals the text's size, which substr still accepts. A lone "\n" does not split.
  for (;;) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 2;
  }
}

}  // namespace sets
