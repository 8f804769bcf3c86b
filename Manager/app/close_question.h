#pragma once
// Escape and the close box of an editing dialog that asks before it drops a change: both run
// `ask` while the dialog runs modally (it decides whether to end it); Escape outside the modal
// loop goes on as usual, and a close that cannot be vetoed ends the dialog as cancelled. The
// dialog's own Cancel button stays the caller's (it usually ends at once). UI thread only.

#include <functional>

class wxDialog;

void AskBeforeClosing(wxDialog& dlg, std::function<void()> ask);
