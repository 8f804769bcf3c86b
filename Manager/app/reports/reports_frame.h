#pragma once
// The Scheduled Reports tab.
//   CReportsView  - the history grid: one row per scheduled or generated report of the chosen
//                   range, kept across refreshes (CReportRows merges each load into the same
//                   row objects, so selection and place survive), and the commands that
//                   schedule, edit, reschedule, cancel, delete and open reports through
//                   IReports. Every operation is synchronous and acts on one row.
//   CReportsFrame - the tab's page: its toolbar (the view's commands, the range choice), the
//                   four-pane status bar, the 2500 ms refresh that runs only while the tab is
//                   the selected page, the tab's title and the preference "reports-tab".
// The rows' texts and the merge are headless (Manager/TabReports/report_rows.h). UI thread
// only, except the loads of the history: the whole history (tens of megabytes for a long one)
// is read on a thread of the tab when it opens, comes to the front, changes its range and every
// 2.5 s; only the merge into the rows runs on the UI thread, and the rows new to the grid come
// into it a piece at a time while the window is idle (the grid is a virtual list, sorted here).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <wx/dataview.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include "Manager/TabReports/report_rows.h"
#include "Manager/shell/interfaces.h"

class IFormatter;
class IManager;
class wxBookCtrlEvent;
class wxButton;
class wxChoice;
class wxMenu;
class wxStaticText;
class wxStatusBar;

class CReportsView : public wxDataViewCtrl {
 public:
  static constexpr int kIdGrid = 100;
  static constexpr int kCmdSchedule = 5853;
  static constexpr int kCmdModify = 5855;
  static constexpr int kCmdCancelOrDelete = 5857;
  static constexpr int kCmdOpen = 5858;
  static constexpr int kCmdReschedule = 5860;

  explicit CReportsView(wxWindow* parent);
  ~CReportsView() override;

  // Loads the history of `Days()` with the counter `Counter()` and merges it into the rows;
  // a load that returns the same counter changes nothing.
  void UpdateGrid();
  // The second half of UpdateGrid, for a history loaded elsewhere (a thread of the tab) since
  // `start`: merges `loaded` unless `ch` is the counter shown. The rows it removes or refills
  // change at once; its new rows come into the grid a piece at a time, the newest first, while
  // the window is idle (IsFilling). Into an empty grid, the grid opens at the newest row.
  void ApplyLoaded(console::Counter ch, std::vector<report::Record> loaded,
                   std::chrono::steady_clock::time_point start);
  // The same for a delta against the load the rows hold: only the rows it names are touched
  // (a fill still running ends first).
  void ApplyDelta(console::Counter ch, const ReportDelta& delta,
                  std::chrono::steady_clock::time_point start);
  void SetDays(std::int32_t days) { m_days = days; }
  void SetCounter(console::Counter ch) { m_ch = ch; }
  std::int32_t Days() const { return m_days; }
  console::Counter Counter() const { return m_ch; }
  const std::string& StatusText() const { return m_statusText; }
  std::int64_t LastDurationMs() const { return m_lastDurationMs; }
  std::int64_t LastUpdate() const { return m_lastUpdate; }
  // Moves with every merge into the rows, whoever made it.
  std::uint64_t Version() const { return m_version; }
  // New rows of the last load are still coming into the grid.
  bool IsFilling() const { return m_fill.has_value(); }

  // Whether the command applies to the selected row with the user's rights.
  bool IsCommandEnabled(int id) const;
  // "⊘ Cancel " for a scheduled or waiting row, else "❌ Delete ".
  std::string CancelOrDeleteCaption() const;

  void OnScheduleReport();
  void OnModifyReport();
  void OnRescheduleReport();
  // Cancels a scheduled or waiting row, deletes a canceled, failed or done one; a row being
  // processed is left alone.
  void OnCancelOrDeleteReport();
  void OnOpenReport();
  // Selects and focuses the row of the scheduled time and scrolls it into view.
  void SelectReport(std::int64_t tm);

  // The selected row; null when none.
  const CReportRecord* SelectedRecord() const;
  // The display position of the selected row; -1 when none.
  int SelectedPosition() const;
  // Selects the row at the display position.
  void SelectPosition(int position);
  unsigned RowCount() const;
  const CReportRows& Rows() const { return m_rows; }
  const IReports::Access& Access() const { return m_access; }
  // The record shown at the display position; null outside the rows.
  const CReportRecord* RecordAt(int position) const;
  // The record of a row of the grid; null for none.
  const CReportRecord* RecordOf(const wxDataViewItem& item) const;
  // The context menu of a row (null: empty space); null when it would be empty.
  std::unique_ptr<wxMenu> MakeContextMenu(const CReportRecord* row) const;
  // What a double-click or Enter does on a row (null: empty space for a double-click).
  void ActivateRow(const CReportRecord* row, bool empty_space_schedules);
  bool EmptyTextShown() const;
  // In screen coordinates, where the renderer draws them: the middle of the link (`on_link`) or
  // of the text before it in the "Result" cell of the row at the display position;
  // wxDefaultPosition when the row has no link or the cell is not shown.
  wxPoint ResultOnScreen(int position, bool on_link) const;
  // The empty-grid text: a line of the tab (the view's parent) that the tab places above it.
  wxStaticText* EmptyLabel() const { return m_empty; }

  // Told after every change of the rows or the selection (the frame updates its toolbar).
  void SetOnChange(std::function<void()> on_change) { m_onChange = std::move(on_change); }
  // Given each whole history merged into the rows, once merged (the frame keeps it to take the
  // next periodic load's delta against).
  void SetOnWholeLoad(std::function<void(std::vector<report::Record>&&)> on_load) {
    m_onWholeLoad = std::move(on_load);
  }
  // Told when the last piece of a load came into the grid.
  void SetOnFilled(std::function<void()> on_filled) { m_onFilled = std::move(on_filled); }

 private:
  class Model;
  class ResultRenderer;

  void CancelSelectedReport();
  void DeleteSelectedReport();
  void FocusAfterRemoval(int position, int count);
  void ShowError(int title_id, const boost::system::error_code& ec, const char* keyword);
  void OnContextMenu(wxDataViewEvent& event);
  void OnKey(wxKeyEvent& event);
  void OnDoubleClick(wxMouseEvent& event);
  // One gesture, one action: the native grid may report a double-click both as its activation
  // and as the double-click, and the first click of it may have opened the report through the
  // link. False when `item` was acted on by the mouse within the double-click time; either way
  // notes this one.
  bool FirstActivation(const wxDataViewItem& item);
  void Changed();
  // The display order and the grid after a merge into the rows: the removed rows go, the new
  // ones (and, in an order by anything but the scheduled time, the refilled ones) are placed
  // where they sort, the others keep their place; the selected and current rows stay theirs.
  void FollowRows(const CReportRows::Changes& changes, std::int64_t selected_tm,
                  std::int64_t current_tm);
  // The summary after a merge; `finished`: the load that started at `start` is all in.
  void Settle(const ReportCounts& counts, std::chrono::steady_clock::time_point start,
              bool finished);
  // The next piece of the running fill into the rows and the grid.
  void FillPiece();
  // The rest of the running fill at once.
  void FinishFill();
  // A click on a header: the rows in the order of its column.
  void OnSorted();
  // Whether row `a` comes before row `b` in the grid's order.
  bool Before(std::size_t a, std::size_t b) const;
  // The display position of a row of the CReportRows; npos when not shown.
  std::size_t PositionOfRow(std::size_t row) const;
  std::int64_t SelectedTm() const;
  std::int64_t CurrentTm() const;
  void PlaceEmptyText();
  void FitColumns();
  // Brings the newest row into sight and makes it the current one (nothing selected).
  void ShowNewestRow();

  // The new rows of a load still to come into the grid.
  struct Fill {
    std::vector<report::Record> loaded;
    std::vector<std::size_t> later;  // positions in `loaded`, the newest last
    std::chrono::steady_clock::time_point start;
    bool show_newest = false;  // the grid was empty: it opens at the newest row
    bool shown = false;        // and the newest row has been shown
  };

  IReports* m_reports = nullptr;
  IFormatter* m_formatter = nullptr;
  IReports::Access m_access;

  CReportRows m_rows;
  // Display position to row of m_rows, in the order of the sort column.
  std::vector<std::size_t> m_order;
  int m_sortItem = CReportRecord::kTime;
  bool m_sortAscending = true;
  std::optional<Fill> m_fill;
  wxObjectDataPtr<Model> m_model;
  wxStaticText* m_empty = nullptr;
  console::Counter m_ch = -1;
  std::int32_t m_days = 1;
  std::string m_statusText;
  std::int64_t m_lastDurationMs = 0;
  std::int64_t m_lastUpdate = 0;
  std::uint64_t m_version = 0;
  std::function<void()> m_onChange;
  std::function<void(std::vector<report::Record>&&)> m_onWholeLoad;
  std::function<void()> m_onFilled;
  std::vector<int> m_baseWidths;  // each column's share of the width; 0: fixed (the filter)
  // The row the mouse last acted on, and when.
  wxDataViewItem m_activatedItem;
  std::chrono::steady_clock::time_point m_activatedAt;
};

class CReportsFrame : public wxPanel {
 public:
  static constexpr int kIdHelp = 4063;
  static constexpr int kIdRange = 5859;
  static constexpr int kIdRefresh = 3500;
  static constexpr int kTimerId = 146;
  static constexpr int kRefreshMs = 2500;
  static constexpr char kPreference[] = "reports-tab";
  static constexpr char kTitle[] = "Scheduled Reports";

  explicit CReportsFrame(wxWindow* parent);
  ~CReportsFrame() override;

  // The tab came to the front (refresh now and every 2500 ms) or went behind (stop).
  void ActivateFrame();
  void DeactivateFrame();
  // Reloads the whole history of the chosen range and restarts the timer.
  void RefreshReports();
  // A load on the tab's thread now (the newest wanted: a running one is dropped and this one
  // follows it); RefreshReports when the session offers no loader.
  void LoadNow();
  // The user picked range item `index`.
  void OnRangeChange(int index);
  // The tab's title from the server's last status: " [Stopped]" while the server is stopped.
  void UpdateTitle();

  CReportsView& View() { return *m_view; }
  wxChoice& Range() { return *m_range; }
  wxStatusBar& StatusBar() { return *m_status; }
  // The toolbar's button of a command; null for other ids.
  wxButton* Button(int id) const;
  // In front, the tab refreshes itself: a load runs or fills the grid, or the timer waits.
  bool IsRefreshing() const {
    return m_front && (m_timer.IsRunning() || m_loading || m_view->IsFilling());
  }
  // A load is running on the tab's thread or its rows are still coming into the grid.
  bool IsLoading() const { return m_loading || m_view->IsFilling(); }
  bool WasActivated() const { return m_activated; }
  // The days of range item `index` (3 for an index out of range).
  static int DaysOfRange(int index);
  std::string UpdatePaneText() const;
  // Brings the toolbar's buttons and the status panes in line with the view.
  void UpdateCommands();

 private:
  void OnPageChanged(wxBookCtrlEvent& event);
  void StorePreference(bool open);
  void UpdateStatusPanes();
  // The timer's refresh: the load on a thread of its own when the session offers one, else
  // RefreshReports.
  void OnRefreshTimer();
  // Starts the load on the tab's thread; false when the session offers no loader.
  bool StartLoad();
  // What a periodic load brings: the whole history, or the delta against the last one.
  struct Loaded {
    console::Result<console::Counter> ch = console::Counter{-1};
    std::vector<report::Record> records;  // when there is no delta
    std::optional<ReportDelta> delta;
    std::chrono::steady_clock::time_point start;
  };
  void OnLoaded(std::uint64_t load, Loaded& loaded);

  // Shared with the load's thread, which posts its outcome only while the tab lives. It keeps
  // the last periodic load, the one the rows hold while `applied` (the UI thread's) is its
  // number, so that the next load brings only a delta.
  struct LoadShared {
    std::mutex mutex;
    bool alive = true;
    std::vector<report::Record> last;
    std::uint64_t last_load = 0;
  };

  IManager* m_manager = nullptr;
  IFormatter* m_formatter = nullptr;
  std::vector<wxButton*> m_buttons;  // the bar's buttons
  wxChoice* m_range = nullptr;
  CReportsView* m_view = nullptr;
  wxStatusBar* m_status = nullptr;
  wxTimer m_timer;
  wxTimer m_paneTimer;
  wxWindow* m_notebook = nullptr;
  bool m_activated = false;
  bool m_front = false;    // the tab is the selected page: the refresh runs
  bool m_loading = false;  // a load runs on the tab's thread
  bool m_loadAgain = false;  // a load is wanted as soon as the running one ends
  std::uint64_t m_load = 0;  // the newest refresh; the outcome of an older one is dropped
  std::uint64_t m_applied = 0;  // the periodic load the rows hold, while the view's version
  std::uint64_t m_appliedVersion = 0;  // is this one
  std::shared_ptr<LoadShared> m_loadShared = std::make_shared<LoadShared>();
};

// Registers the maker of the Scheduled Reports tab.
void RegisterReportsTab();
