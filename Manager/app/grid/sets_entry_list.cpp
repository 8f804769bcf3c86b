/*
 * Keeps a settings page's list of named entries as top-level grid rows, each drawing its caption
 * from its own child rows. The grid itself is the list: Entries walks its root afresh on every
 * call, so names and counts follow what is on screen and no second list has to be kept in step.
 * AppendEntry puts an entry in the grid before building its rows, and deletion goes back through
 * the grid. Errors travel by property name: ErrorFor turns a short key into a full row name, which
 * ReportError looks up to select the row.
 */
#include "Manager/app/grid/sets_entry_list.h"

#include <utility>

#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/textctrl.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/base/wx_text.h"

std::string ListRowText(const wxPGProperty* row) {
  if (row == nullptr) return {};
  const wxVariant value = row->GetValue();
  return value.IsNull() ? std::string() : FromWx(value.GetString());
}

// ---- CListEntryCategory ----

CListEntryCategory::CListEntryCategory(const wxString& row_name, std::string caption_prefix,
                                       std::string test_caption)
    : CPGIWithButtons<wxStringProperty>(wxString(), row_name, wxString()),
      m_prefix(std::move(caption_prefix)),
      m_testCaption(std::move(test_caption)) {
  // Set on this row alone; the child rows that BuildItems adds later do not get the flag from
  // here.
  ChangeFlag(wxPG_PROP_READONLY, true);
}

void CListEntryCategory::UpdateCaption() {
  SetLabel(ToWx(m_prefix + ": " + NameText()));
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
}

// Searches two levels by base name, the part without the parents' names, and returns the first
// match; a child is tested before its own children.
wxPGProperty* CListEntryCategory::Row(const std::string& key) const {
  for (unsigned i = 0; i < GetChildCount(); ++i) {
    wxPGProperty* child = Item(i);
    if (child->GetBaseName() == key) return child;
    for (unsigned j = 0; j < child->GetChildCount(); ++j)
      if (child->Item(j)->GetBaseName() == key) return child->Item(j);
  }
  return nullptr;
}

CSetsError CListEntryCategory::ErrorFor(const sets::ListPageError& error) const {
  const wxPGProperty* row = Row(error.item);
  // An unknown key falls back to the entry's own name, so the error still leads to a row in the
  // grid.
  return CSetsError{row != nullptr ? FromWx(row->GetName()) : FromWx(GetName()), error.message};
}

std::vector<RowButton> CListEntryCategory::GetRowButtons() const {
  std::vector<RowButton> buttons;
  if (m_canTest) {
    IConsole* app = GetConsole();
    const bool available = app != nullptr && m_testOpener && m_testOpener(app->Openers());
    buttons.push_back({kTestButton, m_testCaption, false, available});
  }
  buttons.push_back({kDeleteButton, "Delete"});
  return buttons;
}

void CListEntryCategory::OnInplaceButtonDown(int id) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  if (id == kTestButton) {
    if (m_canTest) RunTest();
    return;
  }
  if (id != kDeleteButton) return;
  wxMessageDialog ask(wxGetTopLevelParent(grid), "Are you sure you want to delete it?",
                      GetLabel(), wxYES_NO | wxICON_WARNING);
  if (ask.ShowModal() != wxID_YES) return;
  // The press comes from this entry's own editor: the entry goes once that event is over.
  grid->CallAfter([grid, name = GetName()] {
    // Looked up again by name because the entry may have gone before this deferred call runs; then
    // nothing is deleted.
    if (wxPGProperty* entry = grid->GetPropertyByName(name)) grid->DeleteProperty(entry);
  });
}

void CListEntryCategory::OnValueChanged(const wxString& /*text*/) { UpdateCaption(); }

// The value cell stays blank, since the name already shows in the caption.
wxString CListEntryCategory::ValueToString(wxVariant& /*value*/, int /*flags*/) const {
  return wxString();
}

void CListEntryCategory::ReportError(const CSetsError& error) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  wxPGProperty* row = grid->GetPropertyByName(ToWx(error.item));
  if (row != nullptr) {
    grid->EnsureVisible(row);  // expands its parents and scrolls it into view
    grid->SelectProperty(row, false);
  }
  wxMessageDialog box(wxGetTopLevelParent(grid), ToWxLines(error.message), GetLabel(),
                      wxOK | wxICON_WARNING);
  box.ShowModal();
  if (row == nullptr) return;
  // Done after the box closes, as the modal box takes the focus; a row whose editor is not a text
  // box is only selected.
  if (auto* edit = wxDynamicCast(grid->GetEditorControl(), wxTextCtrl)) {
    edit->SetFocus();
    edit->SelectAll();
  }
}

// ---- CSetsEntryList ----

std::vector<CListEntryCategory*> CSetsEntryList::Entries() const {
  std::vector<CListEntryCategory*> entries;
  CPGGrid* grid = Grid();
  if (grid == nullptr) return entries;
  wxPGProperty* root = grid->GetRoot();
  for (unsigned i = 0; i < root->GetChildCount(); ++i)
    if (auto* entry = dynamic_cast<CListEntryCategory*>(root->Item(i))) entries.push_back(entry);
  return entries;
}

std::vector<std::string> CSetsEntryList::AllNames() const {
  std::vector<std::string> names;
  for (const CListEntryCategory* entry : Entries()) names.push_back(entry->NameText());
  return names;
}

std::vector<std::string> CSetsEntryList::EntryNames() const {
  std::vector<std::string> names;
  for (std::string& name : AllNames())
    if (!name.empty()) names.push_back(std::move(name));
  return names;
}

void CSetsEntryList::RemoveEntries() {
  CPGGrid* grid = Grid();
  // Entries returns its own vector, so deleting rows does not upset the loop; without a grid it is
  // empty and the null pointer goes unused.
  for (CListEntryCategory* entry : Entries()) grid->DeleteProperty(entry);
}

void CSetsEntryList::AppendEntry(CListEntryCategory* entry) {
  CPGGrid* grid = Grid();
  grid->Append(entry);
  entry->BuildItems(m_canTest);
  SetBoldCaption(*entry);
  // Needs the rows built above, as the caption is made from the entry's name.
  entry->UpdateCaption();
  grid->Collapse(entry);
}

void CSetsEntryList::ExpandIfSingle() {
  const std::vector<CListEntryCategory*> entries = Entries();
  if (entries.size() == 1) Grid()->Expand(entries.front());
}

// The counter never goes back: after "x1" and "x2", deleting "x2" still gives "x3" next, so a
// pending delete by name cannot hit a newer entry.
wxString CSetsEntryList::NewRowName(const char* stem) {
  return wxString::Format("%s%d", stem, m_nextRow++);
}
