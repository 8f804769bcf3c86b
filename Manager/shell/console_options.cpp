/*
 * Turns the settings object into option values and back, and the update document into sorted
 * display rows. The two halves share no state and work on their arguments, kManagerVersion and the
 * string resources. On the update side UpdateRowsOf walks the document, has MakeUpdateRow build
 * each row, adds the console's own version and sorts at the end. UpdateDetailsText later relies on
 * the installed flag set there to choose between a change log and the installed line.
 */
#include "Manager/shell/console_options.h"

#include <algorithm>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "Manager/common/res_strings.h"
#include "Manager/shell/startup.h"
#include "Manager/shell/version_check.h"

namespace console {

namespace json = boost::json;

namespace {

// A missing key, a value of another type and a stored empty string all come back as empty, so the
// caller cannot tell them apart.
std::string FormatSetting(const json::object& settings, const char* key) {
  const json::value* value = settings.if_contains(key);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(value->get_string());
}

// The packed version holds the major number in bits 24 to 31, the minor in bits 16 to 23 and the
// build below them: 0x07010005 masks to 0x07010000, the group shown as "7.1".
constexpr std::uint32_t kGroupMask = 0xFFFF0000u;

}  // namespace

ManagerOptions ReadManagerOptions(const json::object& settings) {
  ManagerOptions options;
  options.auto_connect_local = SettingFlag(settings, "auto_connect_local");
  options.check_updates = SettingFlag(settings, "check_updates");
  options.warn_version_mismatch = SettingFlag(settings, "warn_version_mismatch");
  options.long_date_fmt = FormatSetting(settings, "long_date_fmt");
  options.short_date_fmt = FormatSetting(settings, "short_date_fmt");
  options.long_time_fmt = FormatSetting(settings, "long_time_fmt");
  options.short_time_fmt = FormatSetting(settings, "short_time_fmt");
  return options;
}

// Assignment through operator[] adds a missing key and replaces a value of any type, so a format
// stored as the number 5 is read as empty and merged back as "".
void MergeManagerOptions(json::object& settings, const ManagerOptions& options) {
  settings["check_updates"] = options.check_updates;
  settings["warn_version_mismatch"] = options.warn_version_mismatch;
  settings["auto_connect_local"] = options.auto_connect_local;
  settings["long_date_fmt"] = options.long_date_fmt;
  settings["short_date_fmt"] = options.short_date_fmt;
  settings["long_time_fmt"] = options.long_time_fmt;
  settings["short_time_fmt"] = options.short_time_fmt;
}

UpdateRow MakeUpdateRow(std::string_view version, const json::value* value, bool major,
                        bool installed) {
  UpdateRow row;
  row.version_key = VersionValue(version);
  row.group_key = row.version_key & kGroupMask;
  row.group_text = fmt::format("{}.{}", row.version_key >> 24, (row.version_key >> 16) & 0xFF);
  // The suffix is for display only: the keys above come from the bare version, so it has no effect
  // on sorting.
  row.version_text = std::string(version) + (major ? ".X" : "");
  row.installed = installed;
  row.status_text = installed ? 12045 : major ? 12042 : 12043;
  if (value != nullptr && value->is_object()) {
    const json::value* log = value->get_object().if_contains("changelog");
    if (log != nullptr && log->is_string()) row.changelog = std::string(log->get_string());
  }
  return row;
}

std::vector<UpdateRow> UpdateRowsOf(const json::value* document) {
  std::vector<UpdateRow> rows;
  if (document != nullptr && document->is_object()) {
    // The sort is stable, so this order settles ties: a version listed in both members shows its
    // major row first.
    for (const auto& [member, major] : {std::pair{"major", true}, std::pair{"minor", false}}) {
      const json::value* versions = document->get_object().if_contains(member);
      if (versions == nullptr || !versions->is_object()) continue;
      for (const auto& entry : versions->get_object())
        rows.push_back(MakeUpdateRow(entry.key(), &entry.value(), major, false));
    }
  }
  // Added even when the document is null or not an object, so the list is never empty.
  rows.push_back(MakeUpdateRow(kManagerVersion, nullptr, false, true));
  SortUpdateRows(rows);
  return rows;
}

void SortUpdateRows(std::vector<UpdateRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const UpdateRow& a, const UpdateRow& b) {
    if (a.group_key != b.group_key) return a.group_key > b.group_key;
    return a.version_key > b.version_key;
  });
}

std::string UpdateDetailsText(const UpdateRow* row, std::string_view server_version) {
  if (row != nullptr && !row->installed) return row->changelog;
  std::string text = LoadResString(12039);
  // Both sides are compared as packed values, not as text, while the line itself shows the
  // server's version as it was given.
  if (!server_version.empty() && VersionValue(server_version) != VersionValue(kManagerVersion))
    text += "\r\n" + LoadResString(12040) + std::string(server_version) + ".";
  return text;
}

}  // namespace console
