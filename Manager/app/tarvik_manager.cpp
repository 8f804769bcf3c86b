#include "Manager/app/tarvik_manager.h"

#include <date/tz.h>

#include "Manager/app/main_frame.h"
#include "Manager/common/date_formats.h"
#include "Manager/app/open_dialogs.h"

TarvikManager::TarvikManager() = default;
TarvikManager::~TarvikManager() = default;

bool TarvikManager::OnInit() {
  m_formatter.SetFormats(SetupDateTimeFormats(ReadManagerSettings()));
  // The session zone is the system's current zone until a remote session brings its own.
  try {
    const date::time_zone* zone = date::current_zone();
    m_formatter.SetTimeZone(zone, std::string(zone->name()));
  } catch (const std::exception&) {
    const date::time_zone* utc = date::locate_zone("Etc/UTC");
    m_formatter.SetTimeZone(utc, std::string(utc->name()));
  }
  m_mainFrame = new CMainFrame();
  SetTopWindow(m_mainFrame);
  m_mainFrame->Show();
  return true;
}

void TarvikManager::ShowHelp(std::string_view /*topic*/) {}

void TarvikManager::CancelDialogs() { CancelOpenDialogs(); }

TarvikManager* GetConsoleApp() { return dynamic_cast<TarvikManager*>(wxApp::GetInstance()); }
