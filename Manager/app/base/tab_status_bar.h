#pragma once
// The status bar at the foot of a tab's page. wx repaints a pane at once when its text is set,
// and a bar that has not been laid out yet (a tab's page being built, before the notebook gives
// it a size) has panes of negative size: the toolkit refuses such a rectangle loudly. Such a
// bar only keeps the text; its first paint shows it. UI thread only.

#include <wx/statusbr.h>

class CTabStatusBar final : public wxStatusBar {
 public:
  CTabStatusBar(wxWindow* parent, long style) : wxStatusBar(parent, wxID_ANY, style) {}

 protected:
  void DoUpdateStatusText(int number) override {
    wxRect pane;
    if (!GetFieldRect(number, pane) || pane.width <= 0 || pane.height <= 0) return;
    wxStatusBar::DoUpdateStatusText(number);
  }
};
