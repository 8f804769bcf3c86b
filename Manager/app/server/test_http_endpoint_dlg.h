#pragma once
// CTestHttpEndpoint: sends one test request to an HTTP endpoint being edited in the server
// settings (the values as edited, saved or not) and shows the answer: the status code, the
// response body and the exchange's transcript. The request runs as a job on the server, or in
// the console in local mode; the dialog polls its result every 500 ms on a window timer, so the
// console stays responsive, and gives up after five failed polls in a row. Closing never
// cancels the job. The resource path and body entered last are offered again by the next
// dialog of the process. UI thread only.

#include <string>

#include <wx/timer.h>

#include "Manager/app/base/resizable_dialog.h"
#include "Manager/shell/http_test_texts.h"
#include "features/http_endpoint.h"

class CPGGridManager;
class CPGIMultilineEditor;
class IServer;
class wxButton;
class wxPGProperty;
class wxTextCtrl;
struct DialogOpeners;

class CTestHttpEndpoint : public ResizableDialog {
 public:
  static constexpr int kFocusTimerId = 2001;
  static constexpr int kPollTimerId = 2002;
  static constexpr int kFocusDelayMs = 50;
  static constexpr int kPollPeriodMs = 500;
  static constexpr int kIdGrid = 7777;
  static constexpr int kIdResult = 3046;
  static constexpr int kBodyLimit = 256;
  static constexpr char kKey[] = "ui-test-http-endpoint";

  // Without `server` the console's own.
  CTestHttpEndpoint(wxWindow* owner, const HttpEndpoint& endpoint);
  CTestHttpEndpoint(wxWindow* owner, const HttpEndpoint& endpoint, IServer& server);
  ~CTestHttpEndpoint() override;

  // The modal run; the path and body are kept for the next dialog.
  int DoModal();

  // "Send Request": starts the job unless one is being started or polled.
  void OnSend();
  // One tick of the poll timer.
  void OnPoll();

  bool IsBusy() const { return m_busy; }
  bool IsPolling() const { return !m_jobId.empty(); }
  bool TimersStopped() const { return !m_pollTimer.IsRunning() && !m_focusTimer.IsRunning(); }
  // The result box as the user sees it (line breaks as "\n").
  std::string ResultText() const;
  wxButton* SendButton() const { return m_send; }
  wxPropertyGrid* Grid() const;
  wxPGProperty* PathRow() const { return m_path; }
  CPGIMultilineEditor* BodyRow() const { return m_body; }
  // The path and body the rows hold now.
  console::HttpTestTexts Texts() const;
  void SetTexts(const console::HttpTestTexts& texts);

 protected:
  wxPropertyGrid* DividerGrid() const override { return Grid(); }
  double DefaultDivider() const override { return 0.3; }

 private:
  void OnFocusTimer();
  void StopPolling();
  void Finish(const std::string& text);
  void SetBusy(bool busy);
  void ShowResult(const std::string& text);
  void KeepTexts();

  HttpEndpoint m_endpoint;
  IServer* m_server;
  wxTimer m_focusTimer;
  wxTimer m_pollTimer;
  std::string m_jobId;
  bool m_busy = false;
  console::TestJobPollCount m_failedPolls;
  CPGGridManager* m_grid = nullptr;
  wxPGProperty* m_path = nullptr;
  CPGIMultilineEditor* m_body = nullptr;
  wxTextCtrl* m_result = nullptr;
  wxButton* m_send = nullptr;
};

// Makes the dialog the console's opener of test requests (the HTTP endpoint rows' test
// command).
void RegisterTestHttpOpener(DialogOpeners& openers);
