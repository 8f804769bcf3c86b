/*
 * Builds the callbacks through which the console reaches its windows and dialogs. The lambdas
 * capture nothing: they look their window up at call time, so the returned set holds no window
 * pointer. Dialogs hang on the application's top window, or on none without an application object,
 * and each blocks until closed. A window not found or a cancelled file dialog gives an empty
 * optional.
 */
#include "Manager/app/frame/window_hooks.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/filedlg.h>
#include <wx/window.h>

#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/progress_dlg.h"

namespace {

// The top-level window or child with the name; the active window's first.
wxWindow* FindNamedWindow(const std::string& name) {
  // An empty name finds nothing, rather than a window whose own name is empty.
  if (name.empty()) return nullptr;
  const wxString wanted = ToWx(name);
  if (wxWindow* active = wxGetActiveWindow()) {
    wxWindow* top = wxGetTopLevelParent(active);
    if (top != nullptr && top->GetName() == wanted) return top;
    if (top != nullptr)
      if (wxWindow* child = wxWindow::FindWindowByName(wanted, top)) return child;
  }
  return wxWindow::FindWindowByName(wanted);
}

}  // namespace

DesktopHooks MakeDesktopHooks() {
  DesktopHooks hooks;
  hooks.error_box = [](const std::string& title, const std::string& message,
                       const std::string& keyword) {
    wxWindow* top = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
    CErrMessageDlg dlg(title, top);
    dlg.Message = message;
    dlg.SupportKeyword = keyword;
    dlg.DoModal();
  };
  hooks.client_size = [](const std::string& name) -> std::optional<WindowSize> {
    wxWindow* window = FindNamedWindow(name);
    if (window == nullptr) return std::nullopt;
    const wxSize client = window->GetClientSize();
    // The clamp comes before the cast: -1 would become 4294967295 as an unsigned number.
    return WindowSize{static_cast<std::uint32_t>(std::max(client.GetWidth(), 0)),
                      static_cast<std::uint32_t>(std::max(client.GetHeight(), 0))};
  };
  hooks.set_client_size = [](const std::string& name, WindowSize size) {
    wxWindow* window = FindNamedWindow(name);
    if (window == nullptr) return;
    window->SetClientSize(static_cast<int>(size.width), static_cast<int>(size.height));
    window->Refresh();
  };
  hooks.save_as = [](const std::string& name) -> std::optional<std::filesystem::path> {
    wxWindow* top = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
    wxFileDialog ask(top, "Save As", wxString(), ToWx(name), "All Files (*.*)|*.*",
                     wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    // The dialog has already asked about overwriting an existing file when OK comes back.
    if (ask.ShowModal() != wxID_OK) return std::nullopt;
    return std::filesystem::path(FromWx(ask.GetPath()));
  };
  hooks.open_document = OpenWithDesktop;
  hooks.run_progress = [](const std::string& title, const std::string& help_topic,
                          const std::function<bool(Progress&)>& worker) {
    wxWindow* top = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
    // The lambda refers to worker, an argument of this call, so the dialog must not run it after
    // DoModal has returned.
    CProgressDlg dlg(top, [&worker](Progress& progress) { return worker(progress); });
    dlg.m_title = title;
    dlg.m_helpTopic = help_topic;
    dlg.m_icon = wxArtProvider::GetIcon(wxART_REPORT_VIEW, wxART_FRAME_ICON);
    dlg.DoModal();
  };
  return hooks;
}
