#pragma once
// The rows of the Scheduled Reports tab without windows.
//   CReportRecord - one history row: a copy of its report::Record and the eight captions (and
//                   sort values) the grid shows, with the row's colours and the result's link.
//   CReportRows   - the rows a grid shows, kept across refreshes: a merge with a freshly loaded
//                   history removes the rows that are gone, refills the changed ones in place
//                   and appends the new ones, and tells the grid which rows it touched.
// Texts in the session time zone come from IFormatter. UI thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "report/report_request.h"

class IFormatter;

namespace strg {
struct FilterRules;
}

// An RGB colour of a row.
struct ReportRgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const ReportRgb&, const ReportRgb&) = default;
};

// "⌛ Scheduled", "⌛ Waiting...", "...processing...", "⊘ Canceled", "❌ Error", "✔ Done" for
// the statuses 0 to 5; empty for any other.
std::string ReportStatusText(int status);
// "Every 2 hours", "Weekly (Mondays)", "Monthly (on 15)"; "—" for a report that runs once.
std::string ReportRepeatText(const report::Request& request, const IFormatter& formatter);
// Whether the rules hold anything back: a narrowed severity range, a group, originators or an
// expression.
bool ReportFilterRestricts(const strg::FilterRules& rules);
// The row's colours by status: light red for an error, light green for a done report.
ReportRgb ReportBackColour(int status);
ReportRgb ReportTextColour(int status);

class CReportRecord {
 public:
  // The items, in the order the record makes them (the grid shows 5 before 4).
  enum : int {
    kTime = 0,
    kStatus,
    kTemplate,
    kFilter,
    kRepeat,
    kRange,
    kMessages,
    kResult,
    kItemCount
  };

  struct Item {
    std::string caption;
    std::int64_t value = 0;  // milliseconds of the time items; 0 until set
  };

  // An empty row: every number 0, the default request, no info, empty captions.
  CReportRecord();

  // Fills or refreshes the row; false (nothing touched) when the record equals the stored
  // copy.
  bool SetRecord(const report::Record& record, const IFormatter& formatter);

  const report::Record& Record() const { return m_record; }
  std::int64_t Tm() const { return m_record.Tm.time_since_epoch().count(); }
  int Status() const { return m_record.Status; }
  const Item& GetItem(int index) const { return m_items[static_cast<std::size_t>(index)]; }
  // Where the link of a done report starts in the result's caption (bytes); npos when the
  // row has no link.
  std::size_t LinkStart() const { return m_linkStart; }
  ReportRgb Back() const { return m_back; }
  ReportRgb Text() const { return m_text; }

  // The order of two rows by one item: time items by value, the others by caption. -1, 0, 1.
  int Compare(const CReportRecord& other, int item) const;

 private:
  report::Record m_record;
  bool m_filled = false;
  Item m_items[kItemCount];
  std::size_t m_linkStart = std::string::npos;
  ReportRgb m_back{255, 255, 255};
  ReportRgb m_text{0, 0, 0};
};

// The counts behind the summary text.
struct ReportCounts {
  std::int64_t rows = 0;
  std::int64_t incomplete = 0;  // scheduled or running: neither cancelled, failed nor done
  std::int64_t cancelled = 0;
  std::int64_t failed = 0;  // error
};

// "Report records: 3 [Incomplete: 1 / Errors: 0]"; with cancelled rows
// "Report records: 4 [Incomplete: 1 / Cancelled: 1 / Errors: 0]". A cancelled report never runs,
// so it is not counted as one still to come.
std::string ReportSummaryText(const ReportCounts& counts, const IFormatter& formatter);

// What changed from one load of the history to the next, both in increasing scheduled time:
// the records that are new or differ, and the times of the rows that went. The tab computes it
// on its loading thread, so that the UI thread touches only these rows.
struct ReportDelta {
  std::vector<report::Record> changed;  // new or different, in increasing scheduled time
  std::vector<std::int64_t> removed;    // scheduled times (milliseconds)
  bool Empty() const { return changed.empty() && removed.empty(); }
};

// The delta from `before` to `after`; none when either is out of order or holds a time twice
// (the whole list is merged then).
std::optional<ReportDelta> DiffReportLoads(const std::vector<report::Record>& before,
                                           const std::vector<report::Record>& after);

class CReportRows {
 public:
  // What one merge did, for the grid to follow.
  struct Changes {
    std::vector<std::size_t> removed;  // positions before the merge, descending
    std::vector<std::size_t> changed;  // positions after the merge
    std::size_t appended = 0;          // rows added at the end
    ReportCounts counts;
  };

  // Merges `loaded` (in increasing scheduled time, as IReports::LoadReportRecords gives it):
  // a row whose time is not in it goes, a row whose time is in it is refilled in place (the
  // same object), and each loaded record without a row becomes a new row at the end. With
  // `later`, the new rows are not made: the positions in `loaded` of the records that would
  // make them are put there, in increasing order, for Append to add a piece at a time.
  Changes Merge(const std::vector<report::Record>& loaded, const IFormatter& formatter,
                std::vector<std::size_t>* later = nullptr);
  // Adds the records of `loaded` at the positions `which` as new rows at the end, in that
  // order; the counts are those of all rows then.
  Changes Append(const std::vector<report::Record>& loaded, const std::vector<std::size_t>& which,
                 const IFormatter& formatter);
  // The same for a delta against the load the rows hold: the rows of the removed times go, the
  // changed records refill their rows or become new rows at the end; the other rows are not
  // looked at.
  Changes MergeDelta(const ReportDelta& delta, const IFormatter& formatter);

  std::size_t Count() const { return m_rows.size(); }
  const CReportRecord& Row(std::size_t index) const { return *m_rows[index]; }
  // The position of the row with the scheduled time; npos when none.
  std::size_t Find(std::int64_t tm) const;
  void Clear() {
    m_rows.clear();
    m_counts = {};
  }

 private:
  // Counts every row into `counts` and keeps them.
  void CountRows(ReportCounts& counts);
  void CountRow(const CReportRecord& row, ReportCounts& counts) const;

  std::vector<std::unique_ptr<CReportRecord>> m_rows;
  ReportCounts m_counts;  // of every row
};
