#include "Manager/app/base/window_size.h"

#include <wx/sizer.h>
#include <wx/window.h>

#include "Manager/common/window_sizes.h"

namespace {

bool g_reporting_save_failure = false;

}  // namespace

void SetOpeningSize(wxWindow& window, const wxSize& dialog_units) {
  wxSize size = window.ConvertDialogToPixels(dialog_units);
  if (wxSizer* sizer = window.GetSizer()) {
    const wxSize least = sizer->GetMinSize();
    window.SetMinClientSize(least);
    size.IncTo(least);
  }
  window.SetClientSize(size);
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
