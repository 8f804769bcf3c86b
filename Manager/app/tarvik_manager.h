#pragma once
// The console's application object. It owns the session (ManagerImpl: the connection state and
// the seventeen interfaces over the connection modes) and hands every console area the
// interface it works through; windows take them with GetConsoleInterface<I>() and never see
// the session itself. UI thread only.

#include <memory>

#include <wx/app.h>

#include "Manager/shell/interfaces.h"

class CMainFrame;
class ManagerImpl;

class TarvikManager : public wxApp {
 public:
  TarvikManager();
  ~TarvikManager() override;

  // Reads the date and time formats, sets the session zone, and creates and shows the main
  // window. The console takes no options of wx's own: its arguments are read by the start-up.
  bool OnInit() override;

  // The interface `I` (one of the seventeen) of the session.
  template <class I>
  I& GetInterface();

  // The session itself, for the start-up and connection code of the application.
  ManagerImpl& Session() { return *m_session; }

  // The remote session was lost: every open console dialog ends as cancelled.
  void CancelDialogs();

 private:
  std::unique_ptr<ManagerImpl> m_session;
  CMainFrame* m_mainFrame = nullptr;  // owned by wx; destroyed when the user closes it
};

// The running application object; null when the running wxApp is not the console's.
TarvikManager* GetConsoleApp();

// The interface `I` of the running console, by a checked cast of the application object;
// null outside the console.
template <class I>
I* GetConsoleInterface() {
  TarvikManager* app = GetConsoleApp();
  return app != nullptr ? &app->GetInterface<I>() : nullptr;
}
