#pragma once
// A console window resized the way a user resizes it, and the wait for the toolkit's new
// layout: the X server is asked from outside the program to give the window its new size (as a
// window manager does while the user drags the window's border), and the test goes on once the
// toolkit has laid the whole window out at that size. Window tests only.

#include <string>
#include <vector>

class wxSize;
class wxTopLevelWindow;
class wxWindow;

namespace brd_test {

// Resizes `window` to `size` (the size of its X window, without a window manager's frame) from
// outside the program, then runs the event loop until the toolkit has given the window that
// size, wx has handled a size event of it at that size, and every shown window inside it has
// the size wx gave it (WaitForLayout). False when that did not happen within `timeout_ms`.
bool ResizeOnScreen(wxTopLevelWindow& window, const wxSize& size, int timeout_ms = 10000);

// Runs the event loop until every shown window inside `top`, `top` included, has been given by
// the toolkit the size wx gave it, and no event waits; false after `timeout_ms`.
bool WaitForLayout(wxWindow& top, int timeout_ms = 10000);

// The shown windows inside `top` whose toolkit size differs from their wx size, each as
// "ClassName wxW x H, toolkit W x H": what a layout that did not settle left behind.
std::vector<std::string> UnsettledWindows(wxWindow& top);

}  // namespace brd_test
