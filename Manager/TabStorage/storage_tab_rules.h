#pragma once
// The Storage tab's rules without its windows (Manager/app/status/storage_tab_frame.h):
//   - the tab's preference "ui-storage-tab" as read and written;
//   - the calendar's day selection: a range of at most 14 days within the days that have
//     files, made by a click and extended by a shift-click;
//   - a day's shade by its share of the largest day;
//   - the labels of a time-range row;
//   - the viewer tab a count of the grid opens.
// No state beyond the selection object; UI thread only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Manager/TabStorage/tab_storage_doc.h"
#include "options/tab.h"

class IFormatter;

namespace storage_tab {

using Day = CTabStorageDoc::Day;

// ---- preference ----

inline constexpr char kPreferenceName[] = "ui-storage-tab";
// The interval list: "Auto: OFF", then every 5, 10, 15, 30 and 60 seconds.
inline constexpr int kRefreshSeconds[] = {0, 5, 10, 15, 30, 60};
inline constexpr int kRefreshChoices = 6;

enum Mode : int { kTimeRange = 0, kOriginators = 1 };

struct Preference {
  int mode = kTimeRange;
  int refresh = 1;  // the index into kRefreshSeconds
};
// "mode" counts when it is the integer 0 or 1; "refresh" when it is an index of the list (else
// "Auto: OFF"); a storage folder opened read-only is never refreshed automatically.
Preference ReadPreference(const boost::json::value& stored, bool storage_folder);
boost::json::value WritePreference(const Preference& preference);

// ---- the calendar's selection ----

class DaySelection {
 public:
  static constexpr int kMaxDays = 14;

  // The days that may be chosen: `first` to `last`, both included.
  void SetLimits(Day first, Day last);
  // A click on `day`: it alone is chosen (and becomes the anchor); with `extend`, the days from
  // the anchor to `day` are chosen unless they are more than kMaxDays. False, and nothing
  // changes, for a day outside the limits or a range that is too long.
  bool Click(Day day, bool extend);
  // Drops days the limits no longer allow; an empty selection stays empty.
  void Clamp();
  void Clear() { has_ = false; }
  bool Empty() const { return !has_; }
  bool Contains(Day day) const { return has_ && day >= first_ && day <= last_; }
  bool Selectable(Day day) const { return has_limits_ && day >= min_ && day <= max_; }
  Day First() const { return first_; }
  Day Last() const { return last_; }

 private:
  bool has_limits_ = false;
  Day min_{};
  Day max_{};
  bool has_ = false;
  Day anchor_{};
  Day first_{};
  Day last_{};
};

// ---- day shade ----

// The share of the largest day in percent: 0 for no size, 1 to 19 raised to 20, at most 100.
int DayPercent(std::uint64_t size, std::uint64_t max_size);
// RGB(255 − p, 255 − p, 255) as 0x00BBGGRR.
std::uint32_t DayShade(int percent);

// ---- time-range rows ----

// The zone's UTC offset at `utc_seconds`, in seconds; 0 without a zone.
std::int64_t OffsetAt(const date::time_zone* zone, std::int64_t utc_seconds);
// "   [UTC+2]", "   [UTC+0]", "   [UTC+0530]", "   [UTC-0330]" (three blanks first).
std::string OffsetLabel(std::int64_t offset_seconds);
// The row's local start and exclusive end.
struct LocalRange {
  std::int64_t from = 0;
  std::int64_t until = 0;
};
LocalRange LocalRangeOf(const CTabStorageDoc::RangeRow& row);
// "10:00 ↔ 10:59" and the offset label of the row's start.
std::string RangeText(const IFormatter& formatter, const CTabStorageDoc::RangeRow& row);

// ---- the viewer tab of a count ----

// Which count was clicked: `level` 0..7 or -1 for "ALL LEVELS"; `row` the index into the
// document's rows of the mode, or -1 for the totals row.
struct CountCell {
  Mode mode = kTimeRange;
  int row = -1;
  int level = -1;
};
// The request of that count: its levels, the row's originator or time range, else the whole
// loaded range; nothing for the rows of disabled and unknown originators (no link).
// The rows are the document's.
struct LoadedRows {
  const std::vector<CTabStorageDoc::RangeRow>& ranges;
  const std::vector<CTabStorageDoc::OriginatorRow>& originators;
};
std::optional<view::Tab> CountTab(const LoadedRows& doc, const CountCell& cell);
// Whether the cell carries a link.
bool HasLink(const LoadedRows& doc, const CountCell& cell);

}  // namespace storage_tab
