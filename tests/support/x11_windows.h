#pragma once
// Top-level windows of the X display ($DISPLAY) as a window manager sees them. Under Xvfb no
// window manager runs, so a test plays its part: it finds a program's window by its title and
// asks it to close the way a close box does (WM_DELETE_WINDOW), without any hook in the program.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brd_test {

// True when a mapped, viewable top-level window has exactly this title (UTF-8).
bool X11WindowShown(const std::string& title);

// Sends WM_DELETE_WINDOW to every top-level window with this title; false when there is none
// or the display cannot be opened.
bool X11CloseWindow(const std::string& title);

// Gives the keyboard focus to the first viewable top-level window with this title and raises
// it, as a window manager does with a window it maps; false when there is none.
bool X11FocusWindow(const std::string& title);

// Raises the first viewable top-level window with this title to the top of the stacking, as
// another X program does (a task bar, a script with a window tool): only the restack, the
// keyboard focus stays where it was. With a window manager running the request goes to it.
// False when there is none.
bool X11RaiseWindow(const std::string& title);

// Asks the X server to give the first viewable top-level window with this title the size
// width x height, from outside the program, as a window manager does when the user drags the
// window's border; false when there is none. The program sees the change as the server's
// configure notification, like any outside resize. With a window manager running the request
// goes to it, and it keeps the window within the least and largest sizes the program asked
// for (WM_NORMAL_HINTS) and may keep it at another size still (a maximized window keeps its
// own); without one the window takes the size, and the program's toolkit may put it back
// within them. `*given` (when not null) is set to the window and the size the X server holds
// once a window manager has handled the request (X11WindowSize tells what the toolkit did
// next).
struct X11Size {
  unsigned long window = 0;  // the X window resized
  int width = 0;
  int height = 0;
};
bool X11ResizeWindow(const std::string& title, int width, int height, X11Size* given = nullptr);

// The size the X server holds now for `window` (the one X11ResizeWindow resized); false when
// it is gone.
bool X11WindowSize(unsigned long window, X11Size* size);

// Asks the window manager to take the first viewable top-level window with this title out of
// its maximized state (_NET_WM_STATE), as the frame's restore button does; false when there is
// none. Without a window manager nothing happens.
bool X11RestoreWindow(const std::string& title);

// The viewable top-level windows as the X server stacks them, the lowest first: each one's
// title and place on the screen (with a window manager running, the frame's place and the title
// of the program's window inside it). The last one that holds a point is the one seen there.
struct X11TopLevel {
  unsigned long window = 0;  // the child of the root window: the frame, when there is one
  std::string title;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
std::vector<X11TopLevel> X11StackingOrder();

// Waits until the program that shows the top-level window with this title has read every X
// event sent to it before, and the X server has carried out every request it made until then:
// the window is sent a _NET_WM_PING, which the toolkit answers (to the root window) once its
// event loop reads it. False when there is no such window or no answer within `limit_ms`.
bool X11RoundTrip(const std::string& title, int limit_ms = 20000);

// For a window test of the program itself: sends what the toolkit's connection `display` (the
// X Display of wxGetDisplay()) still holds and waits until the X server has carried it out.
void X11Sync(void* display);

// The pointer moved to the point of the screen (root coordinates), then its left button pressed
// and released there, as a person's pointer does (XTest), for a program of another process;
// false when the display or XTest is not there.
bool X11ClickAt(int x, int y);
// A key pressed and released (XTest), by its keysym's name ("Return"); it goes where the X
// server sends keys now. False when the display, XTest or the key is not there.
bool X11PressKey(const std::string& keysym);

// Where the keyboard focus and the pointer are, for messages: "focus 'Title', pointer at x,y
// over 'Title'" (PointerRoot: the keys go to the window under the pointer).
std::string X11FocusDescription();

// The pixels of the viewable top-level window with this title, as the X server holds them.
struct RgbPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes, rows from the top
};
// Among several viewable windows of that title (a dialog titled like the main window), the one
// of `size` when given, else the first.
std::optional<RgbPixels> X11CaptureWindow(const std::string& title, int width = 0,
                                          int height = 0);
// The pixels of an area of the screen (root coordinates, within the screen), with every window
// over it as the X server shows them: the pop-ups and menus over a window included.
std::optional<RgbPixels> X11CaptureScreen(int x, int y, int width, int height);

}  // namespace brd_test
