#include "Manager/app/base/html_view_ex.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <wx/evtloop.h>
#include <wx/sizer.h>
#include <wx/utils.h>
#include <wx/webview.h>

#include "Manager/TabViewer/details_page.h"
#include "Manager/app/base/wx_text.h"

namespace {

bool LaunchInDefaultBrowser(const std::string& url) { return wxLaunchDefaultBrowser(ToWx(url)); }

bool (*g_openInBrowser)(const std::string&) = &LaunchInDefaultBrowser;

// A text as a script's string literal: JSON quoting escapes quotes, backslashes and control
// characters, so no text can end the literal or add script of its own.
std::string Quoted(const std::string& text) {
  // Bytes that are not UTF-8 would make the whole script unreadable; they become U+FFFD.
  return boost::json::serialize(boost::json::string(FromWx(ToWx(text))));
}

// The engine's own interface, reached through the library that the browser control already
// loaded, so the program needs no development files of the engine and no link of its own.
template <class F>
F EngineFunction(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

constexpr int kEngineCopyAction = 14;  // WEBKIT_CONTEXT_MENU_ACTION_COPY

// The engine's context menu, cut down to "Copy". Returning 0 lets the engine show it.
int CutContextMenu(void* /*web_view*/, void* menu, void* /*event*/, void* /*hit*/, void*) {
  using RemoveAll = void (*)(void*);
  using Append = void (*)(void*, void*);
  using NewStock = void* (*)(int);
  static const auto remove_all = EngineFunction<RemoveAll>("webkit_context_menu_remove_all");
  static const auto append = EngineFunction<Append>("webkit_context_menu_append");
  static const auto new_stock =
      EngineFunction<NewStock>("webkit_context_menu_item_new_from_stock_action");
  if (remove_all == nullptr || append == nullptr || new_stock == nullptr) return 1;  // no menu
  remove_all(menu);
  append(menu, new_stock(kEngineCopyAction));
  return 0;
}

}  // namespace

CHtmlViewEx::CHtmlViewEx(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
  m_browser = wxWebView::New(this, wxID_ANY);
  RestrictEngine();
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_browser, 1, wxEXPAND);
  SetSizer(sizer);
  m_browser->Bind(wxEVT_WEBVIEW_LOADED, &CHtmlViewEx::OnLoaded, this);
  m_browser->Bind(wxEVT_WEBVIEW_NAVIGATING, &CHtmlViewEx::OnNavigating, this);
  m_browser->Bind(wxEVT_WEBVIEW_NEWWINDOW, &CHtmlViewEx::OnNewWindow, this);
}

CHtmlViewEx::~CHtmlViewEx() {
  m_browser->Unbind(wxEVT_WEBVIEW_LOADED, &CHtmlViewEx::OnLoaded, this);
  m_browser->Unbind(wxEVT_WEBVIEW_NAVIGATING, &CHtmlViewEx::OnNavigating, this);
  m_browser->Unbind(wxEVT_WEBVIEW_NEWWINDOW, &CHtmlViewEx::OnNewWindow, this);
}

void CHtmlViewEx::SetBrowserOpener(bool (*opener)(const std::string& url)) {
  g_openInBrowser = opener != nullptr ? opener : &LaunchInDefaultBrowser;
}

void CHtmlViewEx::RestrictEngine() {
  void* web_view = m_browser->GetNativeBackend();
  if (web_view == nullptr) return;
  using GetSettings = void* (*)(void*);
  using SetFlag = void (*)(void*, int);
  using Connect = unsigned long (*)(void*, const char*, void*, void*, void*, int);
  const auto get_settings = EngineFunction<GetSettings>("webkit_web_view_get_settings");
  const auto markup = EngineFunction<SetFlag>("webkit_settings_set_enable_javascript_markup");
  if (get_settings != nullptr && markup != nullptr) {
    if (void* settings = get_settings(web_view)) markup(settings, 0);
  }
  if (const auto connect = EngineFunction<Connect>("g_signal_connect_data"))
    connect(web_view, "context-menu", reinterpret_cast<void*>(&CutContextMenu), nullptr,
            nullptr, 0);
}

void CHtmlViewEx::LoadPage() {
  m_loaded = false;
  m_loading = true;
  m_browser->SetPage(ToWx(DetailsPageHtml()), wxString());
}

bool CHtmlViewEx::OpensInBrowser(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

void CHtmlViewEx::OnNavigating(wxWebViewEvent& event) {
  // Our own page loads once; after that the pane never leaves it.
  if (m_loading && !m_loaded) return;
  event.Veto();
  const std::string url = FromWx(event.GetURL());
  if (OpensInBrowser(url)) (void)g_openInBrowser(url);
}

void CHtmlViewEx::OnNewWindow(wxWebViewEvent& event) {
  const std::string url = FromWx(event.GetURL());
  if (OpensInBrowser(url)) (void)g_openInBrowser(url);
}

void CHtmlViewEx::OnLoaded(wxWebViewEvent&) {
  if (!m_loading || m_loaded) return;
  // The browser also reports the blank page it starts with; ours is the one with a viewport.
  std::string has_viewport;
  if (!RunScript("document.querySelector('meta[name=\"viewport\"]') ? '1' : '0'",
                 &has_viewport) ||
      has_viewport != "1")
    return;
  m_loaded = true;
  m_loading = false;
  ApplyStyle();
  ApplyBody();
}

bool CHtmlViewEx::RunScript(const std::string& script, std::string* result) {
  wxString out;
  const bool ok = RunScriptWithin(*m_browser, script, &out);
  if (result != nullptr) *result = FromWx(out);
  return ok;
}

namespace {

// One script's wait: its answer, told apart from other scripts' by its own number.
class ScriptWait {
 public:
  explicit ScriptWait(void* id) : m_id(id) {}
  void OnResult(wxWebViewEvent& event) {
    if (event.GetClientData() != m_id) {
      event.Skip();
      return;
    }
    done = true;
    ok = !event.IsError();
    out = event.GetString();
  }
  bool done = false;
  bool ok = false;
  wxString out;

 private:
  void* m_id;
};

}  // namespace

bool RunScriptWithin(wxWebView& browser, const std::string& script, wxString* result,
                     int timeout_ms) {
  static std::uintptr_t last_id = 0;
  void* const id = reinterpret_cast<void*>(++last_id);
  ScriptWait wait(id);
  browser.Bind(wxEVT_WEBVIEW_SCRIPT_RESULT, &ScriptWait::OnResult, &wait);
  browser.RunScriptAsync(ToWx(script), id);
  // The toolkit's sources (the answer among them) are dispatched here one batch at a time, as
  // the toolkit's own wait does, but only until the limit.
  wxGUIEventLoop dispatcher;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!wait.done) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    dispatcher.DispatchTimeout(static_cast<unsigned long>(std::min<long long>(left.count(), 50)));
  }
  browser.Unbind(wxEVT_WEBVIEW_SCRIPT_RESULT, &ScriptWait::OnResult, &wait);
  if (result != nullptr) *result = wait.done ? wait.out : wxString();
  return wait.done && wait.ok;
}

void CHtmlViewEx::SetBodyHtml(const std::string& html) {
  if (html == m_html) return;
  m_html = html;
  if (m_loaded) ApplyBody();
}

void CHtmlViewEx::SetStyleSheet(const std::string& css) {
  if (css == m_css) return;
  m_css = css;
  if (m_loaded) ApplyStyle();
}

void CHtmlViewEx::ApplyBody() {
  ++m_writes;
  (void)RunScript("document.body.innerHTML = " + Quoted(m_html) + "; ''", nullptr);
}

void CHtmlViewEx::ApplyStyle() {
  ++m_writes;
  (void)RunScript(
      "(function (css) { var s = document.getElementById('details-style');"
      " if (!s) { s = document.createElement('style'); s.id = 'details-style';"
      " document.head.appendChild(s); } s.textContent = css; })(" +
          Quoted(m_css) + "); ''",
      nullptr);
}
