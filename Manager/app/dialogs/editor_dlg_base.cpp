/*
 * Runs the modal frame around the expression editors: a derived dialog supplies the controls, and
 * this base moves the value in and out and decides how the window may end. DoModal keeps a
 * normalised copy of m_text, lets OpenControls fill the controls, shows the window and turns its
 * ending into 1 or 2. Apply and MayDiscard both fetch the controls through ReadControls, the
 * latter to compare m_text with that copy. A derived constructor builds its controls, then calls
 * CreateButtonRow and last FinishLayout.
 */
#include "Manager/app/dialogs/editor_dlg_base.h"

#include <cmath>

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/expression_editors.h"
#include "Manager/shell/interfaces.h"

CEditorDlgBase::CEditorDlgBase(wxWindow* parent, std::string caption,
                               std::uint32_t editor_text_id, wxSize dialog_units)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_caption(std::move(caption)),
      m_editorTextId(editor_text_id),
      m_openingSize(dialog_units) {
  // With the toolkit's own Escape handling off, Escape ends the dialog only through the hook
  // below, which asks first.
  SetEscapeId(wxID_NONE);
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_ESCAPE || !IsModal()) {
      event.Skip();
      return;
    }
    if (MayDiscard()) EndModal(wxID_CANCEL);
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
    // A close that cannot be vetoed stops at CanVeto, so a forced close never waits for an answer.
    if (event.CanVeto() && !MayDiscard()) {
      event.Veto();
      return;
    }
    if (IsModal()) EndModal(wxID_CANCEL);
  });
}

std::string CEditorDlgBase::Title() const {
  return console::EditorTitle(m_editorTextId, m_caption);
}

wxSizer* CEditorDlgBase::CreateButtonRow() {
  auto* help = CreateHelpButton(this, kIdEditorHelp);
  auto* apply = new wxButton(this, wxID_OK, ToWx(LoadResString(31022)), wxDefaultPosition,
                             ConvertDialogToPixels(wxSize(68, 16)));
  auto* cancel = new wxButton(this, kIdEditorCancel, ToWx(LoadResString(31023)),
                              wxDefaultPosition, ConvertDialogToPixels(wxSize(68, 16)));
  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    // m_key is read at the click, so a caller may set it after construction.
    ShowHelpTopic(this, GetConsoleInterface<IManager>(), m_key);
  });
  // An invalid expression is only reported, never refused: the user may keep it for now.
  apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    ReadControls();
    EndModal(wxID_OK);
  });
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(help, 0, wxALIGN_CENTER_VERTICAL);
  row->AddStretchSpacer();
  row->Add(apply, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, Margin());
  row->Add(cancel, 0, wxALIGN_CENTER_VERTICAL);
  return row;
}

void CEditorDlgBase::FinishLayout(wxSizer* top) {
  SetSizer(top);
  SetOpeningSize(*this, m_openingSize);
}

int CEditorDlgBase::Margin() const { return ConvertDialogToPixels(wxSize(7, 0)).GetWidth(); }

void CEditorDlgBase::SetEditorFont(wxWindow* box, double scale) {
  wxFont base = box->GetFont();
  if (!base.IsOk()) base = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  double size = base.GetFractionalPointSize();
  // Rounded down to whole points: 9 at a scale of 6/5 gives 10.8 and so 10.
  if (scale != 1.0) size = std::floor(size * scale);
  wxFont font(wxFontInfo(size).Family(wxFONTFAMILY_TELETYPE).FaceName("Courier New"));
  // Without that face the desktop's fixed-pitch font stands in.
  if (!font.IsOk()) font = wxFont(wxFontInfo(size).Family(wxFONTFAMILY_TELETYPE));
  box->SetFont(font);
}

int CEditorDlgBase::DoModal() {
  // The boxes show "\r\n" as "\n" and give "\n" back: only an edit counts as a change.
  m_openingText = FromWx(ToWxLines(m_text));
  // Title is virtual: called from the constructor, it would not reach the derived version.
  SetTitle(ToWx(Title()));
  OpenControls();
  // The controls an editor shows for its value count in its least size.
  RefitLeastSize(*this);
  RestoreWindowSize(*this, SizeKey());
  CentreOnParent();
  int code = wxID_CANCEL;
  {
    ScopedOpenDialog open(*this);
    code = ShowModal();
  }
  // The size is stored after Cancel as well as after Apply.
  StoreWindowSize(*this, SizeKey(), {});
  return code == wxID_OK ? 1 : 2;
}

bool CEditorDlgBase::MayDiscard() {
  // The edit lands in m_text even when the user then discards it, so the members count as a result
  // only after DoModal gives 1.
  ReadControls();
  if (m_text == m_openingText) return true;
  wxMessageDialog ask(this, ToWx(LoadResString(31025)), ToWx(LoadResString(31024)),
                      wxOK | wxCANCEL | wxICON_WARNING);
  return ask.ShowModal() == wxID_OK;
}
