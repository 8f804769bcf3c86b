/*
 * Builds the property grid that edits a syslog parser and turns the shown rows back into a
 * strg::Parser. Loading goes down from CPGridParser to the sections row, which makes one child row
 * per section, and each section row makes one child per parameter; reading walks the same rows in
 * order. The position of a section in the tree is its position in the parser, and a choice's
 * position is its index in console::ParserSectionTypes(). Button presses and type changes do their
 * work through CallAfter and find the row again by its unique name, because it may have moved or
 * gone by then.
 */
#include "Manager/app/collector/parser_grid.h"

#include <wx/msgdlg.h>
#include <wx/propgrid/manager.h>
#include <wx/propgrid/propgrid.h>

#include <boost/json.hpp>

#include "Manager/Settings/list_item_rules.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/context_category.h"
#include "Manager/app/grid/expression_items.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/parser_sections.h"
#include "storage/parser_json.h"
#include "syslog/parser_compiler.h"

namespace json = boost::json;

namespace {

constexpr char kSectionDeleteCaption[] = "\xE2\x9C\x96";  // ✖
constexpr char kSectionUpCaption[] = " \xE2\x86\x91 ";    // ↑
constexpr char kSectionDownCaption[] = " \xE2\x86\x93 ";  // ↓
constexpr std::uint32_t kUnknownColour = 255;     // red (0x00BBGGRR)

wxString PText(std::uint32_t id) { return ToWx(LoadResString(id)); }

// Sibling rows need names of their own; every section shares the caption "Section".
wxString NextSectionRowName() {
  // Counts up for the life of the process and is shared by all parser grids. The first row is
  // "section1", and a deleted row's number is not handed out again, so a delayed lookup by name
  // cannot hit a later row.
  static unsigned long next = 0;
  return wxString::Format("section%lu", ++next);
}

// Each choice gets its index in the type table as its value: 0, 1, 2 and so on. TypeKey and
// LoadSection convert between selection and table index directly, so the choices must keep the
// table's order and leave no type out.
wxPGChoices SectionChoices() {
  wxPGChoices choices;
  int value = 0;
  for (const console::SectionType& type : console::ParserSectionTypes())
    choices.Add(PText(type.label), value++);
  return choices;
}

}  // namespace

// ---- CPGIMaxLen ----

wxString CPGIMaxLen::ValueToString(wxVariant& value, int flags) const {
  // Only the text is blanked; the value stays 0. A null value or another type goes to the base
  // class.
  if (!value.IsNull() && value.GetType() == "long" && value.GetLong() == 0) return wxString();
  return CPGINumber::ValueToString(value, flags);
}

// ---- CPGIParserSection ----

CPGIParserSection::CPGIParserSection(CPGCParserSections* owner)
    : CPGIWithButtons<wxEnumProperty>(PText(10407), NextSectionRowName()), m_owner(owner) {
  SetChoices(SectionChoices());
  SetChoiceSelection(0);
  SetHelpString(PText(10408));
}

// Works through the grid, so a row that is not inserted yet returns here with nothing loaded.
void CPGIParserSection::LoadSection(const strg::Parser::Section& section) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // Deletes from the last child to the first, so the indexes still to visit do not shift: three
  // children go as 2, 1, 0.
  for (unsigned i = GetChildCount(); i > 0; --i) grid->DeleteProperty(Item(i - 1));
  const std::optional<std::size_t> type = console::FindSectionType(section.type);
  if (!type) {
    // Kept whole, so saving a parser made by a newer server does not change this section.
    m_unknown = section;
    // An unknown type gets no parameter rows. The choice selection keeps its earlier value, which
    // is why TypeKey, ReadSection and ValueToString look at m_unknown first.
    SetValueColour(*this, kUnknownColour);
    grid->RefreshProperty(this);
    return;
  }
  m_unknown.reset();
  SetChoiceSelection(static_cast<int>(*type));
  SetValueColour(*this, 0);
  ShowParams(*type, section.params);
}

// Adds one child per parameter in table order, and ReadSection later matches children to
// parameters by that position alone. The caller must have removed the old children. `values` is
// indexed without a check, so ReadSectionParams has to return a value for each parameter of the
// type.
void CPGIParserSection::ShowParams(std::size_t type, const std::string& params) {
  wxPropertyGrid* grid = GetGrid();
  const console::SectionType& row = console::ParserSectionTypes()[type];
  const std::vector<console::SectionValue> values = console::ReadSectionParams(type, params);
  for (std::size_t i = 0; i < row.params.size(); ++i) {
    const console::SectionParam& param = row.params[i];
    wxPGProperty* child = nullptr;
    if (param.number)
      child = new CPGIMaxLen(PText(param.caption), param.key, values[i].number);
    else
      child = new wxStringProperty(PText(param.caption), param.key, ToWx(values[i].text));
    child->SetHelpString(PText(10509));
    grid->AppendIn(this, child);
  }
  SetBoldCaption(*this);
  grid->RefreshProperty(this);
}

std::string CPGIParserSection::TypeKey() const {
  if (m_unknown) return m_unknown->type;
  const int row = GetChoiceSelection();
  const auto types = console::ParserSectionTypes();
  // A selection of -1 (nothing chosen) or one past the table gives an empty key.
  if (row < 0 || static_cast<std::size_t>(row) >= types.size()) return {};
  return types[static_cast<std::size_t>(row)].key;
}

// An unknown section comes back unchanged, parameters included. For a known type the values are
// collected from the child rows in parameter order, and WriteSectionParams makes the params text
// from them.
strg::Parser::Section CPGIParserSection::ReadSection() const {
  if (m_unknown) return *m_unknown;
  strg::Parser::Section section;
  section.type = TypeKey();
  const std::optional<std::size_t> type = console::FindSectionType(section.type);
  if (!type) return {std::string(), std::string()};
  std::vector<console::SectionValue> values;
  const auto params = console::ParserSectionTypes()[*type].params;
  // Bounded by both counts, so a row with fewer children than its type has parameters passes on a
  // shorter list.
  for (std::size_t i = 0; i < params.size() && i < GetChildCount(); ++i) {
    const wxPGProperty* child = Item(static_cast<unsigned>(i));
    console::SectionValue value;
    // Numeric parameters are recognised by the row's class: ShowParams creates them as CPGIMaxLen,
    // which derives from CPGINumber. Other rows are read as strings.
    if (const auto* number = dynamic_cast<const CPGINumber*>(child))
      value.number = number->GetNumber();
    else
      value.text = FromWx(child->GetValue().GetString());
    values.push_back(std::move(value));
  }
  section.params = console::WriteSectionParams(*type, values);
  return section;
}

wxString CPGIParserSection::ValueToString(wxVariant& value, int flags) const {
  if (m_unknown) return PText(31155) + ": " + ToWx(m_unknown->type);
  return CPGIWithButtons<wxEnumProperty>::ValueToString(value, flags);
}

std::vector<RowButton> CPGIParserSection::GetRowButtons() const {
  return {{kDeleteButton, kSectionDeleteCaption},
          {kUpButton, kSectionUpCaption},
          {kDownButton, kSectionDownCaption}};
}

void CPGIParserSection::OnInplaceButtonDown(int id) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  CPGCParserSections* owner = m_owner;
  // The row's editor is handling the press: the row changes once the press is over, if it is
  // still listed (found by its name, which no later row gets).
  switch (id) {
    case kDeleteButton: {
      wxMessageDialog ask(grid, ToWxLines(LoadResString(31102)), PText(31101),
                          wxYES_NO | wxICON_WARNING);
      if (ask.ShowModal() != wxID_YES) return;
      // The lambda holds the owner and a copy of the name, not `this`, since this row may be
      // deleted before the call runs.
      grid->CallAfter([owner, name = GetName()] {
        if (auto at = owner->IndexOf(name)) owner->DeleteSection(*at);
      });
      return;
    }
    case kUpButton:
    case kDownButton:
      grid->CallAfter([owner, name = GetName(), up = id == kUpButton] {
        if (auto at = owner->IndexOf(name)) owner->MoveSection(*at, up);
      });
      return;
    default:
      return;
  }
}

void CPGIParserSection::OnValueChanged(const wxString&) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr || GetChoiceSelection() < 0) return;
  // Must come before the delayed reload: while m_unknown is set, TypeKey returns the old unknown
  // key and LoadSection would bring the unknown section back instead of the picked type.
  m_unknown.reset();
  SetValueColour(*this, 0);
  // The grid defers deleting rows while it handles the change: the new parameter rows follow
  // once it is over, if this row is still listed.
  grid->CallAfter([owner = m_owner, name = GetName()] {
    auto at = owner->IndexOf(name);
    if (!at) return;
    CPGIParserSection* self = owner->SectionItem(*at);
    // Empty params drop what was typed for the previous type, even where both types have a
    // parameter in common.
    self->LoadSection({self->TypeKey(), std::string()});
    self->GetGrid()->Expand(self);
  });
}

// ---- CPGCParserSections ----

CPGCParserSections::CPGCParserSections()
    : CPGIWithButtons<wxStringProperty>(PText(10405), "sections") {
  SetFlag(wxPG_PROP_READONLY);
  SetHelpString(PText(10406));
}

CPGIParserSection* CPGCParserSections::SectionItem(std::size_t index) const {
  if (index >= GetChildCount()) return nullptr;
  return dynamic_cast<CPGIParserSection*>(Item(static_cast<unsigned>(index)));
}

std::optional<std::size_t> CPGCParserSections::IndexOf(const wxString& name) const {
  for (unsigned i = 0; i < GetChildCount(); ++i)
    if (Item(i)->GetName() == name) return i;
  return std::nullopt;
}

// Replaces the rows without calling Changed, so loading a parser does not count as a user's edit
// of the sections.
void CPGCParserSections::SetSections(const std::vector<strg::Parser::Section>& sections) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  for (unsigned i = GetChildCount(); i > 0; --i) grid->DeleteProperty(Item(i - 1));
  for (std::size_t i = 0; i < sections.size(); ++i) InsertSection(sections[i], i);
  UpdateCaption();
}

std::vector<strg::Parser::Section> CPGCParserSections::GetSections() const {
  std::vector<strg::Parser::Section> sections;
  for (std::size_t i = 0; i < GetChildCount(); ++i)
    if (const CPGIParserSection* item = SectionItem(i)) sections.push_back(item->ReadSection());
  return sections;
}

CPGIParserSection* CPGCParserSections::InsertSection(const strg::Parser::Section& section,
                                                     std::size_t index) {
  auto* item = new CPGIParserSection(this);
  // The row goes into the grid before LoadSection, which does nothing without one; in the other
  // order the row would stay at the first type with no parameter rows. The grid owns the row from
  // here on.
  GetGrid()->Insert(this, static_cast<int>(index), item);
  item->LoadSection(section);
  return item;
}

void CPGCParserSections::UpdateCaption() {
  SetLabel(PText(10405) + wxString::Format(" (%u)", GetChildCount()));
  SetBoldCaption(*this);
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
}

void CPGCParserSections::Changed() {
  if (m_onChanged) m_onChanged();
}

void CPGCParserSections::AddSection() {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // The key has to be in the type table, otherwise the new row would show as an unknown type.
  InsertSection(strg::Parser::Section{"header-rfc", ""}, GetChildCount());
  grid->Expand(this);
  UpdateCaption();
  Changed();
}

void CPGCParserSections::DeleteSection(std::size_t index) {
  CPGIParserSection* item = SectionItem(index);
  wxPropertyGrid* grid = GetGrid();
  if (item == nullptr || grid == nullptr) return;
  grid->DeleteProperty(item);
  UpdateCaption();
  Changed();
}

// Moves by copying: a new row is made from what ReadSection returns, then the old one is deleted,
// so unsaved edits and unknown sections come along. The moved row has a new name, and a call still
// waiting for the old name finds nothing. The count is the same afterwards, so the caption is not
// updated.
void CPGCParserSections::MoveSection(std::size_t index, bool up) {
  CPGIParserSection* item = SectionItem(index);
  wxPropertyGrid* grid = GetGrid();
  if (item == nullptr || grid == nullptr) return;
  const auto to = console::MovedIndex(index, GetChildCount(), up);
  if (!to) return;
  const strg::Parser::Section section = item->ReadSection();
  const bool expanded = item->IsExpanded();
  // Inserted before the old row goes, so a place below counts the old row too.
  CPGIParserSection* moved = InsertSection(section, up ? *to : *to + 1);
  grid->DeleteProperty(item);
  if (expanded)
    grid->Expand(moved);
  else
    grid->Collapse(moved);
  grid->SelectProperty(moved, false);
  Changed();
}

std::vector<RowButton> CPGCParserSections::GetRowButtons() const {
  return {{kAddButton, LoadResString(10404), true}};
}

void CPGCParserSections::OnInplaceButtonDown(int id) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr || id != kAddButton) return;
  grid->CallAfter([this] { AddSection(); });
}

// ---- CPGridParser ----

void CPGridParser::Create(wxWindow* parent) {
  CreateGrid(parent, kControlId, PText(10412), PText(10409), 0.45);
  CPGGrid* grid = Grid();

  m_general = new wxPropertyCategory(PText(31081), "general");
  m_general->SetHelpString(PText(10015));
  grid->Append(m_general);
  m_name = grid->AppendIn(m_general, new wxStringProperty(PText(10403), "name"));
  m_name->SetHelpString(PText(31019));
  m_description = new CPGIMultilineEditor(PText(31020), "description", wxString());
  m_description->m_editorHelpId = "ui-parser-description";
  grid->AppendIn(m_general, m_description);
  m_description->SetHelpString(PText(31021));
  m_description->SetMaxLength(256);

  // Appended to the root: Append would put them inside the general category.
  m_sections = new CPGCParserSections();
  grid->AppendIn(grid->GetRoot(), m_sections);
  // m_onSectionsChanged is looked up at each call, so it may be set after Create or left empty.
  m_sections->m_onChanged = [this] {
    if (m_onSectionsChanged) m_onSectionsChanged();
  };
  // The constructor sets the label without a count; this shows " (0)" until a parser is loaded.
  m_sections->UpdateCaption();

  m_context = new CPGCContext();
  grid->AppendIn(grid->GetRoot(), m_context);
  m_context->Create();

  AddVerb(PText(31007), [this] { ExpandAll(); });
  AddVerb(PText(31008), [this] { CollapseAll(); });

  // The general properties stay open.
  GridManager()->Bind(wxEVT_PG_ITEM_COLLAPSED, [this](wxPropertyGridEvent& event) {
    // Expanding again waits until the collapse event has been handled.
    event.Skip();
    if (event.GetProperty() == m_general) CallAfter([this] { Grid()->Expand(m_general); });
  });
}

void CPGridParser::Load(const json::value& document) {
  if (document.is_object()) LoadParser(json::value_to<strg::Parser>(document));
}

// Starts from the parser already in `document`, so members the grid does not show, such as the id,
// are kept. `document` is assigned last: if validation throws, it is unchanged.
void CPGridParser::Save(json::value& document, bool validate) {
  strg::Parser parser;
  if (document.is_object()) parser = json::value_to<strg::Parser>(document);
  ReadParser(parser, validate);
  document = json::value_from(parser);
}

void CPGridParser::LoadParser(const strg::Parser& parser) {
  m_name->SetValue(ToWx(parser.name));
  m_description->SetValue(ToWx(parser.description));
  m_context->SetContext(parser.context);
  m_sections->SetSections(parser.sections);
}

// The name is checked before anything is written, but the later checks run after `out` has been
// partly filled, so a caller that catches CSetsError must not use `out`. The error carries the
// name of the row at fault and the message. Without `validate`, an empty name and a parser with
// nothing to parse are accepted here.
void CPGridParser::ReadParser(strg::Parser& out, bool validate) const {
  const std::string name = FromWx(m_name->GetValue().GetString());
  if (validate && name.empty())
    throw CSetsError{FromWx(m_name->GetName()), LoadResString(31017)};
  out.name = name;
  out.description = FromWx(m_description->GetValue().GetString());
  out.context = m_context->GetContext(validate);
  out.sections = m_sections->GetSections();
  // The server refuses such a parser, and a local index would keep it parsing nothing.
  if (validate && syslog::HasNothingToParse(out))
    throw CSetsError{FromWx(m_sections->GetName()), LoadResString(10410)};
}

// Reaches two levels, the rows under the root and their children; anything deeper keeps its state.
void CPGridParser::ExpandAll() {
  CPGGrid* grid = Grid();
  wxPGProperty* root = grid->GetRoot();
  for (unsigned i = 0; i < root->GetChildCount(); ++i) {
    wxPGProperty* top = root->Item(i);
    if (top->GetChildCount() == 0) continue;
    grid->Expand(top);
    for (unsigned j = 0; j < top->GetChildCount(); ++j)
      if (top->Item(j)->GetChildCount() > 0) grid->Expand(top->Item(j));
  }
}

void CPGridParser::CollapseAll() {
  CPGGrid* grid = Grid();
  wxPGProperty* root = grid->GetRoot();
  for (unsigned i = 0; i < root->GetChildCount(); ++i) {
    wxPGProperty* top = root->Item(i);
    if (top->GetChildCount() == 0) continue;
    // Inner rows are collapsed first, including those in the general category, which itself is
    // left open.
    for (unsigned j = 0; j < top->GetChildCount(); ++j)
      if (top->Item(j)->GetChildCount() > 0) grid->Collapse(top->Item(j));
    if (top != m_general) grid->Collapse(top);
  }
}
