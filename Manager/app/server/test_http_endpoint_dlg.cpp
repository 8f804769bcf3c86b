/*
 * Sends a test request to an HTTP endpoint through the server and shows the outcome in a modal
 * dialog. OnSend starts a job on the server, a timer then has OnPoll ask for its result, and
 * Finish shows the text and lets the user send again. A non-empty m_jobId marks a running job,
 * while m_busy also covers the time in which the job is being started. The path and body are kept
 * in console::LastHttpTestTexts at each send and when the dialog closes.
 */
#include "Manager/app/server/test_http_endpoint_dlg.h"

#include <cstdint>
#include <stdexcept>

#include <boost/json.hpp>
#include <wx/button.h>
#include <wx/propgrid/propgrid.h>
#include <wx/textctrl.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "features/http_endpoint_json.h"

namespace {

wxString HttpTestRes(std::uint32_t id) { return ToWx(LoadResString(id)); }

// Throws when there is no server interface, because the dialog's constructor takes a reference and
// has no way to work without one.
IServer& ConsoleHttpServer() {
  IServer* server = GetConsoleInterface<IServer>();
  if (server == nullptr) throw std::logic_error("the HTTP endpoint test needs the console");
  return *server;
}

}  // namespace

CTestHttpEndpoint::CTestHttpEndpoint(wxWindow* owner, const HttpEndpoint& endpoint)
    : CTestHttpEndpoint(owner, endpoint, ConsoleHttpServer()) {}

// Takes the server from the caller, so the dialog can run without a console. It stores a pointer
// to it, and the server must therefore outlive the dialog.
CTestHttpEndpoint::CTestHttpEndpoint(wxWindow* owner, const HttpEndpoint& endpoint,
                                     IServer& server)
    : ResizableDialog(owner, HttpTestRes(11579), kKey, wxSize(320, 230)),
      m_endpoint(endpoint),
      m_server(&server),
      m_focusTimer(this, kFocusTimerId),
      m_pollTimer(this, kPollTimerId) {
  m_grid = new CPGGridManager(this, kIdGrid, DluPoint(7, 7), DluSize(306, 78),
                              wxPG_DEFAULT_STYLE | wxPG_SPLITTER_AUTO_CENTER);
  SetUpPropertyGrid(*m_grid);
  m_result = new wxTextCtrl(this, kIdResult, ToWxLines(LoadResString(11586)), DluPoint(7, 91),
                            DluSize(306, 112), wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
  AddHelpButton(7, 209);
  m_send = new wxButton(this, wxID_OK, HttpTestRes(11587), DluPoint(177, 209), DluSize(68, 16));
  auto* close = new wxButton(this, wxID_CANCEL, HttpTestRes(31032), DluPoint(249, 209),
                             DluSize(64, 16));
  m_send->SetDefault();
  SetResizePercentWnd(Anchors(), *m_grid, 0, 0, 100, 0);
  SetResizePercentWnd(Anchors(), *m_result, 0, 0, 100, 100);
  SetResizePercent(Anchors(), wxID_OK, 100, 100, 0, 0);
  SetResizePercent(Anchors(), wxID_CANCEL, 100, 100, 0, 0);
  // The button has the id wxID_OK, but the handler does not skip the event, so the dialog's own OK
  // handling does not run and the dialog stays open for the result.
  m_send->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSend(); });
  close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  // Both timers send their events to the dialog; the ids keep the two handlers apart.
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnPoll(); }, kPollTimerId);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnFocusTimer(); }, kFocusTimerId);

  const console::HttpTestTexts texts = console::OpeningHttpTestTexts();
  wxPropertyGrid* grid = Grid();
  wxPGProperty* request = grid->Append(new wxPropertyCategory(HttpTestRes(11580), "request"));
  request->SetHelpString(HttpTestRes(11581));
  m_path = grid->AppendIn(request, new wxStringProperty(HttpTestRes(11582), "path",
                                                          ToWx(texts.resource)));
  m_path->SetHelpString(HttpTestRes(11583));
  m_body = new CPGIMultilineEditor(HttpTestRes(11584), "body", ToWx(texts.body));
  m_body->SetHelpString(HttpTestRes(11585));
  m_body->SetMaxLength(kBodyLimit);
  m_body->m_editorHelpId = "ui-test-http-body";
  grid->AppendIn(request, m_body);
  grid->Expand(request);
  FinishAnchors();

  grid->SetFocus();
  grid->SelectProperty(m_path, false);
  // The focus is set once more after a short delay, by OnFocusTimer, when the path's editor can
  // also have its text selected.
  m_focusTimer.StartOnce(kFocusDelayMs);
}

CTestHttpEndpoint::~CTestHttpEndpoint() {
  StopPolling();
  if (m_focusTimer.IsRunning()) m_focusTimer.Stop();
}

wxPropertyGrid* CTestHttpEndpoint::Grid() const { return m_grid->Grid(); }

// The texts are kept whichever way the dialog was closed, so Cancel does not lose them.
int CTestHttpEndpoint::DoModal() {
  const int code = ResizableDialog::DoModal();
  // The job goes on to its end; its result expires unread.
  StopPolling();
  if (m_focusTimer.IsRunning()) m_focusTimer.Stop();
  KeepTexts();
  return code;
}

void CTestHttpEndpoint::OnFocusTimer() {
  m_focusTimer.Stop();
  wxPropertyGrid* grid = Grid();
  grid->SetFocus();
  if (grid->GetSelection() != m_path) grid->SelectProperty(m_path, false);
  // The path's editor with its whole text selected, ready to be typed over.
  if (auto* editor = dynamic_cast<wxTextCtrl*>(grid->GetEditorControl())) {
    editor->SetFocus();
    editor->SelectAll();
  }
}

console::HttpTestTexts CTestHttpEndpoint::Texts() const {
  console::HttpTestTexts texts;
  texts.resource = FromWx(m_path->GetValueAsString());
  // The body row gives line breaks back as "\r\n", as a request body carries them.
  texts.body = m_body->GetValue().IsNull() ? std::string() : FromWx(m_body->GetValue().GetString());
  return texts;
}

void CTestHttpEndpoint::SetTexts(const console::HttpTestTexts& texts) {
  m_path->SetValue(ToWx(texts.resource));
  m_body->SetValue(ToWx(texts.body));
}

// The commit comes first, as Texts reads only the rows' values and would miss what is still in the
// open editor.
void CTestHttpEndpoint::KeepTexts() {
  Grid()->CommitChangesFromEditor();
  console::LastHttpTestTexts() = Texts();
}

std::string CTestHttpEndpoint::ResultText() const { return FromWx(m_result->GetValue()); }

void CTestHttpEndpoint::ShowResult(const std::string& text) {
  m_result->ChangeValue(ToWxLines(text));
  // Paints at once. OnSend goes straight on to call the server, and its progress text would
  // otherwise wait until control returns to the event loop.
  m_result->Update();
}

void CTestHttpEndpoint::SetBusy(bool busy) {
  m_busy = busy;
  m_send->Enable(!busy);
  m_grid->Enable(!busy);
}

// The order matters: the texts are committed while the grid is still enabled, then the dialog is
// made busy, and only then is the job started. If the start fails, no timer runs, and Finish shows
// the error and enables the button again.
void CTestHttpEndpoint::OnSend() {
  if (m_busy) return;
  KeepTexts();
  const console::HttpTestTexts texts = Texts();
  SetBusy(true);
  ShowResult(LoadResString(11590));
  auto job = m_server->StartTestHttpRequest(m_endpoint, texts.resource, texts.body);
  if (!job) {
    Finish(console::HttpTestErrorText(job.error().value(), job.error().message()));
    return;
  }
  m_jobId = *job;
  // Clears the way for the new job, so that failed polls of an earlier one do not count against
  // it.
  m_failedPolls.Answered();
  m_pollTimer.Start(kPollPeriodMs);
}

void CTestHttpEndpoint::OnPoll() {
  // An empty id means that no job is being waited for, so a late timer event does nothing.
  if (m_jobId.empty()) return;
  auto result = m_server->GetTestResult(m_jobId);
  // The poll may have ended the dialog's session meanwhile (a lost connection ends the dialog).
  if (m_jobId.empty()) return;
  if (!result) {
    // A single failed poll need not end the test: until Failed() returns true the timer keeps
    // running and the next tick asks again. An answer in between is reported through Answered().
    if (m_failedPolls.Failed()) {
      StopPolling();
      Finish(console::HttpTestErrorText(result.error().value(), result.error().message()));
    }
    return;
  }
  m_failedPolls.Answered();
  const console::HttpTestPollOutcome outcome = console::ReadHttpTestResult(*result);
  if (!outcome.finished) return;
  // The timer is stopped and the id cleared before Finish enables the button, so a new send starts
  // from a clean state.
  StopPolling();
  Finish(outcome.text);
}

void CTestHttpEndpoint::Finish(const std::string& text) {
  ShowResult(text);
  SetBusy(false);
}

// Can be called repeatedly, as happens when the destructor follows DoModal. Clearing the id is
// also what tells an OnPoll still inside GetTestResult that its answer is no longer wanted.
void CTestHttpEndpoint::StopPolling() {
  if (m_pollTimer.IsRunning()) m_pollTimer.Stop();
  m_jobId.clear();
}

// Installs the function that other pages call with the endpoint as JSON. The endpoint is converted
// to a copy of its own, and the call returns only when the modal dialog has closed. The string
// argument is not used.
void RegisterTestHttpOpener(DialogOpeners& openers) {
  openers.test_http_request = [](wxWindow* owner, const boost::json::value& endpoint,
                                 const std::string&) {
    const HttpEndpoint copy = boost::json::value_to<HttpEndpoint>(endpoint);
    CTestHttpEndpoint dlg(owner, copy);
    dlg.DoModal();
  };
}
