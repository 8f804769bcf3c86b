#pragma once
// The console's main window: the ribbon with the four toolbar pages (General, Server, Storage,
// Messages) whose pages and buttons follow the connection mode, the popups of its dropdown
// buttons (made anew each time one opens), the tab client that holds the tabs of the current
// connection, and the title that names the connection. Closing it ends the program. What the
// ribbon shows comes from the headless model (Manager/shell/main_frame_model.h); what a
// command does comes from the command table, which also decides what is enabled: a command
// is enabled exactly when it has a handler. What the tabs show is made by the console areas
// through the tab registry (tab_kinds.h). UI thread only, except the questions a popup asks a
// remote server when it opens: they run on a thread of their own (see SetPopupAskerMaker), so a
// slow server never holds the window.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include "Manager/app/base/tab_kinds.h"
#include "Manager/app/frame/command_button_bar.h"
#include "Manager/shell/main_frame_model.h"

class CommandTable;
class ICollector;
class IManager;
class IViewPresets;
class wxAuiNotebook;
class wxAuiNotebookEvent;
class wxEventLoopBase;
class wxMenu;
class wxRibbonBar;
class wxRibbonButtonBar;
class wxRibbonButtonBarEvent;
class wxRibbonPage;

class CMainFrame : public wxFrame {
 public:
  // `manager` answers every question about the connection mode, `commands` runs the commands
  // of the buttons and popup items, `collector` and `presets` fill the Collector and
  // View/Search popups (null leaves their items out); all of them outlive the frame.
  CMainFrame(IManager& manager, CommandTable& commands, ICollector* collector,
             IViewPresets* presets);
  ~CMainFrame() override;

  // Brings the window in line with the connection mode after every change of mode: the
  // ribbon's pages and buttons (hidden ones take no space), then the title.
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

  // The view preset names of the last opening of the View/Search popup; commands 600 to 619
  // open the preset at their index in it.
  const console::Names& PresetNames() const { return m_presetNames; }

  // The ribbon (tests look at what it shows).
  wxRibbonBar* Ribbon() const { return m_ribbon; }
  // The ids of the buttons a page shows now, in order.
  std::vector<int> ButtonIds(console::ToolbarId id) const;
  // The button bar that shows button `id`; null when no page shows it.
  CCommandButtonBar* BarOf(int id) const;
  // The layout UpdateUI applied last. Not named Layout: that would hide wx's relayout.
  const console::FrameLayout& AppliedLayout() const { return m_layout; }
  // The menu of popup button `id`, made anew from the current state, as it opens; it keeps
  // the preset names of a View/Search popup. Null for an id that opens no popup.
  std::unique_ptr<wxMenu> MakePopupMenu(int id);
  // The same menu with the server's answers given instead of asked.
  std::unique_ptr<wxMenu> MakePopupMenu(int id, const console::PopupAnswers& answers);

  // Asks a popup's questions away from the UI thread: the function made now (null: ask on the
  // UI thread, as where the questions cost nothing) runs on a thread of its own and returns
  // the answers. The application sets the maker (a fork of the remote connection per ask).
  using PopupAsker = std::function<console::PopupAnswers(int popup)>;
  void SetPopupAskerMaker(std::function<PopupAsker()> maker) {
    m_popupAskerMaker = std::move(maker);
  }
  // How long a popup that asks the server waits for the answers before it opens with the last
  // ones it had (the window goes on meanwhile).
  static constexpr int kPopupWaitMs = 250;
  // A popup waits for its answers.
  bool IsPopupWaiting() const { return m_popupLoop != nullptr; }

  // The ribbon for the keyboard (F10, or Alt alone): a menu with a submenu per shown page, in
  // it the page's shown buttons (disabled ones disabled, popup buttons with their popups);
  // arrows move, Enter runs, Escape leaves. Made anew each time, like the popups.
  std::unique_ptr<wxMenu> MakeKeyboardMenu();
  // Opens that menu under the ribbon's page tabs and runs the command chosen in it.
  void OpenKeyboardMenu();
  // The id of the F10 key's command.
  static constexpr int kKeyboardMenuId = 1708;

  // Whether the ribbon shows the command enabled, asked the way the ribbon asks it.
  bool IsButtonEnabled(int id);

  // The window size kept per user: restored (maximised when none is kept or it was kept
  // maximised) and stored under this key.
  static constexpr char kWindowSizeKey[] = "main-frame";
  void RestoreWindowSize();
  void StoreWindowSize();
  // The least client size the window keeps, inside a window manager's frame too.
  wxSize LeastClientSize() const { return m_leastClientSize; }

  // Offers the migration of the previous version's data once, half a second from now, when
  // the window is up.
  void StartMigrationTimer();
  bool MigrationOfferPending() const { return m_migrationTimer.IsRunning(); }

  // The id of the migration offer's timer.
  static constexpr int kMigrationTimerId = 1707;

 protected:
  void DoSetSizeHints(int min_width, int min_height, int max_width, int max_height, int inc_width,
                      int inc_height) override;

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
  void CreateRibbon();
  void FillButtonBars();
  void OnButtonClicked(wxRibbonButtonBarEvent& event);
  void OnButtonDropdown(wxRibbonButtonBarEvent& event);
  void OnMenuCommand(wxCommandEvent& event);
  void OnUpdateCommand(wxUpdateUIEvent& event);
  void OnHelpKey(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  // Runs the command once the event that asked for it has returned: a command may change the
  // mode and rebuild the ribbon, which must not happen under the ribbon's own event.
  void RunCommandLater(int id);
  // Shows the popup's menu under its button and runs the command chosen in it.
  void ShowPopup(std::unique_ptr<wxMenu> menu, wxRibbonButtonBarEvent& event);
  // Starts the popup's questions on a thread and runs the window's events until the answers
  // are in or kPopupWaitMs have passed; the answers then known. Empty when the questions are
  // asked on the UI thread (MakePopupMenu(id) asks them).
  std::optional<console::PopupAnswers> AskAndWait(int id);
  // Starts the popup's questions on a thread; the number of the ask, empty when they are
  // asked on the UI thread.
  std::optional<std::uint64_t> AskInBackground(int id);
  // Ends the wait of the popup that waits for ask `ask`.
  void OnPopupAnswered(std::uint64_t ask);
  void OnPopupWaitOver();
  // The answers a popup had last; empty ones before the first.
  console::PopupAnswers KnownAnswers(int id) const;

  IManager& m_manager;
  CommandTable& m_commands;
  ICollector* m_collector;
  IViewPresets* m_presets;
  console::Names m_presetNames;
  console::FrameLayout m_layout;
  wxRibbonBar* m_ribbon = nullptr;
  wxSize m_leastClientSize;
  std::array<wxRibbonPage*, console::kToolbarCount> m_pages{};
  // The button bars of each page, one per group of buttons.
  std::array<std::vector<CCommandButtonBar*>, console::kToolbarCount> m_bars;
  wxAuiNotebook* m_tabs = nullptr;
  bool m_popupOpen = false;       // a popup menu of a dropdown button is open
  int m_popupChoice = wxID_NONE;  // the command chosen in it
  std::vector<OpenTabRecord> m_open;
  wxTimer m_migrationTimer;
  // Popups that ask the server: the asker's maker, the answers each had last, the loop of the
  // popup that waits for its answers (and the ask it waits for), a close that came meanwhile,
  // and the state shared with the asking threads, which post their answers only while the
  // window lives.
  struct AskShared {
    std::mutex mutex;
    bool alive = true;
  };
  std::function<PopupAsker()> m_popupAskerMaker;
  std::map<int, console::PopupAnswers> m_knownAnswers;
  wxEventLoopBase* m_popupLoop = nullptr;
  bool m_closeAfterPopup = false;
  std::uint64_t m_asks = 0;
  std::uint64_t m_answersGeneration = 0;  // counts the rebuilds of the ribbon (UpdateUI)
  std::uint64_t m_waitedAsk = 0;
  wxTimer m_popupWait;
  std::shared_ptr<AskShared> m_askShared = std::make_shared<AskShared>();
};
