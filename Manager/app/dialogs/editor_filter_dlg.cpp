/*
 * Edits a filter expression with a check after each change and three menus that insert ready-made
 * pieces. A menu button leads through ShowMenu to ChooseFromMenuBelow, which gives an index into
 * the entries, and InsertEntry then puts the chosen entry into the box as console::PlanInsertion
 * lays it out. RunCheck copies the box into m_text and shows the verdict in the read-only line
 * below. The two menu helpers are free functions, so other dialogs can use them as well.
 */
#include "Manager/app/dialogs/editor_filter_dlg.h"

#include <wx/button.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"

namespace {

// Menu command ids carry no meaning of their own: the entry is found by its index.
constexpr int kFirstMenuId = 2151;

}  // namespace

// A separator uses up an index but no command, which keeps ids and entries in step: for "a", "",
// "b" the ids are 2151 and 2153, and choosing "b" returns 2.
int ChooseFromMenuBelow(wxWindow& owner, wxButton& button,
                        const std::vector<std::string>& entries) {
  wxMenu menu;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].empty())
      menu.AppendSeparator();
    else
      menu.Append(kFirstMenuId + static_cast<int>(i), ToWx(entries[i]));
  }
  // The menu position is relative to the owner's client area, so the button's lower left corner
  // goes through screen coordinates to get there.
  const wxPoint below = owner.ScreenToClient(
      button.ClientToScreen(wxPoint(0, button.GetClientSize().GetHeight())));
  const int id = owner.GetPopupMenuSelectionFromUser(menu, below);
  if (id == wxID_NONE) return -1;
  const int index = id - kFirstMenuId;
  // Keeps the promise that a result other than -1 is a valid index, which callers use without a
  // check of their own.
  if (index < 0 || index >= static_cast<int>(entries.size())) return -1;
  return index;
}

wxButton* CreateMenuButton(wxWindow* parent, int id, const std::string& label) {
  return new wxButton(parent, id, ToWx(label + " \xE2\x96\xBE"));
}

CEditorFilterDlg::CEditorFilterDlg(wxWindow* parent, std::string caption)
    : CEditorDlgBase(parent, std::move(caption), 30800, wxSize(464, 214)) {
  auto* label = new wxStaticText(this, wxID_ANY, ToWx(LoadResString(30802)));
  wxButton* fields = CreateMenuButton(this, kIdFilterFieldsButton, LoadResString(30803));
  wxButton* operators = CreateMenuButton(this, kIdFilterOperatorsButton, LoadResString(30804));
  wxButton* logic = CreateMenuButton(this, kIdFilterLogicButton, LoadResString(30805));
  m_expression = new wxTextCtrl(this, kIdFilterExpression, wxString(), wxDefaultPosition,
                                wxDefaultSize, wxTE_MULTILINE);
  m_result = new wxTextCtrl(this, kIdEditorResult, wxString(), wxDefaultPosition, wxDefaultSize,
                            wxTE_READONLY);
  auto* examples = new wxTextCtrl(this, kIdEditorNotes, ToWxLines(LoadResString(30810)),
                                  wxDefaultPosition, wxDefaultSize,
                                  wxTE_MULTILINE | wxTE_READONLY);
  // The expression is shown a fifth larger than the control's font, rounded down to whole points.
  SetEditorFont(m_expression, 6.0 / 5.0);
  wxFont bold = m_result->GetFont();
  if (!bold.IsOk()) bold = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  bold.SetWeight(wxFONTWEIGHT_BOLD);
  m_result->SetFont(bold);

  const int margin = Margin();
  auto* head = new wxBoxSizer(wxHORIZONTAL);
  head->Add(label, 1, wxALIGN_CENTER_VERTICAL);
  head->Add(fields, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, margin);
  head->Add(operators, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, margin);
  head->Add(logic, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, margin);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(head, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(m_expression, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin / 2);
  top->Add(m_result, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(examples, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin / 2);
  top->Add(CreateButtonRow(), 0, wxEXPAND | wxALL, margin);
  FinishLayout(top);

  // No pause here, unlike the extractor's editor: the check runs within the text event itself.
  m_expression->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { RunCheck(); });
  fields->Bind(wxEVT_BUTTON, [this, fields](wxCommandEvent&) {
    // The insert kind has to match the menu, since it selects the rule by which PlanInsertion
    // places the entry.
    ShowMenu(fields, console::StandardFieldsMenu(), console::InsertKind::kAsIs);
  });
  operators->Bind(wxEVT_BUTTON, [this, operators](wxCommandEvent&) {
    ShowMenu(operators, console::OperatorsMenu(), console::InsertKind::kOperator);
  });
  logic->Bind(wxEVT_BUTTON, [this, logic](wxCommandEvent&) {
    ShowMenu(logic, console::LogicMenu(), console::InsertKind::kLogic);
  });
}

// Leaves m_caption out: the second part of the title is a fixed resource text.
std::string CEditorFilterDlg::Title() const {
  return console::EditorTitle(m_editorTextId, LoadResString(30809));
}

void CEditorFilterDlg::OpenControls() {
  // ChangeValue raises no text event, so the opening text needs the explicit check after it.
  m_expression->ChangeValue(ToWxLines(m_text));
  RunCheck();
}

void CEditorFilterDlg::ReadControls() { m_text = FromWx(m_expression->GetValue()); }

void CEditorFilterDlg::RunCheck() {
  // m_text follows the box at every check, before any Apply; the base still notices a change
  // because it compares with its own opening copy.
  ReadControls();
  m_result->ChangeValue(ToWx(console::FilterCheckText(m_text)));
}

void CEditorFilterDlg::ShowMenu(wxButton* button, const std::vector<std::string>& entries,
                                console::InsertKind kind) {
  const int index = ChooseFromMenuBelow(*this, *button, entries);
  if (index >= 0) InsertEntry(kind, entries[static_cast<std::size_t>(index)]);
}

void CEditorFilterDlg::InsertEntry(console::InsertKind kind, const std::string& entry) {
  long from = 0;
  long to = 0;
  m_expression->GetSelection(&from, &to);
  // True only for a bare caret after the last character: in a text of 5 characters a caret at 5
  // counts, a selection from 3 to 5 does not.
  const bool at_end = from == to && to == m_expression->GetLastPosition();
  const console::Insertion insertion = console::PlanInsertion(kind, entry, at_end);
  const wxString text = ToWx(insertion.text);
  // Positions count characters, as the control does.
  m_expression->Replace(from, to, text);
  // Counted from the start of the replaced selection: from 4, with 6 characters inserted and
  // caret_back 1, the caret goes to 9. The length is that of the converted text, not of its UTF-8
  // bytes.
  const long caret = from + static_cast<long>(text.length()) -
                     static_cast<long>(insertion.caret_back);
  m_expression->SetInsertionPoint(caret);
  m_expression->ShowPosition(caret);
  // The click on the menu button may have moved the focus; typing goes on in the expression.
  m_expression->SetFocus();
}
