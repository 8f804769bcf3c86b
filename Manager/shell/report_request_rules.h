#pragma once
// What the report request dialog decides without a window: the texts of each mode, which
// schedule rows a Run kind shows and which rows stay editable when a scheduled report is
// modified, the template names as the list shows them and as a request stores them, and the
// request's `at` as a calendar date and time and back. The windows (CReportDlg, CPGridReport)
// only show them. UTF-8 throughout.

#include <chrono>
#include <cstdint>
#include <string>

#include "Manager/common/time_range.h"

namespace console {

// The dialog's modes, fixed when it is built.
inline constexpr int kReportSchedule = 0;
inline constexpr int kReportReschedule = 1;
inline constexpr int kReportModify = 2;
inline constexpr int kReportGenerate = 3;

// The Run kinds (report::Request::type).
inline constexpr int kRunAsSoonAsPossible = 0;
inline constexpr int kRunOnce = 1;
inline constexpr int kRunRecurring = 2;
inline constexpr int kRunWeekly = 3;
inline constexpr int kRunMonthly = 4;

// The dialog's key: help topic base, window-size and divider key.
inline constexpr const char* kReportDialogKey = "ui-report";

struct ReportModeTexts {
  std::uint32_t title = 0;  // string id of the window title
  std::uint32_t ok = 0;     // string id of the OK button's caption
  std::string help;         // the help topic
  std::string preference;   // where an accepted request is remembered; empty: nowhere
};
// The texts of `mode`; an unknown mode has those of mode 0.
ReportModeTexts ReportTextsOf(int mode);

// Which schedule rows show for a Run kind, and the time row's caption and description (string
// ids). An unknown kind shows as "As soon as possible".
struct ReportScheduleRows {
  bool time = false;
  std::uint32_t time_caption = 0;
  std::uint32_t time_description = 0;
  bool repeat = false;
  bool run_on = false;
  bool run_on_month = false;
  bool messages = false;
};
ReportScheduleRows ReportRowsOf(int run);

// The rows a user may change. A modified report keeps its schedule: only its template, its
// filter, its message range and, when it runs once, its time may change.
struct ReportEditableRows {
  bool run = true;
  bool time = true;
  bool repeat = true;
  bool run_on = true;
  bool run_on_month = true;
};
ReportEditableRows ReportEditableRowsOf(int mode, int run);

// A request's template name as the list shows it: "#name" names an installed template and
// shows as "Installation: name"; other names show as they are.
std::string ReportTemplateShown(const std::string& stored);
// The reverse: "Installation: name" is stored as "#name"; other texts as they are.
std::string ReportTemplateStored(const std::string& shown);

// The date and time a request's `at` shows as: `now` when `at` is 0 (a request that was never
// given a time), else the calendar date and time of `at` (proleptic Gregorian, no zone).
time_range::CivilDateTime ReportAtToCivil(std::chrono::local_seconds at,
                                          std::chrono::local_seconds now);
// The `at` of a date and time: whole minutes, its seconds dropped; 0 for an invalid value.
std::chrono::local_seconds ReportAtFromCivil(const time_range::CivilDateTime& value);

}  // namespace console
