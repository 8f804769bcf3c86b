#pragma once
// CTestSmtpProfileDlg: sends a test e-mail through one e-mail account (the values being edited,
// saved or not) to an address the user types, and shows the outcome with the SMTP dialogue. The
// job runs on the server, or in the console in local mode; the dialog polls its result every
// 500 ms on a window timer, so the console stays responsive. Closing never cancels the job.
// The address typed last is offered again by the next dialog of the process. UI thread only.

#include <string>

#include <wx/dialog.h>
#include <wx/timer.h>

#include "Manager/shell/feature_email_rules.h"
#include "email/smtp_profile.h"

class IServer;
class wxButton;
class wxTextCtrl;
struct DialogOpeners;

class CTestSmtpProfileDlg : public wxDialog {
 public:
  static constexpr int kPollTimerId = 3001;
  static constexpr int kPollPeriodMs = 500;
  static constexpr char kHelpKey[] = "ui-test-smtp-profile";

  // `account` belongs to the caller and must outlive the dialog. Without `server` the
  // console's own.
  CTestSmtpProfileDlg(wxWindow* parent, const SmtpProfile& account);
  CTestSmtpProfileDlg(wxWindow* parent, const SmtpProfile& account, IServer& server);
  ~CTestSmtpProfileDlg() override;

  // The modal run, with the stored window size; the address is kept for the next dialog.
  int DoModal();

  // "Send Email": starts the job unless one runs or the address is empty.
  void OnSendEmail();
  // One tick of the poll timer.
  void OnPoll();

  bool IsBusy() const { return m_busy; }
  bool IsPolling() const { return !m_jobId.empty(); }
  wxTextCtrl* RecipientBox() const { return m_recipientBox; }
  wxTextCtrl* ResultBox() const { return m_resultBox; }
  wxButton* SendButton() const { return m_sendButton; }

  // The address shared by every dialog of the process.
  static std::string& SharedRecipient();

 private:
  void StopPolling();
  void Finish(const std::string& text);
  void SetBusy(bool busy);
  // `outcome`: the job's outcome (lines kept whole), else an instruction or a note (wrapped).
  void ShowResult(const std::string& text, bool outcome = false);

  const SmtpProfile& m_account;
  IServer* m_server;
  std::string m_jobId;
  wxTimer m_timer;
  bool m_busy = false;
  console::TestEmailPollCount m_failedPolls;
  wxTextCtrl* m_recipientBox = nullptr;
  wxTextCtrl* m_resultBox = nullptr;
  wxButton* m_sendButton = nullptr;
};

// Makes the dialog the console's opener of test e-mails (the e-mail account rows' test
// command).
void RegisterTestEmailOpener(DialogOpeners& openers);
