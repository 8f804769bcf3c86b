#pragma once
// The two log tabs, "Diagnostics (Collector)" and "Diagnostics (Server)": one class whose
// Kind (the table kCollectorKind / kServerKind in the .cpp) holds every difference between
// them. The tab lists the service's log files in a combo box, reads the selected file
// incrementally into its CLogDoc and, while the newest file is selected, polls every 2000 ms
// for new lines and new files. CLogView is its grid: one row per shown record, read from the
// document on demand, keeping the reader's place (by record index) across updates.
// UI thread only.
//
// A failing back end (a log folder that is missing or cannot be read, a server that answers
// with an error) is shown in a line of the tab above the grid, not in a dialog: polling goes
// on, and the line goes with the next good update.
//
// Invariants: (1) the refresh timer runs only between refreshes, never during one; (2) after
// every change of the document's records or visible list the views are updated before
// control returns to the event loop, so no row names a record that is gone.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <wx/dataview.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include "Manager/TabLog/log_doc.h"
#include "Manager/app/base/tab_kinds.h"

class IFormatter;
class IManager;
class wxBookCtrlEvent;
class wxButton;
class wxComboBox;
class wxStaticText;
class wxStatusBar;
class wxToggleButton;

// The grid of a log tab.
class CLogView : public wxDataViewCtrl {
 public:
  static constexpr int kIdGrid = 100;
  static constexpr int kCmdCopy = 408;

  CLogView(wxWindow* parent, CLogDoc& doc);
  ~CLogView() override;

  // Rebuilds the rows from the document and restores the place (or follows the last row).
  void OnUpdate();
  // The selected rows' lines, each ended by CR LF, on the clipboard (an empty text when none
  // is selected).
  void CopySelection();
  // The text CopySelection puts on the clipboard.
  std::string SelectionText() const;

  // The record index of the focused row; -1 when none.
  std::int64_t FocusRecord() const;
  // The grid's rows as the model counts them, and the item of a row.
  unsigned RowCount() const;
  wxDataViewItem ItemOfRow(unsigned row) const;

 private:
  class Model;
  std::vector<std::size_t> SelectedRows() const;
  void OnContextMenu(wxDataViewEvent& event);

  CLogDoc& m_doc;
  wxObjectDataPtr<Model> m_model;
  std::string m_shownKey;
  bool m_shownAll = false;  // the document's m_showAll when the rows were last built
};

class CLogTabFrame : public wxPanel {
 public:
  struct Kind;
  static const Kind kCollectorKind;
  static const Kind kServerKind;

  // Control ids, with the numbers the help texts know them by.
  static constexpr int kIdHelp = 4063;
  static constexpr int kIdPrev = 4074;
  static constexpr int kIdNext = 4075;
  static constexpr int kIdList = 4076;
  static constexpr int kIdRefresh = 3500;
  static constexpr int kIdShowDebug = 4601;
  static constexpr int kIdSave = 4609;
  static constexpr int kRefreshMs = 2000;
  // Entries the collector's list keeps: the newest ones.
  static constexpr std::size_t kMaxCollectorEntries = 200;

  CLogTabFrame(wxWindow* parent, const Kind& kind);
  ~CLogTabFrame() override;

  // The tab came to the front (refresh now, poll while the newest file is selected) or went
  // behind (stop polling).
  void ActivateFrame();
  void DeactivateFrame();

  void OnRefresh();
  void OnPrevRecords();
  void OnNextRecords();
  void OnShowDebug();
  void OnSaveToFile();
  // Writes every record to `path` (the second half of OnSaveToFile); a failure is shown.
  void SaveRecordsTo(const std::filesystem::path& path);

  CLogDoc& Doc() { return m_doc; }
  CLogView& View() { return *m_view; }
  wxComboBox& List() { return *m_listCombo; }
  bool IsPolling() const { return m_timer.IsRunning(); }
  bool WasActivated() const { return m_activated; }
  const Kind& GetKind() const { return m_kind; }
  // The texts of the status panes: records, last update.
  std::string RecordsPaneText() const;
  std::string UpdatePaneText() const;

 private:
  void UpdateLogList();
  void UpdateLogRecords(std::int64_t key);
  void ShowNeverStarted();
  std::string EntryText(std::int64_t key) const;
  // Shows the failure in the tab (the same failure again changes nothing); ClearError takes
  // it away after a good update.
  void ShowError(const boost::system::error_code& ec);
  void ClearError();
  void UpdateStatusPanes();
  void OnPageChanged(wxBookCtrlEvent& event);

  const Kind& m_kind;
  IManager* m_manager = nullptr;
  IFormatter* m_formatter = nullptr;
  CLogDoc m_doc;
  CLogView* m_view = nullptr;
  wxComboBox* m_listCombo = nullptr;
  std::vector<std::int64_t> m_keys;  // the key of each entry of m_listCombo
  wxButton* m_prevButton = nullptr;
  wxButton* m_nextButton = nullptr;
  wxToggleButton* m_debugButton = nullptr;
  wxStaticText* m_error = nullptr;
  wxStatusBar* m_status = nullptr;
  wxTimer m_timer;
  wxTimer m_paneTimer;
  wxWindow* m_notebook = nullptr;
  bool m_dropped = false;  // the combo box's list is open
  bool m_activated = false;  // activated at least once
  bool m_hasPrev = false;
  bool m_hasNext = false;
  std::int64_t m_lastDurationMs = 0;
  std::int64_t m_lastUpdate = 0;
  std::int64_t m_ch = 0;
};

// Registers the makers of both log tabs.
void RegisterLogTabs();
