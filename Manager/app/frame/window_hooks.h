#pragma once
// The window side of the console's own operations: the error box, the client size of a window
// found by its name (a dialog passes its own name), the Save-as file dialog and the opening of
// documents with the desktop's opener. UI thread only.

#include "Manager/shell/desktop_hooks.h"

DesktopHooks MakeDesktopHooks();
