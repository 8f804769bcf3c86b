#pragma once
// A window manager on the test's display, as every desktop has one: window tests that must hold
// both with and without one (Xvfb alone has none) start openbox for a part of the test. While it
// runs, it frames the program's windows, keeps them within their least and largest sizes, and
// gives the focus to the window it maps; once stopped, the windows are the X server's own again.
// Window tests only.

#include <sys/types.h>

#include <memory>
#include <string>

namespace brd_test {

class WindowManager {
 public:
  // Starts openbox on $DISPLAY, with a configuration of its own (no menus, no key bindings that
  // could take a test's keys, no session), and waits until it manages the screen. Null (with
  // `*error` set) when it could not be started or did not take the screen within 20 s.
  static std::unique_ptr<WindowManager> Start(std::string* error);
  // Stops it and waits until it has let the screen go.
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

 private:
  WindowManager(pid_t pid, std::string dir) : pid_(pid), dir_(std::move(dir)) {}
  pid_t pid_;
  std::string dir_;  // its configuration and home folder
};

// True when a window manager manages the display's screen now.
bool WindowManagerRunning();

}  // namespace brd_test
