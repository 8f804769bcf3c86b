/*
 * Edits a list of formatter parts in one of two modes. Simple mode shows one editor bound to
 * `m_singleText`; multipart mode has one CPGIMultipartFormatter row per part, each with a filter
 * row below it. SetParts and GetParts convert between the rows and the list, and menu commands
 * travel through the same pair as JSON. Button presses that add, remove or move rows are deferred
 * with CallAfter, because the pressed button belongs to the editor of a row that may disappear.
 */
#include "Manager/app/grid/multipart_items.h"

#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/toplevel.h>

#include <boost/json.hpp>

#include "Manager/Settings/list_item_rules.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/expression_editors.h"
#include "features/multipart_formatter_json.h"

namespace json = boost::json;

namespace {

constexpr char kPartMenuCaption[] = " \xE2\x96\xBC ";   // ▼
constexpr char kDeleteCaption[] = "\xE2\x9C\x96";       // ✖
constexpr char kUpCaption[] = " \xE2\x86\x91 ";         // ↑
constexpr char kDownCaption[] = " \xE2\x86\x93 ";       // ↓

// Grid rows need names unique among their siblings; the parts share one caption.
wxString NextPartRowName(const char* kind) {
  // One counter serves both kinds of row, giving names such as `parts1`, `part2` and `part3`.
  // Numbers of deleted rows are not reused, which the deferred delete and move rely on to find
  // their row.
  static unsigned long next = 0;
  return wxString::Format("%s%lu", kind, ++next);
}

// Id 0 stands for "no text" and gives an empty string without a lookup.
std::string Res(unsigned id) { return id != 0 ? LoadResString(id) : std::string(); }

// The rect of the row's value cell, where its buttons are, in the grid's client coordinates.
wxRect ButtonRect(wxPGProperty& row) {
  wxPropertyGrid* grid = row.GetGrid();
  if (grid == nullptr) return {};
  return grid->GetPropertyRect(&row, &row);
}

}  // namespace

// ---- CPGIMultipartFormatters ----

CPGIMultipartFormatters::CPGIMultipartFormatters()
    : CPGIWithButtons<wxStringProperty>(wxEmptyString, NextPartRowName("parts")) {
  SetFlag(wxPG_PROP_READONLY);
}

// Must run once the category is in a grid: SetSimpleMode does nothing without one, and no editor
// would appear.
void CPGIMultipartFormatters::AddChildItems() {
  SetHelpString(ToWx(Res(m_description)));
  SetSimpleMode();
}

std::size_t CPGIMultipartFormatters::PartCount() const {
  // Simple mode has a child row too, the single editor, but it does not count as a part.
  return IsSimpleMode() ? 0 : GetChildCount();
}

CPGIMultipartFormatter* CPGIMultipartFormatters::PartItem(std::size_t index) const {
  if (IsSimpleMode() || index >= GetChildCount()) return nullptr;
  return dynamic_cast<CPGIMultipartFormatter*>(Item(static_cast<unsigned>(index)));
}

// Parts come in row order. With `validate`, the first faulty part throws CSetsError out of this
// call, so no partial list is returned.
std::vector<FmtPart> CPGIMultipartFormatters::GetParts(bool validate) const {
  if (IsSimpleMode()) return {FmtPart{std::string(), m_singleText}};
  std::vector<FmtPart> parts;
  for (unsigned i = 0; i < GetChildCount(); ++i) {
    if (auto* part = dynamic_cast<CPGIMultipartFormatter*>(Item(i)))
      parts.push_back(part->GetPart(validate));
  }
  return parts;
}

void CPGIMultipartFormatters::SetParts(const std::vector<FmtPart>& parts) {
  if (console::OpensInSimpleMode(parts)) {
    // An empty list keeps the text that is already there.
    if (!parts.empty()) m_singleText = parts.front().format;
    if (m_singleItem != nullptr) {
      // Already in simple mode: the editor stays and takes its text again from `m_singleText`.
      m_singleItem->RefreshFromBound();
      if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(m_singleItem);
    } else {
      // Coming from multipart mode, the part rows go first. `m_singleText` is set by now, and the
      // new editor binds to it.
      RemoveAllChildren();
      SetSimpleMode();
    }
    return;
  }
  // Leaving simple mode creates one part from the old single text; the next line removes it along
  // with any earlier parts, so the rows match `parts` exactly.
  SetMultipartMode();
  RemoveAllChildren();
  for (std::size_t i = 0; i < parts.size(); ++i) InsertPart(parts[i], i);
  UpdateCaption();
}

void CPGIMultipartFormatters::SetSimpleMode() {
  wxPropertyGrid* grid = GetGrid();
  // Does nothing when the editor already exists, so repeated calls do not add a second one.
  if (m_singleItem != nullptr || grid == nullptr) return;
  RemoveAllChildren();
  // The editor works directly on `m_singleText`, which is why GetParts can read that string
  // without asking the row.
  m_singleItem = new CPGIPrinterEditor(Res(m_singleCaption), &m_singleText);
  m_singleItem->SetHelpString(ToWx(Res(m_singleDescription)));
  grid->AppendIn(this, m_singleItem);
  SetBoldCaption(*this);
  Expand();
  UpdateCaption();
  // The row's buttons change with the mode.
  if (grid->GetSelection() == this) grid->RefreshEditor();
}

void CPGIMultipartFormatters::SetMultipartMode() {
  wxPropertyGrid* grid = GetGrid();
  if (m_singleItem == nullptr || grid == nullptr) return;
  CPGIPrinterEditor* single = m_singleItem;
  // Cleared before the row is deleted, so nothing that runs during the deletion can reach it
  // through this pointer.
  m_singleItem = nullptr;
  grid->DeleteProperty(single);
  // The single text becomes the first part, without a filter, so switching loses nothing the user
  // typed.
  InsertPart(FmtPart{std::string(), m_singleText}, 0);
  Expand();
  UpdateCaption();
  if (grid->GetSelection() == this) grid->RefreshEditor();
}

void CPGIMultipartFormatters::UpdateCaption() {
  SetLabel(ToWx(console::MultipartCaption(IsSimpleMode(), Res(m_simpleCaption),
                                          Res(m_advancedCaption), PartCount())));
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
}

void CPGIMultipartFormatters::OnValueChanged(const wxString&) { UpdateCaption(); }

// The row must be in the grid before AddChildItems, which gets the grid from the row to append the
// filter row. An index equal to the child count appends the part at the end. The grid owns the
// returned row.
CPGIMultipartFormatter* CPGIMultipartFormatters::InsertPart(const FmtPart& part,
                                                            std::size_t index) {
  wxPropertyGrid* grid = GetGrid();
  auto* item = new CPGIMultipartFormatter(this, part);
  grid->Insert(this, static_cast<int>(index), item);
  item->AddChildItems();
  return item;
}

void CPGIMultipartFormatters::RemoveAllChildren() {
  m_singleItem = nullptr;
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // Goes from the last child to the first, so a removal does not shift the children still to be
  // visited.
  for (unsigned i = GetChildCount(); i > 0; --i) grid->DeleteProperty(Item(i - 1));
}

void CPGIMultipartFormatters::Expand() {
  if (wxPropertyGrid* grid = GetGrid()) grid->Expand(this);
}

void CPGIMultipartFormatters::AddPart() {
  wxPropertyGrid* grid = GetGrid();
  // The limit on the number of parts is applied to adding here; SetParts does not apply it.
  if (grid == nullptr || IsSimpleMode() || GetChildCount() >= console::kMaxAddedParts) return;
  CPGIMultipartFormatter* item = InsertPart(FmtPart{}, GetChildCount());
  grid->Expand(item);
  Expand();
  UpdateCaption();
  grid->SelectProperty(item, true);
}

void CPGIMultipartFormatters::SwitchToAdvanced() {
  SetMultipartMode();
  wxPropertyGrid* grid = GetGrid();
  if (grid != nullptr && GetChildCount() > 0) grid->SelectProperty(Item(0), true);
}

void CPGIMultipartFormatters::DeletePart(std::size_t index) {
  CPGIMultipartFormatter* item = PartItem(index);
  wxPropertyGrid* grid = GetGrid();
  if (item == nullptr || grid == nullptr) return;
  grid->DeleteProperty(item);
  // Refreshes the caption, which includes the number of parts.
  OnValueChanged(wxString());
}

void CPGIMultipartFormatters::MovePart(std::size_t index, bool up) {
  CPGIMultipartFormatter* item = PartItem(index);
  wxPropertyGrid* grid = GetGrid();
  if (item == nullptr || grid == nullptr) return;
  const auto to = console::MovedIndex(index, GetChildCount(), up);
  if (!to) return;
  // Moving means copying the content into a new row and deleting the old one. Of parts A, B, C,
  // moving A down gives `to` 1 and inserts at 2: A, B, A, C, then B, A, C. Moving C up inserts at
  // 1: A, C, B, C, then A, C, B. The content is taken unvalidated, so an unfinished part can be
  // moved.
  const FmtPart part = item->GetPart(false);
  const bool expanded = item->IsExpanded();
  // Inserted before the old row is removed, so the place counts the old row too.
  CPGIMultipartFormatter* moved = InsertPart(part, up ? *to : *to + 1);
  grid->DeleteProperty(item);
  // InsertPart opens or closes a new row by whether it has a filter; this restores the state the
  // user had chosen.
  if (expanded) {
    grid->Expand(moved);
  } else {
    grid->Collapse(moved);
  }
  grid->SelectProperty(moved, false);
}

json::value CPGIMultipartFormatters::PartsJson() const {
  // Unvalidated, so the menu also works while a part is still being edited.
  return json::value_from(GetParts(false));
}

void CPGIMultipartFormatters::ApplyMenuResult(const json::value& result) {
  // A result that is not an array leaves the rows alone. An array rebuilds them through SetParts,
  // even when its content is the same as before.
  if (result.is_array()) {
    SetParts(feature::ReadFmtParts(result));
    Expand();
  }
  UpdateCaption();
}

void CPGIMultipartFormatters::RunMenuCommand(int command) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  json::value value = PartsJson();
  // The command works on `value`, which is then applied as a whole. In simple mode it gets no
  // category, as there is no list of parts to act on.
  RunListCategoryCommand(command, IsSimpleMode() ? nullptr : this, value, *grid);
  ApplyMenuResult(value);
}

std::vector<RowButton> CPGIMultipartFormatters::GetRowButtons() const {
  if (IsSimpleMode()) return {{kSwitchButton, Res(m_switchCaption), true}};
  return {{kAddButton, Res(m_addCaption), true}, {kMenuButton, kPartMenuCaption}};
}

void CPGIMultipartFormatters::OnInplaceButtonDown(int id) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // The buttons belong to the editor of the row they change: the change waits until the
  // button's event is over.
  switch (id) {
    case kAddButton:
      grid->CallAfter([this] { AddPart(); });
      return;
    case kSwitchButton:
      grid->CallAfter([this] { SwitchToAdvanced(); });
      return;
    case kMenuButton: {
      json::value value = PartsJson();
      ShowListCategoryMenu(IsSimpleMode() ? nullptr : this, value, ButtonRect(*this), *grid);
      // `value` is captured by copy because the local one is gone when the deferred call runs.
      grid->CallAfter([this, value] { ApplyMenuResult(value); });
      return;
    }
    default:
      return;
  }
}

// ---- CPGIMultipartFormatter ----

CPGIMultipartFormatter::CPGIMultipartFormatter(CPGIMultipartFormatters* owner,
                                               const FmtPart& part)
    : CPGIPrinterEditor(Res(owner->m_partCaption)), m_owner(owner), m_filter(part.filter) {
  // The base class is given the caption all parts share, so the row is renamed here to stay unique
  // among its siblings.
  SetName(NextPartRowName("part"));
  SetHelpString(ToWx(Res(owner->m_partDescription)));
  SetText(part.format);
  m_helpId = owner->m_helpId;
  m_multiLine = true;
}

void CPGIMultipartFormatter::AddChildItems() {
  wxPropertyGrid* grid = GetGrid();
  // A second call would add another filter row, so it returns early, as it does outside a grid.
  if (grid == nullptr || m_filterItem != nullptr) return;
  m_filterItem = new CPGIFilterEditor(Res(m_owner->m_filterCaption), &m_filter);
  m_filterItem->m_emptyText = Res(m_owner->m_filterEmptyText);
  m_filterItem->SetHelpString(ToWx(Res(m_owner->m_filterDescription)));
  m_filterItem->m_helpId = m_owner->m_helpId;
  m_filterItem->m_validColour = console::kColourBlue;
  grid->AppendIn(this, m_filterItem);
  m_filterItem->UpdateColor();
  SetBoldCaption(*this);
  // A part with a filter opens to show it; the others stay compact.
  if (!m_filter.empty()) {
    grid->Expand(this);
  } else {
    grid->Collapse(this);
  }
}

std::size_t CPGIMultipartFormatter::Index() const {
  return GetParent() != nullptr ? static_cast<std::size_t>(GetIndexInParent()) : 0;
}

// Joins the filter from `m_filter` with the format text held by the base editor. On a fault the
// thrown error names the filter row or this one, so the page can point at the right place.
FmtPart CPGIMultipartFormatter::GetPart(bool validate) const {
  FmtPart part{m_filter, Text()};
  if (!validate) return part;
  const auto error = console::CheckParts({part}, console::ValidateFilter);
  if (!error) return part;
  const wxPGProperty* row = this;
  if (error->fault == console::PartFault::kFilter && m_filterItem != nullptr) row = m_filterItem;
  throw CSetsError{FromWx(row->GetName()), LoadResString(error->string_id)};
}

std::vector<RowButton> CPGIMultipartFormatter::GetRowButtons() const {
  std::vector<RowButton> buttons = {
      {kDeleteButton, kDeleteCaption}, {kUpButton, kUpCaption}, {kDownButton, kDownCaption}};
  for (const RowButton& b : CPGIPrinterEditor::GetRowButtons()) buttons.push_back(b);
  return buttons;
}

void CPGIMultipartFormatter::OnInplaceButtonDown(int id) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // The deferred calls capture the owner and the row's name instead of `this`, since the row may
  // be deleted before they run.
  CPGIMultipartFormatters* owner = m_owner;
  switch (id) {
    case kDeleteButton: {
      wxMessageDialog ask(RowOwnerWindow(*this), ToWxLines(LoadResString(31102)),
                          ToWx(LoadResString(31101)), wxYES_NO | wxICON_WARNING);
      if (ask.ShowModal() != wxID_YES) return;
      // This row's editor is handling the press: it goes once the press is over, if still
      // listed (found by its name, which no later part gets).
      grid->CallAfter([owner, name = GetBaseName()] {
        // Positions may have changed since the press, so the index is looked up now. The search
        // returns right after the deletion and does not go on over a changed list.
        for (std::size_t i = 0; i < owner->PartCount(); ++i) {
          if (owner->PartItem(i)->GetBaseName() == name) return owner->DeletePart(i);
        }
      });
      return;
    }
    case kUpButton:
    case kDownButton: {
      const bool up = id == kUpButton;
      grid->CallAfter([owner, name = GetBaseName(), up] {
        // Looked up by name again, because an earlier queued move replaces the row and shifts
        // positions; if the name is gone, nothing happens.
        for (std::size_t i = 0; i < owner->PartCount(); ++i) {
          if (owner->PartItem(i)->GetBaseName() == name) return owner->MovePart(i, up);
        }
      });
      return;
    }
    case kExpandButtonId:
      // Opening the editor neither adds nor removes rows, so it runs at once rather than being
      // deferred.
      OpenEditor();
      owner->UpdateCaption();
      return;
    default:
      return;
  }
}
