// The main window's service commands and the console commands whose windows exist: collector
// start, stop and start type, the local server's start, product support and the storage speed
// test. UI thread only.

#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/support_dlg.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/storage/storage_speed_test_dlg.h"
#include "Manager/common/res_strings.h"
#include "Manager/local/service_program.h"
#include "Manager/shell/command_rules.h"
#include "Manager/shell/manager_impl.h"
#include "core/service_control.h"

using boost::system::error_code;

namespace {

// The collector interface of the application's session.
ICollector& CollectorOf(TarvikManager& app) { return app.Session(); }

}  // namespace

void TarvikManager::OnStartCollector() {
  console::Result<void> started;
  {
    wxBusyCursor wait;
    started = CollectorOf(*this).SetCollectorRunning(true);
  }
  if (!started) ShowCommandError(11013, 11016, started.error(), "BRD_ERR_START_COLLECTOR");
}

void TarvikManager::OnStopCollector() {
  wxMessageDialog box(m_mainFrame.get(), ToWxLines(LoadResString(11038)),
                      ToWx(LoadResString(31035)), wxOK | wxCANCEL | wxICON_WARNING);
  if (box.ShowModal() != wxID_OK) return;
  console::Result<void> stopped;
  {
    wxBusyCursor wait;
    stopped = CollectorOf(*this).SetCollectorRunning(false);
  }
  if (!stopped) ShowCommandError(11014, 11017, stopped.error(), "BRD_ERR_STOP_COLLECTOR");
}

void TarvikManager::OnStartServer() {
  error_code started;
  {
    wxBusyCursor wait;
    // Success at once for a server that runs already.
    started = core::StartCollectorService(ManagerImpl::kServerService);
  }
  if (started) ShowStartServerError(started);
}

void TarvikManager::SwitchCollectorStartup(bool automatic) {
  console::Result<void> switched;
  {
    wxBusyCursor wait;
    switched = CollectorOf(*this).SetCollectorStartupManual(automatic ? "auto" : "manual");
  }
  if (!switched)
    ShowCommandError(11047, 0, switched.error(),
                     automatic ? "BRD_ERR_SWITCH_COLLECTOR_STARTUP_AUTO"
                               : "BRD_ERR_SWITCH_COLLECTOR_STARTUP_MANUAL");
}

void TarvikManager::ShowCommandError(int title_id, int message_id, const error_code& ec,
                                     const std::string& keyword) {
  // A lost session has been reported by the failed operation already.
  const console::CommandErrorText text = console::ComposeCommandError(message_id, ec);
  CErrMessageDlg dlg(LoadResString(title_id), m_mainFrame.get());
  dlg.Message = text.message;
  dlg.Recommendations = text.recommendations;
  dlg.SupportKeyword = keyword;
  dlg.DoModal();
}

void TarvikManager::OnSupport() {
  CSupportDlg dlg(m_mainFrame.get());
  dlg.DoModal();
}

void TarvikManager::OnStorageSpeedTest() {
  CStorageSpeedTestDlg dlg(m_mainFrame.get(), 10, 250);
  dlg.DoModal();
  // A window ended from outside (a lost session) may leave its test running: it stops here, so
  // no test outlives the command.
  dlg.StopWorker();
}

void TarvikManager::ShowStartServerError(const error_code& ec) {
  CErrMessageDlg dlg(LoadResString(11032), m_mainFrame.get());
  dlg.Message = LoadResString(11037) + "\r\n\r\n" + ec.message();
  const std::string command_line = core::QueryServiceBinaryPath(ManagerImpl::kServerService);
  if (!command_line.empty())
    dlg.Message += "\r\n\r\n" + LoadResString(11075) + "\r\n" + command_line;
  dlg.SupportKeyword = "BRD_ERR_START_SERVER";
  dlg.DoModal();
}
