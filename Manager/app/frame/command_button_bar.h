#pragma once
// The ribbon's button bar of the main window. Its buttons are made anew whenever the
// connection mode changes, and the bar must not outlive what it points at: wx's bar keeps
// pointers to its hovered and active buttons that only mouse events clear, and a modal window
// (a question, a dialog) takes those events away while the mouse stays over a button. Removing
// the buttons here forgets both first, so the relayout that follows never writes to a freed
// button. UI thread only.

#include <set>

#include <wx/ribbon/buttonbar.h>

class CCommandButtonBar : public wxRibbonButtonBar {
 public:
  explicit CCommandButtonBar(wxWindow* parent) : wxRibbonButtonBar(parent) {}

  // Removes every button, with the hovered and active state that pointed at them.
  void RemoveAllButtons();

  // Draws the button greyed or not; what the command table says reaches the bar this way.
  void EnableButton(int button_id, bool enable = true) override;
  // Whether the button is drawn enabled now.
  bool IsButtonDrawnEnabled(int button_id) const {
    return GetItemById(button_id) != nullptr && m_disabled.count(button_id) == 0;
  }

 private:
  std::set<int> m_disabled;
};
