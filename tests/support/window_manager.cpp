#include "tests/support/window_manager.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace brd_test {
namespace {

// No key is bound, so every key a test sends goes to the program, and no press inside a window
// is taken (a press that focuses a window would reach the program only when replayed); new
// windows take the focus, the title bar moves a window and its close box closes it.
constexpr char kConfiguration[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <theme><name>Clearlooks</name></theme>
  <desktops><number>1</number></desktops>
  <keyboard/>
  <mouse>
    <context name="Titlebar">
      <mousebind button="Left" action="Drag"><action name="Move"/></mousebind>
    </context>
    <context name="Close">
      <mousebind button="Left" action="Click"><action name="Close"/></mousebind>
    </context>
  </mouse>
  <menu><file>none.xml</file></menu>
</openbox_config>
)";

bool ScreenManaged() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Atom selection = XInternAtom(display, "WM_S0", False);
  const bool managed = XGetSelectionOwner(display, selection) != None;
  XCloseDisplay(display);
  return managed;
}

bool WaitFor(bool managed, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (ScreenManaged() != managed) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

bool WindowManagerRunning() { return ScreenManaged(); }

std::unique_ptr<WindowManager> WindowManager::Start(std::string* error) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "brd-wm.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    *error = "no folder for the window manager";
    return nullptr;
  }
  const fs::path dir = pattern;
  std::ofstream(dir / "rc.xml") << kConfiguration;
  const std::string config = (dir / "rc.xml").string();
  const std::string log = (dir / "openbox.log").string();

  const pid_t pid = ::fork();
  if (pid < 0) {
    *error = "fork failed";
    return nullptr;
  }
  if (pid == 0) {
    // Its messages go to its own log: the test's standard error is scanned for the toolkit's.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    ::execlp("openbox", "openbox", "--sm-disable", "--config-file", config.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::unique_ptr<WindowManager> manager(new WindowManager(pid, dir.string()));
  if (!WaitFor(true, std::chrono::seconds(20))) {
    std::ifstream in(log);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *error = "openbox did not take the screen: " + said;
    return nullptr;
  }
  return manager;
}

WindowManager::~WindowManager() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    WaitFor(false, std::chrono::seconds(5));
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace brd_test
