#pragma once
// The window of one viewer tab: the tab record (CTabViewerDoc), and around the message grid
// (CTabViewerView) the two tool bars, the status bar, the details pane and the two timers
// (CTabViewerFrame). The frame owns no message data: it tells the grid to load and shows what
// the grid holds. Every change of the tab made here is saved at once through IViewTabs; only
// the user's closing of the tab deletes it. UI thread only.
//
// Invariants: (1) the automatic-refresh timer never runs during a load: it is killed before
// one and re-armed only after a good one; (2) while the frame itself docks or sizes the
// details pane (m_resizingPane) no pane size is saved.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <wx/aui/framemanager.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include "options/tab.h"

class CHtmlViewEx;
class CTabViewerView;
class IFormatter;
class IStorageViewer;
class IViewTabs;
class wxBookCtrlEvent;
class wxButton;
class wxChoice;
class wxMouseEvent;
class wxStaticText;
class wxStatusBar;
class wxTextCtrl;
class wxToggleButton;

// The pane manager of a viewer tab: the manager of the grid and the details pane, which also
// tells whether the user is dragging a splitter between them (the only way the user sizes the
// pane).
class CViewerPaneManager : public wxAuiManager {
 public:
  bool IsDraggingSplitter() const { return m_action == actionResize; }
  // Lets the next Update() size the dock holding the pane `name` from its panes' sizes anew: a
  // dock otherwise keeps its size, and only grows to its panes' minimum.
  void ResizeDockOf(const wxString& name) {
    const wxAuiPaneInfo& pane = GetPane(name);
    if (!pane.IsOk()) return;
    for (std::size_t i = 0; i < m_docks.GetCount(); ++i) {
      wxAuiDockInfo& dock = m_docks.Item(i);
      if (dock.dock_direction == pane.dock_direction && dock.dock_layer == pane.dock_layer &&
          dock.dock_row == pane.dock_row)
        dock.size = 0;
    }
  }
};

// The tab shown in one window and how changes of it are kept.
class CTabViewerDoc {
 public:
  // `tabs` saves the changes (null: nothing is saved).
  CTabViewerDoc(IViewTabs* tabs, view::Tab tab) : m_tabs(tabs), m_tab(std::move(tab)) {}

  // Renames the tab and saves it; the same name changes nothing.
  void SetTabName(const std::string& name);
  // Replaces the record; saves it when `save`.
  void SetTab(const view::Tab& tab, bool save);
  // Saves the record as it is now (results are not looked at: a lost connection has been told).
  void Save();
  // Deletes the stored tab (the user closed it).
  void Delete();

  view::Tab& Tab() { return m_tab; }
  const view::Tab& Tab() const { return m_tab; }
  const std::string& Title() const { return m_tab.name; }
  // Called after every change of the title, with the new title.
  std::function<void(const std::string&)> m_onTitle;

 private:
  IViewTabs* m_tabs;
  view::Tab m_tab;
};

class CTabViewerFrame : public wxPanel {
 public:
  // Commands and controls, with the numbers the help texts know them by.
  static constexpr int kIdHelp = 4063;
  static constexpr int kIdTabMenu = 6023;
  static constexpr int kIdRename = 6022;
  static constexpr int kIdSortBottom = 6024;  // newest at the bottom (ascending)
  static constexpr int kIdSortTop = 6025;     // newest at the top
  static constexpr int kIdAutoScroll = 6026;
  static constexpr int kIdLayout = 6027;
  static constexpr int kIdRequest = 214;
  static constexpr int kIdNextPage = 215;
  static constexpr int kIdPrevPage = 216;
  static constexpr int kIdRefresh = 3500;
  static constexpr int kIdInterval = 3502;
  static constexpr int kIdFilterRows = 255;
  static constexpr int kIdFind = 222;
  static constexpr int kIdFindPrev = 223;
  static constexpr int kIdFindNext = 224;
  static constexpr int kIdFindColumn = 226;
  static constexpr int kIdFindText = 227;
  static constexpr int kTimerAutoRefresh = 444;
  static constexpr int kTimerFirstLoad = 445;
  static constexpr int kFirstLoadDelayMs = 200;
  // The labels of the result tool bar.
  static constexpr int kLabelRequested = 10;
  static constexpr int kLabelMarks = 15;
  static constexpr int kLabelRange = 20;
  static constexpr int kLabelRangeTime = 30;
  static constexpr int kLabelLoaded = 40;
  static constexpr int kLabelCount = 50;
  static constexpr int kLabelLoadedSpan = 60;
  // Status panes 40501-40505 at indices 1-5.
  static constexpr int kFirstStatusPane = 40501;
  // The details pane's size bounds.
  static constexpr int kMinPaneSize = 50;
  static constexpr int kMaxPaneSize = 2000;
  // What the grid keeps beside the pane (dialog pixels): its header, a row or two and its
  // scroll bar. A window too small for both gives the pane less for the while, not the grid.
  static constexpr int kMinGridSize = 80;

  CTabViewerFrame(wxWindow* parent, const view::Tab& tab);
  ~CTabViewerFrame() override;

  // The opener arms the first load (timer 445, one-shot).
  void StartFirstLoad(int delay_ms = kFirstLoadDelayMs);
  // The tab came to the front (a stored interval refreshes it) or went behind (the automatic
  // refresh stops). The interval box is set from the tab once, when the window is made.
  void ActivateFrame();
  void DeactivateFrame();

  // The commands.
  void OnRefresh();
  void OnNextPage();
  void OnPrevPage();
  bool CanNextPage() const;
  bool CanPrevPage() const;
  void OnAutoRefreshTimer();
  void OnFirstLoadTimer();
  // The interval box chose the entry at `index`.
  void OnIntervalChosen(int index);
  void OnFind();
  void OnFindPrevNext(bool up);
  void OnFilterRows();
  void OnRename();
  void OnSort(bool ascending);
  void OnAutoScroll();
  void OnRequest();
  // The tab's layout in the layout editor; after OK the tab keeps it, the grid takes its
  // columns, the details pane its side and size, and the page is read again.
  void OnLayout();
  // Applies the tab's details side and size to the pane (when there is one) at once.
  void ApplyDetailsLayout();
  // Shows the details of the message (the grid's focus changed).
  void ShowDetails(std::int64_t message_id);
  // The user ended a drag of the details pane's splitter: keeps its new size in the layout.
  // Nothing else stores a size: the frame's own docking and sizing, and any relayout of the
  // window (a wrapped tool bar, a rebuilt result bar, a resized window), keep the layout's.
  void SaveDetailsSize();
  // Keeps `measured` (the pane's width docked left or right, else its height) as the layout's
  // details size: within 2 pixels of it nothing changes; otherwise clamped to 50...2000.
  void KeepDetailsSize(int measured);

  // Rebuilds the result tool bar from the tab and the grid.
  void UpdateRequestLabel();
  // The captions of the result tool bar's labels, in order, each with its id.
  std::vector<std::pair<int, std::string>> RequestLabels() const;
  // The texts of status panes 40501-40505.
  std::string StatusPaneText(int id) const;

  CTabViewerDoc& Doc() { return m_doc; }
  CTabViewerView& View() { return *m_view; }
  CHtmlViewEx* Details() const { return m_details; }
  CViewerPaneManager& Panes() { return m_aui; }
  wxChoice& IntervalBox() { return *m_interval; }
  bool IsAutoRefreshRunning() const { return m_autoRefreshTimer.IsRunning(); }
  bool IsFirstLoadArmed() const { return m_firstLoadTimer.IsRunning(); }
  // The interval box's entries: their seconds, in order.
  static const std::vector<int>& Intervals();
  wxButton* Button(int id) const;
  wxToggleButton* Toggle(int id) const;
  wxChoice& FindColumnBox() { return *m_findColumn; }
  wxTextCtrl& FindTextBox() { return *m_findText; }

 private:
  void BuildViewerToolbar(wxWindow* bar);
  void StartAutoRefreshTimer();
  void KillAutoRefreshTimer();
  void SelectInterval(std::int64_t seconds);
  void UpdateCommandStates();
  void UpdateStatusPanes();
  void CreateDetailsPane();
  void DockDetailsPane();
  // Gives the docked pane the layout's size (the dock keeps whatever size it had, and a new
  // dock takes at most a third of the window), or less when the middle has no room for it
  // beside the grid's minimum (RoomForPane).
  void SizeDetailsPane(int size);
  // `size` within the pane's bounds and the room the middle leaves it beside the grid.
  int RoomForPane(int size);
  // After the middle changed size: the pane back at the layout's size, or as much of it as fits.
  void FitPaneToRoom();
  void OnSplitterReleased(wxMouseEvent& event);
  void SetNotebookCaption(const std::string& caption);
  void OnPageChanged(wxBookCtrlEvent& event);
  std::string TimeText(std::int64_t from_s, std::int64_t until_s) const;

  CTabViewerDoc m_doc;
  IStorageViewer* m_viewer = nullptr;
  IFormatter* m_formatter = nullptr;
  CViewerPaneManager m_aui;
  wxPanel* m_center = nullptr;
  CTabViewerView* m_view = nullptr;
  CHtmlViewEx* m_details = nullptr;
  std::string m_detailsStyle;
  bool m_resizingPane = false;
  wxPanel* m_resultBar = nullptr;
  wxPanel* m_viewerBar = nullptr;
  wxChoice* m_interval = nullptr;
  wxChoice* m_findColumn = nullptr;
  wxTextCtrl* m_findText = nullptr;
  std::string m_findTextValue;
  wxStatusBar* m_status = nullptr;
  wxTimer m_autoRefreshTimer;
  wxTimer m_firstLoadTimer;
  wxTimer m_paneTimer;
  wxWindow* m_notebook = nullptr;
  bool m_active = false;
};

// Registers the maker of viewer tabs.
void RegisterViewerTabs();
