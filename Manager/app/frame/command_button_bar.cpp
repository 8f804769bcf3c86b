#include "Manager/app/frame/command_button_bar.h"

void CCommandButtonBar::RemoveAllButtons() {
  // The pointed-at buttons are freed below: no state is cleared on them, the pointers go.
  m_hovered_button = nullptr;
  m_active_button = nullptr;
  m_disabled.clear();
  ClearButtons();
}

void CCommandButtonBar::EnableButton(int button_id, bool enable) {
  if (enable)
    m_disabled.erase(button_id);
  else
    m_disabled.insert(button_id);
  wxRibbonButtonBar::EnableButton(button_id, enable);
}
