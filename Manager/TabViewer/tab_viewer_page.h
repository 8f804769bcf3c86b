#pragma once
// The page of a viewer tab without its window: the rows of one page read through
// IStorageViewer, which of them the filter row lets through, their display order, find, and
// how the selection, focus and first visible row are carried across a reload by message id.
// The grid window (CTabViewerView) presents it; the frame drives paging. UI thread only.
//
// Invariants: (1) rows_, lowered_ and shown_ change only in a successful LoadData and in
// ApplyRowFilter; a failed load leaves the page as it was; (2) rows_ ascend by id, and shown_
// ascends and indexes rows_; (3) page_starts_ is never empty after ResetPages.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/result.hpp>

#include "Manager/shell/progress_text.h"
#include "options/tab.h"
#include "storage/grid_message.h"

namespace date {
class time_zone;
}
class IStorageViewer;

// The text lowered for find: every character of the UTF-8 text through the C library's wide
// lower-casing in the program's locale; bytes that are not UTF-8 stay as they are. The find
// box text and the cells go through this one function, so both sides are lowered alike.
std::string LowerForFind(std::string_view utf8);

class CTabViewerPage {
 public:
  // Runs a long load: calls `worker` until it returns false or the user stops it. The window
  // runs the progress dialog; tests run a scripted loop.
  using Worker = std::function<bool(Progress&)>;
  using ProgressRunner = std::function<void(const Worker& worker)>;

  // The carried state after a refill: what the grid must select, focus and scroll to (display
  // row indices).
  struct RefillPlan {
    std::vector<std::size_t> select;  // rows to select, in display order
    std::optional<std::size_t> focus;
    std::optional<std::size_t> top;  // the first visible row
    bool scroll_to_focus = false;    // autoscroll chose the newest row
  };

  explicit CTabViewerPage(IStorageViewer& viewer) : viewer_(viewer) {}

  // Resolves the tab's range in `zone` (type 4 needs none) to [range_from, range_until] and
  // starts the page stack with range_from. Loads nothing. On an error nothing changes.
  // `now` (UTC) is the current second unless given.
  boost::system::result<void> ResetPages(
      const view::Tab& tab, const date::time_zone* zone,
      std::optional<std::chrono::sys_seconds> now = std::nullopt);

  // Reads one page for `tab`. A timed load (`interactive` false) keeps the loaded rows still
  // inside the range and appends what came after the newest of them; an interactive one reads
  // the page anew from the top of the page stack and, when the first read does not finish it,
  // goes on under `run` (Stop keeps the rows found). True when the page changed; false when
  // nothing was read or nothing changed. A read error is returned and leaves the page as it
  // was.
  boost::system::result<bool> LoadData(const view::Tab& tab, bool interactive,
                                       const ProgressRunner& run);

  // The rows the filter texts let through: every non-empty text j must occur in cell j
  // (case-sensitive). An empty list (the filter row hidden) shows every row.
  void ApplyRowFilter(const std::vector<std::string>& filters);

  // The row shown at display index `i`: rows go oldest first when `ascending`, newest first
  // otherwise. Null outside the shown rows.
  const strg::GridMessage* GetRowAt(std::size_t i, bool ascending) const;
  // The lowered cells of the row at display index `i`; null outside the shown rows.
  const std::vector<std::string>* LoweredAt(std::size_t i, bool ascending) const;

  // The display index of the next row, after `focused` (0 when none) in the direction, whose
  // lowered cell `column` (-1: any cell) contains `lowered_text`; the focused row is tried
  // last. Nothing when no row matches.
  std::optional<std::size_t> FindRow(bool up, std::string_view lowered_text, int column,
                                     std::optional<std::size_t> focused, bool ascending) const;

  // Works out, for the rows now shown, which of the remembered rows are selected, focused and
  // first visible again (by id); with `autoscroll` and a newer last row than at the previous
  // refill, the newest row alone is selected and focused. Updates the remembered selection and
  // the newest id.
  RefillPlan PlanRefill(bool autoscroll, bool ascending);

  // What the grid reports, by display index.
  void OnFocusChanged(std::optional<std::size_t> row, bool ascending);
  void OnSelectionChanged(const std::vector<std::size_t>& rows, bool ascending);
  void OnTopRowChanged(std::optional<std::size_t> row, bool ascending);

  std::size_t ShownCount() const { return shown_.size(); }
  const std::vector<strg::GridMessage>& Rows() const { return rows_; }
  const std::vector<std::size_t>& Shown() const { return shown_; }
  std::vector<std::int64_t>& PageStarts() { return page_starts_; }
  std::int64_t RangeFrom() const { return range_from_; }
  std::int64_t RangeUntil() const { return range_until_; }
  std::int64_t FocusedId() const { return focused_id_; }
  std::int64_t TopRowId() const { return top_row_id_; }
  const std::set<std::int64_t>& SelectedIds() const { return selected_ids_; }

 private:
  std::size_t RowIndexAt(std::size_t i, bool ascending) const {
    return shown_[ascending ? i : shown_.size() - 1 - i];
  }

  IStorageViewer& viewer_;
  std::vector<strg::GridMessage> rows_;
  std::vector<std::vector<std::string>> lowered_;
  std::vector<std::size_t> shown_;
  std::int64_t range_from_ = 0;
  std::int64_t range_until_ = 0;
  std::vector<std::int64_t> page_starts_;
  std::int64_t top_row_id_ = -1;
  std::int64_t focused_id_ = -1;
  std::int64_t newest_id_ = 0;
  bool newest_known_ = false;
  std::set<std::int64_t> selected_ids_;
};
