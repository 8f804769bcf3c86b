#include "Manager/app/base/window_size.h"

#include <unordered_map>
#include <vector>

#include <wx/dataview.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/propgrid/manager.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/treectrl.h>
#include <wx/window.h>

#include "Manager/common/window_sizes.h"

namespace {

bool g_reporting_save_failure = false;

// The least client sizes given by SetLeastClientSize, until their windows go. UI thread only.
std::unordered_map<const wxWindow*, wxSize>& LeastClientSizes() {
  static std::unordered_map<const wxWindow*, wxSize> sizes;
  return sizes;
}

}  // namespace

wxSize LeastWindowSize(const wxWindow& window, const wxSize& least) {
#ifdef __WXGTK__
  if (const auto* top = dynamic_cast<const wxTopLevelWindow*>(&window)) {
    return wxSize(least.x + top->m_decorSize.left + top->m_decorSize.right,
                  least.y + top->m_decorSize.top + top->m_decorSize.bottom);
  }
#endif
  return window.ClientToWindowSize(least);
}

void SetLeastClientSize(wxWindow& window, const wxSize& size) {
  auto& sizes = LeastClientSizes();
  if (sizes.find(&window) == sizes.end()) {
    window.Bind(wxEVT_DESTROY, [&window](wxWindowDestroyEvent& event) {
      if (event.GetEventObject() == &window) LeastClientSizes().erase(&window);
      event.Skip();
    });
  }
  sizes[&window] = size;
  window.SetMinSize(LeastWindowSize(window, size));
}

wxSize LeastClientSizeOf(const wxWindow& window) {
  const auto& sizes = LeastClientSizes();
  const auto found = sizes.find(&window);
  return found != sizes.end() ? found->second : wxDefaultSize;
}

void GiveScrollingWindowsRoom(wxWindow& top) {
  // The scroll bar's trough and least thumb, a horizontal bar below, and three lines.
  const int least = top.FromDIP(120);
  std::vector<wxWindow*> pending{&top};
  while (!pending.empty()) {
    wxWindow* window = pending.back();
    pending.pop_back();
    int extra = 0;
    bool scrolls = true;
    if (auto* manager = wxDynamicCast(window, wxPropertyGridManager)) {
      // The grid and the help panel below it.
      extra = manager->GetDescBoxHeight();
    } else if (wxDynamicCast(window, wxPropertyGrid) == nullptr &&
               wxDynamicCast(window, wxListCtrl) == nullptr &&
               wxDynamicCast(window, wxDataViewCtrl) == nullptr &&
               wxDynamicCast(window, wxListBox) == nullptr &&
               wxDynamicCast(window, wxTreeCtrl) == nullptr &&
               !(wxDynamicCast(window, wxTextCtrl) != nullptr &&
                 window->HasFlag(wxTE_MULTILINE))) {
      scrolls = false;
    }
    if (scrolls) {
      const wxSize min = window->GetMinSize();
      if (min.y < least + extra) window->SetMinSize(wxSize(min.x, least + extra));
      continue;
    }
    for (wxWindow* child : window->GetChildren())
      if (!child->IsTopLevel()) pending.push_back(child);
  }
}

void SetOpeningSize(wxWindow& window, const wxSize& dialog_units) {
  wxSize size = window.ConvertDialogToPixels(dialog_units);
  GiveScrollingWindowsRoom(window);
  if (wxSizer* sizer = window.GetSizer()) {
    const wxSize least = sizer->GetMinSize();
    SetLeastClientSize(window, least);
    size.IncTo(least);
  }
  window.SetClientSize(size);
}

void RefitLeastSize(wxWindow& window) {
  wxSizer* sizer = window.GetSizer();
  if (sizer == nullptr) return;
  GiveScrollingWindowsRoom(window);
  const wxSize least = sizer->GetMinSize();
  SetLeastClientSize(window, least);
  wxSize size = window.GetClientSize();
  if (size.x >= least.x && size.y >= least.y) return;
  size.IncTo(least);
  window.SetClientSize(size);
}

void KeepLayoutAtLeastSize(wxWindow& window) {
  wxSize least = LeastClientSizeOf(window);
  if (least != wxDefaultSize) {
    const wxSize whole = LeastWindowSize(window, least);
    if (window.GetMinSize() != whole) window.SetMinSize(whole);
  } else {
    least = window.GetMinClientSize();
  }
  // The sizer and the anchors lay the content out in the virtual size, which is never less
  // than the client size.
  least.IncTo(wxSize(0, 0));
  if (window.GetVirtualSize() != least) window.SetVirtualSize(least);
}

std::string RestoreWindowSize(wxWindow& window, std::string_view key) {
  if (key.empty()) return {};
  StoredWindowSize stored = LoadWindowSizeFile(key);
  if (stored.size) {
    // The stored numbers are the client size, so they are restored as the client size: the
    // window opens exactly as large as the user left it.
    // A size kept from a smaller font would cut the labels: never below the least size.
    wxSize size(static_cast<int>(stored.size->width), static_cast<int>(stored.size->height));
    size.IncTo(window.GetMinClientSize());
    window.SetClientSize(size);
    window.Refresh();
  }
  return std::move(stored.extra);
}

void StoreWindowSize(wxWindow& window, std::string_view key, std::string_view extra) {
  if (key.empty()) return;
  const wxSize client = window.GetClientSize();
  const WindowSize size{static_cast<std::uint32_t>(std::max(client.GetWidth(), 0)),
                        static_cast<std::uint32_t>(std::max(client.GetHeight(), 0))};
  const auto saved = SaveWindowSizeFile(key, size, extra);
  if (saved || g_reporting_save_failure) return;
  g_reporting_save_failure = true;
  ShowWindowSizeSaveError(window, saved.error());
  g_reporting_save_failure = false;
}
