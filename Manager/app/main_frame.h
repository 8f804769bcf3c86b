#pragma once
// The console's main window. Closing it ends the program.

#include <wx/frame.h>

class CMainFrame : public wxFrame {
 public:
  CMainFrame();
};
