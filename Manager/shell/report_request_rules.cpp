/*
 * Answers the report dialog's questions with functions that keep no state: a mode or Run kind goes
 * in and a filled struct comes out, with unknown values falling to the default case. Template
 * names and times have a pair of functions each, one towards the display and one back to the
 * request.
 */
#include "Manager/shell/report_request_rules.h"

#include <string_view>

#include "Manager/common/res_strings.h"

namespace console {

namespace {

constexpr std::string_view kTemplateSeparator = ": ";

// Both name conversions build their prefix here, so the text one adds is the text the other looks
// for.
std::string InstalledPrefix() { return LoadResString(31041) + std::string(kTemplateSeparator); }

}  // namespace

ReportModeTexts ReportTextsOf(int mode) {
  const std::string key = kReportDialogKey;
  switch (mode) {
    case kReportReschedule:
      // Differs from a new schedule only in its help topic; both share the remembered request.
      return {22052, 22056, key + "-reschedule", "last-schedule-report"};
    case kReportModify:
      // A modified report is not a new request: it never becomes the next dialog's start.
      return {22055, 31022, key + "-modify", ""};
    case kReportGenerate:
      return {22049, 22094, key + "-generate", "last-generate-report"};
    default:
      return {22052, 22056, key + "-schedule", "last-schedule-report"};
  }
}

// Rows start hidden and each kind switches on its own. The captions set first serve the recurring
// kind; only a single run replaces them.
ReportScheduleRows ReportRowsOf(int run) {
  ReportScheduleRows rows;
  rows.time_caption = 22074;
  rows.time_description = 22075;
  switch (run) {
    case kRunOnce:
      rows.time = true;
      rows.time_caption = 22072;
      rows.time_description = 22073;
      rows.messages = true;
      break;
    case kRunRecurring:
      rows.time = true;
      rows.repeat = true;
      break;
    case kRunWeekly:
      rows.run_on = true;
      break;
    case kRunMonthly:
      rows.run_on_month = true;
      break;
    default:
      rows.messages = true;
      break;
  }
  return rows;
}

ReportEditableRows ReportEditableRowsOf(int mode, int run) {
  ReportEditableRows rows;
  // The struct's defaults leave every row editable in the other modes.
  if (mode != kReportModify) return rows;
  rows.run = rows.repeat = rows.run_on = rows.run_on_month = false;
  rows.time = run == kRunOnce;
  return rows;
}

std::string ReportTemplateShown(const std::string& stored) {
  if (!stored.empty() && stored.front() == '#') return InstalledPrefix() + stored.substr(1);
  return stored;
}

// With the English prefix, "Installation: Daily" becomes "#Daily", while "Daily" stays as it is.
std::string ReportTemplateStored(const std::string& shown) {
  const std::string prefix = InstalledPrefix();
  if (shown.size() >= prefix.size() && shown.compare(0, prefix.size(), prefix) == 0)
    return "#" + shown.substr(prefix.size());
  return shown;
}

time_range::CivilDateTime ReportAtToCivil(std::chrono::local_seconds at,
                                          std::chrono::local_seconds now) {
  return time_range::CivilDateTime::FromLocal(at.time_since_epoch().count() == 0 ? now : at);
}

std::chrono::local_seconds ReportAtFromCivil(const time_range::CivilDateTime& value) {
  // Cleared on a copy before converting, so 10:15:42 is stored as 10:15:00. The 0 returned for an
  // invalid date is the value ReportAtToCivil shows as the current time.
  time_range::CivilDateTime minute = value;
  minute.second = 0;
  if (const auto local = minute.ToLocal()) return *local;
  return std::chrono::local_seconds{};
}

}  // namespace console
