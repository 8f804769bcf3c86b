#pragma once
// What the console's window tests share: the running application object, the settings file,
// plain windows for every tab kind, the Escape key as a dialog receives it, a grid row's caption,
// the clipboard's text, the check that a screenshot shows the window, and an entry of a ribbon
// button's menu chosen with the pointer and the keys.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/aui/auibook.h>
#include <wx/panel.h>
#include <wx/propgrid/property.h>
#include <wx/ribbon/bar.h>
#include <wx/ribbon/page.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

#include "Manager/app/base/tab_kinds.h"
#include "Manager/app/frame/command_button_bar.h"
#include "Manager/app/frame/main_frame.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/common/date_formats.h"
#include "Manager/shell/interfaces.h"
#include "tests/support/files.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_test.h"

namespace brd_test {

inline TarvikManager& App() { return *GetConsoleApp(); }
inline IManager& Manager() { return App().GetInterface<IManager>(); }

// Writes manager.json as a user would, before the console reads it.
inline void WriteSettings(const std::string& text) {
  const std::filesystem::path file = ManagerSettingsFile();
  std::filesystem::create_directories(file.parent_path());
  WriteText(file, text);
}

// Every tab kind gets a plain window, so the tests see which tabs the shell opens.
inline void RegisterPlainTabs() {
  for (TabKind kind : {TabKind::kGeneral, TabKind::kCollectorLog, TabKind::kServerLog,
                       TabKind::kStorage, TabKind::kViewer, TabKind::kReports})
    RegisterTabKind(kind, [](wxWindow* parent, const view::Tab*) { return new wxPanel(parent); });
}

// The user closes the tab from its tab: the notebook asks, then destroys the page.
inline void UserClosesTab(wxAuiNotebook& book, wxWindow* page) {
  const int index = book.GetPageIndex(page);
  ASSERT_NE(index, wxNOT_FOUND);
  wxAuiNotebookEvent closing(wxEVT_AUINOTEBOOK_PAGE_CLOSE, book.GetId());
  closing.SetSelection(index);
  closing.SetEventObject(&book);
  book.GetEventHandler()->ProcessEvent(closing);
  ASSERT_TRUE(closing.IsAllowed());
  book.DeletePage(static_cast<std::size_t>(index));
}

// The screen point in the middle of `page`'s tab in the notebook's tab strip; (-1, -1) when the
// tab is not drawn. Give it to wxUIActionSimulator to click the tab as the user does.
inline wxPoint TabOnScreen(wxAuiNotebook& book, wxWindow* page) {
  for (wxWindow* child : book.GetChildren()) {
    auto* strip = wxDynamicCast(child, wxAuiTabCtrl);
    if (strip == nullptr || !strip->IsShown()) continue;
    const wxAuiNotebookPageArray& tabs = strip->GetPages();
    for (std::size_t i = 0; i < tabs.GetCount(); ++i)
      if (tabs[i].window == page && !tabs[i].rect.IsEmpty())
        return strip->ClientToScreen(tabs[i].rect.GetPosition() + tabs[i].rect.GetSize() / 2);
  }
  return wxPoint(-1, -1);
}

// The caption the notebook's tab strip holds for `page`'s tab; "<no tab>" when no strip shows
// one.
inline std::string TabCaptionInStrip(wxAuiNotebook& book, wxWindow* page) {
  for (wxWindow* child : book.GetChildren()) {
    auto* strip = wxDynamicCast(child, wxAuiTabCtrl);
    if (strip == nullptr || !strip->IsShown()) continue;
    const wxAuiNotebookPageArray& tabs = strip->GetPages();
    for (std::size_t i = 0; i < tabs.GetCount(); ++i)
      if (tabs[i].window == page) return tabs[i].caption.ToStdString(wxConvUTF8);
  }
  return "<no tab>";
}

// Clicks the button `id` of `dlg` as the user does; fails the test when there is none.
inline void Click(wxWindow& dlg, int id) {
  auto* button = wxDynamicCast(dlg.FindWindow(id), wxButton);
  ASSERT_NE(button, nullptr) << id;
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->ProcessWindowEvent(click);
}

// The user picks entry `index` of `choice`: the selection changes and the control sends its
// wxEVT_CHOICE, as it does for a pick from its list.
inline void Choose(wxChoice& choice, int index) {
  ASSERT_LT(index, static_cast<int>(choice.GetCount()));
  choice.SetSelection(index);
  wxCommandEvent picked(wxEVT_CHOICE, choice.GetId());
  picked.SetEventObject(&choice);
  picked.SetInt(index);
  picked.SetString(choice.GetString(static_cast<unsigned>(index)));
  choice.ProcessWindowEvent(picked);
}

// The Escape key as the dialog's key hook receives it.
inline void PressEscape(wxDialog& dlg) {
  wxKeyEvent key(wxEVT_CHAR_HOOK);
  key.m_keyCode = WXK_ESCAPE;
  key.SetEventObject(&dlg);
  dlg.ProcessWindowEvent(key);
}

// The caption of a grid row, or "<no row>" for none.
inline std::string Caption(const wxPGProperty* row) {
  return row != nullptr ? std::string(row->GetLabel().ToUTF8()) : "<no row>";
}

// The text on the clipboard; a text in angle brackets when there is none.
inline std::string ClipboardText() {
  wxTextDataObject copied;
  if (!wxTheClipboard->Open()) return "<clipboard did not open>";
  const bool got = wxTheClipboard->GetData(copied);
  wxTheClipboard->Close();
  return got ? std::string(copied.GetText().ToUTF8()) : "<no text>";
}

// The screenshot a test saved (SaveScreenshot, DrawnScreenshot) shows the window drawn.
inline void ExpectDrawn(const std::filesystem::path& screenshot) {
  ASSERT_FALSE(screenshot.empty()) << "every capture of the window was blank";
  EXPECT_FALSE(IsBlank(LoadPng(screenshot)));
}

// A person opens the menu of the ribbon button `popup` (its page brought to the front) with a
// pointer click on the button, then goes down to entry `entry` (0 the first; separators and
// disabled entries do not count) with the arrow key and presses Enter, once the menu is on the
// screen (UserAnswersMenu: the click is repeated while no menu opens). Returns once `done`
// answers true, or false after `timeout_ms`.
inline bool UserPicksFromRibbonMenu(int popup, std::size_t entry, std::function<bool()> done,
                                    int timeout_ms = 30000) {
  CMainFrame& frame = *App().MainFrame();
  frame.Show();
  frame.Raise();
  CCommandButtonBar* bar = frame.BarOf(popup);
  if (bar == nullptr) {
    ADD_FAILURE() << "no ribbon button " << popup;
    return false;
  }
  for (wxWindow* w = bar; w != nullptr; w = w->GetParent())
    if (auto* page = wxDynamicCast(w, wxRibbonPage)) frame.Ribbon()->SetActivePage(page);
  wxTheApp->ProcessPendingEvents();
  wxRect button = bar->GetItemRect(popup);
  button.SetPosition(bar->ClientToScreen(button.GetPosition()));
  wxUIActionSimulator input;
  // The keys go once the menu is on the screen; the click is repeated while none opens.
  std::vector<UserStep> keys;
  for (std::size_t i = 0; i <= entry; ++i) keys.emplace_back([] {
    wxUIActionSimulator().Char(WXK_DOWN);
  });
  keys.emplace_back([] { wxUIActionSimulator().Char(WXK_RETURN); });
  return UserAnswersMenu(
      [&input, button] {
        input.MouseMove(button.GetPosition() + button.GetSize() / 2);
        input.MouseClick();
      },
      keys, std::move(done), timeout_ms);
}

}  // namespace brd_test
