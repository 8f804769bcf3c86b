// The report request dialog's rules without its window: which schedule rows each Run kind
// shows, which rows a modified report keeps editable, the texts of each mode, the installed
// template names, and a request's `at` as a date and time and back.

#include "Manager/shell/report_request_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <date/date.h>

#include "Manager/common/res_strings.h"
#include "report/report_request.h"
#include "report/report_request_json.h"

#include <boost/json.hpp>

namespace {

using time_range::CivilDateTime;

// The result of ToLocal is dereferenced without a check, so callers must pass a date and time that
// has a local value.
std::chrono::local_seconds LocalAt(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return *CivilDateTime::Make(y, m, d, hh, mm, ss).ToLocal();
}

TEST(ReportRequestRulesTest, VisibilityPerRunKind) {
  struct Case {
    const char* name;
    int run;
    bool time;
    const char* caption;
    bool repeat, run_on, run_on_month, messages;
  };
  // The Run kinds differ in which rows they add: 2 alone has the repeat row, 3 alone the weekly
  // one and 4 alone the monthly one, while the time row belongs to 1 and 2. Kind 9 stands for any
  // number outside 0 to 4 and must give the same rows as 0, so an unexpected value still leaves a
  // usable dialog.
  const Case cases[] = {
      {"as soon as possible", 0, false, "First at", false, false, false, true},
      {"once", 1, true, "At", false, false, false, true},
      {"recurring", 2, true, "First at", true, false, false, false},
      {"weekly", 3, false, "First at", false, true, false, false},
      {"monthly", 4, false, "First at", false, false, true, false},
      {"unknown kind shows as the first", 9, false, "First at", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const console::ReportScheduleRows rows = console::ReportRowsOf(c.run);
    EXPECT_EQ(rows.time, c.time);
    // The rows carry resource ids, not text, so the caption is loaded before it is compared.
    EXPECT_EQ(LoadResString(rows.time_caption), c.caption);
    EXPECT_EQ(rows.repeat, c.repeat);
    EXPECT_EQ(rows.run_on, c.run_on);
    EXPECT_EQ(rows.run_on_month, c.run_on_month);
    EXPECT_EQ(rows.messages, c.messages);
  }
  EXPECT_EQ(LoadResString(console::ReportRowsOf(1).time_description),
            "Date and time for the syslog report.");
}

TEST(ReportRequestRulesTest, ModifiedReportKeepsItsSchedule) {
  // Modes 0, 1 and 3 lock nothing, whatever the Run kind; mode 2 is left out here because it has
  // its own rule below.
  for (int mode : {0, 1, 3}) {
    for (int run = 0; run <= 4; ++run) {
      const console::ReportEditableRows rows = console::ReportEditableRowsOf(mode, run);
      EXPECT_TRUE(rows.run && rows.time && rows.repeat && rows.run_on && rows.run_on_month)
          << "mode " << mode << " run " << run;
    }
  }
  // In mode 2 the kind of schedule is fixed, and the time row is the one exception: run 1 gives
  // time true, while runs 0, 2, 3 and 4 give false for all five rows.
  for (int run = 0; run <= 4; ++run) {
    SCOPED_TRACE(run);
    const console::ReportEditableRows rows = console::ReportEditableRowsOf(2, run);
    EXPECT_FALSE(rows.run || rows.repeat || rows.run_on || rows.run_on_month);
    EXPECT_EQ(rows.time, run == 1) << "only a one-time report may move";
  }
}

TEST(ReportRequestRulesTest, TextsPerMode) {
  struct Case {
    int mode;
    const char* title;
    const char* ok;
    const char* help;
    const char* preference;
  };
  // Modes 0 and 1 share title, button and preference key and differ only in the help page, so
  // settings kept under that key are common to both. Mode 2 has no preference key at all.
  const Case cases[] = {
      {0, "Schedule Report", "\u2795 Schedule", "ui-report-schedule", "last-schedule-report"},
      {1, "Schedule Report", "\u2795 Schedule", "ui-report-reschedule", "last-schedule-report"},
      {2, "Edit Scheduled Report", "\u2714 Apply", "ui-report-modify", ""},
      {3, "Generate Report", "\u25b6 Generate", "ui-report-generate", "last-generate-report"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const console::ReportModeTexts texts = console::ReportTextsOf(c.mode);
    EXPECT_EQ(LoadResString(texts.title), c.title);
    EXPECT_EQ(LoadResString(texts.ok), c.ok);
    EXPECT_EQ(texts.help, c.help);
    EXPECT_EQ(texts.preference, c.preference);
  }
}

TEST(ReportRequestRulesTest, InstalledTemplateNames) {
  struct Case {
    const char* name;
    std::string stored;
    std::string shown;
  };
  // Shown and stored names differ only in their prefix: a leading "#" becomes "Installation: " and
  // back, and the rest is copied byte for byte, as the UTF-8 row checks. The colon and space are
  // part of the prefix, so "Installation daily" stays a stored name in both directions.
  const Case cases[] = {
      {"installed", "#daily", "Installation: daily"},
      {"stored", "daily", "daily"},
      {"empty", "", ""},
      {"installed, empty name", "#", "Installation: "},
      {"stored name that merely starts with the word", "Installation daily", "Installation daily"},
      {"UTF-8", "#T\xC3\xA4glich", "Installation: T\xC3\xA4glich"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::ReportTemplateShown(c.stored), c.shown);
    EXPECT_EQ(console::ReportTemplateStored(c.shown), c.stored);
  }
  // A stored name that looks like the shown form of an installed one comes back installed: the
  // list cannot tell them apart, and the installed reading is the one it offers.
  EXPECT_EQ(console::ReportTemplateStored("Installation: x"), "#x");
}

TEST(ReportRequestRulesTest, AtRoundTrips) {
  // The seconds are deliberately not zero: the first case can then tell the unrounded `now` that
  // is shown from the whole minute that comes back.
  const auto now = LocalAt(2026, 12, 15, 16, 42, 39);
  struct Case {
    const char* name;
    std::chrono::local_seconds at;
    CivilDateTime shown;
    std::chrono::local_seconds back;
  };
  // ReportAtToCivil keeps the seconds and ReportAtFromCivil drops them. An `at` of 0 therefore
  // does not survive the trip: it is shown as 16:42:39 of `now` and comes back as 16:42:00 of that
  // day, a fixed time.
  const Case cases[] = {
      {"0 is now", std::chrono::local_seconds{}, CivilDateTime::Make(2026, 12, 15, 16, 42, 39),
       LocalAt(2026, 12, 15, 16, 42, 0)},
      {"whole minute", LocalAt(2025, 3, 5, 19, 4, 0), CivilDateTime::Make(2025, 3, 5, 19, 4, 0),
       LocalAt(2025, 3, 5, 19, 4, 0)},
      {"seconds dropped", LocalAt(2025, 3, 5, 19, 4, 9), CivilDateTime::Make(2025, 3, 5, 19, 4, 9),
       LocalAt(2025, 3, 5, 19, 4, 0)},
      {"29 February 2024", LocalAt(2024, 2, 29, 23, 59, 59),
       CivilDateTime::Make(2024, 2, 29, 23, 59, 59), LocalAt(2024, 2, 29, 23, 59, 0)},
      {"before 1970", LocalAt(1969, 12, 31, 23, 59, 30),
       CivilDateTime::Make(1969, 12, 31, 23, 59, 30), LocalAt(1969, 12, 31, 23, 59, 0)},
      {"long before 1970", LocalAt(1900, 3, 1, 0, 0, 1), CivilDateTime::Make(1900, 3, 1, 0, 0, 1),
       LocalAt(1900, 3, 1, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CivilDateTime shown = console::ReportAtToCivil(c.at, now);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(console::ReportAtFromCivil(shown), c.back);
  }
  // Seconds dropped towards the earlier minute before 1970 too: -30 s is 23:59, not 00:00.
  EXPECT_EQ(console::ReportAtFromCivil(CivilDateTime::Make(1969, 12, 31, 23, 59, 30))
                .time_since_epoch()
                .count(),
            -60);
  // A default CivilDateTime holds no valid date; the conversion answers 0 for it instead of
  // failing, and that 0 again reads as "now" on the way back.
  EXPECT_EQ(console::ReportAtFromCivil(CivilDateTime{}).time_since_epoch().count(), 0)
      << "an invalid date is no time";
}

TEST(ReportRequestRulesTest, RequestsCompareFieldByField) {
  const report::Request base;
  EXPECT_EQ(base, report::Request{});
  // Each call starts from a fresh copy of `base`, so every comparison below differs in exactly one
  // field and fails if equality skips that field.
  auto changed = [&base](auto change) {
    report::Request r = base;
    change(r);
    return r;
  };
  EXPECT_NE(base, changed([](report::Request& r) { r.template_name = "x"; }));
  EXPECT_NE(base, changed([](report::Request& r) { r.filter.min_severity = 3; }));
  EXPECT_NE(base, changed([](report::Request& r) { r.range.type = 3; }));
  EXPECT_NE(base, changed([](report::Request& r) { r.at += std::chrono::minutes(1); }));
  EXPECT_NE(base, changed([](report::Request& r) { r.day_of_month = 2; }));
  // The JSON round trip keeps a request equal.
  report::Request full = changed([](report::Request& r) {
    // A field lost in the JSON shows up only if its value here differs from the default, since the
    // reader would otherwise restore the same value. A new field of Request needs a line here to
    // be covered.
    r.type = 2;
    r.repeat_unit = 2;
    r.repeat_num = 7;
    r.template_name = "#daily";
    r.at = LocalAt(2025, 3, 5, 19, 4, 0);
  });
  EXPECT_EQ(boost::json::value_to<report::Request>(boost::json::value(report::WriteRequest(full))),
            full);
}

}  // namespace
