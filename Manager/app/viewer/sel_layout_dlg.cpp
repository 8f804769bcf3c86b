/*
 * Runs two small modal pickers, one to choose a view layout to load and one to name a layout to
 * save. In both, DoModal refills the list from IViewLayouts, then RunPicker shows the dialog, and
 * the OK button leads to OnOK, which stores the result in the dialog's fields. m_layoutName works
 * both ways: its value before DoModal sets the initial choice, and OnOK overwrites it. The load
 * picker keeps stored layouts first and installed ones after them, and OnOK relies on that order
 * to turn a row into a name.
 */
#include "Manager/app/viewer/sel_layout_dlg.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/sizer.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

namespace {

constexpr int kIdSaveLayoutCombo = 3058;
constexpr int kIdLoadLayoutCombo = 3059;

void ShowPickerError(wxWindow* owner, std::uint32_t title, const boost::system::error_code& ec,
                     const char* keyword) {
  // Fill calls this before the picker is shown, so the error comes up first and the picker still
  // opens afterwards with whatever could be listed.
  CErrMessageDlg dlg(LoadResString(title), owner);
  dlg.Message = ec.message();
  dlg.SupportKeyword = keyword;
  dlg.DoModal();
}

// The common frame of both pickers: the list at the top, "Select" and "Cancel" in the lower
// right corner. The list keeps its size when the window grows.
void LayOutPicker(wxDialog& dialog, wxWindow& list) {
  auto* select = new wxButton(&dialog, wxID_OK, ToWx(LoadResString(11832)), wxDefaultPosition,
                              dialog.ConvertDialogToPixels(wxSize(68, 16)));
  auto* cancel = new wxButton(&dialog, wxID_CANCEL, ToWx(LoadResString(31023)),
                              wxDefaultPosition, dialog.ConvertDialogToPixels(wxSize(68, 16)));
  select->SetDefault();
  const int margin = dialog.ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  buttons->Add(select, 0, wxRIGHT, margin);
  buttons->Add(cancel, 0);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(&list, 0, wxLEFT | wxRIGHT | wxTOP, margin);
  top->AddStretchSpacer();
  // wxEXPAND gives the button row the full width; without it the spacer inside the row would have
  // no room to push the buttons right.
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  dialog.SetSizer(top);
  // In dialog units the content adds up to this size: 7 + 192 + 7 = 206 wide and 7 + 14 + 7 + 16 +
  // 7 = 51 high.
  SetOpeningSize(dialog, wxSize(206, 51));
  // Cancel, Escape and the close box all end as cancelled.
  dialog.SetEscapeId(wxID_CANCEL);
}

int RunPicker(wxDialog& dialog) {
  dialog.CentreOnParent();
  int code = wxID_CANCEL;
  {
    ScopedOpenDialog open(dialog);
    code = dialog.ShowModal();
  }
  // Any code other than wxID_OK is reported as cancelled, so callers have two results to handle.
  return code == wxID_OK ? wxID_OK : wxID_CANCEL;
}

}  // namespace

// ---- CSelLayoutToLoadDlg ----

CSelLayoutToLoadDlg::CSelLayoutToLoadDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, ToWx(LoadResString(11830)), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  m_combo = new wxChoice(this, kIdLoadLayoutCombo, wxDefaultPosition,
                         wxSize(ConvertDialogToPixels(wxSize(192, 14)).GetWidth(), -1));
  LayOutPicker(*this, *m_combo);
  // The handler does not skip the event, so wxDialog's own OK handling does not run and OnOK has
  // to end the modal loop itself.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, wxID_OK);
}

void CSelLayoutToLoadDlg::Fill() {
  m_combo->Clear();
  // Both are reset together with the list, because the row arithmetic in OnOK needs them to match
  // its content.
  m_storedCount = 0;
  m_installed.clear();
  int selected = wxNOT_FOUND;
  IViewLayouts* layouts = GetConsoleInterface<IViewLayouts>();
  if (layouts != nullptr) {
    if (auto names = layouts->EnumViewLayoutNames(); !names) {
      ShowPickerError(this, 11830, names.error(), "BRD_ERR_ENUM_LAYOUT_NAMES");
    } else {
      for (const std::string& name : *names) {
        const int at = m_combo->Append(ToWx(name));
        ++m_storedCount;
        // Keeps the first stored name equal to the incoming m_layoutName.
        if (selected == wxNOT_FOUND && name == m_layoutName) selected = at;
      }
    }
    // Runs even if the stored names failed; m_storedCount is then 0 and the installed layouts
    // start at row 0.
    if (auto names = layouts->EnumInstalledViewLayoutNames(); !names) {
      ShowPickerError(this, 11830, names.error(), "BRD_ERR_ENUM_INSTALLED_LAYOUT_NAMES");
    } else {
      for (const std::string& name : *names) {
        // The raw name is kept because the row text carries a prefix and cannot serve as the name.
        m_installed.push_back(name);
        m_combo->Append(ToWx(LoadResString(31041) + ": " + name));
      }
    }
  }
  if (m_combo->IsEmpty()) {
    m_combo->Append(ToWx(LoadResString(11816)));
    m_combo->SetSelection(0);
    // The disabled state also tells OnOK that row 0 is a placeholder and not a layout.
    m_combo->Disable();
    return;
  }
  // Installed layouts are never preselected: the name may equal a stored one's.
  m_combo->SetSelection(selected != wxNOT_FOUND ? selected : 0);
}

int CSelLayoutToLoadDlg::DoModal() {
  Fill();
  return RunPicker(*this);
}

void CSelLayoutToLoadDlg::OnOK() {
  const int at = m_combo->GetSelection();
  // wxNOT_FOUND turns into a huge index here, which is harmless because the first branch below
  // tests `at` before `index` is used.
  const std::size_t index = static_cast<std::size_t>(at);
  if (at == wxNOT_FOUND || !m_combo->IsEnabled()) {
    // Nothing chosen, or the placeholder of an empty list: no name, which callers ignore.
    m_layoutName.clear();
  } else if (index < m_storedCount) {
    m_layoutName = FromWx(m_combo->GetString(static_cast<unsigned>(at)));
    m_stored = true;
  } else if (index - m_storedCount < m_installed.size()) {
    // The subtraction cannot wrap, as smaller indexes took the branch above. With 3 stored and 2
    // installed layouts, row 4 gives m_installed[1].
    m_layoutName = m_installed[index - m_storedCount];
    m_stored = false;
  } else {
    m_layoutName.clear();
  }
  // EndModal is valid only inside ShowModal; the check lets OnOK run without a modal loop and
  // still set the fields.
  if (IsModal()) EndModal(wxID_OK);
}

// ---- CSelLayoutToSaveDlg ----

CSelLayoutToSaveDlg::CSelLayoutToSaveDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, ToWx(LoadResString(11831)), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  m_combo = new wxComboBox(this, kIdSaveLayoutCombo, wxString(), wxDefaultPosition,
                           wxSize(ConvertDialogToPixels(wxSize(192, 14)).GetWidth(), -1));
  LayOutPicker(*this, *m_combo);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, wxID_OK);
}

void CSelLayoutToSaveDlg::Fill() {
  m_combo->Clear();
  // Only stored layouts: the installation's cannot be written.
  if (IViewLayouts* layouts = GetConsoleInterface<IViewLayouts>()) {
    if (auto names = layouts->EnumViewLayoutNames(); !names) {
      ShowPickerError(this, 11831, names.error(), "BRD_ERR_ENUM_LAYOUT_NAMES");
    } else {
      for (const std::string& name : *names) m_combo->Append(ToWx(name));
    }
  }
  // Set after the list is filled, since Clear also empties the text. The name need not be in the
  // list, and ChangeValue, unlike SetValue, sends no text event.
  m_combo->ChangeValue(ToWx(m_layoutName));
}

int CSelLayoutToSaveDlg::DoModal() {
  Fill();
  return RunPicker(*this);
}

void CSelLayoutToSaveDlg::OnOK() {
  const wxString text = m_combo->GetValue();
  m_layoutName = FromWx(text);
  // The search ignores case: with "Main" in the list, typing "main" is not new, yet m_layoutName
  // keeps the typed spelling.
  m_new = m_combo->FindString(text, false) == wxNOT_FOUND;
  if (IsModal()) EndModal(wxID_OK);
}
