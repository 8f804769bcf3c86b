/*
 * Shows a context configuration as a tree of property rows: an extractor, a list of fields and a
 * list of collections, each list holding one row per element. SetContext spreads a configuration
 * over the rows and GetContext gathers it again, with checks only on request. A child's edit
 * climbs from row to list by OnValueChanged, and the captions are rebuilt on the way. Menu
 * commands work on a JSON copy of the context or list, which is then applied by replacing all
 * rows. Rows must be in a grid before they can get children, and button presses change rows only
 * after their event has ended.
 */
#include "Manager/app/grid/context_category.h"

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/settings.h>
#include <wx/propgrid/propgrid.h>

#include <boost/json.hpp>

#include "Manager/Settings/list_item_rules.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "storage/context_cfg_json.h"

namespace json = boost::json;

namespace {

constexpr char kContextMenuCaption[] = " \xE2\x96\xBC ";  // ▼
constexpr char kRemoveCaption[] = "\xE2\x9C\x96";        // ✖

// Grid rows need names unique among their siblings, also for several contexts in one grid.
wxString NextContextRowName(const char* kind) {
  // One counter serves contexts, lists and rows alike, so names could run context1, list2, list3,
  // row4. It only goes up, which lets a delayed deletion find its row by name without meeting a
  // newer one.
  static unsigned long next = 0;
  return wxString::Format("%s%lu", kind, ++next);
}

// A text row with a list of names to pick from that tells its parent of every edit.
class CPGIComboWithNotif : public CPropertyGridItemWithNotif {
 public:
  CPGIComboWithNotif(const wxString& label, const wxString& value,
                     const std::vector<std::string>& names)
      : CPropertyGridItemWithNotif(label, wxPG_LABEL, value) {
    wxArrayString labels;
    for (const std::string& name : names) labels.Add(ToWx(name));
    m_choices.Assign(wxPGChoices(labels));
  }
  // Only the editor differs from a plain text row, so text that is not among the names can be
  // entered too.
  const wxPGEditor* DoGetEditorClass() const override { return RowButtonsComboEditor(); }
};

console::Result<console::Names> ConsoleCollectionNames() {
  if (IStorageExtra* extra = GetConsoleInterface<IStorageExtra>())
    return extra->EnumNamedBlobNames("FC");
  // A missing storage interface is reported as an error result, which Append handles like a failed
  // listing.
  return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
}

std::string ContextRowText(const wxPGProperty* row) {
  return row != nullptr ? FromWx(row->GetValueAsString()) : std::string();
}

wxRect ValueCellRect(wxPGProperty& row) {
  wxPropertyGrid* grid = row.GetGrid();
  // Passing the row as both first and last gives the rectangle of that row alone.
  return grid != nullptr ? grid->GetPropertyRect(&row, &row) : wxRect();
}

[[noreturn]] void ThrowFor(const wxPGProperty* row, unsigned string_id) {
  // The error carries the full name of the faulty row, so the catcher can locate it. Without a row
  // the name is empty and only the text remains.
  throw CSetsError{row != nullptr ? FromWx(row->GetName()) : std::string(),
                   LoadResString(string_id)};
}

}  // namespace

// ---- CPGCContext ----

CPGCContext::CPGCContext()
    : CPGIWithButtons<wxStringProperty>(ToWx(LoadResString(10150)), NextContextRowName("context")) {
  SetFlag(wxPG_PROP_READONLY);
}

void CPGCContext::Create() {
  wxPropertyGrid* grid = GetGrid();
  // m_fields doubles as the mark that the children exist, so a second call does nothing. Without a
  // grid nothing is built, and the call can be repeated once there is one.
  if (grid == nullptr || m_fields != nullptr) return;
  SetHelpString(ToWx(LoadResString(10151)));
  // The editor is bound to m_extractor itself, so GetContext can read the member without asking
  // the row.
  m_extractorItem = new CPGIExtractorEditor(LoadResString(10152), &m_extractor);
  m_extractorItem->m_sampleText = &m_sample;
  m_extractorItem->m_helpId = "ui-context-extractor";
  m_extractorItem->SetHelpString(ToWxLines(LoadResString(10153)));
  grid->AppendIn(this, m_extractorItem);
  // The caption turns bold only after the extractor row has gone in, because rows added later take
  // over the look.
  SetBoldCaption(*this);
  m_fields = new CPGIContextFields();
  grid->AppendIn(this, m_fields);
  // AddChildItems comes after AppendIn, since the bold captions and refreshes of the list work on
  // its grid.
  m_fields->AddChildItems();
  m_collections = new CPGIContextCollections(
      m_collectionNames ? m_collectionNames : NameSource(ConsoleCollectionNames));
  grid->AppendIn(this, m_collections);
  m_collections->AddChildItems();
  grid->Collapse(this);
}

void CPGCContext::SetContext(const strg::ContextCfg& context) {
  // The members are set first, as the extractor row reloads its text from them. Create must have
  // run before this: the fields and collections have no members here to wait in and would be
  // dropped.
  m_extractor = context.extractor;
  m_sample = context.extractor_msg;
  if (m_extractorItem != nullptr) {
    m_extractorItem->RefreshFromBound();
    m_extractorItem->UpdateColor();
  }
  if (m_fields != nullptr) m_fields->SetFields(context.fields);
  if (m_collections != nullptr) m_collections->SetCollections(context.collections);
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // The context is opened when there is something to show but not closed otherwise, so an already
  // open row stays open.
  if (console::ContextShowsOpen(context)) grid->Expand(this);
  grid->Refresh();
}

strg::ContextCfg CPGCContext::GetContext(bool validate) const {
  strg::ContextCfg context;
  context.extractor = m_extractor;
  context.extractor_msg = m_sample;
  // With validate set, a bad field throws before the collections are looked at, so the user meets
  // field errors first. Without it, half-filled rows come back as they stand, as the menu needs.
  if (m_fields != nullptr) context.fields = m_fields->GetFields(validate);
  if (m_collections != nullptr) context.collections = m_collections->GetCollections(validate);
  return context;
}

std::vector<RowButton> CPGCContext::GetRowButtons() const {
  return {{kContextMenuButton, kContextMenuCaption}};
}

void CPGCContext::ApplyMenuResult(const json::value& result) {
  // A result that is not an object, such as null, leaves the rows as they are.
  if (!result.is_object()) return;
  SetContext(json::value_to<strg::ContextCfg>(result));
  if (wxPropertyGrid* grid = GetGrid(); grid != nullptr && m_fields != nullptr)
    grid->Expand(m_fields);
}

void CPGCContext::RunMenuCommand(int command) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // The value goes in as the current context and is applied as the command leaves it. An unchanged
  // value still rebuilds the field and collection rows from the same data.
  json::value value = json::value_from(GetContext(false));
  RunListCategoryCommand(command, nullptr, value, *grid);
  ApplyMenuResult(value);
}

void CPGCContext::OnInplaceButtonDown(int id) {
  wxPropertyGrid* grid = GetGrid();
  if (id != kContextMenuButton || grid == nullptr) return;
  json::value value = json::value_from(GetContext(false));
  // The lambda below copies value after this call, so it carries what the menu made of it; this
  // function's own variable is gone by the time the lambda runs.
  ShowListCategoryMenu(nullptr, value, ValueCellRect(*this), *grid);
  // The rows change once the button's event is over.
  grid->CallAfter([this, value] { ApplyMenuResult(value); });
}

// ---- CPGIContextList ----

CPGIContextList::CPGIContextList(unsigned caption, unsigned description, unsigned add_caption)
    : CPGIWithButtons<wxStringProperty>(wxEmptyString, NextContextRowName("list")),
      m_captionId(caption),
      m_descriptionId(description),
      m_addCaptionId(add_caption) {
  SetFlag(wxPG_PROP_READONLY);
}

void CPGIContextList::AddChildItems() {
  SetHelpString(ToWx(LoadResString(m_descriptionId)));
  UpdateCaption();
}

void CPGIContextList::UpdateCaption() {
  // The count is taken from the child rows each time rather than kept, so three rows give " (3)"
  // whichever way they were added or removed.
  SetLabel(ToWx(LoadResString(m_captionId) + " (" + std::to_string(GetChildCount()) + ")"));
  // The list and its rows read as categories; a row's look also passes to rows added later.
  SetBoldCaption(*this);
  for (unsigned i = 0; i < GetChildCount(); ++i) {
    // A row's UpdateCaption does not notify the list, only its OnValueChanged does. Calling that
    // one here instead would loop between row and list.
    if (auto* row = dynamic_cast<CPGIContextRow*>(Item(i))) row->UpdateCaption();
  }
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
}

void CPGIContextList::OnValueChanged(const wxString&) { UpdateCaption(); }

std::vector<RowButton> CPGIContextList::GetRowButtons() const {
  return {{kContextAddButton, LoadResString(m_addCaptionId), true},
          {kContextMenuButton, kContextMenuCaption}};
}

void CPGIContextList::RemoveRows() {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // Deleting from the end keeps the remaining positions valid: three rows go in the order 2, 1, 0.
  // The index is one above the row because an unsigned counter cannot drop below 0 to end the
  // loop.
  for (unsigned i = GetChildCount(); i > 0; --i) grid->DeleteProperty(Item(i - 1));
}

void CPGIContextList::Expand(wxPGProperty& row) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // Both levels are opened, since an expanded row inside a collapsed list would stay hidden.
  grid->Expand(&row);
  grid->Expand(this);
}

void CPGIContextList::ApplyMenuResult(const json::value& result) {
  if (result.is_array()) {
    // This replaces the whole list, so the result must hold the old rows that are to stay as well
    // as any new ones.
    SetFromJson(result);
    if (wxPropertyGrid* grid = GetGrid()) grid->Expand(this);
  }
  UpdateCaption();
}

void CPGIContextList::RunMenuCommand(int command) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // ListJson reads the rows without checks, so a command also works on a list with unfinished
  // entries.
  json::value value = ListJson();
  RunListCategoryCommand(command, this, value, *grid);
  ApplyMenuResult(value);
}

void CPGIContextList::OnInplaceButtonDown(int id) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  switch (id) {
    case kContextAddButton:
      // Adding waits until the press is over, because the list's own editor is still handling it.
      grid->CallAfter([this] { AddRow(); });
      return;
    case kContextMenuButton: {
      json::value value = ListJson();
      ShowListCategoryMenu(this, value, ValueCellRect(*this), *grid);
      // The JSON is captured by value, with the menu's changes in it, and replaces the rows after
      // the event.
      grid->CallAfter([this, value] { ApplyMenuResult(value); });
      return;
    }
    default:
      return;
  }
}

// ---- CPGIContextFields ----

CPGIContextFields::CPGIContextFields() : CPGIContextList(10154, 10155, 10156) {}

std::vector<strg::ContextCfg::Field> CPGIContextFields::GetFields(bool validate) const {
  std::vector<strg::ContextCfg::Field> fields;
  // rows and fields grow in step, so an index reported for fields also finds its row, even if a
  // child of another type was skipped.
  std::vector<const CPGIContextField*> rows;
  for (unsigned i = 0; i < GetChildCount(); ++i) {
    if (auto* row = dynamic_cast<const CPGIContextField*>(Item(i))) {
      rows.push_back(row);
      fields.push_back(row->GetField());
    }
  }
  if (validate) {
    // The fields are checked together as one list, and the error is pinned to the name child of
    // the row it concerns.
    if (auto error = console::CheckFields(fields))
      ThrowFor(rows[error->index]->NameItem(), error->string_id);
  }
  return fields;
}

void CPGIContextFields::SetFields(const std::vector<strg::ContextCfg::Field>& fields) {
  RemoveRows();
  // Append leaves the caption alone, so the count is written once after the loop instead of once
  // per row.
  for (const auto& field : fields) Append(field);
  UpdateCaption();
}

void CPGIContextFields::Append(const strg::ContextCfg::Field& field) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  auto* row = new CPGIContextField(field);
  grid->AppendIn(this, row);
  // The row must be in the grid by now: AddChildItems returns without building anything when it
  // finds none.
  row->AddChildItems();
}

void CPGIContextFields::AddRow() {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  Append({"FIELD_NAME", "field_value"});
  // The new row is the last child. The grid test above makes sure Append has added one, so the
  // count is at least 1.
  Expand(*Item(GetChildCount() - 1));
  UpdateCaption();
}

json::value CPGIContextFields::ListJson() const { return json::value_from(GetFields(false)); }

void CPGIContextFields::SetFromJson(const json::value& array) {
  // All elements are converted before SetFields removes a row. If one has the wrong shape,
  // value_to throws and the current rows stay.
  std::vector<strg::ContextCfg::Field> fields;
  for (const json::value& element : array.as_array())
    fields.push_back(json::value_to<strg::ContextCfg::Field>(element));
  SetFields(fields);
}

// ---- CPGIContextCollections ----

CPGIContextCollections::CPGIContextCollections(CPGCContext::NameSource names)
    : CPGIContextList(10163, 10164, 10165), m_names(std::move(names)) {}

std::vector<strg::ContextCfg::FieldCollection> CPGIContextCollections::GetCollections(
    bool validate) const {
  std::vector<strg::ContextCfg::FieldCollection> collections;
  for (unsigned i = 0; i < GetChildCount(); ++i) {
    // Each row checks itself here, unlike the fields, which are checked as one list. With validate
    // set, the first faulty row ends the loop by throwing.
    if (auto* row = dynamic_cast<const CPGIContextCollection*>(Item(i)))
      collections.push_back(row->GetCollection(validate));
  }
  return collections;
}

void CPGIContextCollections::SetCollections(
    const std::vector<strg::ContextCfg::FieldCollection>& collections) {
  RemoveRows();
  for (const auto& collection : collections) Append(collection);
  UpdateCaption();
}

void CPGIContextCollections::Append(const strg::ContextCfg::FieldCollection& collection) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  auto* row = new CPGIContextCollection(collection);
  grid->AppendIn(this, row);
  // A failed listing leaves the list empty: the name can still be typed.
  std::vector<std::string> names;
  // The names are asked for again for each row, so setting five collections means five listings; a
  // row added later sees the names of that moment.
  if (m_names) {
    if (auto listed = m_names()) names = std::move(*listed);
  }
  row->AddChildItems(names);
}

void CPGIContextCollections::AddRow() {
  std::vector<std::string> access_names;
  // Names are taken from the rows as they stand, unsaved edits included, so the proposed name is
  // worked out from what the user sees.
  for (const auto& c : GetCollections(false)) access_names.push_back(c.name);
  Append({console::NextCollectionName(access_names), std::string(), "{MSGID}"});
  // Append adds nothing outside a grid. The test keeps the unsigned count from wrapping when 1 is
  // taken off 0.
  if (GetChildCount() > 0) Expand(*Item(GetChildCount() - 1));
  UpdateCaption();
}

json::value CPGIContextCollections::ListJson() const {
  return json::value_from(GetCollections(false));
}

void CPGIContextCollections::SetFromJson(const json::value& array) {
  // The whole array is converted first, so an element that cannot be converted throws while the
  // old rows are still in place.
  std::vector<strg::ContextCfg::FieldCollection> collections;
  for (const json::value& element : array.as_array())
    collections.push_back(json::value_to<strg::ContextCfg::FieldCollection>(element));
  SetCollections(collections);
}

// ---- CPGIContextRow ----

CPGIContextRow::CPGIContextRow()
    : CPGIWithButtons<wxStringProperty>(wxEmptyString, NextContextRowName("row")) {
  // The row's own text is only a summary written by UpdateCaption; edits are made in its children.
  SetFlag(wxPG_PROP_READONLY);
  SetHelpString(ToWx(LoadResString(10170)));
}

std::vector<RowButton> CPGIContextRow::GetRowButtons() const {
  return {{kContextDeleteButton, kRemoveCaption}};
}

void CPGIContextRow::OnInplaceButtonDown(int id) {
  wxPropertyGrid* grid = GetGrid();
  if (id != kContextDeleteButton || grid == nullptr) return;
  auto* list = dynamic_cast<CPGIContextList*>(GetParent());
  // The row's own editor is handling the press: the row goes once it is over.
  // The row may be gone by then (a paste replaced the list): only a row still listed goes,
  // found by its name, which no later row gets.
  if (list == nullptr) return;
  // The name is copied now, since the lambda must not touch this row, which may no longer exist
  // when it runs.
  const wxString name = GetBaseName();
  grid->CallAfter([grid, list, name] {
    for (unsigned i = 0; i < list->GetChildCount(); ++i) {
      if (list->Item(i)->GetBaseName() != name) continue;
      grid->DeleteProperty(list->Item(i));
      // The list is told after the deletion so that its count is already one lower. The loop then
      // ends at once, as positions and count have changed under it.
      list->OnValueChanged(wxString());
      return;
    }
  });
}

void CPGIContextRow::OnValueChanged(const wxString&) {
  // The row updates itself before its parent hears of the edit, so the list works with the new
  // name and value.
  UpdateCaption();
  CPGNotifyParent(*this, wxString());
}

void CPGIContextRow::SetCaption(const std::string& caption, bool unnamed) {
  SetLabel(ToWx(caption));
  // Bold as the rows with children read as categories.
  wxPGCell cell = GetCell(0);
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  font.MakeBold();
  cell.SetFont(font);
  // Red marks a row without a name. Black is set explicitly so that the red goes away once a name
  // is entered, as the cell starts from its current look.
  cell.SetFgCol(unnamed ? wxColour(255, 0, 0) : wxColour(0, 0, 0));
  SetCell(0, cell);
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
}

// ---- CPGIContextField ----

CPGIContextField::CPGIContextField(const strg::ContextCfg::Field& field)
    : m_name(field.field), m_format(field.value) {}

void CPGIContextField::AddChildItems() {
  wxPropertyGrid* grid = GetGrid();
  // A name child shows that the children were built already, so a repeated call adds no second
  // set.
  if (grid == nullptr || m_nameItem != nullptr) return;
  m_nameItem = new CPropertyGridItemWithNotif(ToWx(LoadResString(10157)), wxPG_LABEL,
                                              ToWx(m_name));
  m_nameItem->SetHelpString(ToWx(LoadResString(10158)));
  grid->AppendIn(this, m_nameItem);
  // The editor works on m_format directly, while the name lives in its row and is read from there.
  m_formatItem = new CPGIPrinterEditor(LoadResString(10159), &m_format);
  m_formatItem->m_helpId = "ui-context-field-format";
  // Without this flag an edit of the format would not reach OnValueChanged, and the text shown on
  // the row would go stale.
  m_formatItem->m_notifyParent = true;
  m_formatItem->SetHelpString(ToWx(LoadResString(10160)));
  grid->AppendIn(this, m_formatItem);
  // The caption is made bold after the children are in, so they do not take over the look.
  SetBoldCaption(*this);
  grid->Collapse(this);
  UpdateCaption();
}

strg::ContextCfg::Field CPGIContextField::GetField() const {
  // Before the children exist the name given to the constructor is returned, so the field can be
  // read at any stage.
  return {m_nameItem != nullptr ? ContextRowText(m_nameItem) : m_name, m_format};
}

void CPGIContextField::UpdateCaption() {
  const strg::ContextCfg::Field field = GetField();
  // The member follows the row's text, so both hold the same name after each edit.
  m_name = field.field;
  SetCaption(console::FieldCaption(field.field), field.field.empty());
  SetValue(ToWx(field.value));
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
}

// ---- CPGIContextCollection ----

CPGIContextCollection::CPGIContextCollection(const strg::ContextCfg::FieldCollection& collection)
    : m_name(collection.name), m_collection(collection.collection),
      m_selector(collection.selector) {}

void CPGIContextCollection::AddChildItems(const std::vector<std::string>& names) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr || m_nameItem != nullptr) return;
  m_nameItem = new CPropertyGridItemWithNotif(ToWx(LoadResString(10166)), wxPG_LABEL,
                                              ToWx(m_name));
  m_nameItem->SetHelpString(ToWx(LoadResString(10167)));
  grid->AppendIn(this, m_nameItem);
  // The stored collection is set as text and need not be among the names, so it survives a failed
  // listing or a collection that is gone.
  m_collectionItem = new CPGIComboWithNotif(ToWx(LoadResString(10168)), ToWx(m_collection), names);
  m_collectionItem->SetHelpString(ToWx(LoadResString(10169)));
  grid->AppendIn(this, m_collectionItem);
  m_selectorItem = new CPGIPrinterEditor(LoadResString(10171), &m_selector);
  m_selectorItem->m_helpId = "ui-context-field-collection-selector";
  // An edit of the selector has to reach this row as well, since the summary on the row is made
  // from all three parts.
  m_selectorItem->m_notifyParent = true;
  m_selectorItem->SetHelpString(ToWx(LoadResString(10172)));
  grid->AppendIn(this, m_selectorItem);
  SetBoldCaption(*this);
  grid->Collapse(this);
  UpdateCaption();
}

strg::ContextCfg::FieldCollection CPGIContextCollection::Current() const {
  // The three children are created together, so testing the name child is enough to know whether
  // the rows or the members hold the current texts.
  if (m_nameItem == nullptr) return {m_name, m_collection, m_selector};
  return {ContextRowText(m_nameItem), ContextRowText(m_collectionItem), m_selector};
}

strg::ContextCfg::FieldCollection CPGIContextCollection::GetCollection(bool validate) const {
  const strg::ContextCfg::FieldCollection collection = Current();
  if (!validate) return collection;
  if (auto error = console::CheckCollections({collection})) {
    // The selector row is the default for the error; only the two faults tested below move it to
    // the name or collection row. The check gets a list of this one collection, so its index is
    // not needed.
    const wxPGProperty* row = m_selectorItem;
    if (error->fault == console::ContextFault::kAccessName) row = m_nameItem;
    if (error->fault == console::ContextFault::kCollection) row = m_collectionItem;
    ThrowFor(row, error->string_id);
  }
  return collection;
}

void CPGIContextCollection::UpdateCaption() {
  const strg::ContextCfg::FieldCollection collection = Current();
  // Name and collection are copied back from their rows. The selector needs no copy, because its
  // editor is bound to the member.
  m_name = collection.name;
  m_collection = collection.collection;
  SetCaption(console::CollectionCaption(collection.name), collection.name.empty());
  SetValue(ToWx(console::CollectionValueText(collection)));
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
}
