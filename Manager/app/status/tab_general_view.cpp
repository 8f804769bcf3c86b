#include "Manager/app/status/tab_general_view.h"

#include <cerrno>
#include <exception>
#include <thread>
#include <utility>

#include <spdlog/spdlog.h>

#include <wx/dcclient.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/webview.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/html_view_ex.h"
#include "Manager/app/base/tab_kinds.h"
#include "Manager/app/base/tab_status_bar.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

std::string CTabGeneralDoc::Title() { return LoadResString(CTabGeneralModel::kTitleId); }

// The page as the browser holds it: a batch of changes becomes one script, and a count one
// more. Both wait for the browser: wx delivers the result of a script run without waiting to
// the next script that waits, so a count after an unwaited batch would read the batch's result.
class CTabGeneralView::BrowserDom final : public IStatusPageDom {
 public:
  // `idle` runs when the last waiting script has its answer.
  BrowserDom(wxWebView& browser, std::function<void()> idle)
      : m_browser(browser), m_idle(std::move(idle)) {}

  std::int64_t CountChildren(std::string_view id) override {
    wxString out;
    if (!Run(CountChildrenScript(id), &out)) return 0;
    long long n = 0;
    return out.ToLongLong(&n) ? n : 0;
  }

  void Apply(const std::vector<StatusPageOp>& ops) override { Run(StatusPageScript(ops)); }

  // True while a script waits for the browser (events run meanwhile).
  bool Busy() const { return m_running > 0; }

 private:
  bool Run(const std::string& script, wxString* out = nullptr) {
    ++m_running;
    // Within the time limit: a page that stops answering must not hold the console.
    const bool ok = RunScriptWithin(m_browser, script, out);
    if (--m_running == 0 && m_idle) m_idle();
    return ok;
  }

  wxWebView& m_browser;
  std::function<void()> m_idle;
  int m_running = 0;
};

CTabGeneralView::CTabGeneralView(wxWindow* parent, IServer& server, const IFormatter& formatter,
                                 CTabGeneralModel::Clock clock)
    : wxPanel(parent, wxID_ANY),
      m_server(server),
      m_model(formatter, [&server] { return server.GetStatus(); }, std::move(clock)) {
  m_model.SetReadStarter([this] { StartRead(); });
  m_browser = wxWebView::New(this, wxID_ANY);
  m_dom = std::make_unique<BrowserDom>(*m_browser, [this] {
    if (std::exchange(m_documentPending, false)) CallAfter(&CTabGeneralView::TakeUpDocument);
    if (m_pendingStatus) {
      CallAfter([this] {
        if (!m_pendingStatus) return;
        auto [status, start] = std::move(*m_pendingStatus);
        m_pendingStatus.reset();
        OnStatusRead(std::move(status), start);
      });
    }
  });
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_browser, 1, wxEXPAND);
  SetSizer(sizer);
  m_browser->Bind(wxEVT_WEBVIEW_LOADED, &CTabGeneralView::OnDocumentComplete, this);
  OnInitialUpdate();
}

CTabGeneralView::~CTabGeneralView() {
  {
    // A read still running posts nothing to a view that is gone.
    std::lock_guard lock(m_readShared->mutex);
    m_readShared->alive = false;
  }
  // The browser goes with the panel's children, after this; nothing may reach it from now on.
  m_model.Detach();
  m_browser->Unbind(wxEVT_WEBVIEW_LOADED, &CTabGeneralView::OnDocumentComplete, this);
}

void CTabGeneralView::OnInitialUpdate() {
  const std::string_view html = StatusPageHtml();
  m_browser->SetPage(ToWx(html), wxString());
}

void CTabGeneralView::OnDocumentComplete(wxWebViewEvent&) { TakeUpDocument(); }

void CTabGeneralView::TakeUpDocument() {
  // A page loaded while one of our scripts waits for the browser is taken up once that script
  // has its answer: the browser's answers to two waiting scripts would cross.
  if (m_dom->Busy()) {
    m_documentPending = true;
    return;
  }
  // The browser also reports the blank page it starts with; only the status page is ours.
  if (m_dom->CountChildren("server_title") <= 0) return;
  m_model.OnDocumentComplete(*m_dom, ScreenDpi());
  if (m_onDocumentRefreshed) m_onDocumentRefreshed();
}

int CTabGeneralView::ScreenDpi() const {
  // The page is written for 12 px text at 96 DPI; the model zooms it for the screen's.
  const wxSize dpi = GetDPI();
  return dpi.x >= 1 ? dpi.x : 96;
}

bool CTabGeneralView::IsScriptRunning() const { return m_dom->Busy(); }

void CTabGeneralView::StartRead() {
  // One read at a time: a tick that comes while one runs is answered by it.
  if (m_reading) return;
  IServer::StatusReader reader = m_server.MakeStatusReader();
  const auto start = m_model.SteadyNow();
  if (!reader) {
    // No reader for a thread (no connection): the model's own read, which fails at once.
    OnStatusRead(m_server.GetStatus(), start);
    return;
  }
  m_reading = true;
  std::thread([this, reader = std::move(reader), shared = m_readShared, start]() mutable {
    StatusResult status = boost::system::error_code(EIO, boost::system::generic_category());
    try {
      status = reader();
    } catch (const std::exception& e) {
      spdlog::warn("[General] The status could not be read: {}", e.what());
    }
    reader = nullptr;  // the fork closes on this thread, not the window's
    std::lock_guard lock(shared->mutex);
    if (shared->alive)
      CallAfter([this, status = std::move(status), start]() mutable {
        m_reading = false;
        OnStatusRead(std::move(status), start);
      });
  }).detach();
}

void CTabGeneralView::OnStatusRead(StatusResult status, std::chrono::steady_clock::time_point start) {
  // An answer that comes while a script waits for the browser is shown once it is done.
  if (m_dom->Busy()) {
    m_pendingStatus.emplace(std::move(status), start);
    return;
  }
  if (status) m_server.KeepStatus(*status);
  m_model.ShowStatus(status, start);
  if (m_onDocumentRefreshed) m_onDocumentRefreshed();
  if (m_onRefreshEnded) m_onRefreshEnded();
}

void CTabGeneralView::RefreshStatus() {
  // A tick that comes while a script waits for the browser is left to the next one.
  if (!m_dom->Busy()) m_model.Refresh();
}

CTabGeneralFrame::CTabGeneralFrame(wxWindow* parent, IServer& server, const IFormatter& formatter,
                                   CTabGeneralModel::Clock clock)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
              wxTAB_TRAVERSAL | wxCLIP_CHILDREN),
      m_timer(this, kTimerId) {
  m_view = new CTabGeneralView(this, server, formatter, std::move(clock));
  m_statusBar = new CTabStatusBar(this, wxSTB_DEFAULT_STYLE & ~wxSTB_SIZEGRIP);
  m_statusBar->SetFieldsCount(3);
  // The time zone is the session's when the tab opens; it is not followed later.
  m_statusBar->SetStatusText(ToWx(CTabGeneralModel::TimeZonePaneText(formatter)), 1);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_view, 1, wxEXPAND);
  sizer->Add(m_statusBar, 0, wxEXPAND);
  SetSizer(sizer);
  UpdatePane();
  m_view->SetOnDocumentRefreshed([this] { UpdatePane(); });
  m_view->SetOnRefreshEnded([this] { OnRefreshEnded(); });

  // Only the stored timer refreshes; any other timer event of the window passes by.
  Bind(wxEVT_TIMER, &CTabGeneralFrame::OnTimer, this, kTimerId);
  m_paneTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { UpdatePane(); });
  m_paneTimer.Start(1000);
  // The tab client shows the selected tab and hides the others: that is the tab's activation.
  Bind(wxEVT_SHOW, &CTabGeneralFrame::OnShow, this);
  // The first activation: the tab client decides only after the maker whether the new tab is
  // the one shown.
  CallAfter([this] {
    m_active = IsShown();
    RefreshAndRearm();
  });
}

CTabGeneralFrame::~CTabGeneralFrame() {
  m_timer.Stop();
  m_paneTimer.Stop();
}

int CTabGeneralFrame::TimerPeriod() const {
  return m_timer.IsRunning() ? m_timer.GetInterval() : 0;
}

void CTabGeneralFrame::RefreshAndRearm() {
  m_timer.Stop();
  ++m_refreshes;
  // The period is the one of the tab's state when the refresh starts: after a deactivation the
  // running short period ticks once more, and that tick chooses the long one.
  m_period = m_active ? kActivePeriodMs : kInactivePeriodMs;
  m_view->RefreshStatus();
  // A read on a thread of its own is still running here: the timer runs meanwhile, and starts
  // again when the read has been shown (OnRefreshEnded), so each period counts from the end of
  // a refresh, however long the server takes.
  m_timer.Start(m_period);
  UpdatePane();
}

void CTabGeneralFrame::OnRefreshEnded() {
  // A timer stopped meanwhile (the tab going away) stays stopped.
  if (m_timer.IsRunning()) m_timer.Start(m_period);
  UpdatePane();
}

void CTabGeneralFrame::OnTimer(wxTimerEvent&) { RefreshAndRearm(); }

void CTabGeneralFrame::OnShow(wxShowEvent& event) {
  event.Skip();
  if (event.GetEventObject() != this) return;
  // A deactivation only marks the tab: the running 2-second timer ticks once more and comes
  // back with the longer period.
  m_active = event.IsShown();
  if (m_active) RefreshAndRearm();
}

void CTabGeneralFrame::UpdatePane() {
  const wxString text = ToWx(m_view->Model().UpdatedPaneText(m_view->Model().Now()));
  if (m_statusBar->GetStatusText(2) == text) return;
  m_statusBar->SetStatusText(text, 2);
  FitPanes();
}

void CTabGeneralFrame::FitPanes() {
  // Pane 0 takes the room left; the other two are as wide as their texts.
  wxClientDC dc(m_statusBar);
  dc.SetFont(m_statusBar->GetFont());
  const int pad = FromDIP(24);
  const int widths[3] = {-1, dc.GetTextExtent(m_statusBar->GetStatusText(1)).x + pad,
                         std::max(dc.GetTextExtent(m_statusBar->GetStatusText(2)).x + pad,
                                  FromDIP(240))};
  m_statusBar->SetStatusWidths(3, widths);
}

void RegisterGeneralTab() {
  RegisterTabKind(TabKind::kGeneral, [](wxWindow* parent, const view::Tab*) -> wxWindow* {
    IServer* server = GetConsoleInterface<IServer>();
    if (server == nullptr) return nullptr;
    return new CTabGeneralFrame(parent, *server, *GetConsoleInterface<IFormatter>());
  });
}
