/*
 * Builds help buttons and opens help topics, turning a failed opening into a message box. A click
 * and F1 both end in the same button event, which the window handles, as CErrMessageDlg does, by
 * calling ShowHelpTopic. That asks the manager to open the topic and shows HelpFailureText's
 * wording on an error.
 */
#include "Manager/app/base/help.h"

#include <wx/bitmap.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/msgdlg.h>

#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

namespace {

// The help buttons' picture, drawn here rather than taken from a font or the desktop's icon
// theme, either of which an installation may lack.
// clang-format off
const char* const kHelpIcon[] = {
    "16 16 4 1",
    "  c None",
    "o c #1F4F99",
    "b c #3A78D4",
    "w c #FFFFFF",
    "                ",
    "    oooooooo    ",
    "   oobbbbbboo   ",
    "  oobbwwwwbboo  ",
    " oobbwwbbwwbboo ",
    " obbbbbbbwwbbbo ",
    " obbbbbbwwbbbbo ",
    " obbbbbwwbbbbbo ",
    " obbbbbwwbbbbbo ",
    " obbbbbbbbbbbbo ",
    " obbbbbwwbbbbbo ",
    " oobbbbwwbbbboo ",
    "  oobbbbbbbboo  ",
    "   oobbbbbboo   ",
    "    oooooooo    ",
    "                "};
// clang-format on

}  // namespace

wxButton* CreateHelpButton(wxWindow* parent, int id) {
  auto* button = new wxBitmapButton(parent, id, wxBitmap(kHelpIcon));
  button->SetToolTip("Help (F1)");
  // A dialog's F1 goes to its help button like a click.
  parent->Bind(wxEVT_CHAR_HOOK, [button](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_F1 && event.GetModifiers() == wxMOD_NONE &&
        button->IsShownOnScreen() && button->IsEnabled()) {
      // Carries the button's id and object, so handlers bound by either see it as a real click.
      wxCommandEvent click(wxEVT_BUTTON, button->GetId());
      click.SetEventObject(button);
      button->ProcessWindowEvent(click);
      return;
    }
    // Without Skip the window would get no other keys; Shift+F1, or F1 while the button is
    // disabled, also passes on here.
    event.Skip();
  });
  return button;
}

std::string HelpFailureText(const boost::system::error_code& ec) {
  // The errc value compares as a condition, so a system code equivalent to it matches too.
  if (ec == boost::system::errc::not_supported)
    return "No help is set up for this console: name the user guide (\"user_guide\") or the "
           "web service (\"web_service_host\") in manager.json.";
  return "The help could not be opened: no web browser could be started (" + ec.message() +
         ").\n\nInstall a web browser with xdg-utils, or name one as \"web_browser\" in "
         "manager.json.";
}

void ShowHelpTopic(wxWindow* owner, IManager* manager, const std::string& topic) {
  // Outside the console GetConsoleInterface gives null, and the help button then does nothing.
  if (manager == nullptr) return;
  const auto opened = manager->ShowHelp(topic);
  if (opened) return;
  wxMessageDialog box(owner, ToWxLines(HelpFailureText(opened.error())), ToWx(LoadResString(12000)),
                      wxOK | wxICON_INFORMATION);
  box.ShowModal();
}
