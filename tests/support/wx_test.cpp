#include "tests/support/wx_test.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <typeinfo>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/evtloop.h>
#include <wx/time.h>
#include <wx/utils.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include "tests/support/data_root.h"
#include "tests/support/toolkit_diagnostics.h"
#include "tests/support/x11_windows.h"

namespace brd_test {
namespace {

class WxEnvironment final : public ::testing::Environment {
 public:
  WxEnvironment(char** argv, std::function<wxApp*()> make_app)
      : argv_(argv), make_app_(std::move(make_app)) {}

  void SetUp() override {
    wxApp::SetInstance(make_app_());
    int argc = 1;  // wx must not see gtest's options
    ASSERT_TRUE(wxEntryStart(argc, argv_)) << "no X display: run the tests through xvfb_run.sh";
    started_ = true;
    wxImage::AddHandler(new wxPNGHandler);
    // A failed wx assertion fails the running test; wx's own handler would open a box that
    // nobody closes under the virtual display.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func,
                          const wxString& cond, const wxString& msg) {
      ADD_FAILURE_AT(file.ToStdString().c_str(), line)
          << "wx assertion " << cond.ToStdString() << " in " << func.ToStdString() << ": "
          << msg.ToStdString();
    });
  }
  void TearDown() override {
    if (started_) wxEntryCleanup();
  }

 private:
  char** argv_;
  std::function<wxApp*()> make_app_;
  bool started_ = false;
};

std::filesystem::path SaveImage(const wxImage& image, const std::string& name) {
  std::error_code ec;
  std::filesystem::create_directories(ScreenshotDir(), ec);
  const std::filesystem::path file = ScreenshotDir() / (name + ".png");
  if (!image.SaveFile(wxString(file.string()), wxBITMAP_TYPE_PNG)) return {};
  return file;
}

// Fires every 20 ms. Once the window is shown on screen and has painted itself it waits a few
// ticks more; then it runs the action, or with a screenshot name captures on each tick until
// the capture is not blank or the time is up. It deletes itself after the action.
// Its limits are times, not counts of ticks: on a busy machine a tick comes late, and counted
// ticks would stretch a half-minute limit to minutes. A window already on screen when the watch
// begins has painted before it; it is asked to paint again.
// Waiting for the paint matters: a window just mapped shows whatever lay under it (the last
// test's dialog) until GTK draws it, and that would pass for a screenshot.
// A window that never comes on screen, or is destroyed first, ends the watch with an empty path
// too, so no timer is left running on a window that is gone.
class ShownWatcher final : public wxTimer {
 public:
  ShownWatcher(wxWindow& window, std::string name,
               std::function<void(const std::filesystem::path&)> action)
      : window_(window), name_(std::move(name)), action_(std::move(action)) {
    window_.Bind(wxEVT_PAINT, &ShownWatcher::OnPaint, this);
    window_.Bind(wxEVT_DESTROY, &ShownWatcher::OnDestroy, this);
  }
  void Notify() override {
    if (gone_) return Finish({});
    const auto now = std::chrono::steady_clock::now();
    if (!window_.IsShownOnScreen() || !painted_) {
      if (window_.IsShownOnScreen() && !refreshed_) {
        refreshed_ = true;
        window_.Refresh();
      }
      if (now - started_ > kMaxWaiting) Finish({});
      return;
    }
    if (shown_ticks_++ == 0) shown_at_ = now;
    if (shown_ticks_ < 5) return;
    std::filesystem::path file;
    if (!name_.empty()) {
      const wxImage image = CaptureWindow(window_);
      const bool out_of_time = now - shown_at_ > kMaxBlank;
      if (IsBlank(image) && !out_of_time) return;
      if (!IsBlank(image)) file = SaveImage(image, name_);
    }
    Finish(file);
  }

 private:
  // For the window to come on screen and paint, and then for a capture that is not blank.
  static constexpr std::chrono::seconds kMaxWaiting{30};
  static constexpr std::chrono::seconds kMaxBlank{10};

  void Finish(const std::filesystem::path& file) {
    Stop();
    if (!gone_) {
      window_.Unbind(wxEVT_PAINT, &ShownWatcher::OnPaint, this);
      window_.Unbind(wxEVT_DESTROY, &ShownWatcher::OnDestroy, this);
    }
    auto action = std::move(action_);
    wxTheApp->CallAfter([this] { delete this; });
    action(file);
  }
  void OnPaint(wxPaintEvent& event) {
    painted_ = true;
    event.Skip();
  }
  void OnDestroy(wxWindowDestroyEvent& event) {
    if (event.GetEventObject() == &window_) gone_ = true;
    event.Skip();
  }

  wxWindow& window_;
  bool painted_ = false;
  bool gone_ = false;
  std::string name_;
  std::function<void(const std::filesystem::path&)> action_;
  int shown_ticks_ = 0;
  bool refreshed_ = false;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point shown_at_;
};

// Polls `ready` every 20 ms until it holds or `timeout_ms` have passed; runs the action once and
// deletes itself.
class ReadyWatcher final : public wxTimer {
 public:
  ReadyWatcher(std::function<bool()> ready, std::function<void(bool)> action, int timeout_ms)
      : ready_(std::move(ready)),
        action_(std::move(action)),
        give_up_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms)) {}
  void Notify() override {
    const bool ready = ready_();
    if (!ready && std::chrono::steady_clock::now() < give_up_) return;
    Stop();
    auto action = std::move(action_);
    wxTheApp->CallAfter([this] { delete this; });
    action(ready);
  }

 private:
  std::function<bool()> ready_;
  std::function<void(bool)> action_;
  std::chrono::steady_clock::time_point give_up_;
};

}  // namespace

std::filesystem::path SaveScreenArea(wxRect area, const std::string& name) {
  area.Intersect(wxRect(wxPoint(0, 0), wxGetDisplaySize()));
  if (area.IsEmpty()) return {};
  const auto pixels = X11CaptureScreen(area.x, area.y, area.width, area.height);
  if (!pixels) return {};
  wxImage image(pixels->width, pixels->height, false);
  std::copy(pixels->rgb.begin(), pixels->rgb.end(), image.GetData());
  return SaveImage(image, name);
}

std::filesystem::path ScreenshotDir() {
  if (const char* dir = ::getenv("BRD_SCREENSHOT_DIR"); dir && *dir) return dir;
  return TestRoot() / "screenshots";
}

int RunWxTests(int argc, char** argv, const std::function<wxApp*()>& make_app) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // Before wx starts, so that its start and every test are watched.
  WatchToolkitDiagnostics();
  InstallDataRootEnvironment();
  ::testing::AddGlobalTestEnvironment(new WxEnvironment(argv, make_app));
  return ToolkitDiagnosticsExitCode(RUN_ALL_TESTS());
}

void WhenShown(wxWindow& window, std::function<void()> action) {
  (new ShownWatcher(window, {}, [action = std::move(action)](const std::filesystem::path&) {
    action();
  }))->Start(20);
}

void WhenDrawn(wxWindow& window, const std::string& name,
               std::function<void(const std::filesystem::path&)> action) {
  (new ShownWatcher(window, name, std::move(action)))->Start(20);
}

std::filesystem::path SaveScreenshot(wxWindow& window, const std::string& name, int timeout_ms) {
  // Shared with the watcher, so a capture that comes after the time limit writes nowhere.
  struct Outcome {
    std::filesystem::path file;
    bool done = false;
  };
  auto outcome = std::make_shared<Outcome>();
  WhenDrawn(window, name, [outcome](const std::filesystem::path& saved) {
    outcome->file = saved;
    outcome->done = true;
  });
  // A window that is on screen already paints again only when asked; the watcher waits for it.
  window.Refresh();
  const wxLongLong give_up = wxGetLocalTimeMillis() + timeout_ms;
  while (!outcome->done && wxGetLocalTimeMillis() < give_up) {
    wxTheApp->Yield(true);
    wxMilliSleep(10);
  }
  return outcome->file;
}

wxImage CaptureWindow(wxWindow& window) {
  window.Update();
  auto* top = wxDynamicCast(wxGetTopLevelParent(&window), wxTopLevelWindow);
  if (top == nullptr) return wxImage();
  const wxString title = top->GetTitle();
  const wxSize size = top->GetSize();
  const auto pixels =
      X11CaptureWindow(title.ToStdString(wxConvUTF8), size.GetWidth(), size.GetHeight());
  if (!pixels || pixels->width <= 0 || pixels->height <= 0) return wxImage();
  wxImage image(pixels->width, pixels->height, false);
  std::copy(pixels->rgb.begin(), pixels->rgb.end(), image.GetData());
  return image;
}

bool IsBlank(const wxImage& image) {
  if (!image.IsOk()) return true;
  std::set<std::uint32_t> colours;
  const unsigned char* rgb = image.GetData();
  const long pixels = static_cast<long>(image.GetWidth()) * image.GetHeight();
  for (long i = 0; i < pixels && colours.size() < 3; ++i, rgb += 3)
    colours.insert((std::uint32_t{rgb[0]} << 16) | (std::uint32_t{rgb[1]} << 8) | rgb[2]);
  return colours.size() < 3;
}

DialogAnswerer::DialogAnswerer(std::function<int(wxDialog&)> answer) : answer_(std::move(answer)) {
  Register();
}

DialogAnswerer::~DialogAnswerer() { Unregister(); }

int DialogAnswerer::Enter(wxDialog* dialog) {
  Shown shown;
  shown.type = typeid(*dialog).name();
  shown.title = std::string(dialog->GetTitle().ToUTF8());
  if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
    shown.message = std::string(box->GetMessage().ToUTF8());
    shown.style = box->GetMessageDialogStyle();
  }
  shown_.push_back(std::move(shown));
  return answer_ ? answer_(*dialog) : wxID_OK;
}

int DialogAnswerer::CountBoxes(const std::string& prefix) const {
  int n = 0;
  for (const Shown& s : shown_)
    if (!s.message.empty() && s.message.rfind(prefix, 0) == 0) ++n;
  return n;
}

wxImage LoadPng(const std::filesystem::path& file) {
  wxImage image;
  image.LoadFile(wxString(file.string()), wxBITMAP_TYPE_PNG);
  return image;
}

void WhenTrue(std::function<bool()> ready, std::function<void(bool)> action, int timeout_ms) {
  (new ReadyWatcher(std::move(ready), std::move(action), timeout_ms))->Start(20);
}

std::filesystem::path DrawnScreenshot(wxWindow& window, const std::string& name) {
  // Shared with the watcher: an answer that comes after this function returned goes nowhere.
  struct Outcome {
    std::filesystem::path file;
    wxGUIEventLoop* loop = nullptr;
  };
  auto outcome = std::make_shared<Outcome>();
  wxGUIEventLoop loop;
  outcome->loop = &loop;
  WhenDrawn(window, name, [outcome](const std::filesystem::path& f) {
    outcome->file = f;
    if (outcome->loop != nullptr) outcome->loop->ScheduleExit();
  });
  // A window that is on screen already paints again only when asked; the watcher waits for it.
  window.Refresh();
  wxTimer safety;
  safety.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.ScheduleExit(); });
  safety.StartOnce(60000);
  loop.Run();
  safety.Stop();
  outcome->loop = nullptr;
  return outcome->file;
}

void ClickOnScreen(wxWindow& window) {
  wxUIActionSimulator input;
  const wxRect rect = window.GetScreenRect();
  input.MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetTop() + rect.GetHeight() / 2);
  // The window learns of the pointer before the button goes down, as with a hand on a mouse.
  RunLoopUntil([] { return false; }, 100);
  input.MouseClick();
}

void TypeOnScreen(const std::string& text) {
  wxUIActionSimulator input;
  input.Text(text.c_str());
}

bool YieldUntil(std::function<bool()> ready, int timeout_ms) {
  const wxLongLong give_up = wxGetLocalTimeMillis() + timeout_ms;
  while (!ready()) {
    if (wxGetLocalTimeMillis() >= give_up) return false;
    wxTheApp->Yield(true);
    wxMilliSleep(10);
  }
  return true;
}

bool RunLoopUntil(std::function<bool()> ready, int timeout_ms) {
  if (ready()) return true;
  bool result = false;
  wxGUIEventLoop loop;
  WhenTrue(std::move(ready), [&](bool ok) {
    result = ok;
    loop.ScheduleExit();
  }, timeout_ms);
  loop.Run();
  return result;
}

}  // namespace brd_test
