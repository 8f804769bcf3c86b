#pragma once
// The one way a window reaches the running console: the interfaces of the session, the main
// window, the owner of a box opened now, the commands and the dialog openers. The application
// object (TarvikManager) is the one implementation; a window includes this header, never the
// application's, so that no window depends on the main frame or on the dialogs of other areas.
// Outside the console (a window built on its own, as in a test with a plain wxApp) GetConsole()
// and GetConsoleInterface<I>() give null. UI thread only.

#include <string>

#include <boost/system/result.hpp>

class wxWindow;
class CommandTable;
struct DialogOpeners;

class IConsole {
 public:
  // The main window; null once it has closed.
  virtual wxWindow* MainFrame() const = 0;
  // The window that owns a box or a dialog opened now: the newest open modal dialog, else the
  // main window. Command handlers that open a dialog parent it here, so it stacks over a
  // settings dialog that is open.
  virtual wxWindow* ActivePopup() const = 0;
  // The handlers of the main window's commands (command_ids.h).
  virtual CommandTable& Commands() = 0;
  // The dialogs of other console areas that settings pages and editors open with arguments or
  // for a result; each area sets its own.
  virtual DialogOpeners& Openers() = 0;
  // A message box on the main window (or, while dialogs are open, on the newest of them);
  // returns wx's answer (wxID_OK, wxID_YES, wxID_NO, ...).
  virtual int MessageBox(const std::string& text, const std::string& caption, long style) = 0;
  // After the local storage folder changed (a migration): the storage's tabs close and the
  // configured storage opens again.
  virtual boost::system::result<void> ReopenStorage() = 0;

 protected:
  ~IConsole() = default;
};

// The running console; null when the running wxApp is not the console's.
IConsole* GetConsole();

// The interface `I` (one of the seventeen of the session: IManager, IServer, IViewTabs, ...) of
// the running console; null outside the console.
template <class I>
I* GetConsoleInterface();
