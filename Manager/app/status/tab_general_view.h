#pragma once
// The General tab: a browser showing the status page, and around it the frame with the
// refresh timer and the status bar. What the page shows, and when a value is written, is the
// headless model's (Manager/TabGeneral); these windows load the page, pass the browser's
// events to the model and run its batches as scripts. UI thread only, except the status
// reads: where the session offers a reader (IServer::MakeStatusReader), each runs on a thread
// of its own and its outcome comes back through CallAfter, so a slow server never holds the
// window.

#include <boost/json/value.hpp>
#include <boost/system/result.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <wx/panel.h>
#include <wx/timer.h>

#include "Manager/TabGeneral/tab_general_model.h"

class IFormatter;
class IServer;
class wxStatusBar;
class wxWebView;
class wxWebViewEvent;

// The document of the tab: nothing but its title, "Server".
class CTabGeneralDoc {
 public:
  static std::string Title();
};

// The browser of the tab with the page model over it.
class CTabGeneralView : public wxPanel {
 public:
  // `server` and `formatter` outlive the view; `clock` times the refreshes (the system's when
  // empty).
  CTabGeneralView(wxWindow* parent, IServer& server, const IFormatter& formatter,
                  CTabGeneralModel::Clock clock = {});
  ~CTabGeneralView() override;

  // Reads the status and redraws the page; nothing until the page has loaded. (wxWindow's
  // Refresh repaints a window, hence the name.) A read on a thread of its own ends later: see
  // SetOnRefreshEnded.
  void RefreshStatus();
  CTabGeneralModel& Model() { return m_model; }
  // Runs after the refresh of every completed document (the frame's timer runs the others).
  void SetOnDocumentRefreshed(std::function<void()> done) {
    m_onDocumentRefreshed = std::move(done);
  }
  // Runs at the end of every refresh, once its read has been shown (or has failed).
  void SetOnRefreshEnded(std::function<void()> ended) { m_onRefreshEnded = std::move(ended); }
  wxWebView* Browser() const { return m_browser; }
  // True while one of the model's scripts waits for the browser: events run meanwhile, and a
  // script of anyone else run then would take that script's answer.
  bool IsScriptRunning() const;
  // True while a status read runs on its thread or waits to be shown.
  bool IsReading() const { return m_reading || m_pendingStatus.has_value(); }

 private:
  class BrowserDom;
  using StatusResult = boost::system::result<boost::json::value>;
  // Shared with the reads' threads, which post their outcome only while the view lives.
  struct ReadShared {
    std::mutex mutex;
    bool alive = true;
  };
  // The model's read starter: a read on a thread of its own, or the model's own read when the
  // session offers no reader.
  void StartRead();
  void OnStatusRead(StatusResult status, std::chrono::steady_clock::time_point start);
  void OnInitialUpdate();
  void OnDocumentComplete(wxWebViewEvent& event);
  void TakeUpDocument();
  int ScreenDpi() const;

  IServer& m_server;
  CTabGeneralModel m_model;
  std::shared_ptr<ReadShared> m_readShared = std::make_shared<ReadShared>();
  bool m_reading = false;
  // A status read while a script waited for the browser, shown once that script is done.
  std::optional<std::pair<StatusResult, std::chrono::steady_clock::time_point>> m_pendingStatus;
  wxWebView* m_browser = nullptr;
  std::unique_ptr<BrowserDom> m_dom;
  std::function<void()> m_onDocumentRefreshed;
  std::function<void()> m_onRefreshEnded;
  bool m_documentPending = false;  // a load completed while a script waited
};

// The tab's window: the view above a status bar with the session's time zone and the age of
// the page's values, and the timer that refreshes the view every 2 seconds while the tab is the
// one shown, every 10 seconds otherwise, each period counted from the end of a refresh.
class CTabGeneralFrame : public wxPanel {
 public:
  static constexpr int kTimerId = 445;
  static constexpr int kActivePeriodMs = 2000;
  static constexpr int kInactivePeriodMs = 10000;
  static constexpr int kTimeZonePaneId = 40301;
  static constexpr int kUpdatedPaneId = 40302;

  CTabGeneralFrame(wxWindow* parent, IServer& server, const IFormatter& formatter,
                   CTabGeneralModel::Clock clock = {});
  ~CTabGeneralFrame() override;

  // Refreshes the view and starts the timer again with the period of the tab's state.
  void RefreshAndRearm();

  CTabGeneralView& View() { return *m_view; }
  wxStatusBar* StatusBar() const { return m_statusBar; }
  bool IsActive() const { return m_active; }
  // The period the refresh timer runs with; 0 while it does not run.
  int TimerPeriod() const;
  wxTimer& Timer() { return m_timer; }
  // How many refreshes the timer, the activations and the start asked for.
  int RefreshCount() const { return m_refreshes; }

 private:
  void OnTimer(wxTimerEvent& event);
  void OnShow(wxShowEvent& event);
  void OnRefreshEnded();
  void UpdatePane();
  void FitPanes();

  CTabGeneralView* m_view = nullptr;
  wxStatusBar* m_statusBar = nullptr;
  wxTimer m_timer;
  wxTimer m_paneTimer;  // the age in pane 40302 advances between refreshes
  bool m_active = false;
  int m_period = kActivePeriodMs;  // the period the last RefreshAndRearm chose
  int m_refreshes = 0;
};

// Registers the General tab's maker with the console's tabs.
void RegisterGeneralTab();
