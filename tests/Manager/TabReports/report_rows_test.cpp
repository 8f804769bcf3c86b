// The rows of the Scheduled Reports tab: status texts and colours, repeat texts, the filter
// marker, the range of the whole storage and its place in the sort, the result of running,
// failed and done reports, the Messages column by status, the merge that keeps rows, and the
// delta of two loads that merges as the whole load does.

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <date/tz.h>
#include <gtest/gtest.h>

#include "Manager/TabReports/report_rows.h"
#include "Manager/common/date_formats.h"
#include "Manager/common/formatter.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Expected caption of a column with nothing to say: no repeat, a filter that holds nothing back,
// or messages not counted yet.
const std::string kDash = "\xE2\x80\x94";

class ReportRowsTest : public ::testing::Test {
 protected:
  // Grouping by three digits with a comma is what turns the 12345 messages of a test row into
  // "12,345"; the fixed UTC zone keeps the date captions the same on every machine.
  ReportRowsTest() : formatter_(NumberFormat{",", 3}) {
    formatter_.SetTimeZone(date::locate_zone("UTC"), "UTC");
    formatter_.SetFormats(SetupDateTimeFormats({}));
  }

  // Builds a one-hour report whose update stamp comes 100 seconds after the range ends. The
  // creation time in milliseconds is also what the merge tests use as the key of a row, so two
  // records with the same tm_ms count as the same report.
  static report::Record Row(std::int64_t tm_ms, int status) {
    report::Record r;
    r.Tm = report::Record::TimePoint(milliseconds(tm_ms));
    r.Status = status;
    // The name has no leading "#", so it is shown as it stands.
    r.Request.template_name = "Daily";
    r.RangeFrom = std::chrono::sys_seconds(seconds(1765000000));
    r.RangeUntil = std::chrono::sys_seconds(seconds(1765003600));
    r.Updated = std::chrono::sys_seconds(seconds(1765003700));
    r.Messages = 12345;
    return r;
  }

  Formatter formatter_;
};

TEST_F(ReportRowsTest, StatusTextsAndColours) {
  // Only statuses 4 and 5 have colours of their own. Values outside 0 to 5, tried here with 6 and
  // -1, must give an empty text in black on white rather than read past the known statuses.
  const struct {
    int status;
    std::string text;
    ReportRgb back;
    ReportRgb fore;
  } cases[] = {
      {0, "\xE2\x8C\x9B Scheduled", {255, 255, 255}, {0, 0, 0}},
      {1, "\xE2\x8C\x9B Waiting...", {255, 255, 255}, {0, 0, 0}},
      {2, "...processing...", {255, 255, 255}, {0, 0, 0}},
      {3, "\xE2\x8A\x98 Canceled", {255, 255, 255}, {0, 0, 0}},
      {4, "\xE2\x9D\x8C Error", {255, 230, 225}, {50, 0, 0}},
      {5, "\xE2\x9C\x94 Done", {230, 255, 230}, {0, 50, 0}},
      {6, "", {255, 255, 255}, {0, 0, 0}},
      {-1, "", {255, 255, 255}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(ReportStatusText(c.status), c.text);
    CReportRecord row;
    // The first fill of a row reports a change; without it the checks below would look at captions
    // that were not built.
    ASSERT_TRUE(row.SetRecord(Row(60000, c.status), formatter_));
    EXPECT_EQ(row.GetItem(CReportRecord::kStatus).caption, c.text);
    EXPECT_EQ(row.Back(), c.back);
    EXPECT_EQ(row.Text(), c.fore);
  }
}

TEST_F(ReportRowsTest, RepeatTexts) {
  // Type decides which of the other fields count. Type 2 reads unit and number, type 3 only the
  // weekday (1 is Monday, 7 is Sunday), type 4 only the day of the month. Types 0 and 1 and the
  // unknown type 9 give the dash although their unit and number are filled in.
  const struct {
    int type, unit, num, weekday, monthday;
    std::string text;
  } cases[] = {
      {0, 2, 2, 0, 1, kDash},
      {1, 2, 2, 0, 1, kDash},
      {2, 2, 2, 0, 1, "Every 2 hours"},
      {2, 1, 30, 0, 1, "Every 30 minutes"},
      {3, 3, 1, 1, 1, "Weekly (Mondays)"},
      {3, 3, 1, 7, 1, "Weekly (Sundays)"},
      {4, 3, 1, 0, 15, "Monthly (on 15)"},
      {9, 3, 1, 0, 15, kDash},
  };
  for (const auto& c : cases) {
    report::Request request;
    request.type = c.type;
    request.repeat_unit = c.unit;
    request.repeat_num = c.num;
    request.day_of_week = c.weekday;
    request.day_of_month = c.monthday;
    EXPECT_EQ(ReportRepeatText(request, formatter_), c.text) << c.type;
    // The column has to show the same text as the free function, so both paths are checked with
    // one request.
    CReportRecord row;
    report::Record r = Row(60000, 0);
    r.Request = request;
    row.SetRecord(r, formatter_);
    EXPECT_EQ(row.GetItem(CReportRecord::kRepeat).caption, c.text);
  }
}

TEST_F(ReportRowsTest, FilterMarkerOnlyWhenTheRulesHoldSomethingBack) {
  // Applies one change to otherwise default rules and returns the caption of a fresh row, so no
  // caption of an earlier call can be taken for the result.
  auto marker = [&](auto change) {
    report::Record r = Row(60000, 0);
    change(r.Request.filter);
    CReportRecord row;
    row.SetRecord(r, formatter_);
    return row.GetItem(CReportRecord::kFilter).caption;
  };
  const std::string tick = "\xE2\x9C\x94";
  EXPECT_EQ(marker([](strg::FilterRules&) {}), kDash);
  // Narrowing the severities by a single step is enough: an upper bound of 6 drops the messages of
  // severity 7, and the lower bound of 1 in the next check drops those of severity 0.
  EXPECT_EQ(marker([](strg::FilterRules& f) { f.max_severity = 6; }), tick);
  EXPECT_EQ(marker([](strg::FilterRules& f) { f.min_severity = 1; }), tick);
  EXPECT_EQ(marker([](strg::FilterRules& f) { f.group = "web"; }), tick);
  EXPECT_EQ(marker([](strg::FilterRules& f) { f.originators = {"o1"}; }), tick);
  EXPECT_EQ(marker([](strg::FilterRules& f) { f.filter = "sev < 3"; }), tick);
}

TEST_F(ReportRowsTest, TemplateNamesOfInstalledAndStoredTemplates) {
  report::Record r = Row(60000, 0);
  // A leading "#" marks an installed template and is replaced by the "Installation: " prefix.
  r.Request.template_name = "#Top Hosts";
  CReportRecord row;
  row.SetRecord(r, formatter_);
  EXPECT_EQ(row.GetItem(CReportRecord::kTemplate).caption, "Installation: Top Hosts");
  // A "#" further inside the name is ordinary text. The same row is filled again, so this also
  // shows that a new record rebuilds the caption.
  r.Request.template_name = "Mine #1";
  row.SetRecord(r, formatter_);
  EXPECT_EQ(row.GetItem(CReportRecord::kTemplate).caption, "Mine #1");
}

TEST_F(ReportRowsTest, EntireStorageSortsBeforeDatedRanges) {
  report::Record whole = Row(60000, 0);
  // The smallest and largest representable seconds together stand for the whole storage. They must
  // be recognised before any conversion: with 64-bit seconds, multiplying them by 1000 for the
  // sort value would overflow.
  whole.RangeFrom = std::chrono::sys_seconds(seconds::min());
  whole.RangeUntil = std::chrono::sys_seconds(seconds::max());
  CReportRecord a;
  a.SetRecord(whole, formatter_);
  EXPECT_EQ(a.GetItem(CReportRecord::kRange).caption, "ENTIRE STORAGE");
  // Zero puts the whole storage ahead of a range that begins after 1970, whose sort value is its
  // start in milliseconds.
  EXPECT_EQ(a.GetItem(CReportRecord::kRange).value, 0);

  CReportRecord b;
  b.SetRecord(Row(120000, 0), formatter_);
  const std::string& dated = b.GetItem(CReportRecord::kRange).caption;
  EXPECT_EQ(b.GetItem(CReportRecord::kRange).value, 1765000000LL * 1000);
  // The formatter takes whole minutes here, so the division drops the odd seconds: 1765000000 / 60
  // is 29416666 and 1765003600 / 60 is 29416726, sixty minutes apart. The duration in brackets
  // comes from the seconds themselves, 3600.
  EXPECT_EQ(dated, formatter_.FormatDateTimeMinZ(1765000000 / 60) + " \xE2\x80\x92 " +
                       formatter_.FormatDateTimeMinZ(1765003600 / 60) + " (" +
                       formatter_.FormatDuration(3600, 2) + ")");
  // Both directions and the comparison with itself are checked, because a sort needs an ordering
  // that is consistent when the arguments are swapped.
  EXPECT_EQ(a.Compare(b, CReportRecord::kRange), -1);
  EXPECT_EQ(b.Compare(a, CReportRecord::kRange), 1);
  EXPECT_EQ(a.Compare(a, CReportRecord::kRange), 0);
  // The time column sorts by value too, whatever the caption says.
  EXPECT_EQ(a.Compare(b, CReportRecord::kTime), -1);
}

TEST_F(ReportRowsTest, ResultOfRunningFailedAndDoneReports) {
  // Every caption with a result starts with the time of the last update in brackets, taken from
  // Updated in Row().
  const std::string stamp = "[" + formatter_.FormatDateTimeSecZ(1765003700) + "] ";
  // How Info is read depends on the status. While running (2) it is JSON, and a text that does not
  // parse or a speed that is not a number leaves just the stamp. After a failure (4) it is shown
  // as plain text. When done (5) it is a path that becomes a link, unless it is not valid UTF-8. A
  // scheduled report (0) shows nothing, even with Info set.
  const struct {
    int status;
    std::string info;
    std::string caption;
    bool link;
  } cases[] = {
      {2, R"({"speed": 1250})", stamp + "Speed 1250 msg/s", false},
      {2, "not json", stamp, false},
      {2, R"({"speed": "fast"})", stamp, false},
      {4, "disk full", stamp + "disk full", false},
      {5, "/var/reports/r1.html", stamp + "/var/reports/r1.html", true},
      {5, "bad \xFF utf", stamp, false},
      {0, "ignored", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    report::Record r = Row(60000, c.status);
    r.Info = c.info;
    CReportRecord row;
    row.SetRecord(r, formatter_);
    const CReportRecord::Item& item = row.GetItem(CReportRecord::kResult);
    EXPECT_EQ(item.caption, c.caption);
    // The link begins at the byte right after the stamp, so the time itself is not part of it;
    // npos means the caption has no link.
    EXPECT_EQ(row.LinkStart(), c.link ? stamp.size() : std::string::npos);
    // Finished and failed reports sort by their update time in milliseconds, even when the path
    // could not be shown. A running report shows a stamp too, yet its sort value stays 0.
    EXPECT_EQ(item.value, c.status == 4 || c.status == 5 ? 1765003700LL * 1000 : 0);
  }
}

TEST_F(ReportRowsTest, MessagesShowOnlyOnceCounted) {
  for (int status = 0; status <= 5; ++status) {
    CReportRecord row;
    row.SetRecord(Row(60000, status), formatter_);
    // Statuses 0, 1 and 3 must show the dash although the record carries 12345 in each pass, so
    // the choice rests on the status and not on the number being zero.
    const bool counted = status == 2 || status == 4 || status == 5;
    EXPECT_EQ(row.GetItem(CReportRecord::kMessages).caption, counted ? "12,345" : kDash)
        << status;
  }
}

TEST_F(ReportRowsTest, UnchangedRecordLeavesTheRowUntouched) {
  CReportRecord row;
  const report::Record r = Row(60000, 5);
  // SetRecord returns whether the row had to be rebuilt. The merge relies on the same distinction,
  // which keeps unchanged rows out of its list of changes.
  EXPECT_TRUE(row.SetRecord(r, formatter_));
  EXPECT_FALSE(row.SetRecord(r, formatter_));
  report::Record other = r;
  // Only Info differs, so the comparison has to cover the whole record and not just time and
  // status.
  other.Info = "/x.html";
  EXPECT_TRUE(row.SetRecord(other, formatter_));
  // An empty row filled with a record equal to the empty copy is still filled once.
  CReportRecord empty;
  EXPECT_TRUE(empty.SetRecord(report::Record{}, formatter_));
  // A caption for the time proves that the columns were really built, not merely that true was
  // returned.
  EXPECT_FALSE(empty.GetItem(CReportRecord::kTime).caption.empty());
}

TEST_F(ReportRowsTest, MergeKeepsRowObjectsRemovesTheGoneAndAppendsTheNew) {
  CReportRows rows;
  // Status 0 is counted as incomplete and 4 as failed; the finished row (5) appears in the total
  // alone, hence 3, 1 and 1.
  auto first = rows.Merge({Row(1000, 0), Row(2000, 5), Row(3000, 4)}, formatter_);
  EXPECT_EQ(first.appended, 3u);
  EXPECT_TRUE(first.removed.empty());
  EXPECT_EQ(first.counts.rows, 3);
  EXPECT_EQ(first.counts.incomplete, 1);
  EXPECT_EQ(first.counts.failed, 1);
  EXPECT_EQ(ReportSummaryText(first.counts, formatter_),
            "Report records: 3 [Incomplete: 1 / Errors: 1]");
  // The address of the row for time 3000 is remembered, to be compared after a merge that moves
  // the row.
  const CReportRecord* kept = &rows.Row(2);

  // The same list: nothing touched.
  auto same = rows.Merge({Row(1000, 0), Row(2000, 5), Row(3000, 4)}, formatter_);
  EXPECT_TRUE(same.removed.empty());
  EXPECT_TRUE(same.changed.empty());
  EXPECT_EQ(same.appended, 0u);

  // 2000 is gone, 3000 changed status, 4000 is new.
  auto next = rows.Merge({Row(1000, 0), Row(3000, 5), Row(4000, 2)}, formatter_);
  // Removed positions refer to the list as it was before the merge, where time 2000 stood at 1.
  // Changed positions refer to the list after the removal, where 3000 has moved from 2 to 1. So
  // both lists hold 1 but mean different rows.
  EXPECT_EQ(next.removed, (std::vector<std::size_t>{1}));
  EXPECT_EQ(next.changed, (std::vector<std::size_t>{1}));
  EXPECT_EQ(next.appended, 1u);
  ASSERT_EQ(rows.Count(), 3u);
  // The object has to survive the move from position 2 to 1; anything that holds a pointer to a
  // row depends on this.
  EXPECT_EQ(&rows.Row(1), kept);
  EXPECT_EQ(rows.Row(1).Status(), 5);
  EXPECT_EQ(rows.Row(2).Tm(), 4000);
  // Find looks a row up by its time and gives its present position, so the lookup must follow
  // removals and additions.
  EXPECT_EQ(rows.Find(4000), 2u);
  EXPECT_EQ(rows.Find(2000), std::string::npos);
  // The scheduled row 1000 and the running row 4000 make two incomplete ones; 3000 went from
  // failed to done, which brings the errors back to zero.
  EXPECT_EQ(ReportSummaryText(next.counts, formatter_),
            "Report records: 3 [Incomplete: 2 / Errors: 0]");

  auto none = rows.Merge({}, formatter_);
  // Positions come in descending order, so a view can delete them one after the other without
  // shifting those still to be deleted.
  EXPECT_EQ(none.removed, (std::vector<std::size_t>{2, 1, 0}));
  EXPECT_EQ(rows.Count(), 0u);
  EXPECT_EQ(ReportSummaryText(none.counts, formatter_),
            "Report records: 0 [Incomplete: 0 / Errors: 0]");
}

// A cancelled report never runs: it is counted as cancelled, not as one still to come, whether
// the rows come in one merge or a piece at a time.
TEST_F(ReportRowsTest, CancelledRowsAreCountedAsCancelledNotIncomplete) {
  using Load = std::vector<report::Record>;
  // In the first load statuses 0 and 2 make the two incomplete rows, the two 3s the cancelled ones
  // and the single 4 the error; the done row counts only in the six. The cancelled part is left
  // out of the text when there is nothing to count, as the last case shows.
  const struct {
    const char* what;
    Load load;
    std::string text;
  } cases[] = {
      {"every status", {Row(1000, 0), Row(2000, 2), Row(3000, 3), Row(4000, 3), Row(5000, 4),
                        Row(6000, 5)},
       "Report records: 6 [Incomplete: 2 / Cancelled: 2 / Errors: 1]"},
      {"only cancelled", {Row(1000, 3), Row(2000, 3)},
       "Report records: 2 [Incomplete: 0 / Cancelled: 2 / Errors: 0]"},
      {"none cancelled", {Row(1000, 0), Row(2000, 4), Row(3000, 5)},
       "Report records: 3 [Incomplete: 1 / Errors: 1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CReportRows at_once;
    EXPECT_EQ(ReportSummaryText(at_once.Merge(c.load, formatter_).counts, formatter_), c.text);
    CReportRows in_pieces;
    std::vector<std::size_t> later;
    // With a third argument the merge lists the positions of new records instead of adding them.
    // Its result is kept as the starting value, so there are counts to compare even when nothing
    // is left to append.
    CReportRows::Changes last = in_pieces.Merge(c.load, formatter_, &later);
    // The counts returned by Append cover all rows held so far, so those of the last piece must
    // equal those of the single merge.
    for (const std::size_t i : later) last = in_pieces.Append(c.load, {i}, formatter_);
    EXPECT_EQ(ReportSummaryText(last.counts, formatter_), c.text);
  }
}

// A merge that leaves its new rows for later, then appends them a piece at a time, ends with
// the rows and counts of the merge that appends them at once; a time held twice is one row.
TEST_F(ReportRowsTest, NewRowsLeftForLaterComeInPiecesAsInOneMerge) {
  using Load = std::vector<report::Record>;
  struct Case {
    const char* what;
    Load before;
    Load after;
    // Positions in the new load, not in the list of rows. In "a time twice" the time 2000 stands
    // at 1 and 2 and just the first is listed, so status 5 is the one kept: one incomplete row and
    // no errors.
    std::vector<std::size_t> later;
  };
  const std::vector<Case> cases = {
      {"into nothing", {}, {Row(1000, 0), Row(2000, 5), Row(3000, 4)}, {0, 1, 2}},
      {"gone, changed and new", {Row(1000, 0), Row(2000, 5), Row(3000, 4)},
       {Row(1000, 0), Row(3000, 5), Row(4000, 2), Row(5000, 5)}, {2, 3}},
      {"a time twice", {Row(1000, 0)}, {Row(1000, 0), Row(2000, 5), Row(2000, 4)}, {1}},
      {"nothing new", {Row(1000, 0)}, {Row(1000, 4)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CReportRows at_once;
    CReportRows in_pieces;
    at_once.Merge(c.before, formatter_);
    in_pieces.Merge(c.before, formatter_);
    const CReportRows::Changes expected = at_once.Merge(c.after, formatter_);
    // The stale 99 shows that the merge replaces the content of the vector, which matters most in
    // the case where nothing is new.
    std::vector<std::size_t> later{99};
    const CReportRows::Changes merged = in_pieces.Merge(c.after, formatter_, &later);
    EXPECT_EQ(later, c.later);
    // Nothing is added yet, while removals and changes are already complete and must match those
    // of the single merge.
    EXPECT_EQ(merged.appended, 0u);
    EXPECT_EQ(merged.removed, expected.removed);
    EXPECT_EQ(merged.changed, expected.changed);
    // Serves as the final result in the case that has no pieces to append.
    CReportRows::Changes appended = merged;
    // One row a piece, from the newest: the rows end in that order, each counted with all.
    for (auto it = later.rbegin(); it != later.rend(); ++it) {
      appended = in_pieces.Append(c.after, {*it}, formatter_);
      EXPECT_EQ(appended.appended, 1u);
    }
    EXPECT_EQ(ReportSummaryText(appended.counts, formatter_),
              ReportSummaryText(expected.counts, formatter_));
    ASSERT_EQ(in_pieces.Count(), at_once.Count());
    // Rows are looked up by time because the pieces arrived newest first, so positions differ
    // between the two lists.
    for (std::size_t i = 0; i < at_once.Count(); ++i)
      EXPECT_NE(in_pieces.Find(at_once.Row(i).Tm()), std::string::npos) << i;
  }
  // A position outside the load adds nothing.
  CReportRows rows;
  // The load has one record, so 0 is its last valid position; 1 must be skipped and not read
  // beyond the end.
  EXPECT_EQ(rows.Append({Row(1000, 0)}, {1}, formatter_).appended, 0u);
  EXPECT_EQ(rows.Count(), 0u);
}

// The delta of two loads, merged, gives what the merge of the whole second load gives: the same
// changes, the same row objects, the same counts; out-of-order or repeated times give no delta.
TEST_F(ReportRowsTest, DeltaOfTwoLoadsMergesAsTheWholeLoad) {
  using Load = std::vector<report::Record>;
  struct Case {
    const char* what;
    Load before;
    Load after;
  };
  // Times rise strictly within each load, as a delta requires. The cases cover a row placed before
  // the first one and an empty load on either side.
  const std::vector<Case> cases = {
      {"nothing changed", {Row(1000, 0), Row(2000, 5)}, {Row(1000, 0), Row(2000, 5)}},
      {"one status", {Row(1000, 0), Row(2000, 5), Row(3000, 4)},
       {Row(1000, 0), Row(2000, 3), Row(3000, 4)}},
      {"gone, changed and new", {Row(1000, 0), Row(2000, 5), Row(3000, 4)},
       {Row(1000, 0), Row(3000, 5), Row(4000, 2)}},
      {"new before the first", {Row(2000, 5)}, {Row(500, 1), Row(2000, 5)}},
      {"all gone", {Row(1000, 0), Row(2000, 5)}, {}},
      {"from nothing", {}, {Row(1000, 0), Row(2000, 5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CReportRows whole;
    CReportRows by_delta;
    whole.Merge(c.before, formatter_);
    by_delta.Merge(c.before, formatter_);
    // Notes which object holds which time before the delta is merged, for the identity check at
    // the end.
    std::map<std::int64_t, const CReportRecord*> objects;
    for (std::size_t i = 0; i < by_delta.Count(); ++i)
      objects[by_delta.Row(i).Tm()] = &by_delta.Row(i);

    const std::optional<ReportDelta> delta = DiffReportLoads(c.before, c.after);
    // The delta is dereferenced below, so the test has to stop here if there is none.
    ASSERT_TRUE(delta.has_value());
    const CReportRows::Changes expected = whole.Merge(c.after, formatter_);
    const CReportRows::Changes got = by_delta.MergeDelta(*delta, formatter_);
    EXPECT_EQ(got.removed, expected.removed);
    EXPECT_EQ(got.changed, expected.changed);
    EXPECT_EQ(got.appended, expected.appended);
    EXPECT_EQ(ReportSummaryText(got.counts, formatter_),
              ReportSummaryText(expected.counts, formatter_));
    ASSERT_EQ(by_delta.Count(), whole.Count());
    // Compares position by position, so the delta must produce the same order as the full merge
    // and not just the same set of records.
    for (std::size_t i = 0; i < whole.Count(); ++i)
      EXPECT_EQ(by_delta.Row(i).Record(), whole.Row(i).Record()) << i;
    // Rows that stayed are the same objects.
    for (std::size_t i = 0; i < by_delta.Count(); ++i) {
      // Times that are not in the map belong to rows added by the delta; they have no earlier
      // object to be compared with.
      if (const auto kept = objects.find(by_delta.Row(i).Tm()); kept != objects.end()) {
        EXPECT_EQ(&by_delta.Row(i), kept->second) << i;
      }
    }
  }
  // Here the old load is out of order, and in the next line the new load repeats a time. Either
  // one alone is enough for nullopt, so a caller has to be ready to merge the whole load instead.
  EXPECT_EQ(DiffReportLoads({Row(2000, 0), Row(1000, 0)}, {Row(1000, 0)}), std::nullopt);
  EXPECT_EQ(DiffReportLoads({Row(1000, 0)}, {Row(1000, 0), Row(1000, 5)}), std::nullopt);
}

}  // namespace
