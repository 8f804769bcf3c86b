#pragma once
// The details pane of a viewer tab: an embedded browser that loads the empty details page
// once and then only replaces the body's HTML and one style sheet's text in place, so that
// showing another message never navigates. Texts handed over before the page has loaded are
// applied when it has; a text equal to the last one writes nothing.
//
// Safety: the page runs no script of its own markup (inline scripts and event attributes are
// off in the engine); texts reach the page's scripts JSON-quoted, never spliced into script
// text; the page never navigates away: a click on an http(s) link opens the default browser,
// anything else is refused. The right-click menu holds only "Copy". UI thread only.

#include <string>

#include <wx/panel.h>

class wxString;
class wxWebView;
class wxWebViewEvent;

// How long the console waits for a page to answer a script.
inline constexpr int kScriptTimeLimitMs = 5000;

// Runs `script` in the page of `browser` and waits for its answer, at most `timeout_ms`, while
// the window goes on handling events; false on a script error or when the page did not answer
// in time (a late answer is dropped). The toolkit's own wait has no end, so a page that never
// answers would hold the UI thread for good. `result` (may be null) gets the answer as text.
bool RunScriptWithin(wxWebView& browser, const std::string& script, wxString* result,
                     int timeout_ms = kScriptTimeLimitMs);

class CHtmlViewEx : public wxPanel {
 public:
  explicit CHtmlViewEx(wxWindow* parent);
  ~CHtmlViewEx() override;

  // Loads the empty details page (once; the frame calls it after creating the view).
  void LoadPage();
  void SetBodyHtml(const std::string& html);
  void SetStyleSheet(const std::string& css);

  bool IsPageLoaded() const { return m_loaded; }
  const std::string& BodyHtml() const { return m_html; }
  const std::string& StyleSheet() const { return m_css; }
  // How many times a text was written into the page (tests: unchanged texts write nothing).
  int Writes() const { return m_writes; }
  wxWebView* Browser() const { return m_browser; }
  // Runs `script` in the page and returns its result as text (tests read the page with it);
  // false when it failed or the page did not answer within kScriptTimeLimitMs.
  bool RunScript(const std::string& script, std::string* result);
  // Whether a navigation to `url` would be let through (the page itself while it loads) and
  // whether a click on it opens the default browser.
  static bool OpensInBrowser(const std::string& url);
  // Links the user opened in the default browser (tests replace the opener).
  static void SetBrowserOpener(bool (*opener)(const std::string& url));

 private:
  void OnLoaded(wxWebViewEvent& event);
  void OnNavigating(wxWebViewEvent& event);
  void OnNewWindow(wxWebViewEvent& event);
  void ApplyBody();
  void ApplyStyle();
  void RestrictEngine();

  wxWebView* m_browser = nullptr;
  std::string m_html;
  std::string m_css;
  bool m_loading = false;  // our own page is being loaded
  bool m_loaded = false;   // it has loaded
  int m_writes = 0;
};
