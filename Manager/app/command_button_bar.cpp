#include "Manager/app/command_button_bar.h"

void CCommandButtonBar::RemoveAllButtons() {
  // The pointed-at buttons are freed below: no state is cleared on them, the pointers go.
  m_hovered_button = nullptr;
  m_active_button = nullptr;
  ClearButtons();
}
