#pragma once
// The message grid of a viewer tab: a virtual grid over the tab's page (CTabViewerPage), which
// asks only for the cells it draws, with row colours from the back end, an optional filter row
// above the columns, find, the selection, focus and first visible row carried across reloads
// by message id, column widths saved into the tab's layout, and a context menu that copies
// rows or reports a wrongly parsed message. The frame that hosts it drives paging and tells
// it what to do; it tells the frame which message is focused. UI thread only.
//
// Invariants: (1) the grid's row count equals the page's shown count after every change of
// the page, before control returns to the event loop; (2) while the view itself rebuilds
// rows or columns (m_refilling, m_populating) the grid's notifications change nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>
#include <wx/dataview.h>
#include <wx/panel.h>

#include "Manager/TabViewer/grid_copy.h"
#include "Manager/TabViewer/tab_viewer_page.h"
#include "options/tab.h"

class CReportItemTextFilter;
class IManager;
class IParsers;
class IStorageViewer;
class IViewTabs;
class wxIdleEvent;
class wxMenu;
class wxStaticText;

class CTabViewerView : public wxPanel {
 public:
  static constexpr int kIdGrid = 100;
  // The menu's commands.
  static constexpr int kCmdCopyCsv = 374;
  static constexpr int kCmdCopyTab = 375;
  static constexpr int kCmdCopyJson = 376;
  static constexpr int kCmdCopyText = 377;
  static constexpr int kCmdReportParserIssue = 1742;
  // The message the frame gets when the focused row changes: wParam kFocusWParam, lParam the
  // focused message's id (-1: none).
  static constexpr int kMsgFocusChanged = 2024;
  static constexpr long kFocusWParam = 1000;

  // What the view works through. Only `viewer` is required: without `manager` only ranges
  // that need no zone resolve, without `tabs` column widths are not saved, without `parsers`
  // no parser issue is reported.
  struct Interfaces {
    IStorageViewer* viewer = nullptr;
    IManager* manager = nullptr;
    IViewTabs* tabs = nullptr;
    IParsers* parsers = nullptr;
  };

  // `tab` is the hosting document's tab; it outlives the view and the view saves changes of
  // its column widths through IViewTabs. The first form takes the console application's
  // interfaces.
  CTabViewerView(wxWindow* parent, view::Tab& tab);
  CTabViewerView(wxWindow* parent, view::Tab& tab, const Interfaces& with);
  ~CTabViewerView() override;

  // The frame's receiver of kMsgFocusChanged (called directly, on the UI thread).
  std::function<void(int message, long wparam, std::int64_t lparam)> m_sendToFrame;

  // Resolves the tab's range in the session's zone and starts the page stack; loads nothing.
  // A zone failure is shown as a load error.
  void ResetPages();
  // Loads a page: interactive loads show the progress dialog when the first read does not
  // finish; timed loads show nothing. Shows a failure (ShowReadError) and answers false.
  bool Reload(bool interactive);
  // Sets the tab's order (true: the newest message at the bottom) and draws the rows again in
  // it at once, keeping the focused and selected messages and the first visible one.
  void SetAscending(bool ascending);
  // Rebuilds the columns from the tab's layout when they differ from the grid's.
  void ReCreateColumns();
  void ShowFilterRow(bool on);
  // Focuses the next row containing `lowered_text` (already lowered) in cell `column` (-1 any)
  // or tells the user "Not Found".
  void FindRow(bool up, const std::string& lowered_text, int column);

  CTabViewerPage& Page() { return m_page; }
  const view::Tab& Tab() const { return m_tab; }
  unsigned ShownRows() const;
  unsigned SelectedRowCount() const;
  std::int64_t LastLoadMs() const { return m_lastLoadMs; }
  std::int64_t LastLoadTime() const { return m_lastLoadTime; }
  wxDataViewCtrl& Grid() { return *m_grid; }
  // The text shown over an empty grid.
  std::string EmptyText() const;
  std::vector<CReportItemTextFilter*>& FilterCells() { return m_filterCells; }
  // Looks at what the grid reports by polling (focus, first visible row, column widths); the
  // view does it when idle, tests call it directly.
  void CheckGridState();

  // The context menu as the right click builds it (1742 enabled with exactly one selected row
  // and a parser issue dialog to open), and the command it returns.
  std::unique_ptr<wxMenu> BuildContextMenu() const;
  void RunMenuCommand(int command);
  // The text a copy command puts on the clipboard.
  std::string CopyText(int command);

 private:
  class Model;

  void ApplyRowFilter();
  void RefillGrid();
  void ReapplyRowFilter();
  void ShowReadError(const boost::system::error_code& ec);
  void LayoutFilterRow();
  void UpdateEmptyText();
  void SaveColumnWidths();
  std::vector<const strg::GridMessage*> SelectedMessages() const;
  std::vector<GridColumn> GridColumns() const;
  std::optional<std::size_t> CurrentRow() const;
  void SelectRows(const CTabViewerPage::RefillPlan& plan);
  void ReportParserIssue();
  void OnContextMenu(wxDataViewEvent& event);
  void OnSelectionChanged(wxDataViewEvent& event);
  void OnIdle(wxIdleEvent& event);

  view::Tab& m_tab;
  IStorageViewer& m_viewer;
  IManager* m_manager;
  IViewTabs* m_viewTabs;
  IParsers* m_parsers;
  CTabViewerPage m_page;
  wxDataViewCtrl* m_grid = nullptr;
  wxObjectDataPtr<Model> m_model;
  wxPanel* m_filterRow = nullptr;
  std::vector<CReportItemTextFilter*> m_filterCells;
  wxStaticText* m_emptyLabel = nullptr;
  std::string m_emptyText;
  std::vector<view::Layout::Column> m_columns;
  std::vector<int> m_filterWidths;  // column widths the filter row was laid out for
  std::optional<std::size_t> m_lastCurrent;
  std::optional<std::size_t> m_lastTop;
  std::int64_t m_lastLoadMs = 0;
  std::int64_t m_lastLoadTime = 0;
  bool m_populating = true;
  bool m_refilling = false;
  bool m_filterShown = false;
  bool m_filterEditing = false;
};
