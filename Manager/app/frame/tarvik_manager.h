#pragma once
// The console's application object. It owns the session (ManagerImpl: the connection state and
// the seventeen interfaces over the connection modes) and hands every console area the
// interface it works through; windows take them with GetConsoleInterface<I>() and never see
// the session itself. It runs the start-up and the exit of the program and the commands that
// change the connection mode, and shows what those transitions report. UI thread only, except
// the update check, which runs once on a thread of its own, and the periodic check of a remote
// server, which runs on a thread of its own every few seconds; both report back through
// CallAfter.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/system/result.hpp>
#include <wx/app.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "Manager/app/base/command_table.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/frame/exit_signals.h"
#include "Manager/app/frame/main_frame.h"
#include "Manager/shell/connection.h"
#include "Manager/shell/interfaces.h"
#include "Manager/shell/startup.h"

class ManagerImpl;

class TarvikManager : public wxApp, public IConsole {
 public:
  TarvikManager();
  ~TarvikManager() override;

  // The program's start and end: InitInstance with the arguments after the program's name
  // (wx parses none of them), ExitInstance once the main loop has ended.
  bool OnInit() override;
  int OnExit() override;
  // Watches for Alt pressed and released alone, which opens the ribbon's keyboard menu as F10
  // does (the main window active, no dialog open).
  int FilterEvent(wxEvent& event) override;

  // Start-up: the date and time formats from manager.json, the first argument
  // ("no_self_elevate", "manage_local"), whether the server is installed and this process may
  // manage it, the main window with its tabs, the session zone, the local connection when the
  // server is installed and one is wanted (then the offer to migrate the previous version's
  // data), and the update check unless "check_updates" is false. False ends the program.
  bool InitInstance(const std::vector<std::string>& args);
  // Waits for the update check, closes the main window when it is still open, and returns the
  // exit code.
  int ExitInstance();

  // The interface `I` (one of the seventeen) of the session.
  template <class I>
  I& GetInterface();

  // The session itself, for the start-up and connection code of the application.
  ManagerImpl& Session() { return *m_session; }
  CMainFrame* MainFrame() const override { return m_mainFrame.get(); }
  const console::StartupOptions& Options() const { return m_options; }
  // The handlers of the main window's commands (command_ids.h).
  CommandTable& Commands() override { return m_commands; }
  // The dialogs of other console areas that settings pages and editors open with arguments or
  // for a result; each area sets its own.
  DialogOpeners& Openers() override { return m_openers; }
  // The window that owns a box or a dialog opened now: the newest open modal dialog, else the
  // main window. Command handlers that open a dialog parent it here, so it stacks over a
  // settings dialog that is open.
  wxWindow* ActivePopup() const override;

  // The connection commands. Each leaves the console in a defined mode and brings the main
  // window in line with it.
  void ManageLocal();                        // "Local": the server on this machine
  void ConnectRemote();                      // "Remote": the connect dialog until connected
  void OnDisconnect();                       // "Disconnect", after asking
  void Disconnect();                         // back to no connection
  void OpenStorageFolder();                  // "Open Storage Folder...": asks for the folder
  void OpenStorageFolder(const std::filesystem::path& folder);
  void CloseStorageFolder();                 // "Close Storage", after asking
  // After the local storage folder changed (a migration): the storage's tabs close and the
  // configured storage opens again.
  boost::system::result<void> ReopenStorage() override;
  // Opens the Reports tab, or brings it to the front when it is open.
  void OpenReportsTab(bool refresh);
  // Opens the log tab of the kind (kCollectorLog or kServerLog), or brings it to the front
  // when it is open.
  void OpenLogTab(TabKind kind);
  // IViewTabs::OpenNewTab: the request dialog prefilled with `tab`, then the last request, the
  // layout, the stored tab and its window, which loads 200 ms later. Failures are shown; no
  // window is left behind by one.
  void OpenNewViewerTab(view::Tab tab);

  // The service commands: collector start, stop (after asking) and start type, the local
  // server's start; each shows its own error dialog. Then the product support window and the
  // storage speed test, which returns only once its test has stopped.
  void OnStartCollector();
  void OnStopCollector();
  void OnStartServer();
  void OnCollectorStartupAuto() { SwitchCollectorStartup(true); }
  void OnCollectorStartupManual() { SwitchCollectorStartup(false); }
  void OnSupport();
  void OnStorageSpeedTest();
  // The error dialog of a failed service command: the title text, the message text (0: none)
  // and the error's text, or for a remote refusal (403) the account's note and advice.
  void ShowCommandError(int title_id, int message_id, const boost::system::error_code& ec,
                        const std::string& keyword);

  // Not being allowed to manage the local server: there is no restart with more rights on
  // this system, so the console says once what the user can do and goes on. Always false.
  bool SelfElevate(const std::string& args);

  // SIGTERM, SIGINT or SIGHUP arrived (on the UI thread): every open dialog ends as cancelled,
  // and once none is left the main window closes as by its close box.
  void OnExitSignal(int signal);
  bool ExitRequested() const { return m_exitRequested; }
  // How often the remote server is asked whether it is still there.
  static constexpr int kPollPeriodMs = 3000;

  // The remote session was lost: the tabs close, the session ends, the local zone returns,
  // and every open console dialog ends as cancelled.
  void OnSessionLost();
  // The remote session was lost: every open console dialog ends as cancelled.
  void CancelDialogs();

  // The error dialog with the zone failures' title, the message and the support keyword.
  void ShowErrorWithTag(const std::string& message, const std::string& keyword);
  // Shows what a transition reported, in order.
  void ShowNotices(const console::Notices& notices);
  // A message box on the main window (or, while dialogs are open, on the newest of them);
  // returns wx's answer (wxID_OK, wxID_YES, wxID_NO, ...).
  int MessageBox(const std::string& text, const std::string& caption, long style) override;

 private:
  // Registers the handlers of the main window's commands.
  void RegisterCommands();
  void InstallHooks();
  void OnConnected();
  void CheckVersionMismatch();
  void LoadCustomNamesAndTabs();
  void CreateTabsForStorage();
  void CloseStorageTabs();
  void CloseServerTabs();
  void ShowStartServerError(const boost::system::error_code& ec);
  void SwitchCollectorStartup(bool automatic);
  void OnSessionLostTold(const boost::system::error_code& ec);
  void CheckUpdatesThreadProc();
  void OnNewVersion();

  void CloseWhenNoDialog();
  void OnPollTimer();
  void OnPollDone(const boost::system::error_code& ec, std::uint64_t generation);

  std::unique_ptr<ManagerImpl> m_session;
  wxWeakRef<CMainFrame> m_mainFrame;  // owned by wx; destroyed when the user closes it
  console::StartupOptions m_options;
  CommandTable m_commands;
  DialogOpeners m_openers;
  int m_waitCursor = 0;
  CModalDialogs m_modalDialogs;
  CExitSignals m_exitSignals;
  wxTimer m_exitTimer;
  // While connected remotely, a request every few seconds notices a server that went away. It
  // runs on a thread of its own, over a fork of the session's connection, so that a server that
  // does not answer never holds the window; its outcome comes back through CallAfter, unless
  // the application object has gone (the thread holds the shared state's lock to post it).
  struct PollShared {
    std::mutex mutex;
    bool app_alive = true;
  };
  wxTimer m_pollTimer;
  std::shared_ptr<PollShared> m_pollShared = std::make_shared<PollShared>();
  bool m_polling = false;  // a poll's thread runs
  bool m_altAlone = false;  // Alt is down and nothing else was pressed since
  bool m_exitRequested = false;
};

// The running application object; null when the running wxApp is not the console's.
TarvikManager* GetConsoleApp();
