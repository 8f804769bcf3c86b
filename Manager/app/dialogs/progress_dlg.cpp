#include "Manager/app/dialogs/progress_dlg.h"

#include <cassert>
#include <exception>

#include <spdlog/spdlog.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

namespace {

constexpr int kPulseMs = 100;
// A GTK text control takes about a millisecond and a half to take a new text, longer than many
// slices; the screen shows a new picture every 16 ms anyway. So between slices the text goes
// to the control at most every 40 ms; opening and closing always show the latest text.
constexpr std::chrono::milliseconds kTextInterval{40};

}  // namespace

CProgressDlg::CProgressDlg(wxWindow* parent, Worker worker)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_worker(std::move(worker)),
      m_pulse(this) {
  m_formatter = GetConsoleInterface<IFormatter>();
  assert(m_formatter != nullptr);

  m_bar = new wxGauge(this, kIdProgressBar, 100, wxDefaultPosition,
                      ConvertDialogToPixels(wxSize(228, 6)), wxGA_HORIZONTAL | wxGA_SMOOTH);
  m_bar->SetForegroundColour(wxColour(180, 240, 180));
  m_text = new wxTextCtrl(this, kIdProgressText, wxString(), wxDefaultPosition, wxDefaultSize,
                          wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL);
  auto* help = CreateHelpButton(this, kIdHelpButton);
  auto* stop = new wxButton(this, wxID_OK, ToWx(LoadResString(31136)), wxDefaultPosition,
                            ConvertDialogToPixels(wxSize(75, 16)));
  stop->SetDefault();

  // The bar stretches across, the text both ways; the buttons stay at the bottom edge.
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  buttons->Add(stop, 0, wxALIGN_CENTER_VERTICAL);
  auto* top = new wxBoxSizer(wxVERTICAL);
  const int margin = ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  top->Add(m_bar, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(m_text, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  SetSizer(top);
  SetOpeningSize(*this, wxSize(242, 83));

  // "Stop" (and Enter, the default button) only asks; the slice that runs has already returned.
  stop->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_stopRequested = true; });
  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    ShowHelpTopic(this, GetConsoleInterface<IManager>(), m_helpTopic);
  });
  SetEscapeId(wxID_NONE);
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE && IsModal())
      EndModal(wxID_CANCEL);
    else
      event.Skip();
  });
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { m_bar->Pulse(); });
  Bind(wxEVT_IDLE, &CProgressDlg::OnIdle, this);
}

int CProgressDlg::DoModal() {
  SetTitle(ToWx(m_title));
  if (m_icon.IsOk()) SetIcon(m_icon);
  RestoreWindowSize(*this, m_helpTopic);
  CentreOnParent();
  m_bar->Pulse();
  m_pulse.Start(kPulseMs);
  m_start = std::chrono::steady_clock::now();
  DrawText(true);
  {
    ScopedOpenDialog open(*this);
    ShowModal();
  }
  m_pulse.Stop();
  StoreWindowSize(*this, m_helpTopic, {});
  return 2;
}

void CProgressDlg::EndModal(int code) {
  // However the dialog ends, the worker is not called again.
  m_closing = true;
  if (IsModal()) wxDialog::EndModal(code);
}

void CProgressDlg::OnIdle(wxIdleEvent& event) {
  event.Skip();
  if (m_closing || !IsModal()) return;
  try {
    if (!m_stopRequested && m_worker(m_progress)) {
      DrawText(false);
      event.RequestMore();
      return;
    }
  } catch (const std::exception& e) {
    spdlog::error("[Manager] progress worker failed: {}", e.what());
  }
  // Finished or stopped: close through the cancel path once the handler has returned.
  m_closing = true;
  CallAfter([this] {
    if (IsModal()) wxDialog::EndModal(wxID_CANCEL);
  });
  DrawText(true);
  event.RequestMore();
}

void CProgressDlg::DrawText(bool now) {
  const auto time = std::chrono::steady_clock::now();
  if (!now && time - m_textShown < kTextInterval) return;
  m_textShown = time;
  try {
    m_text->ChangeValue(ToWxLines(ComposeProgressText(*m_formatter, m_progress, time - m_start)));
  } catch (const std::exception& e) {
    spdlog::error("[Manager] progress text failed: {}", e.what());
  }
}
