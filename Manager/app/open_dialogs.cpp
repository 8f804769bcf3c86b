#include "Manager/app/open_dialogs.h"

#include <algorithm>
#include <vector>

#include <wx/dialog.h>

namespace {

std::vector<wxDialog*>& OpenDialogs() {
  static std::vector<wxDialog*> dialogs;
  return dialogs;
}

}  // namespace

ScopedOpenDialog::ScopedOpenDialog(wxDialog& dialog) : dialog_(dialog) {
  OpenDialogs().push_back(&dialog_);
}

ScopedOpenDialog::~ScopedOpenDialog() {
  auto& dialogs = OpenDialogs();
  dialogs.erase(std::remove(dialogs.begin(), dialogs.end(), &dialog_), dialogs.end());
}

void CancelOpenDialogs() {
  // A copy: ending a modal run may unregister dialogs while we walk the list.
  const std::vector<wxDialog*> dialogs = OpenDialogs();
  for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it)
    if ((*it)->IsModal()) (*it)->EndModal(wxID_CANCEL);
}
