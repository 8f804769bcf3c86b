#pragma once
// The console's main window: the tab client that holds the tabs of the current connection,
// and the title that names the connection. Closing it ends the program. What the tabs show is
// made by the console areas through the tab registry (tab_kinds.h). UI thread only.

#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/timer.h>

#include "Manager/app/tab_kinds.h"

class IManager;
class wxAuiNotebook;
class wxAuiNotebookEvent;

class CMainFrame : public wxFrame {
 public:
  // `manager` answers every question about the connection mode; it outlives the frame.
  explicit CMainFrame(IManager& manager);

  // Brings the window in line with the connection mode after every change of mode. The
  // toolbars follow the mode here once the frame has them; today the title does.
  void UpdateUI();
  // Sets the title of the connection mode: "Brindle Manager" alone without a connection,
  // "Local Server - Brindle Manager", "host (As Role) - Brindle Manager" (without the
  // parenthesis when the role is unknown), or "<storage folder> - Brindle Manager".
  void OnUpdateFrameTitle();
  // The title OnUpdateFrameTitle gives for the manager's current mode.
  static std::string FrameTitle(IManager& manager);

  // Opens a tab of the kind with the caption, made by the kind's registered maker, and
  // returns its window; null when the kind has no maker or the maker made nothing. A tab that
  // is not `closable` cannot be closed from its tab.
  wxWindow* OpenTab(TabKind kind, const std::string& caption, const view::Tab* tab = nullptr,
                    bool closable = true);
  // The first open tab of the kind; null when none is open.
  wxWindow* FindTab(TabKind kind) const;
  // Selects the tab (brings it to the front).
  void ActivateTab(wxWindow* page);
  // Closes every tab of the kind without asking.
  void CloseTabs(TabKind kind);
  void SelectFirstTab();
  // The captions of the open tabs, in tab order.
  std::vector<std::string> TabCaptions() const;
  wxAuiNotebook* TabClient() const { return m_tabs; }

  // Offers the migration of the previous version's data once, half a second from now, when
  // the window is up.
  void StartMigrationTimer();
  bool MigrationOfferPending() const { return m_migrationTimer.IsRunning(); }

  // The id of the migration offer's timer.
  static constexpr int kMigrationTimerId = 1707;

 private:
  struct OpenTabRecord {
    wxWindow* page;
    TabKind kind;
    bool closable;
  };
  const OpenTabRecord* Record(wxWindow* page) const;
  void OnTabClose(wxAuiNotebookEvent& event);
  void OnTabClosed(wxAuiNotebookEvent& event);
  void OnMigrationTimer(wxTimerEvent& event);

  IManager& m_manager;
  wxAuiNotebook* m_tabs = nullptr;
  std::vector<OpenTabRecord> m_open;
  wxTimer m_migrationTimer;
};
