/*
 * Edits a plain text in one box without any check: the base's DoModal fills the box from m_text
 * through OpenControls and fetches it back through ReadControls.
 */
#include "Manager/app/dialogs/editor_multiline_dlg.h"

#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/shell/expression_editors.h"

CEditorMultilineDlg::CEditorMultilineDlg(wxWindow* parent, std::string caption)
    : CEditorDlgBase(parent, std::move(caption), 30950, wxSize(452, 161)) {
  // Lines are not wrapped, so each line break on screen is one in the text; long lines scroll
  // sideways.
  m_box = new wxTextCtrl(this, kIdMultilineText, wxString(), wxDefaultPosition, wxDefaultSize,
                         wxTE_MULTILINE | wxTE_DONTWRAP | wxHSCROLL | wxVSCROLL);
  SetEditorFont(m_box);
  const int margin = Margin();
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(m_box, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(CreateButtonRow(), 0, wxEXPAND | wxALL, margin);
  FinishLayout(top);
}

void CEditorMultilineDlg::OpenControls() { m_box->ChangeValue(ToWxLines(m_text)); }

void CEditorMultilineDlg::ReadControls() { m_text = FromWx(m_box->GetValue()); }

// Replaces only the size key; the help button still uses m_key itself.
std::string CEditorMultilineDlg::SizeKey() const {
  return console::MultilineEditorSizeKey(m_key);
}
