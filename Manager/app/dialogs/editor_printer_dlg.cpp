/*
 * Edits a message format in one of two text boxes, chosen by m_multiLine, and inserts placeholders
 * from a menu the caller supplies. Both boxes are built hidden because the mode is not yet known
 * in the constructor; OpenControls shows the right one and fills it. Reading and inserting go
 * through Box() as well, so m_multiLine must be set before DoModal and stay unchanged while the
 * window is open.
 */
#include "Manager/app/dialogs/editor_printer_dlg.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/editor_filter_dlg.h"
#include "Manager/common/res_strings.h"

CEditorPrinterDlg::CEditorPrinterDlg(wxWindow* parent, std::string caption)
    : CEditorDlgBase(parent, std::move(caption), 30850, wxSize(460, 222)) {
  auto* label = new wxStaticText(this, wxID_ANY, ToWx(LoadResString(30852)));
  m_insert = CreateMenuButton(this, kIdPrinterInsertButton, LoadResString(30853));
  m_multiLineBox = new wxTextCtrl(this, kIdPrinterMultiLineText, wxString(), wxDefaultPosition,
                                  wxDefaultSize, wxTE_MULTILINE | wxTE_DONTWRAP | wxHSCROLL);
  m_oneLineBox = new wxTextCtrl(this, kIdPrinterOneLineText, wxString(), wxDefaultPosition,
                                wxDefaultSize, wxTE_MULTILINE | wxTE_WORDWRAP);
  m_multiLineBox->Hide();
  m_oneLineBox->Hide();
  auto* notes = new wxTextCtrl(this, kIdEditorNotes, ToWx(LoadResString(30854)),
                               wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY);

  const int margin = Margin();
  auto* head = new wxBoxSizer(wxHORIZONTAL);
  head->Add(label, 1, wxALIGN_CENTER_VERTICAL);
  head->Add(m_insert, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, margin);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(head, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(m_multiLineBox, 4, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin / 2);
  // Both boxes have the same share, and a sizer gives a hidden window no room, so the shown one
  // takes the whole space.
  top->Add(m_oneLineBox, 4, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin / 2);
  // The notes keep their least height: sharing the room in proportion would make the text's
  // box four times as high as theirs at the least size too.
  top->Add(notes, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin / 2);
  top->Add(CreateButtonRow(), 0, wxEXPAND | wxALL, margin);
  FinishLayout(top);

  // A one-line text takes no line break: Enter is ignored there.
  m_oneLineBox->Bind(wxEVT_CHAR, [](wxKeyEvent& event) {
    // Skip passes a key on to the control; without it the key has no effect.
    if (event.GetKeyCode() != WXK_RETURN && event.GetKeyCode() != WXK_NUMPAD_ENTER) event.Skip();
  });
  m_insert->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    // The items are read at the click, and the index refers to this same list, separators
    // included.
    const int index = ChooseFromMenuBelow(*this, *m_insert, m_insertItems);
    if (index >= 0) InsertItem(m_insertItems[static_cast<std::size_t>(index)]);
  });
}

void CEditorPrinterDlg::OpenControls() {
  wxTextCtrl* box = Box();
  box->Show();
  // The scale works on the box's present font, so a second run would enlarge a one-line box again,
  // from 9 to 10 and then to 12 points.
  SetEditorFont(box, m_multiLine ? 1.0 : 6.0 / 5.0);
  box->ChangeValue(ToWxLines(m_text));
  m_insert->Enable(!m_insertItems.empty());
  // Showing a box does not arrange it; the sizer must run again to give it its place.
  Layout();
}

void CEditorPrinterDlg::ReadControls() { m_text = FromWx(Box()->GetValue()); }

void CEditorPrinterDlg::InsertItem(const std::string& item) {
  wxTextCtrl* box = Box();
  long from = 0;
  long to = 0;
  box->GetSelection(&from, &to);
  // The item goes in unchanged, with no spacing or caret rule as in the filter's editor; without a
  // selection it is inserted at the caret.
  box->Replace(from, to, ToWx(item));
  box->SetFocus();
}
