#include "Manager/app/base/err_message_dlg.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/err_message_text.h"
#include "Manager/shell/interfaces.h"

CErrMessageDlg::CErrMessageDlg(std::string title, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      Title(std::move(title)) {
  m_text = new wxTextCtrl(this, kIdErrMessageText, wxString(), wxDefaultPosition, wxDefaultSize,
                          wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL);
  // Made as small as it goes, the box still shows a few lines of a message at a width that
  // reads as sentences (the rest scrolls), not a column of single words.
  m_text->SetMinSize(ConvertDialogToPixels(wxSize(180, 36)));
  auto* help = CreateHelpButton(this, kIdHelpButton);
  auto* close = new wxButton(this, wxID_OK, ToWx(LoadResString(31032)), wxDefaultPosition,
                             ConvertDialogToPixels(wxSize(50, 16)));
  close->SetDefault();

  // The text grows both ways; help stays at the lower left, "Close" at the lower right.
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  buttons->Add(close, 0, wxALIGN_CENTER_VERTICAL);
  auto* top = new wxBoxSizer(wxVERTICAL);
  const int margin = ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  top->Add(m_text, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  SetSizer(top);
  SetOpeningSize(*this, wxSize(412, 109));

  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    ShowHelpTopic(this, GetConsoleInterface<IManager>(), HelpTopic());
  });
  // Escape and the close box end the dialog as cancelled, never through "Close".
  SetEscapeId(wxID_NONE);
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE && IsModal())
      EndModal(wxID_CANCEL);
    else
      event.Skip();
  });
}

int CErrMessageDlg::DoModal() {
  SetTitle(ToWx(Title));
  Message = ComposeErrMessageText(Message, Recommendations, SupportKeyword);
  m_text->ChangeValue(ToWxLines(Message));
  RestoreWindowSize(*this, HelpKey);
  CentreOnParent();
  int code = wxID_CANCEL;
  {
    ScopedOpenDialog open(*this);
    code = ShowModal();
  }
  StoreWindowSize(*this, HelpKey, {});
  return code == wxID_OK ? 1 : 2;
}

std::string CErrMessageDlg::HelpTopic() const {
  return SupportKeyword.empty() ? std::string(HelpKey) : SupportKeyword;
}

void ShowWindowSizeSaveError(wxWindow& window, const boost::system::error_code& ec) {
  CErrMessageDlg dlg(LoadResString(12026), window.GetParent());
  dlg.Message = ec.message();
  dlg.SupportKeyword = "BRD_ERR_SAVE_WINDOW_SIZE";
  dlg.DoModal();
}
