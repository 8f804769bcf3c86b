/*
 * Sends one test e-mail as a job of an IServer and shows how it ended. OnSendEmail() locks the
 * controls, starts the job and the timer; OnPoll() then asks for the result until there is an
 * outcome or too many polls have failed, and Finish() shows the text and unlocks the controls.
 * m_busy spans the whole attempt, while a non-empty m_jobId marks the part in which a job is being
 * polled. StopPolling() has to come before Finish(), so that a new attempt starts without the old
 * id.
 */
#include "Manager/app/server/test_smtp_profile_dlg.h"

#include <stdexcept>

#include <boost/json.hpp>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "email/smtp_profile_json.h"

namespace {

constexpr int kIdRecipient = 3026;
constexpr int kIdResult = 3046;
constexpr int kIdPrompt = 3047;
constexpr int kIdSend = 3048;
constexpr int kIdHelp = 1000;

wxString TestRes(std::uint32_t id) { return ToWx(LoadResString(id)); }

// Throws instead of returning null, because the delegating constructor needs a reference before
// the dialog itself is built.
IServer& ConsoleServer() {
  IServer* server = GetConsoleInterface<IServer>();
  if (server == nullptr) throw std::logic_error("the test e-mail dialog needs the console");
  return *server;
}

}  // namespace

// A function-local static: it lives until the process ends, so the address survives the dialogs
// that write it.
std::string& CTestSmtpProfileDlg::SharedRecipient() {
  static std::string recipient;
  return recipient;
}

CTestSmtpProfileDlg::CTestSmtpProfileDlg(wxWindow* parent, const SmtpProfile& account)
    : CTestSmtpProfileDlg(parent, account, ConsoleServer()) {}

CTestSmtpProfileDlg::CTestSmtpProfileDlg(wxWindow* parent, const SmtpProfile& account,
                                         IServer& server)
    : wxDialog(parent, wxID_ANY, TestRes(11381) + ": " + ToWx(account.name), wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_account(account),
      m_server(&server),
      m_timer(this, kPollTimerId) {
  const int gap = FromDIP(7);
  auto* prompt = new wxStaticText(this, kIdPrompt, TestRes(11382));
  m_recipientBox = new wxTextCtrl(this, kIdRecipient, ToWx(SharedRecipient()), wxDefaultPosition,
                                  wxDefaultSize, wxTE_PROCESS_ENTER);
  m_resultBox = new wxTextCtrl(this, kIdResult, ToWxLines(LoadResString(11384)),
                               wxDefaultPosition, wxDefaultSize,
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
  auto* help = CreateHelpButton(this, kIdHelp);
  m_sendButton = new wxButton(this, kIdSend, TestRes(11383));
  auto* close = new wxButton(this, wxID_CANCEL, TestRes(31032));
  m_sendButton->SetDefault();
  SetEscapeId(wxID_CANCEL);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  buttons->Add(m_sendButton, 0, wxRIGHT, FromDIP(6));
  buttons->Add(close);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(prompt, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap);
  top->Add(m_recipientBox, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap);
  top->Add(m_resultBox, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap);
  top->Add(buttons, 0, wxEXPAND | wxALL, gap);
  SetSizer(top);
  SetOpeningSize(*this, wxSize(324, 149));

  m_sendButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSendEmail(); });
  // Enter in the address box sends, as the default button does.
  m_recipientBox->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { OnSendEmail(); });
  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    ShowHelpTopic(this, GetConsoleInterface<IManager>(), kHelpKey);
  });
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnPoll(); }, kPollTimerId);
  // With a kept address the focus is left where the toolkit puts it; without one the user has to
  // type first.
  if (SharedRecipient().empty()) m_recipientBox->SetFocus();
}

// Covers a dialog destroyed without DoModal() reaching its own StopPolling(), for example when an
// exception leaves the modal run.
CTestSmtpProfileDlg::~CTestSmtpProfileDlg() { StopPolling(); }

int CTestSmtpProfileDlg::DoModal() {
  RestoreWindowSize(*this, kHelpKey);
  CentreOnParent();
  int code = wxID_CANCEL;
  {
    ScopedOpenDialog open(*this);
    code = ShowModal();
  }
  // The job goes on to its end; its result expires unread.
  StopPolling();
  // Read again here, so an address that was typed but never sent is kept too.
  SharedRecipient() = FromWx(m_recipientBox->GetValue());
  StoreWindowSize(*this, kHelpKey, {});
  return code;
}

void CTestSmtpProfileDlg::ShowResult(const std::string& text, bool outcome) {
  // The instruction and the sending note wrap within the box at any width; an outcome keeps
  // each line of the SMTP dialogue whole, and the box scrolls sideways.
  const long style = m_resultBox->GetWindowStyleFlag() & ~(wxTE_WORDWRAP | wxTE_DONTWRAP);
  // Both wrap bits were masked out above, so exactly one of them is set here and the other styles
  // of the box stay.
  m_resultBox->SetWindowStyleFlag(style | (outcome ? wxTE_DONTWRAP : wxTE_WORDWRAP));
  m_resultBox->ChangeValue(ToWx(text));
  // Repaints at once: OnSendEmail() goes on to call the server on this same thread, and the
  // sending note would otherwise wait for the next paint event.
  m_resultBox->Update();
}

void CTestSmtpProfileDlg::SetBusy(bool busy) {
  m_busy = busy;
  m_sendButton->Enable(!busy);
  m_recipientBox->Enable(!busy);
}

void CTestSmtpProfileDlg::OnSendEmail() {
  // Enter in the address box comes here as well as the button, so the check can't be left to the
  // disabled button.
  if (m_busy) return;
  const std::string recipient = FromWx(m_recipientBox->GetValue());
  // Stored before the check for empty text, so clearing the box also clears the kept address.
  SharedRecipient() = recipient;
  if (recipient.empty()) {
    ShowResult(LoadResString(11384));
    return;
  }
  SetBusy(true);
  ShowResult(LoadResString(11387));
  // If the start fails, m_jobId is still empty and the timer isn't running, so Finish() alone
  // restores the dialog.
  auto job = m_server->StartTestEmail(m_account, recipient);
  if (!job) {
    Finish(console::TestEmailFailureText(job.error().message()));
    return;
  }
  m_jobId = *job;
  m_failedPolls.Answered();
  m_timer.Start(kPollPeriodMs);
}

void CTestSmtpProfileDlg::OnPoll() {
  // A tick may still arrive after StopPolling(); the empty id turns it into a no-op.
  if (m_jobId.empty()) return;
  auto result = m_server->GetTestResult(m_jobId);
  if (!result) {
    // Until Failed() returns true, a failed poll changes nothing on screen and the next tick asks
    // for the same job again.
    if (m_failedPolls.Failed()) {
      StopPolling();
      Finish(console::TestEmailFailureText(result.error().message()));
    }
    return;
  }
  m_failedPolls.Answered();
  const console::TestEmailPollOutcome outcome = console::ReadTestEmailResult(*result);
  if (!outcome.finished) return;
  StopPolling();
  Finish(outcome.text);
}

void CTestSmtpProfileDlg::Finish(const std::string& text) {
  ShowResult(text, true);
  SetBusy(false);
}

void CTestSmtpProfileDlg::StopPolling() {
  if (m_timer.IsRunning()) m_timer.Stop();
  m_jobId.clear();
}

void RegisterTestEmailOpener(DialogOpeners& openers) {
  openers.test_email = [](wxWindow* owner, const boost::json::value& account,
                          const std::string&) {
    // The dialog keeps a reference to the profile, so this local must be declared before it and so
    // outlive it.
    const SmtpProfile profile = boost::json::value_to<SmtpProfile>(account);
    CTestSmtpProfileDlg dlg(owner, profile);
    dlg.DoModal();
  };
}
