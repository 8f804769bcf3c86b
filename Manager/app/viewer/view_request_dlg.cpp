/*
 * Asks which records a view tab shows: the time range, the row limit and the filter, and for a new
 * tab also its name and layout. The constructor builds the grid rows and SetTab fills them from a
 * view::Tab. OnRequest reads them back into a copy and replaces m_tab only when every row was
 * accepted, so a refused or cancelled dialog leaves the tab as given. The layout row also lives
 * here; it judges its value against the layout names it has read, so OnAddChildItem has to run
 * before that verdict counts.
 */
#include "Manager/app/viewer/view_request_dlg.h"

#include <algorithm>
#include <utility>

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/manager.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/close_question.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/expression_items.h"
#include "Manager/app/grid/filter_category.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/range_items.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

namespace {

constexpr int kIdViewRequestButton = 3032;
constexpr int kIdViewRequestGrid = 6599;
constexpr std::uint32_t kLayoutNotFoundColour = 0x0000F0;  // RGB(240, 0, 0) as 0x00BBGGRR
constexpr std::uint32_t kLayoutDefaultColour = 0;

wxString VrText(std::uint32_t id) { return ToWx(LoadResString(id)); }

void ShowLayoutListError(wxWindow* owner, const boost::system::error_code& ec,
                         const char* keyword) {
  CErrMessageDlg dlg(LoadResString(11819), owner);
  dlg.Message = ec.message();
  dlg.SupportKeyword = keyword;
  dlg.DoModal();
}

}  // namespace

// ---- CPGIViewLayout ----

CPGIViewLayout::CPGIViewLayout(const wxString& label, const wxString& name, bool with_installed)
    : wxStringProperty(label, name),
      m_installedPrefix(LoadResString(31041) + ": "),
      m_withInstalled(with_installed) {}

// Reads the names to choose from; call it once per row, as m_known is added to and not cleared. A
// list that fails to load is reported and the other one is still offered.
void CPGIViewLayout::OnAddChildItem(wxWindow* owner) {
  wxPGChoices choices;
  // The empty choice is left out of m_known: OnSetValue turns its label into an empty value, which
  // is never looked up there.
  if (!m_emptyText.empty()) choices.Add(ToWx(m_emptyText));
  IViewLayouts* layouts = GetConsoleInterface<IViewLayouts>();
  if (layouts != nullptr) {
    if (auto names = layouts->EnumViewLayoutNames(); !names) {
      ShowLayoutListError(owner, names.error(), "BRD_ERR_ENUM_LAYOUT_NAMES");
    } else {
      for (const std::string& name : *names) {
        m_known.push_back(name);
        choices.Add(ToWx(name));
      }
    }
    if (m_withInstalled) {
      if (auto names = layouts->EnumInstalledViewLayoutNames(); !names) {
        ShowLayoutListError(owner, names.error(), "BRD_ERR_ENUM_INSTALLED_LAYOUT_NAMES");
      } else {
        for (const std::string& name : *names) {
          // The prefixed text is kept, because OnSetValue compares names in the form the user
          // sees.
          m_known.push_back(m_installedPrefix + name);
          choices.Add(ToWx(m_known.back()));
        }
      }
    }
  }
  SetChoices(choices);
  // The value set before the lists were read is judged again against them.
  SetValue(m_value.IsNull() ? wxVariant(wxString()) : m_value);
}

void CPGIViewLayout::SetLayoutName(const std::string& layout_name) {
  SetValue(wxVariant(ToWx(layout_name)));
}

// Undoes the display form made by OnSetValue: the installed prefix followed by "Daily" is returned
// as "#Daily", other names as they stand. With `validate`, an empty value or a name missing from
// the read lists throws; without it, such a value is returned too.
std::string CPGIViewLayout::GetLayoutName(bool validate) const {
  const std::string text = m_value.IsNull() ? std::string() : FromWx(m_value.GetString());
  if (validate && (text.empty() || m_notFound)) {
    // With nothing to choose from, the user is told where layouts are made.
    std::string message = LoadResString(11815);
    if (m_known.empty()) message += "\n" + LoadResString(11820);
    // The error carries the row's property name, not its label, so that ShowError can find the
    // row.
    throw CSetsError{FromWx(GetName()), message};
  }
  if (text.compare(0, m_installedPrefix.size(), m_installedPrefix) == 0)
    return "#" + text.substr(m_installedPrefix.size());
  return text;
}

// Only the shown text is made here. The placeholder for an empty value and the not-found note do
// not enter m_value, so GetLayoutName does not return them.
wxString CPGIViewLayout::ValueToString(wxVariant& value, int) const {
  const wxString text = value.IsNull() ? wxString() : value.GetString();
  if (text.empty() && !m_emptyText.empty()) return ToWx(m_emptyText);
  if (text.empty()) return VrText(m_withInstalled ? 11816 : 11817);
  // The note belongs to the value the row holds, not to one offered by the editor.
  if (m_notFound && !m_value.IsNull() && text == m_value.GetString())
    return text + " (" + VrText(11818) + ")";
  return text;
}

// `number` is the index of the choice picked in the drop-down. False means that nothing changed:
// the index is out of range or the same text is already set.
bool CPGIViewLayout::IntToValue(wxVariant& variant, int number, int) const {
  if (number < 0 || static_cast<unsigned>(number) >= m_choices.GetCount()) return false;
  const wxString label = m_choices.GetLabel(static_cast<unsigned>(number));
  if (!variant.IsNull() && variant.GetType() == "string" && variant.GetString() == label)
    return false;
  variant = label;
  return true;
}

// Brings each value that is set into one form: the empty choice becomes "", "#Daily" becomes the
// installed prefix and "Daily", and the result is looked up in m_known. Writing m_value directly
// at the end avoids a second round through SetValue.
void CPGIViewLayout::OnSetValue() {
  wxStringProperty::OnSetValue();
  std::string text;
  if (!m_value.IsNull() && m_value.GetType() == "string") text = FromWx(m_value.GetString());
  if (!m_emptyText.empty() && text == m_emptyText) text.clear();
  // A record names an installed layout as "#" and its name.
  if (!text.empty() && text.front() == '#') text = m_installedPrefix + text.substr(1);
  std::uint32_t colour = kLayoutDefaultColour;
  m_notFound = false;
  if (!text.empty()) {
    // While the lists are unread m_known is empty, so each name counts as not found;
    // OnAddChildItem sets the value again afterwards to correct this.
    m_notFound = std::find(m_known.begin(), m_known.end(), text) == m_known.end();
    if (m_notFound) colour = kLayoutNotFoundColour;
  } else if (!m_known.empty() && m_emptyText.empty()) {
    // A row without an empty choice starts on the first known layout, so a new tab has a usable
    // layout from the start.
    text = m_known.front();
  }
  m_value = ToWx(text);
  // A row not yet in a grid gets no colour. The default colour is set too, to clear the mark left
  // by an earlier unknown name.
  if (GetGrid() != nullptr) SetValueColour(*this, colour);
}

// The drop-down allows no free typing, so an unknown name can come only from the tab or preset the
// row is filled with.
const wxPGEditor* CPGIViewLayout::DoGetEditorClass() const { return wxPGEditor_Choice; }

// ---- CPGIMaxRowsNumber ----

CPGIMaxRowsNumber::CPGIMaxRowsNumber(const wxString& label, const wxString& name)
    : CPGINumber(label, name, 0) {
  SetHelpString(VrText(11811));
  AddConstraints({100, 500, 1000, 2000, 5000, 10000, 20000, 50000, 100000, 200000});
  SetRange(1, kMaxRows);
}

void CPGIMaxRowsNumber::SetMaxRows(std::uint32_t rows) {
  // The value is clamped while still unsigned: 0 becomes 1, and 4294967295 becomes kMaxRows, where
  // casting it first would give -1 if long has 32 bits.
  SetValue(static_cast<long>(std::min<std::uint32_t>(std::max<std::uint32_t>(rows, 1), kMaxRows)));
}

// ---- CViewRequestDlg ----

CViewRequestDlg::CViewRequestDlg(wxWindow* parent, int mode, const view::Tab& tab)
    : wxDialog(parent, wxID_ANY, VrText(mode == kNew ? 11800 : 11801), wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER,
               mode == kNew ? kNewHelpKey : kEditHelpKey),
      m_mode(mode == kNew ? kNew : kEdit),
      m_tab(tab) {
  // The controls are created in the order in which the Tab key visits them: help, request, cancel,
  // grid.
  auto* help = CreateHelpButton(this, kIdEditorHelp);
  const wxSize button_size = ConvertDialogToPixels(wxSize(68, 16));
  auto* request = new wxButton(this, kIdViewRequestButton, VrText(11802), wxDefaultPosition,
                               button_size);
  auto* cancel = new wxButton(this, kIdEditorCancel, VrText(31023), wxDefaultPosition,
                              button_size);
  request->SetDefault();
  m_grid = new CPGGridManager(this, kIdViewRequestGrid, wxDefaultPosition,
                              ConvertDialogToPixels(wxSize(282, 202)));
  SetUpPropertyGrid(*m_grid);

  // The grid takes every edge; the buttons keep to the bottom corners.
  const int margin = ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  buttons->Add(request, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, margin);
  buttons->Add(cancel, 0, wxALIGN_CENTER_VERTICAL);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(m_grid, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  SetSizer(top);
  SetOpeningSize(*this, wxSize(296, 239));

  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    ShowHelpTopic(this, GetConsoleInterface<IManager>(), HelpKey());
  });
  request->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRequest(); });
  // The button ends at once; Escape and the close box check for changes first.
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (IsModal()) EndModal(wxID_CANCEL);
  });
  AskBeforeClosing(*this, [this] { OnCancelAsk(); });

  // The rows must exist before SetTab, which writes to them without checking the pointers.
  BuildItems();
  SetTab(m_tab);
}

// The name and layout rows are made only for a new tab. When editing there are none, so code that
// uses m_nameItem or m_layoutItem must test m_mode first.
void CViewRequestDlg::BuildItems() {
  wxPropertyGrid* grid = m_grid->GetGrid();
  m_grid->SetDescription(GetTitle(), VrText(11803));
  if (m_mode == kNew) {
    wxPGProperty* tab = grid->Append(new wxPropertyCategory(VrText(11804), "tab"));
    tab->SetHelpString(VrText(11805));
    m_nameItem = grid->AppendIn(tab, new wxStringProperty(VrText(31018), "name"));
    m_nameItem->SetHelpString(VrText(11806));
    m_layoutItem = new CPGIViewLayout(VrText(11807), "layout", true);
    grid->AppendIn(tab, m_layoutItem);
    m_layoutItem->SetHelpString(VrText(11808));
    // Called after the row was appended, so that OnSetValue finds a grid to colour. It can already
    // show an error box while the dialog is being built.
    m_layoutItem->OnAddChildItem(this);
    tab->SetExpanded(true);
  }
  m_range = new CPGCRange(VrText(11809), "range", false);
  grid->Append(m_range);
  m_range->Initialize();
  m_maxRows = new CPGIMaxRowsNumber(VrText(11810), "max_rows");
  grid->AppendIn(m_range, m_maxRows);
  SetBoldCaption(*m_range);  // again: the row added last took the category's bold caption

  m_filter = new CPGCFilter("ui-viewer-filter");
  m_filter->m_name = LoadResString(11812);
  m_filter->SetHelpString(VrText(11813));
  grid->Append(m_filter);
  m_filter->AddChildItems();

  // The tab's category stays open: the user cannot fold away the rows a new tab needs. Inside
  // the manager the grid's events reach the manager.
  m_grid->Bind(wxEVT_PG_ITEM_COLLAPSED, [this](wxPropertyGridEvent& event) {
    event.Skip();
    wxPGProperty* row = event.GetProperty();
    if (row == nullptr || row->GetName() != "tab") return;
    // Expanding waits until the grid has finished the collapse it is reporting. The row is then
    // looked up again by name rather than kept as a pointer across the delay.
    CallAfter([this] {
      if (wxPGProperty* again = m_grid->GetGrid()->GetPropertyByName("tab"))
        m_grid->GetGrid()->Expand(again);
    });
  });
}

// The given tab is also the baseline that HasChanges compares with and the source of the fields
// OnRequest does not read from a row.
void CViewRequestDlg::SetTab(const view::Tab& tab) {
  m_tab = tab;
  if (m_mode == kNew) {
    m_nameItem->SetValue(ToWx(m_tab.name));
    m_layoutItem->SetLayoutName(m_tab.layout_name);
  }
  m_range->SetRange(m_tab.range);
  m_maxRows->SetMaxRows(m_tab.max_rows);
  m_filter->SetFilter(m_tab.filter);
  m_grid->GetGrid()->Refresh();
}

int CViewRequestDlg::DoModal() {
  IManager* manager = GetConsoleInterface<IManager>();
  double split = kDefaultSplit;
  if (manager != nullptr) manager->LoadWindowSplit(HelpKey(), FromWx(GetName()), split);
  // The sizer has to place the grid first, or the width used below would not be the final one.
  Layout();
  wxPropertyGrid* grid = m_grid->GetGrid();
  // The split is kept as a share of the grid's width, so it suits another window size: 0.4 of a
  // 500 pixel grid puts the splitter at 200.
  grid->SetSplitterPosition(static_cast<int>(split * grid->GetClientSize().GetWidth()));
  CentreOnParent();
  int code = wxID_CANCEL;
  {
    // The registration covers just the modal loop and ends before the split is saved.
    ScopedOpenDialog open(*this);
    code = ShowModal();
  }
  const int width = grid->GetClientSize().GetWidth();
  // The width is the divisor below, so a grid without any width saves nothing.
  if (manager != nullptr && width > 0)
    manager->SaveWindowSplit(HelpKey(), FromWx(GetName()),
                             static_cast<double>(grid->GetSplitterPosition()) / width);
  // Any other code, such as one given when the dialog is ended from outside, counts as cancelled.
  return code == wxID_OK ? wxID_OK : wxID_CANCEL;
}

void CViewRequestDlg::OnRequest() {
  // Text still being typed is held by the editor control; without this commit the row would return
  // its previous value.
  m_grid->GetGrid()->CommitChangesFromEditor();
  // Starting from m_tab keeps what has no row here, such as the name and layout of an edited tab.
  view::Tab result = m_tab;
  try {
    if (m_mode == kNew) {
      // Neither trimmed nor checked against other tabs: tabs may share a name.
      const std::string name = FromWx(m_nameItem->GetValueAsString());
      if (name.empty()) throw CSetsError{FromWx(m_nameItem->GetName()), LoadResString(11814)};
      result.layout_name = m_layoutItem->GetLayoutName(true);
      result.name = name;
    }
    result.range = m_range->GetRange();
    result.max_rows = static_cast<std::uint32_t>(m_maxRows->GetNumber());
    result.filter = m_filter->GetFilter(false);
  } catch (const CSetsError& error) {
    ShowError(error.item, error.message);
    // The dialog stays open with the entries as typed, and m_tab is untouched because only
    // `result` was written.
    return;
  }
  m_tab = std::move(result);
  if (IsModal()) EndModal(wxID_OK);
}

// Points at the refused row and shows the message. `item_name` is a property name; if no row has
// it, only the message appears.
void CViewRequestDlg::ShowError(const std::string& item_name, const std::string& message) {
  wxPropertyGrid* grid = m_grid->GetGrid();
  wxPGProperty* item = grid->GetPropertyByName(ToWx(item_name));
  if (item != nullptr) {
    grid->EnsureVisible(item);  // its parents expanded, scrolled into view
    // Selected without focus for now: the row and its help can be seen behind the message box,
    // which takes the focus itself.
    grid->SelectProperty(item, false);
    m_grid->SetDescription(item->GetLabel(), item->GetHelpString());
  }
  wxMessageDialog box(this, ToWxLines(message), GetTitle(), wxOK | wxICON_EXCLAMATION);
  box.ShowModal();
  if (item == nullptr) return;
  // Selected again, this time with focus, so that the row's editor is open once the box has
  // closed.
  grid->SelectProperty(item, true);
  if (auto* edit = wxDynamicCast(grid->GetEditorControl(), wxTextCtrl)) {
    edit->SetFocus();
    // With all the text selected, typing replaces the refused value at once.
    edit->SelectAll();
  } else if (wxWindow* editor = grid->GetEditorControl()) {
    editor->SetFocus();
  }
}

// Compares only the three settings that both modes show; the name and layout are left out because
// OnCancelAsk calls this only when editing. It commits the open editor first, so a half-typed
// value counts as a change.
bool CViewRequestDlg::HasChanges() {
  m_grid->GetGrid()->CommitChangesFromEditor();
  return !(m_range->GetRange() == m_tab.range) ||
         static_cast<std::uint32_t>(m_maxRows->GetNumber()) != m_tab.max_rows ||
         !(m_filter->GetFilter(false) == m_tab.filter);
}

void CViewRequestDlg::OnCancelAsk() {
  // A new tab is dropped without a question. When editing, OK in the box gives up the changes and
  // Cancel returns to the grid.
  if (m_mode == kEdit && HasChanges()) {
    wxMessageDialog box(this, VrText(31025), VrText(31024), wxOK | wxCANCEL | wxICON_WARNING);
    if (box.ShowModal() != wxID_OK) return;
  }
  if (IsModal()) EndModal(wxID_CANCEL);
}
