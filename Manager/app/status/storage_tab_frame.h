#pragma once
// The Storage tab: the storage's hour files and message counters by time range or by
// originator.
//   CTabStorageFrame - the tab's page: its bar (help, refresh, the refresh interval and the
//                      distribution mode), the calendar at the left, the grid and the status
//                      panes (storage size, time zone, last update). It drives every load of
//                      the document: on activation, refresh, a changed day choice or interval,
//                      and its timer, which runs only between loads and only while the tab is
//                      the one shown. The mode and interval are kept in the preference
//                      "ui-storage-tab".
//   CTabStorageView  - the grid: one row per file of the chosen days, grouped by date, or one
//                      per originator; a totals row first in every order; each count that can
//                      be narrowed is a link that opens a viewer tab for exactly those messages.
// The rules without windows are in Manager/TabStorage/storage_tab_rules.h. UI thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/aui/framemanager.h>
#include <wx/dataview.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include "Manager/TabStorage/storage_tab_rules.h"
#include "Manager/TabStorage/tab_storage_doc.h"

class CStorageCalendar;
class IFormatter;
class IManager;
class wxBookCtrlEvent;
class wxChoice;
class wxStaticText;
class wxStatusBar;

class CTabStorageView : public wxPanel {
 public:
  static constexpr int kIdGrid = 100;

  CTabStorageView(wxWindow* parent, CTabStorageDoc& doc);
  ~CTabStorageView() override;

  void ShowTimeRangeColumns();
  void ShowOriginatorColumns();
  // Refills the grid from the document in the current mode.
  void OnUpdate();
  storage_tab::Mode Mode() const { return m_mode; }

  wxDataViewCtrl* Grid() const { return m_grid; }
  // What the grid shows, for tests and for the totals: rows in the order shown (groups
  // expanded), each as its cells' texts by item index (0…7 levels, 8 all levels, 9 date or
  // ID, 10 range or name, 11 size); the totals row first when there is one.
  struct ShownRow {
    bool totals = false;
    bool group = false;
    std::vector<std::string> cells;
  };
  std::vector<ShownRow> ShownRows() const;
  bool ShowsEmptyText() const;
  // A click on the count of item `item` (0…8) in shown row `row`; false when it is no link.
  bool ClickCount(std::size_t row, int item);
  // The shown row of the focused item; -1 when none.
  int FocusedRow() const;
  // Where the cell of item `item` in shown row `row` is on screen (its middle); the origin when
  // the row is not shown.
  wxPoint CellOnScreen(std::size_t row, int item) const;
  // The model column (item number) the grid is sorted by; -1 when none.
  int SortedItem() const;

 private:
  class Model;
  class CountRenderer;
  void AddColumns();
  void OpenCount(const wxDataViewItem& item, int column_item);
  struct Node;
  // Calls `visit` for each row in the order shown (a group, then its rows) until it answers
  // true.
  void VisitShown(const std::function<bool(Node*)>& visit) const;

  CTabStorageDoc& m_doc;
  IFormatter* m_formatter = nullptr;
  storage_tab::Mode m_mode = storage_tab::kTimeRange;
  wxDataViewCtrl* m_grid = nullptr;
  wxPanel* m_empty = nullptr;
  wxObjectDataPtr<Model> m_model;
};

class CTabStorageFrame : public wxPanel {
 public:
  static constexpr int kIdHelp = 4063;
  static constexpr int kIdRefresh = 3500;
  static constexpr int kIdInterval = 3502;
  static constexpr int kIdMode = 3154;
  static constexpr int kIdCalendar = 1631;
  static constexpr int kTimerId = 447;

  explicit CTabStorageFrame(wxWindow* parent);
  ~CTabStorageFrame() override;

  // The tab came to the front (the first time: the stored mode and interval are applied) or
  // went behind (the timer stops).
  void ActivateFrame();
  void DeactivateFrame();

  void OnRefresh();
  // The user chose another interval or mode.
  void OnIntervalChanged();
  void OnModeChanged();

  CTabStorageDoc& Doc() { return *m_doc; }
  CTabStorageView& View() { return *m_view; }
  CStorageCalendar& Calendar() { return *m_calendar; }
  wxChoice& IntervalChoice() { return *m_interval; }
  wxChoice& ModeChoice() { return *m_modeChoice; }
  bool TimerRunning() const { return m_timer.IsRunning(); }
  int TimerPeriodMs() const { return m_timer.IsRunning() ? m_timer.GetInterval() : 0; }
  std::string PaneText(int pane) const;
  // The look of a day in the calendar.
  void GetDayMetrics(storage_tab::Day day, bool& bold, std::uint32_t& shade) const;

 private:
  void SavePreference();
  void ShowReadError(const boost::system::error_code& error);
  void UpdateStatusPanes();
  void OnPageChanged(wxBookCtrlEvent& event);

  IManager* m_manager = nullptr;
  IFormatter* m_formatter = nullptr;
  std::unique_ptr<CTabStorageDoc> m_doc;
  wxAuiManager m_aui;
  wxPanel* m_body = nullptr;
  CStorageCalendar* m_calendar = nullptr;
  CTabStorageView* m_view = nullptr;
  wxChoice* m_interval = nullptr;
  wxChoice* m_modeChoice = nullptr;
  wxStatusBar* m_status = nullptr;
  wxTimer m_timer;
  wxTimer m_paneTimer;
  wxWindow* m_notebook = nullptr;
  bool m_bound = false;  // activated at least once: the stored mode and interval applied
  bool m_originatorsShown = false;
  storage_tab::Preference m_preference;
  std::int64_t m_lastLoadMs = 0;
  std::int64_t m_lastLoadTime = 0;
};

// Registers the Storage tab's maker.
void RegisterStorageTab();
