#include "tests/support/wx_resize.h"

#include <dlfcn.h>

#include <memory>

#include <wx/app.h>
#include <wx/toplevel.h>
#include <wx/window.h>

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

bool WaitForLayout(wxWindow& top, int timeout_ms) {
  return RunLoopUntil(
      [&top] { return !wxTheApp->Pending() && UnsettledWindows(top).empty(); }, timeout_ms);
}

bool ResizeOnScreen(wxTopLevelWindow& window, const wxSize& size, int timeout_ms) {
  // The size of the last size event wx handled for the window; a window that has the size
  // already gets no new one.
  wxSize now;
  const bool there = ToolkitSize(window, &now) && now == size;
  auto handled = std::make_shared<wxSize>(there ? window.GetSize() : wxDefaultSize);
  const auto on_size = [handled](wxSizeEvent& event) {
    *handled = event.GetSize();
    event.Skip();
  };
  window.Bind(wxEVT_SIZE, on_size);
  bool done = X11ResizeWindow(window.GetTitle().ToStdString(wxConvUTF8), size.x, size.y);
  done = done && RunLoopUntil(
                     [&] {
                       wxSize toolkit;
                       return ToolkitSize(window, &toolkit) && toolkit == size &&
                              *handled == window.GetSize();
                     },
                     timeout_ms);
  window.Unbind(wxEVT_SIZE, on_size);
  return done && WaitForLayout(window, timeout_ms);
}

}  // namespace brd_test
