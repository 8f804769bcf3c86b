/*
 * Lets the user edit one string and reports whether it was accepted. DoModal copies m_title and
 * m_name into the window just before the modal loop, so the caller sets both first. From then on
 * m_name follows the box at each edit, even in a run that ends with 2, so only a return of 1 marks
 * it as the chosen name.
 */
#include "Manager/app/dialogs/rename_dlg.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"

CRenameDlg::CRenameDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  m_edit = new wxTextCtrl(this, kIdRenameName, wxString(), wxDefaultPosition,
                          ConvertDialogToPixels(wxSize(192, 14)));
  m_apply = new wxButton(this, wxID_OK, ToWx(LoadResString(31022)), wxDefaultPosition,
                         ConvertDialogToPixels(wxSize(68, 16)));
  auto* cancel = new wxButton(this, wxID_CANCEL, ToWx(LoadResString(31023)), wxDefaultPosition,
                              ConvertDialogToPixels(wxSize(68, 16)));
  m_apply->SetDefault();

  // The name grows in width only; the buttons keep to the lower right corner.
  const int margin = ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  buttons->Add(m_apply, 0, wxRIGHT, margin);
  buttons->Add(cancel, 0);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(m_edit, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->AddStretchSpacer();
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  SetSizer(top);
  SetOpeningSize(*this, wxSize(206, 51));

  m_edit->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
    m_name = FromWx(m_edit->GetValue());
    m_apply->Enable(!m_name.empty());
  });
  m_apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    m_name = FromWx(m_edit->GetValue());
    EndModal(wxID_OK);
  });
  // Cancel, Escape and the close box all end through wxID_CANCEL.
  SetEscapeId(wxID_CANCEL);
  // The whole name is selected as the dialog opens, so typing replaces it.
  Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& event) {
    event.Skip();
    // wxEVT_INIT_DIALOG comes from ShowModal, after DoModal has filled the box; selecting in the
    // constructor would find it empty.
    m_edit->SetFocus();
    m_edit->SelectAll();
  });
}

int CRenameDlg::DoModal() {
  SetTitle(ToWx(m_title));
  // ChangeValue sends no wxEVT_TEXT, so the handler that keeps Apply in step does not run and its
  // state has to be set by hand.
  m_edit->ChangeValue(ToWx(m_name));
  m_apply->Enable(!m_name.empty());
  CentreOnParent();
  int code = wxID_CANCEL;
  {
    ScopedOpenDialog open(*this);
    code = ShowModal();
  }
  // Any code other than wxID_OK counts as cancelled.
  return code == wxID_OK ? 1 : 2;
}
