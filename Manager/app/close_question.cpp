/*
 * Hooks two events so that a dialog asks through one callback before it closes, each handler
 * keeping its own copy of it.
 */
#include "Manager/app/close_question.h"

#include <utility>

#include <wx/dialog.h>
#include <wx/event.h>

void AskBeforeClosing(wxDialog& dlg, std::function<void()> ask) {
  dlg.SetEscapeId(wxID_NONE);
  dlg.Bind(wxEVT_CHAR_HOOK, [&dlg, ask](wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_ESCAPE || !dlg.IsModal()) {
      event.Skip();
      return;
    }
    ask();
  });
  // This Bind comes second because it moves the callback that the first one copied.
  dlg.Bind(wxEVT_CLOSE_WINDOW, [&dlg, ask = std::move(ask)](wxCloseEvent& event) {
    if (event.CanVeto() && dlg.IsModal()) {
      event.Veto();
      ask();
      return;
    }
    if (dlg.IsModal()) dlg.EndModal(wxID_CANCEL);
  });
}
