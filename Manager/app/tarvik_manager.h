#pragma once
// The console's application object. It owns the session's state and hands every console area
// the interface it works through; windows reach it with GetConsoleApp(). UI thread only.

#include <string_view>

#include <wx/app.h>

#include "Manager/common/formatter.h"

class CMainFrame;

class TarvikManager : public wxApp {
 public:
  TarvikManager();
  ~TarvikManager() override;

  // Creates and shows the main window. The console takes no options of wx's own: its
  // arguments are read by the start-up.
  bool OnInit() override;

  // The formatter every view formats numbers, durations and times with.
  IFormatter& GetFormatter() { return m_formatter; }
  // Opens the help for a topic.
  void ShowHelp(std::string_view topic);

  // The remote session was lost: every open console dialog ends as cancelled.
  void CancelDialogs();

 private:
  Formatter m_formatter;
  CMainFrame* m_mainFrame = nullptr;  // owned by wx; destroyed when the user closes it
};

// The running application object; null when the running wxApp is not the console's.
TarvikManager* GetConsoleApp();
