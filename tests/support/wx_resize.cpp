#include "tests/support/wx_resize.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>

#include <wx/app.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include "tests/support/toolkit_diagnostics.h"
#include "tests/support/wx_test.h"
#include "tests/support/x11_windows.h"

namespace brd_test {
namespace {

// GtkAllocation as the toolkit lays it out (a GdkRectangle).
struct Allocation {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The toolkit's size of a window's widget; none when the toolkit cannot be reached.
bool ToolkitSize(const wxWindow& window, wxSize* size) {
  using AllocationFn = void (*)(void*, Allocation*);
  static const auto allocation_of =
      reinterpret_cast<AllocationFn>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_allocation"));
  void* widget = window.GetHandle();
  if (allocation_of == nullptr || widget == nullptr) return false;
  Allocation allocation;
  allocation_of(widget, &allocation);
  *size = wxSize(allocation.width, allocation.height);
  return true;
}

std::string SizeText(const wxSize& size) {
  return std::to_string(size.x) + "x" + std::to_string(size.y);
}

std::string Describe(const wxWindow& window, const wxSize& toolkit) {
  const wxSize size = window.GetSize();
  return wxString(window.GetClassInfo()->GetClassName()).ToStdString() + " wx " +
         std::to_string(size.x) + " x " + std::to_string(size.y) + ", toolkit " +
         std::to_string(toolkit.x) + " x " + std::to_string(toolkit.y);
}

void CollectUnsettled(const wxWindow& window, bool top, std::vector<std::string>* out) {
  if (!window.IsShownOnScreen()) return;
  // A top-level window's wx size takes in the frame a window manager may draw around it.
  wxSize toolkit;
  if (!top && ToolkitSize(window, &toolkit) && toolkit != window.GetSize())
    out->push_back(Describe(window, toolkit));
  for (const wxWindow* child : window.GetChildren())
    if (!child->IsTopLevel()) CollectUnsettled(*child, false, out);
}

}  // namespace

std::vector<std::string> UnsettledWindows(wxWindow& top) {
  std::vector<std::string> out;
  CollectUnsettled(top, true, &out);
  return out;
}

std::vector<std::string> NegativeSizes(wxWindow& top) {
  std::vector<std::string> out;
  std::vector<wxWindow*> pending{&top};
  while (!pending.empty()) {
    wxWindow* window = pending.back();
    pending.pop_back();
    if (!window->IsShown()) continue;
    const wxSize size = window->GetSize();
    if (size.x < 0 || size.y < 0)
      out.push_back(wxString(window->GetClassInfo()->GetClassName()).ToStdString(wxConvUTF8) +
                    " " + std::to_string(size.x) + "x" + std::to_string(size.y));
    for (wxWindow* child : window->GetChildren())
      if (!child->IsTopLevel()) pending.push_back(child);
  }
  return out;
}

ResizeSweep::ResizeSweep(wxTopLevelWindow& window, const wxSize& large)
    : window_(window), large_(large) {
  (void)TakeToolkitDiagnostics();
}

void ResizeSweep::To(const wxSize& size) {
  ++count_;
  const std::string at = "at " + std::to_string(size.x) + "x" + std::to_string(size.y) + ": ";
  if (!ResizeOnScreen(window_, size, 3000)) {
    // A window manager keeps the window within its least and largest sizes: what it gave
    // instead is no fault, as long as the window settled there.
    if (!WaitForLayout(window_)) {
      std::string unsettled;
      for (const std::string& w : UnsettledWindows(window_)) unsettled += " [" + w + "]";
      faults_.push_back(at + "the window did not settle:" + unsettled);
    }
  }
  taken_.insert({window_.GetClientSize().x, window_.GetClientSize().y});
  for (const std::string& window : NegativeSizes(window_))
    faults_.push_back(at + "a window got " + window);
  for (const std::string& line : TakeToolkitDiagnostics())
    faults_.push_back(at + "the toolkit reported: " + line);
}

void ResizeSweep::Through(const std::vector<wxSize>& sizes) {
  for (const wxSize& size : sizes) To(size);
  for (const wxSize& size : sizes) {
    To(large_);
    To(size);
  }
}

std::vector<wxSize> SweepSizes(const wxSize& least, const wxSize& most, int count,
                               unsigned seed) {
  const auto at_least_1 = [](wxSize size) {
    size.IncTo(wxSize(1, 1));
    return size;
  };
  std::vector<wxSize> sizes = {least,
                               wxSize(least.x * 3 / 2, least.y * 3 / 2),
                               wxSize(least.x / 2, least.y / 2),
                               wxSize(least.x, least.y - 3),
                               wxSize(least.x - 3, least.y),
                               most};
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> width(1, std::max(most.x, 2));
  std::uniform_int_distribution<int> height(1, std::max(most.y, 2));
  // Half of the rest lies about the least size, where layouts run out of room.
  std::uniform_int_distribution<int> near_width(least.x / 2, least.x * 3 / 2);
  std::uniform_int_distribution<int> near_height(least.y / 2, least.y * 3 / 2);
  for (int i = static_cast<int>(sizes.size()); i < count; ++i)
    sizes.push_back(i % 2 == 0 ? wxSize(width(random), height(random))
                               : wxSize(near_width(random), near_height(random)));
  if (count < static_cast<int>(sizes.size())) sizes.resize(static_cast<std::size_t>(count));
  for (wxSize& size : sizes) size = at_least_1(size);
  return sizes;
}

int SweepCount(int fixed_count) {
  const char* count = std::getenv("BRD_RESIZE_SWEEP_COUNT");
  return count != nullptr && std::atoi(count) > 0 ? std::atoi(count) : fixed_count;
}

unsigned SweepSeed() {
  const char* seed = std::getenv("BRD_RESIZE_SWEEP_SEED");
  return seed != nullptr ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 20261217u;
}

bool WaitForLayout(wxWindow& top, int timeout_ms) {
  return RunLoopUntil(
      [&top] { return !wxTheApp->Pending() && UnsettledWindows(top).empty(); }, timeout_ms);
}

bool ResizeOnScreen(wxTopLevelWindow& window, const wxSize& size, int timeout_ms) {
  // The size of the last size event wx handled for the window; a window that has the size
  // already gets no new one.
  auto handled = std::make_shared<wxSize>(wxDefaultSize);
  const auto on_size = [handled](wxSizeEvent& event) {
    *handled = event.GetSize();
    event.Skip();
  };
  window.Bind(wxEVT_SIZE, on_size);
  wxSize before;
  (void)ToolkitSize(window, &before);
  X11Size given;
  bool done =
      X11ResizeWindow(window.GetTitle().ToStdString(wxConvUTF8), size.x, size.y, &given);
  // The size the window settles at, whoever gave it (a window manager, the X server, the
  // toolkit putting the window back within its least and largest sizes): the X server holds
  // it, the toolkit has laid the window out at it, and wx has handled its size event (none
  // comes when the window keeps the size it had). Then WaitForLayout: no event waits, and
  // every window inside has its size.
  // "No event waits" is not asked here: this check asks the X server over a connection of its
  // own, which a loaded machine makes take longer than the check's 20 ms timer, so that the
  // timer's own next tick always waited and the window never counted as settled.
  wxSize settled;
  std::string last;  // what the last check found, for the failure's message
  const bool found = done;
  done = done && RunLoopUntil(
                     [&] {
                       X11Size server;
                       wxSize toolkit;
                       const bool known = ToolkitSize(window, &toolkit) &&
                                          X11WindowSize(given.window, &server);
                       last = "toolkit " + SizeText(toolkit) + ", X server " +
                              SizeText(wxSize(server.width, server.height)) +
                              ", size event " + SizeText(*handled) + ", wx " +
                              SizeText(window.GetSize());
                       if (!known || toolkit != wxSize(server.width, server.height) ||
                           (toolkit != before && *handled != window.GetSize()))
                         return false;
                       settled = toolkit;
                       return true;
                     },
                     timeout_ms);
  window.Unbind(wxEVT_SIZE, on_size);
  const std::string asked = "ResizeOnScreen to " + SizeText(size) + ": ";
  if (!found) {
    std::cerr << asked << "no window \"" << window.GetTitle().ToStdString(wxConvUTF8) << "\" viewable on the X server\n";
    return false;
  }
  if (!done) {
    std::cerr << asked << "the window did not settle: " << last << "\n";
    return false;
  }
  if (!WaitForLayout(window, timeout_ms)) {
    std::cerr << asked << "the layout did not settle:";
    for (const std::string& w : UnsettledWindows(window)) std::cerr << " [" << w << "]";
    std::cerr << (wxTheApp->Pending() ? " (events waiting)" : "") << "\n";
    return false;
  }
  return settled == size;
}

}  // namespace brd_test
