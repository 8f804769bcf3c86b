/*
 * Creates the console's one session object and lends its interfaces to the other areas. The
 * constructor builds the session and gives it the desktop hooks. OnInit then sets formats and time
 * zone and only afterwards creates the main window, so the window's code finds them in place.
 * Every GetInterface call returns a reference into that same object, so all areas share its state.
 */
#include "Manager/app/tarvik_manager.h"

#include <date/tz.h>

#include "Manager/app/main_frame.h"
#include "Manager/app/open_dialogs.h"
#include "Manager/app/window_hooks.h"
#include "Manager/common/date_formats.h"
#include "Manager/shell/manager_impl.h"

TarvikManager::TarvikManager() : m_session(std::make_unique<ManagerImpl>()) {
  m_session->SetDesktopHooks(MakeDesktopHooks());
}
// Defined here because the unique_ptr needs the complete ManagerImpl to delete it, and the header
// only declares that class.
TarvikManager::~TarvikManager() = default;

bool TarvikManager::OnInit() {
  m_session->SetFormats(SetupDateTimeFormats(ReadManagerSettings()));
  // The session zone is the system's current zone until a remote session brings its own.
  try {
    const date::time_zone* zone = date::current_zone();
    m_session->SetTimeZone(zone, std::string(zone->name()));
  } catch (const std::exception&) {
    // current_zone throws when the system's zone cannot be determined.
    const date::time_zone* utc = date::locate_zone("Etc/UTC");
    m_session->SetTimeZone(utc, std::string(utc->name()));
  }
  m_mainFrame = new CMainFrame();
  SetTopWindow(m_mainFrame);
  m_mainFrame->Show();
  return true;
}

// ManagerImpl derives publicly from each interface, so each reference converts without a cast;
// an interface it lacks does not compile.
template <class I>
I& TarvikManager::GetInterface() {
  return *m_session;
}

// The template's body is visible only here, so each interface needs its own instantiation; with
// one left out, callers compile but do not link.
template IViewLayouts& TarvikManager::GetInterface<IViewLayouts>();
template IViewTabs& TarvikManager::GetInterface<IViewTabs>();
template IParsers& TarvikManager::GetInterface<IParsers>();
template IOriginators& TarvikManager::GetInterface<IOriginators>();
template IGroups& TarvikManager::GetInterface<IGroups>();
template IStorageStructure& TarvikManager::GetInterface<IStorageStructure>();
template IViewPresets& TarvikManager::GetInterface<IViewPresets>();
template IServerFeatures& TarvikManager::GetInterface<IServerFeatures>();
template ICollector& TarvikManager::GetInterface<ICollector>();
template IServer& TarvikManager::GetInterface<IServer>();
template IStorageExtra& TarvikManager::GetInterface<IStorageExtra>();
template IStorageViewer& TarvikManager::GetInterface<IStorageViewer>();
template IReportTemplates& TarvikManager::GetInterface<IReportTemplates>();
template IReports& TarvikManager::GetInterface<IReports>();
template IManager& TarvikManager::GetInterface<IManager>();
template IFormatter& TarvikManager::GetInterface<IFormatter>();
template IUsers& TarvikManager::GetInterface<IUsers>();

void TarvikManager::CancelDialogs() { CancelOpenDialogs(); }

// Null too while no application object exists, since a dynamic_cast of null gives null.
TarvikManager* GetConsoleApp() { return dynamic_cast<TarvikManager*>(wxApp::GetInstance()); }
