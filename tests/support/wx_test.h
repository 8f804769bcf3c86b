#pragma once
// Window tests under a virtual X server (xvfb_run.sh): the test main that starts wx with the
// program's own application object, running an action once a window is on screen, and
// screenshots checked not to be blank. Only tests that link wx use this (brd_test_wx_support).

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <wx/modalhook.h>

class wxApp;
class wxDialog;
class wxImage;
class wxWindow;

namespace brd_test {

// How long a wait for what the screen shows (a window mapped, a menu open, a key arrived) goes
// on before it gives up: long enough for a machine busy with a whole test suite and more,
// short of ctest's time-out. A wait ends as soon as its condition holds.
inline constexpr int kUserStepLimitMs = 20000;

// Runs the tests with `make_app()` as the running wxApp. wx starts before the first test and
// stops after the last; listing the tests needs no display. A GLib critical or a pixman "BUG"
// report fails the test it came in (toolkit_diagnostics.h). Returns the exit code for main.
int RunWxTests(int argc, char** argv, const std::function<wxApp*()>& make_app);

// Calls `action` once from the event loop, as soon as the window is shown on screen and the
// X server has had a moment to draw it. Works inside a modal loop.
void WhenShown(wxWindow& window, std::function<void()> action);

// The pixels of the top-level window, found by its title, as the X server holds them; an
// invalid image when no viewable window has that title.
wxImage CaptureWindow(wxWindow& window);

// True when the image has fewer than three colours: nothing but a background and a frame.
bool IsBlank(const wxImage& image);

// Once the window is on screen, captures it from the event loop until the capture is not
// blank (at most 10 seconds), saves it as "<name>.png" in the screenshot folder and calls
// `action` with the file; with an empty path when every capture was blank or the file could
// not be written. The folder is $BRD_SCREENSHOT_DIR when set (to keep the pictures), else
// "screenshots" in the test root. Works inside a modal loop.
void WhenDrawn(wxWindow& window, const std::string& name,
               std::function<void(const std::filesystem::path&)> action);

// WhenDrawn, waited for: runs the event loop (inside a modal loop too) until the window is
// drawn and saved, at most `timeout_ms`; the file, or an empty path as WhenDrawn gives it.
std::filesystem::path SaveScreenshot(wxWindow& window, const std::string& name,
                                     int timeout_ms = 60000);

// Calls `ready` from the event loop every 20 ms until it answers true, then `action` with
// true; after `timeout_ms` without that, `action` with false. Works inside a modal loop.
void WhenTrue(std::function<bool()> ready, std::function<void(bool)> action,
              int timeout_ms = kUserStepLimitMs);

// Saves what the screen shows in `area` (within the screen) as "<name>.png" in the screenshot
// folder, as a person sees it: the pop-ups and menus over a window included, which a capture of
// the window leaves out. The file, or an empty path when it could not be written.
std::filesystem::path SaveScreenArea(wxRect area, const std::string& name);

// The folder screenshots are saved in: $BRD_SCREENSHOT_DIR when set, else "screenshots" in the
// test root.
std::filesystem::path ScreenshotDir();

// Loads a PNG file; an invalid image when it cannot.
wxImage LoadPng(const std::filesystem::path& file);

// Answers the modal dialogs shown while it lives, in place of a person. Each one is recorded;
// `answer` decides what ShowModal returns without showing it, or wxID_NONE to let it show (and
// be ended by the test or the program). Without `answer` every dialog is answered wxID_OK.
class DialogAnswerer final : public wxModalDialogHook {
 public:
  struct Shown {
    std::string type;     // typeid(...).name() of the dialog's class
    std::string title;    // its title, or a message box's caption
    std::string message;  // a message box's text; empty for other dialogs
    long style = 0;       // a message box's style (wxICON_ERROR, wxYES_NO, ...)
  };

  explicit DialogAnswerer(std::function<int(wxDialog&)> answer = {});
  ~DialogAnswerer() override;

  const std::vector<Shown>& ShownDialogs() const { return shown_; }
  // How many of the shown dialogs were message boxes whose text starts with `prefix`.
  int CountBoxes(const std::string& prefix) const;

 protected:
  int Enter(wxDialog* dialog) override;

 private:
  std::function<int(wxDialog&)> answer_;
  std::vector<Shown> shown_;
};

// Runs the event loop until the window is drawn and captured (WhenDrawn); the screenshot's
// file, or an empty path when every capture was blank. Gives up after a minute.
std::filesystem::path DrawnScreenshot(wxWindow& window, const std::string& name);

// The pointer moved over the middle of `window`, then its left button pressed and released
// there, as a person does (XTest): the window gets the real pointer events. Whatever the click
// starts (a modal dialog, a menu) runs from the event loop, possibly before this returns.
void ClickOnScreen(wxWindow& window);

// Types `text` (ASCII) into the window that has the focus, key by key.
void TypeOnScreen(const std::string& text);

// Handles pending events (wxYield, no event loop of its own) until `ready` answers true; false
// when it did not within `timeout_ms`. For waits across the end of a modal dialog that a click
// of the test ended: unlike RunLoopUntil's own loop, nothing here stands between that dialog's
// end and its loop.
bool YieldUntil(std::function<bool()> ready, int timeout_ms = kUserStepLimitMs);

// Runs the event loop until `ready` answers true (checked every 20 ms); false when it did not
// within `timeout_ms`.
bool RunLoopUntil(std::function<bool()> ready, int timeout_ms = kUserStepLimitMs);

}  // namespace brd_test
