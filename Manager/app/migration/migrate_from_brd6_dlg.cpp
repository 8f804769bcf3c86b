#include "Manager/app/migration/migrate_from_brd6_dlg.h"

#include <exception>
#include <filesystem>
#include <utility>

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "Manager/MigrateFromBrd6/brd6_locations.h"
#include "Manager/MigrateFromBrd6/brd6_migrate.h"
#include "Manager/MigrateFromBrd6/log_sink.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"
#include "core/core_common.h"
#include "core/files.h"
#include "core/text.h"

CMigrateFromBrd6Dlg::CMigrateFromBrd6Dlg(wxWindow* parent)
    : ResizableDialog(parent, ToWx(LoadResString(21400)), "ui-migrate-from-brd6",
                      wxSize(420, 260)),
      m_console(GetConsole()) {
  m_log = new wxTextCtrl(this, kIdLog, wxEmptyString, DluPoint(7, 7), DluSize(406, 223),
                         wxTE_MULTILINE | wxTE_READONLY);
  m_dryRun = new wxButton(this, kIdDryRun, ToWx(LoadResString(21402)), DluPoint(7, 237),
                          DluSize(120, 16));
  m_migrate = new wxButton(this, kIdMigrate, ToWx(LoadResString(21403)), DluPoint(133, 237),
                           DluSize(120, 16));
  m_skip = new wxButton(this, kIdSkip, ToWx(LoadResString(21404)), DluPoint(313, 237),
                        DluSize(100, 16));
  m_dryRun->SetDefault();
  SetResizePercent(Anchors(), kIdLog, 0, 0, 100, 100);
  SetResizePercent(Anchors(), kIdDryRun, 0, 100, 0, 0);
  SetResizePercent(Anchors(), kIdMigrate, 0, 100, 0, 0);
  SetResizePercent(Anchors(), kIdSkip, 100, 100, 0, 0);
  m_dryRun->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedDryRun(); });
  m_migrate->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedMigrate(); });
  m_skip->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedSkip(); });
  FinishAnchors();
  AppendLine(LoadResString(21401));
  AppendLine(LoadResString(21405));
}

CMigrateFromBrd6Dlg::~CMigrateFromBrd6Dlg() {
  // Only reached with a run going when the window is torn down by force (the program ends);
  // its queued lines go with the window.
  if (m_worker.joinable()) m_worker.join();
  if (m_busy) wxEndBusyCursor();
}

void CMigrateFromBrd6Dlg::AppendLine(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  // The lines come from the previous version's files too; the log file must be UTF-8 whatever
  // they hold.
  std::string text = core::AnsiToUtf8(line);
  if (!m_lines.empty()) m_log->AppendText("\n");
  m_log->AppendText(ToWxLines(text));
  m_log->ShowPosition(m_log->GetLastPosition());
  m_lines.push_back(std::move(text));
}

std::string CMigrateFromBrd6Dlg::LogText() const {
  std::string joined;
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    if (i != 0) joined += '\n';
    joined += m_lines[i];
  }
  // One kind of line break in the file, whatever a line carried inside.
  std::string text;
  text.reserve(joined.size() + joined.size() / 16);
  for (std::size_t i = 0; i < joined.size(); ++i) {
    const char c = joined[i];
    if (c == '\r') {
      if (i + 1 < joined.size() && joined[i + 1] == '\n') ++i;
      text += "\r\n";
    } else if (c == '\n') {
      text += "\r\n";
    } else {
      text += c;
    }
  }
  return text;
}

void CMigrateFromBrd6Dlg::SetBusy(bool busy) {
  if (busy != m_busy) {
    if (busy)
      wxBeginBusyCursor();
    else
      wxEndBusyCursor();
  }
  m_busy = busy;
  if (m_done) {
    SetDone();
    return;
  }
  m_dryRun->Enable(!busy);
  m_migrate->Enable(!busy);
  m_skip->Enable(!busy);
}

void CMigrateFromBrd6Dlg::SetDone() {
  m_done = true;
  m_dryRun->Disable();
  m_migrate->Disable();
  m_skip->Enable();
  m_skip->SetLabel(ToWx(LoadResString(31032)));
}

void CMigrateFromBrd6Dlg::WriteLogFile() const {
  (void)brd6::WriteMigrationLog(LogText());
}

void CMigrateFromBrd6Dlg::OnBnClickedDryRun() {
  if (m_busy) return;
  StartRun(RunKind::DryRun);
}

void CMigrateFromBrd6Dlg::OnBnClickedMigrate() {
  if (m_busy) return;
  wxMessageDialog ask(this, ToWxLines(LoadResString(21406)), ToWx(LoadResString(21400)),
                      wxYES_NO | wxICON_WARNING);
  if (ask.ShowModal() != wxID_YES) return;
  StartRun(RunKind::Migrate);
}

void CMigrateFromBrd6Dlg::OnBnClickedSkip() {
  if (m_busy) return;
  if (m_done) {
    EndModal(wxID_OK);
    return;
  }
  wxMessageDialog ask(this, ToWxLines(LoadResString(21409)), ToWx(LoadResString(21400)),
                      wxYES_NO | wxICON_QUESTION);
  if (ask.ShowModal() != wxID_YES) return;
  AppendLine(LoadResString(21485));
  WriteLogFile();
  EndModal(wxID_CANCEL);
}

bool CMigrateFromBrd6Dlg::MayCancel() {
  // Escape and the close box are the Skip button; it ends the window itself when it may.
  OnBnClickedSkip();
  return false;
}

void CMigrateFromBrd6Dlg::EndModal(int code) {
  if (m_busy) return;
  ResizableDialog::EndModal(code);
}

void CMigrateFromBrd6Dlg::StartRun(RunKind kind) {
  SetBusy(true);
  AppendLine({});
  // The run waits on service stops of up to a minute; on this thread the window would
  // neither repaint nor answer meanwhile. Lines and the end come back through the event loop
  // in the order they were sent, and the window cannot end before the end has arrived.
  m_worker = std::thread([this, kind] {
    const brd6::LogSink sink = [this](std::string_view line) {
      CallAfter([this, text = std::string(line)] { AppendLine(text); });
    };
    brd6::MigrationResult result;
    try {
      sink(FormatResString(21486, brd6::Brd6DataFolder().string()));
      sink(LoadResString(core::ReadMachineGuid().empty() ? 21488 : 21487));
      if (kind == RunKind::Migrate)
        result = brd6::Brd6Migrate(sink);
      else
        result.completed = brd6::Brd6DryRun(sink);
    } catch (const std::exception& e) {
      sink("ERROR: " + core::ExceptionMessage(e));
      result = {};
    }
    CallAfter([this, kind, result] { OnRunFinished(kind, result); });
  });
}

void CMigrateFromBrd6Dlg::OnRunFinished(RunKind kind, const brd6::MigrationResult& result) {
  if (m_worker.joinable()) m_worker.join();
  SetBusy(false);
  if (kind == RunKind::DryRun) return;
  if (!result.completed) {
    wxMessageDialog box(this, ToWxLines(LoadResString(21408)), ToWx(LoadResString(21400)),
                        wxOK | wxICON_ERROR);
    box.ShowModal();
    return;
  }
  // A run that left items out is done all the same, but says so.
  AppendLine(brd6::FormatMigrationEnd(result));
  // The storage folder has changed; the console's own error dialog tells why it did not open.
  const bool reopened = m_console != nullptr && m_console->ReopenStorage().has_value();
  WriteLogFile();
  SetDone();
  if (!reopened) {
    wxMessageDialog box(this, ToWxLines(LoadResString(21482)), ToWx(LoadResString(21400)),
                        wxOK | wxICON_WARNING);
    box.ShowModal();
  }
}
