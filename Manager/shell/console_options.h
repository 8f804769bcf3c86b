#pragma once
// The rules of the console's options dialog and of its update list, kept apart from their
// windows (Manager/app/frame/manager_dlg.h, updates_dlg.h) so they are tested without a display.
//   - ManagerOptions: the seven settings of manager.json the options dialog edits, as read
//     (a flag counts only as a JSON boolean, a format only as a JSON string) and as merged back
//     into a fresh copy of the settings, every other key kept.
//   - UpdateRow: one version of the update list, from the update service's document ("major"
//     and "minor" objects keyed by version) or for the console's own version; the rows sorted
//     newest first within groups of one major.minor, newest group first; the details a row
//     shows.
// No state; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

namespace console {

// ---- options ----

struct ManagerOptions {
  bool auto_connect_local = true;
  bool check_updates = true;
  bool warn_version_mismatch = true;
  // Date and time pictures ("yyyy/MM/dd", "HH:mm:ss"); empty: the regional format.
  std::string long_date_fmt;
  std::string short_date_fmt;
  std::string long_time_fmt;
  std::string short_time_fmt;
};

ManagerOptions ReadManagerOptions(const boost::json::object& settings);
// Writes the seven keys into `settings` (the flags as JSON booleans, an empty format as "");
// other keys stay as they are.
void MergeManagerOptions(boost::json::object& settings, const ManagerOptions& options);

// ---- update list ----

struct UpdateRow {
  std::uint32_t group_key = 0;  // the packed version with its build cleared
  std::string group_text;       // "7.1"
  std::uint32_t version_key = 0;
  std::string version_text;     // the version as named, ".X" appended for a major version
  std::uint32_t status_text = 0;  // the string id of "Installed", "Available (…)"
  std::string changelog;
  bool installed = false;
};

// One row: `value` is the version's object in the document (may be null or of another kind:
// no change log).
UpdateRow MakeUpdateRow(std::string_view version, const boost::json::value* value, bool major,
                        bool installed);
// The rows of the document's "major" member, then of "minor" (each in the document's order; a
// member that is not an object gives none), then the console's own version; sorted.
std::vector<UpdateRow> UpdateRowsOf(const boost::json::value* document);
// Newest group first, newest version first within a group; equal keys keep their order.
void SortUpdateRows(std::vector<UpdateRow>& rows);

// The details of `row` (null: nothing selected): its change log, or for the own version (and
// for nothing selected) the installed line, followed by the server's version when a server of
// another version is connected (`server_version` empty: none).
std::string UpdateDetailsText(const UpdateRow* row, std::string_view server_version);

}  // namespace console
