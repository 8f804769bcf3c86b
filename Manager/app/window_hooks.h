#pragma once
// The window side of the console's own operations: the error box, and the client size of a
// window found by its name (a dialog passes its own name). UI thread only.

#include "Manager/shell/desktop_hooks.h"

DesktopHooks MakeDesktopHooks();
