#include "Manager/app/base/open_dialogs.h"

#include <algorithm>
#include <vector>

#include <wx/dialog.h>

namespace {

std::vector<wxDialog*>& OpenDialogs() {
  static std::vector<wxDialog*> dialogs;
  return dialogs;
}

// Set while dialogs are being ended one after the other.
bool g_cancelling = false;

}  // namespace

ScopedOpenDialog::ScopedOpenDialog(wxDialog& dialog) : dialog_(dialog) {
  OpenDialogs().push_back(&dialog_);
}

ScopedOpenDialog::~ScopedOpenDialog() {
  auto& dialogs = OpenDialogs();
  dialogs.erase(std::remove(dialogs.begin(), dialogs.end(), &dialog_), dialogs.end());
  // This dialog's loop has returned, so the dialog below it runs its own loop again and can
  // be ended now.
  if (g_cancelling) CancelOpenDialogs();
}

void CancelOpenDialogs() {
  // Only the newest modal dialog runs the active event loop. wx ends a modal run whose loop
  // is not the active one by hiding the dialog and leaving its loop running, which would leave
  // an invisible dialog blocking the console; so the others are ended one by one as their
  // loops become active again (see the destructor above).
  const std::vector<wxDialog*>& dialogs = OpenDialogs();
  for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
    if (!(*it)->IsModal()) continue;
    g_cancelling = true;
    (*it)->EndModal(wxID_CANCEL);
    return;
  }
  g_cancelling = false;
}

bool IsOpenDialog(const wxDialog& dialog) {
  const auto& dialogs = OpenDialogs();
  return std::find(dialogs.begin(), dialogs.end(), &dialog) != dialogs.end();
}
