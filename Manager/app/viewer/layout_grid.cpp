/*
 * Builds the property grid that shows and edits one view layout, and turns its rows back into a
 * view::Layout. SetLayout pushes the layout down into the category rows, where the list rows
 * rebuild their entries from it. An edit in an entry's child row travels up to the entry, which
 * redraws its caption and value from its children. GetLayout reads the rows again and, when asked
 * to validate, throws CSetsError naming the row concerned. Rows create their children only once
 * they sit in a grid, so appending comes before filling. Changes started by row buttons are queued
 * until the press is over.
 */
#include "Manager/app/viewer/layout_grid.h"

#include <wx/button.h>
#include <wx/colour.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>

#include <algorithm>
#include <boost/json.hpp>
#include <optional>

#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/context_category.h"
#include "Manager/app/grid/filter_category.h"
#include "Manager/app/grid/property_items.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/expression_editors.h"

namespace json = boost::json;

namespace {

constexpr char kLayoutMenuCaption[] = " \xE2\x96\xBC ";  // ▼
constexpr char kLayoutDeleteCaption[] = "\xE2\x9C\x96";  // ✖
constexpr char kLayoutUpCaption[] = " \xE2\x86\x91 ";    // ↑
constexpr char kLayoutDownCaption[] = " \xE2\x86\x93 ";  // ↓

// Grid rows need names unique among their siblings; entries share captions.
wxString NextLayoutRowName(const char* kind) {
  // The counter is shared by lists, entries and the details row and is not reset when rows are
  // deleted. With the counter at 6, "entry" gives "entry7" and a following "list" gives "list8".
  // CPGILayoutEntry relies on this to find a row again by name after a delay.
  static unsigned long next = 0;
  return wxString::Format("%s%lu", kind, ++next);
}

// The rectangle of this one row, where its menu is placed. A row that is not in a grid gives an
// empty rectangle.
wxRect LayoutButtonRect(wxPGProperty& row) {
  wxPropertyGrid* grid = row.GetGrid();
  if (grid == nullptr) return {};
  return grid->GetPropertyRect(&row, &row);
}

// An empty filter is accepted before the validator is asked, so rules and sections without a
// filter can be stored. The same test serves the validation in GetColor and GetPart and the value
// text shown on the entry row.
bool LayoutFilterValid(std::string_view filter) {
  return filter.empty() || console::ValidateFilter(filter);
}

wxColour ColourOf(std::uint32_t colour) {
  const console::Rgb rgb = console::RgbFromColorRef(colour);
  return wxColour(rgb.red, rgb.green, rgb.blue);
}

// A text row that reports its edits to its entry.
wxPGProperty* AddTextChild(wxPGProperty& parent, const char* caption, const std::string& value,
                           const char* description) {
  // With wxPG_LABEL the row's name is its caption. That is unique enough here, because each entry
  // holds one row per caption and the entry's own name is numbered.
  auto* row = new CPropertyGridItemWithNotif(ToWx(caption), wxPG_LABEL, ToWx(value));
  row->SetHelpString(ToWx(description));
  parent.GetGrid()->AppendIn(&parent, row);
  return row;
}

// The editor is given a pointer to the caller's string, so `bound` has to be a field of the entry
// and not a local. The row belongs to the grid once it is appended; the returned pointer is only
// for reading it later.
CPGIFilterEditor* AddFilterChild(wxPGProperty& parent, const char* caption, std::string* bound,
                                 const char* description, const char* help_id) {
  auto* row = new CPGIFilterEditor(caption, bound);
  // Makes an edit of the filter reach the entry, so that its caption and value are redrawn.
  row->m_notifyParent = true;
  row->m_emptyText = LoadResString(31013);
  row->m_helpId = help_id;
  row->m_validColour = console::kColourBlue;
  row->SetHelpString(ToWx(description));
  parent.GetGrid()->AppendIn(&parent, row);
  // Called after the options above are set, since the colour for a valid filter is one of them.
  row->UpdateColor();
  return row;
}

// The panel size's editor: the text box, where a typed number is taken as it is, and beside it
// a slider over the panel's range that writes its position into the box as it moves.
class CPGSliderEditor final : public wxPGTextCtrlEditor {
 public:
  wxString GetName() const override { return "BrdPanelSlider"; }

  wxPGWindowList CreateControls(wxPropertyGrid* grid, wxPGProperty* property, const wxPoint& pos,
                                const wxSize& size) const override {
    // The cell is split in two, with the odd pixel going to the text box: a width of 201 gives a
    // slider of 100 and a box of 101.
    const int slider_width = size.x / 2;
    wxPGWindowList controls = wxPGTextCtrlEditor::CreateControls(
        grid, property, pos, wxSize(size.x - slider_width, size.y));
    // A property without a value starts the slider at the minimum. The clamp affects only the
    // slider's position: a stored number outside the range stays in the property and in the text
    // box.
    const long value =
        property->GetValue().IsNull() ? console::kMinPanelSize : property->GetValue().GetLong();
    auto* slider = new wxSlider(
        grid->GetPanel(), wxID_ANY,
        static_cast<int>(std::clamp<long>(value, console::kMinPanelSize, console::kMaxPanelSize)),
        console::kMinPanelSize, console::kMaxPanelSize,
        wxPoint(pos.x + size.x - slider_width, pos.y), wxSize(slider_width, size.y));
    // The toolkit's slider may need more height than a row has: it is centred on the row
    // rather than squeezed into nothing.
    const int height = std::max(size.y, slider->GetBestSize().y);
    slider->SetSize(pos.x + size.x - slider_width, pos.y + (size.y - height) / 2, slider_width,
                    height);
    // As the secondary control the slider is managed by the grid together with the text box, and
    // OnEvent and UpdateControl can fetch it back with GetEditorControlSecondary.
    controls.SetSecondary(slider);
    return controls;
  }

  bool OnEvent(wxPropertyGrid* grid, wxPGProperty* property, wxWindow* control,
               wxEvent& event) const override {
    // ChangeValue writes the number without sending a text event. Returning true tells the grid
    // that the editor's value may have changed, so it reads the text box, which stays the single
    // source of the value. Other events go to the plain text editor.
    if (event.GetEventType() == wxEVT_SLIDER) {
      auto* slider = dynamic_cast<wxSlider*>(grid->GetEditorControlSecondary());
      auto* text = dynamic_cast<wxTextCtrl*>(grid->GetEditorControl());
      if (slider == nullptr || text == nullptr) return false;
      text->ChangeValue(wxString::Format("%d", slider->GetValue()));
      return true;
    }
    return wxPGTextCtrlEditor::OnEvent(grid, property, control, event);
  }

  // Keeps the slider in step when the value changes from elsewhere while the editor is open. With
  // no value the slider stays where it is, and a value outside the range puts it at the nearer
  // end.
  void UpdateControl(wxPGProperty* property, wxWindow* control) const override {
    wxPGTextCtrlEditor::UpdateControl(property, control);
    wxPropertyGrid* grid = property->GetGrid();
    auto* slider =
        grid != nullptr ? dynamic_cast<wxSlider*>(grid->GetEditorControlSecondary()) : nullptr;
    if (slider != nullptr && !property->GetValue().IsNull())
      slider->SetValue(static_cast<int>(std::clamp<long>(
          property->GetValue().GetLong(), console::kMinPanelSize, console::kMaxPanelSize)));
  }
};

// The static registers the editor class once, on first use, and later details rows get the same
// object.
const wxPGEditor* PanelSliderEditor() {
  // wx owns registered editors and frees them when the grid module ends.
  static const wxPGEditor* editor = wxPropertyGrid::RegisterEditorClass(new CPGSliderEditor);
  return editor;
}

}  // namespace

// ---- CPGILayoutList ----

CPGILayoutList::CPGILayoutList(console::LayoutList kind)
    : CPGIWithButtons<wxStringProperty>(wxEmptyString, NextLayoutRowName("list")), m_kind(kind) {
  // The value cell cannot be typed into; the list changes through its buttons, its menu and the
  // rows below it.
  SetFlag(wxPG_PROP_READONLY);
}

// Must run after the list has been appended to a grid, because expanding it needs the grid. It
// adds no entries itself; these come with SetColumns, SetColors, SetParts or AddEntry.
void CPGILayoutList::AddChildItems() {
  SetHelpString(ToWx(console::TextsOf(m_kind).description));
  UpdateCaption();
  SetBoldCaption(*this);
  ExpandList();
}

// Null when the index is past the end or the child is not a layout entry. The pointer is good only
// until the entry is deleted, which also happens when the list is rebuilt or the entry is moved.
CPGILayoutEntry* CPGILayoutList::Entry(std::size_t index) const {
  if (index >= GetChildCount()) return nullptr;
  return dynamic_cast<CPGILayoutEntry*>(Item(static_cast<unsigned>(index)));
}

// The caption includes the number of entries, so whatever adds or removes entries has to call this
// afterwards. InsertEntry leaves it to its callers, which lets a whole list be filled with one
// update at the end.
void CPGILayoutList::UpdateCaption() {
  SetLabel(ToWx(console::ListCaption(m_kind, EntryCount())));
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
}

void CPGILayoutList::ExpandList() {
  if (wxPropertyGrid* grid = GetGrid()) grid->Expand(this);
}

// The order matters: OnAddChildItem does nothing for a row without a grid, so the entry is
// inserted first, and UpdateDisplay comes last because it reads the child rows just made. The list
// itself must already be in a grid, and the grid owns the entry from here on.
CPGILayoutEntry* CPGILayoutList::InsertEntry(CPGILayoutEntry* entry, std::size_t index) {
  GetGrid()->Insert(this, static_cast<int>(index), entry);
  entry->OnAddChildItem();
  entry->UpdateDisplay();
  return entry;
}

void CPGILayoutList::RemoveAllEntries() {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // Deletes from the last child to the first, so the indexes still to be visited do not shift.
  for (unsigned i = GetChildCount(); i > 0; --i) grid->DeleteProperty(Item(i - 1));
}

// Adds one entry at the end, named so that it fits among the captions already shown. At
// kMaxLayoutListEntries it does nothing. The limit is checked here only; filling the list from a
// layout or from JSON does not pass through this check.
void CPGILayoutList::AddEntry() {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr || EntryCount() >= console::kMaxLayoutListEntries) return;
  std::vector<std::string> captions;
  for (unsigned i = 0; i < GetChildCount(); ++i) captions.push_back(FromWx(Item(i)->GetLabel()));
  const std::string name = console::NextEntryName(console::TextsOf(m_kind).entry_base, captions);
  CPGILayoutEntry* entry = InsertEntry(NewEntry(name), EntryCount());
  UpdateCaption();
  ExpandList();
  // The derived list picks the row to edit first: the format of a column or the filter of a colour
  // rule. With null, as for HTML sections, the new entry stays collapsed and the selection is left
  // alone.
  if (wxPGProperty* focus = FocusAfterAdd(entry)) {
    grid->Expand(entry);
    grid->SelectProperty(focus, true);
  } else {
    grid->Collapse(entry);
  }
}

void CPGILayoutList::DeleteEntry(std::size_t index) {
  CPGILayoutEntry* entry = Entry(index);
  wxPropertyGrid* grid = GetGrid();
  if (entry == nullptr || grid == nullptr) return;
  grid->DeleteProperty(entry);
  UpdateCaption();
}

// Moves by copying: a new entry with the same content is inserted at the new place and the old one
// is deleted. In A, B, C, moving B (index 1) down inserts the copy at 3, giving A, B, C, B, and
// deleting the old row leaves A, C, B. Moving B up inserts at 0 and leaves B, A, C. The first
// entry cannot go up nor the last down. The copy has a new row name, and pointers to the old entry
// are dead afterwards.
void CPGILayoutList::MoveEntry(std::size_t index, bool up) {
  CPGILayoutEntry* entry = Entry(index);
  wxPropertyGrid* grid = GetGrid();
  if (entry == nullptr || grid == nullptr) return;
  if ((up && index == 0) || (!up && index + 1 >= EntryCount())) return;
  // Read before the copy is made, since a new entry starts collapsed and would otherwise lose the
  // user's open state.
  const bool expanded = entry->IsExpanded();
  // Inserted before the old row is removed, so the place counts the old row too.
  CPGILayoutEntry* moved = InsertEntry(CopyEntry(index), up ? index - 1 : index + 2);
  grid->DeleteProperty(entry);
  if (expanded) {
    grid->Expand(moved);
  } else {
    grid->Collapse(moved);
  }
  grid->SelectProperty(moved, false);
}

// If the JSON does not describe this kind of list, ApplyJson returns false and the entries stay as
// they were. If it does, all of them are replaced, even when the content is the same.
void CPGILayoutList::ApplyMenuResult(const json::value& value) {
  if (ApplyJson(value)) ExpandList();
  UpdateCaption();
}

void CPGILayoutList::RunMenuCommand(int command) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // The value goes in as the list's present content, and whatever it holds after the command is
  // applied to the rows.
  json::value value = ContentJson();
  RunListCategoryCommand(command, this, value, *grid);
  ApplyMenuResult(value);
}

std::vector<RowButton> CPGILayoutList::GetRowButtons() const {
  return {{kAddButton, console::TextsOf(m_kind).add_button, true},
          {kMenuButton, kLayoutMenuCaption}};
}

void CPGILayoutList::OnInplaceButtonDown(int id) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // The buttons belong to the editor of the row they change: the change waits until the
  // button's event is over.
  switch (id) {
    case kAddButton:
      grid->CallAfter([this] { AddEntry(); });
      return;
    // The menu is shown during the press, but its result is applied later, because applying it may
    // delete and rebuild rows. The JSON is captured by copy since the local is gone when the
    // queued call runs.
    case kMenuButton: {
      json::value value = ContentJson();
      ShowListCategoryMenu(this, value, LayoutButtonRect(*this), *grid);
      grid->CallAfter([this, value] { ApplyMenuResult(value); });
      return;
    }
    default:
      return;
  }
}

// ---- CPGILayoutEntry ----

CPGILayoutEntry::CPGILayoutEntry(CPGILayoutList* owner)
    : CPGIWithButtons<wxStringProperty>(wxEmptyString, NextLayoutRowName("entry")), m_owner(owner) {
  // Edited through its children only.
  SetFlag(wxPG_PROP_READONLY);
}

void CPGILayoutEntry::Redraw() {
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
}

std::vector<RowButton> CPGILayoutEntry::GetRowButtons() const {
  return {{kDeleteButton, kLayoutDeleteCaption},
          {kUpButton, kLayoutUpCaption},
          {kDownButton, kLayoutDownCaption}};
}

// Edits of the child rows arrive here through their notification to the parent. The text passed in
// is ignored, because the display is rebuilt from the children themselves.
void CPGILayoutEntry::OnValueChanged(const wxString&) { UpdateDisplay(); }

void CPGILayoutEntry::OnInplaceButtonDown(int id) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // Taken into a local so that the queued calls hold the list and not this entry, which may have
  // been deleted or replaced by a moved copy before they run.
  CPGILayoutList* owner = m_owner;
  // The row's editor is handling the press: the row changes once the press is over, if it is
  // still listed (found by its name, which no later entry gets).
  const auto find = [owner](const wxString& name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < owner->EntryCount(); ++i) {
      if (owner->Entry(i)->GetBaseName() == name) return i;
    }
    return std::nullopt;
  };
  switch (id) {
    case kDeleteButton: {
      // The question is asked while the press is still being handled; only the deletion is queued.
      // Any answer but Yes leaves the list unchanged.
      wxMessageDialog ask(RowOwnerWindow(*this), ToWxLines(LoadResString(31102)),
                          ToWx(LoadResString(31101)), wxYES_NO | wxICON_WARNING);
      if (ask.ShowModal() != wxID_YES) return;
      grid->CallAfter([owner, find, name = GetBaseName()] {
        if (const auto i = find(name)) owner->DeleteEntry(*i);
      });
      return;
    }
    case kUpButton:
    case kDownButton: {
      const bool up = id == kUpButton;
      // The name is copied at the press, and the index is looked up when the call runs. An index
      // taken now could point at a different entry if another queued change came first. If the
      // name is gone, nothing happens.
      grid->CallAfter([owner, find, name = GetBaseName(), up] {
        if (const auto i = find(name)) owner->MoveEntry(*i, up);
      });
      return;
    }
    default:
      return;
  }
}

// ---- columns ----

CPGILayoutColumn::CPGILayoutColumn(CPGILayoutList* owner, const view::Layout::Column& column)
    : CPGILayoutEntry(owner),
      m_title(column.name),
      m_format(column.format),
      m_width(static_cast<std::int32_t>(console::ClampColumnWidth(column.width))) {
  SetHelpString(ToWx(console::TextsOf(console::LayoutList::kColumns).entry_description));
}

// Creates the child rows once: without a grid, or when the title row already exists, it returns.
// The fields set by the constructor are the rows' starting values.
void CPGILayoutColumn::OnAddChildItem() {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr || m_titleItem != nullptr) return;
  m_titleItem =
      AddTextChild(*this, "Column title", m_title, "Name of the column, shown in the grid header.");
  // The editor is bound to the entry's own m_format, so the string it points at belongs to the
  // same object that parents the row.
  m_formatItem = new CPGIPrinterEditor("Column format", &m_format);
  m_formatItem->m_notifyParent = true;
  m_formatItem->m_helpId = "ui-grid-column";
  m_formatItem->SetHelpString(
      ToWx("Combination of {FIELDS} and text, e.g. '{SEVERITY_NUM} / {SEVERITY}'."));
  grid->AppendIn(this, m_formatItem);
  m_widthItem = new CPGINumber("Column width", "width", m_width);
  m_widthItem->SetRange(console::kMinColumnWidth, console::kMaxColumnWidth);
  m_widthItem->AddConstraints({50, 100, 150, 200, 300, 500, 1000});
  m_widthItem->SetHelpString("Column width in pixels.");
  grid->AppendIn(this, m_widthItem);
  SetBoldCaption(*this);
  grid->Collapse(this);
}

// Reads the child rows when they exist and the constructor's fields otherwise, so it also works on
// an entry not yet in a grid. The width is clamped again on the way out, and `resizable` is set to
// true whatever the source column had.
view::Layout::Column CPGILayoutColumn::GetColumn() const {
  view::Layout::Column column;
  column.name = m_titleItem != nullptr ? FromWx(m_titleItem->GetValueAsString()) : m_title;
  column.format = m_formatItem != nullptr ? m_formatItem->Text() : m_format;
  column.width =
      console::ClampColumnWidth(m_widthItem != nullptr ? m_widthItem->GetNumber() : m_width);
  column.resizable = true;
  return column;
}

// The title becomes the row's caption and the format its value, so a collapsed column still shows
// both. NextEntryName is later given these captions when a column is added.
void CPGILayoutColumn::UpdateDisplay() {
  const view::Layout::Column column = GetColumn();
  SetLabel(ToWx(column.name));
  SetValue(ToWx(column.format));
  Redraw();
}

CPGILayoutColumns::CPGILayoutColumns() : CPGILayoutList(console::LayoutList::kColumns) {}

// Replaces the whole list. Existing entries are deleted and edits in them are lost unless they
// were read with GetColumns first.
void CPGILayoutColumns::SetColumns(const std::vector<view::Layout::Column>& columns) {
  RemoveAllEntries();
  for (std::size_t i = 0; i < columns.size(); ++i)
    InsertEntry(new CPGILayoutColumn(this, columns[i]), i);
  UpdateCaption();
}

// Columns are the one list that may not be empty: with `validate` an empty list throws, while
// colour rules and sections accept none. Without `validate` the columns are returned as they
// stand, which the menu needs for a half-finished layout.
std::vector<view::Layout::Column> CPGILayoutColumns::GetColumns(bool validate) const {
  std::vector<view::Layout::Column> columns;
  for (std::size_t i = 0; i < EntryCount(); ++i) {
    if (auto* column = dynamic_cast<CPGILayoutColumn*>(Entry(i)))
      columns.push_back(column->GetColumn());
  }
  if (validate && columns.empty()) throw CSetsError{FromWx(GetName()), console::kNoColumnsMessage};
  return columns;
}

json::value CPGILayoutColumns::ContentJson() const { return console::ListJson(GetColumns(false)); }

// The JSON is converted completely before a row is touched, so a value that does not convert
// leaves the list intact.
bool CPGILayoutColumns::ApplyJson(const json::value& value) {
  const auto columns = console::ColumnsFromJson(value);
  if (!columns) return false;
  SetColumns(*columns);
  return true;
}

// The index must be that of an existing entry, which MoveEntry has checked. The content is taken
// from the live rows, so edits made since loading are carried over. The cast is needed because an
// entry keeps a non-const pointer to its list.
CPGILayoutEntry* CPGILayoutColumns::CopyEntry(std::size_t index) const {
  return new CPGILayoutColumn(const_cast<CPGILayoutColumns*>(this),
                              static_cast<CPGILayoutColumn*>(Entry(index))->GetColumn());
}

// NewColumn is told whether this is the first column of the list, which depends on the count
// before the insertion.
CPGILayoutEntry* CPGILayoutColumns::NewEntry(const std::string& name) const {
  return new CPGILayoutColumn(const_cast<CPGILayoutColumns*>(this),
                              console::NewColumn(name, EntryCount() == 0));
}

wxPGProperty* CPGILayoutColumns::FocusAfterAdd(CPGILayoutEntry* entry) const {
  return static_cast<CPGILayoutColumn*>(entry)->FormatItem();
}

// ---- colour rules ----

CPGIColor::CPGIColor(const wxString& label, std::uint32_t* bound)
    : wxColourProperty(label, wxPG_LABEL, ColourOf(*bound)), m_bound(bound) {}

// If the property holds no usable colour, the last good one in m_bound is returned, so a bad value
// does not turn into black.
std::uint32_t CPGIColor::GetColorRef() const {
  wxColour colour;
  colour << GetValue();
  if (!colour.IsOk()) return *m_bound;
  return console::ColorRefFromRgb(console::Rgb{colour.Red(), colour.Green(), colour.Blue()});
}

wxString CPGIColor::ValueToString(wxVariant& value, int) const {
  wxColour colour;
  colour << value;
  if (!colour.IsOk()) return wxString();
  return ToWx(console::ColourText(
      console::ColorRefFromRgb(console::Rgb{colour.Red(), colour.Green(), colour.Blue()})));
}

// Accepts exactly three decimal numbers from 0 to 255 separated by semicolons, with blanks around
// them ignored. "0; 128; 0" splits into "0", " 128" and " 0", is trimmed and gives red 0, green
// 128, blue 0. "0; 128" and "0; 256; 0" are refused. False is also the answer when the colour
// equals the current one, since the grid takes true to mean that the value changed.
bool CPGIColor::StringToValue(wxVariant& variant, const wxString& text, int) const {
  wxStringTokenizer parts(text, ";");
  long components[3] = {};
  for (long& component : components) {
    if (!parts.HasMoreTokens()) return false;
    wxString part = parts.GetNextToken();
    part.Trim(true).Trim(false);
    if (!part.ToLong(&component) || component < 0 || component > 255) return false;
  }
  if (parts.HasMoreTokens()) return false;
  const wxColour colour(static_cast<unsigned char>(components[0]),
                        static_cast<unsigned char>(components[1]),
                        static_cast<unsigned char>(components[2]));
  wxVariant current = GetValue();
  wxColour old;
  old << current;
  if (old == colour) return false;
  variant << colour;
  return true;
}

// The bound field is written first and the parent is told second, so the entry finds the new
// colour wherever it looks.
void CPGIColor::OnValueChanged(const wxString&) {
  *m_bound = GetColorRef();
  CPGNotifyParent(*this, wxString());
}

// Only the low 24 bits of the stored colours are kept: 0xFF008000 becomes 0x008000. A colour read
// back from the entry therefore no longer has the top byte.
CPGILayoutRowColor::CPGILayoutRowColor(CPGILayoutList* owner, const view::Layout::Color& color)
    : CPGILayoutEntry(owner),
      m_name(color.name),
      m_filter(color.filter),
      m_front(color.color_front & 0xFFFFFF),
      m_back(color.color_back & 0xFFFFFF) {
  SetHelpString(ToWx(console::TextsOf(console::LayoutList::kColors).entry_description));
}

// Runs once per entry, guarded by m_nameItem. The filter and colour editors write into this
// entry's own fields through the pointers given to them.
void CPGILayoutRowColor::OnAddChildItem() {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr || m_nameItem != nullptr) return;
  m_nameItem = AddTextChild(*this, "Rule name", m_name, "Name for the color rule.");
  m_filterItem = AddFilterChild(*this, "Rule filter", &m_filter,
                                "Open filter options to construct a rule for applying the color.",
                                "ui-grid-color-filter");
  m_frontItem = new CPGIColor("Text color", &m_front);
  m_frontItem->SetHelpString(
      "An RGB color to apply to text when the rule is activated, e.g. '0; 128; 0'.");
  grid->AppendIn(this, m_frontItem);
  m_backItem = new CPGIColor("Background color", &m_back);
  m_backItem->SetHelpString(
      "An RGB color to apply to the row background when the rule is activated, e.g. "
      "'255; 238; 238'.");
  grid->AppendIn(this, m_backItem);
  SetBoldCaption(*this);
  grid->Collapse(this);
}

// Reads the rows, or the fields while there are none. Validation concerns the filter only: one
// that is neither empty nor valid throws with the filter row's name, or the entry's own if the row
// does not exist.
view::Layout::Color CPGILayoutRowColor::GetColor(bool validate) const {
  view::Layout::Color color;
  color.name = m_nameItem != nullptr ? FromWx(m_nameItem->GetValueAsString()) : m_name;
  color.filter = m_filterItem != nullptr ? m_filterItem->Text() : m_filter;
  color.color_front = m_frontItem != nullptr ? m_frontItem->GetColorRef() : m_front;
  color.color_back = m_backItem != nullptr ? m_backItem->GetColorRef() : m_back;
  if (validate && !LayoutFilterValid(color.filter)) {
    const wxPGProperty* row = this;
    if (m_filterItem != nullptr) row = m_filterItem;
    throw CSetsError{FromWx(row->GetName()), LoadResString(31015)};
  }
  return color;
}

void CPGILayoutRowColor::UpdateDisplay() {
  // Read without validation, because this also runs while a filter is still wrong; the value text
  // gets the validity test instead and can show the state.
  const view::Layout::Color color = GetColor(false);
  SetLabel(ToWx(console::EntryCaption(color.name)));
  SetValue(
      ToWx(console::EntryValueText(console::LayoutList::kColors, color.filter, LayoutFilterValid)));
  // The value cell previews the rule.
  wxPGCell cell = GetCell(1);
  // The cell is copied, recoloured and put back with SetCell. Column 1 is the value column, so the
  // caption keeps the grid's normal colours.
  cell.SetFgCol(ColourOf(color.color_front));
  cell.SetBgCol(ColourOf(color.color_back));
  SetCell(1, cell);
  Redraw();
}

CPGILayoutRowColors::CPGILayoutRowColors() : CPGILayoutList(console::LayoutList::kColors) {}

void CPGILayoutRowColors::SetColors(const std::vector<view::Layout::Color>& colors) {
  RemoveAllEntries();
  for (std::size_t i = 0; i < colors.size(); ++i)
    InsertEntry(new CPGILayoutRowColor(this, colors[i]), i);
  UpdateCaption();
}

// With `validate` the first rule whose filter is refused ends the loop by throwing; later rules
// are not examined. An empty list is a valid result.
std::vector<view::Layout::Color> CPGILayoutRowColors::GetColors(bool validate) const {
  std::vector<view::Layout::Color> colors;
  for (std::size_t i = 0; i < EntryCount(); ++i) {
    if (auto* rule = dynamic_cast<CPGILayoutRowColor*>(Entry(i)))
      colors.push_back(rule->GetColor(validate));
  }
  return colors;
}

json::value CPGILayoutRowColors::ContentJson() const { return console::ListJson(GetColors(false)); }

bool CPGILayoutRowColors::ApplyJson(const json::value& value) {
  const auto colors = console::ColorsFromJson(value);
  if (!colors) return false;
  SetColors(*colors);
  return true;
}

// Copied without validation, so a rule with an unfinished filter can still be moved.
CPGILayoutEntry* CPGILayoutRowColors::CopyEntry(std::size_t index) const {
  return new CPGILayoutRowColor(const_cast<CPGILayoutRowColors*>(this),
                                static_cast<CPGILayoutRowColor*>(Entry(index))->GetColor(false));
}

CPGILayoutEntry* CPGILayoutRowColors::NewEntry(const std::string& name) const {
  return new CPGILayoutRowColor(const_cast<CPGILayoutRowColors*>(this),
                                console::NewColorRule(name));
}

wxPGProperty* CPGILayoutRowColors::FocusAfterAdd(CPGILayoutEntry* entry) const {
  return static_cast<CPGILayoutRowColor*>(entry)->FilterItem();
}

// ---- HTML sections ----

CPGIDetailsPart::CPGIDetailsPart(CPGILayoutList* owner, const view::Layout::DetailsPart& part)
    : CPGILayoutEntry(owner), m_name(part.name), m_filter(part.filter), m_format(part.format) {
  SetHelpString(ToWx(console::TextsOf(console::LayoutList::kSections).entry_description));
}

// As for the other entries, a grid is required and a second call does nothing. The HTML editor is
// bound to m_format and is the multi-line one, and unlike the column format it is not asked to
// notify the entry, whose display does not use the HTML.
void CPGIDetailsPart::OnAddChildItem() {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr || m_nameItem != nullptr) return;
  m_nameItem = AddTextChild(*this, "Section name", m_name, "Name of the HTML section.");
  m_filterItem = AddFilterChild(*this, "Section filter", &m_filter,
                                "Render section only for messages that pass the filter.",
                                "ui-grid-details-filter");
  m_formatItem = new CPGIPrinterEditor("Section (HTML)", &m_format);
  m_formatItem->m_multiLine = true;
  m_formatItem->m_helpId = "ui-grid-details-section";
  m_formatItem->SetHelpString("HTML-formatted section of the message details panel.");
  grid->AppendIn(this, m_formatItem);
  SetBoldCaption(*this);
  grid->Collapse(this);
}

// The filter is checked as in a colour rule; the HTML text is returned unchecked.
view::Layout::DetailsPart CPGIDetailsPart::GetPart(bool validate) const {
  view::Layout::DetailsPart part;
  part.name = m_nameItem != nullptr ? FromWx(m_nameItem->GetValueAsString()) : m_name;
  part.format = m_formatItem != nullptr ? m_formatItem->Text() : m_format;
  part.filter = m_filterItem != nullptr ? m_filterItem->Text() : m_filter;
  if (validate && !LayoutFilterValid(part.filter)) {
    const wxPGProperty* row = this;
    if (m_filterItem != nullptr) row = m_filterItem;
    throw CSetsError{FromWx(row->GetName()), LoadResString(31015)};
  }
  return part;
}

void CPGIDetailsPart::UpdateDisplay() {
  const view::Layout::DetailsPart part = GetPart(false);
  SetLabel(ToWx(console::EntryCaption(part.name)));
  SetValue(ToWx(
      console::EntryValueText(console::LayoutList::kSections, part.filter, LayoutFilterValid)));
  Redraw();
}

CPGIDetailsParts::CPGIDetailsParts() : CPGILayoutList(console::LayoutList::kSections) {}

void CPGIDetailsParts::SetParts(const std::vector<view::Layout::DetailsPart>& parts) {
  RemoveAllEntries();
  for (std::size_t i = 0; i < parts.size(); ++i)
    InsertEntry(new CPGIDetailsPart(this, parts[i]), i);
  UpdateCaption();
}

std::vector<view::Layout::DetailsPart> CPGIDetailsParts::GetParts(bool validate) const {
  std::vector<view::Layout::DetailsPart> parts;
  for (std::size_t i = 0; i < EntryCount(); ++i) {
    if (auto* part = dynamic_cast<CPGIDetailsPart*>(Entry(i)))
      parts.push_back(part->GetPart(validate));
  }
  return parts;
}

json::value CPGIDetailsParts::ContentJson() const { return console::ListJson(GetParts(false)); }

bool CPGIDetailsParts::ApplyJson(const json::value& value) {
  const auto parts = console::SectionsFromJson(value);
  if (!parts) return false;
  SetParts(*parts);
  return true;
}

CPGILayoutEntry* CPGIDetailsParts::CopyEntry(std::size_t index) const {
  return new CPGIDetailsPart(const_cast<CPGIDetailsParts*>(this),
                             static_cast<CPGIDetailsPart*>(Entry(index))->GetPart(false));
}

CPGILayoutEntry* CPGIDetailsParts::NewEntry(const std::string& name) const {
  return new CPGIDetailsPart(const_cast<CPGIDetailsParts*>(this), console::NewSection(name));
}

// Null makes AddEntry leave a new section collapsed instead of opening one of its rows for
// editing.
wxPGProperty* CPGIDetailsParts::FocusAfterAdd(CPGILayoutEntry*) const { return nullptr; }

// ---- details ----

CPGIDetails::CPGIDetails()
    : CPGIWithButtons<wxStringProperty>("Message Details", NextLayoutRowName("details")) {
  SetFlag(wxPG_PROP_READONLY);
  SetHelpString("Settings for the message details panel.");
}

// m_parts is created last and doubles as the sign that the rows exist: SetDetails and GetDetails
// test only it before using the other three. A second call does nothing.
void CPGIDetails::AddChildItems() {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr || m_parts != nullptr) return;
  wxPGChoices positions;
  const auto& names = console::PanelPositionChoices();
  // Each choice's value is its index, and that number is what the layout stores as its position.
  // Changing the order of the names would change the meaning of stored layouts.
  for (std::size_t i = 0; i < names.size(); ++i) positions.Add(ToWx(names[i]), static_cast<int>(i));
  m_positionItem = new wxEnumProperty("Panel position", "position", positions, 1);
  m_positionItem->SetHelpString("The position where the details panel will be placed by default.");
  grid->AppendIn(this, m_positionItem);
  m_sizeItem = new wxIntProperty("Panel size", "size", 300);
  m_sizeItem->SetHelpString(
      "Width for the left/right panels, or height if the panel is positioned at the bottom.");
  grid->AppendIn(this, m_sizeItem);
  // Replaces the integer row's default editor by the text box with the slider.
  m_sizeItem->SetEditor(PanelSliderEditor());
  m_styleItem = new CPGIMultilineEditor("Style (CSS)", "style", wxString());
  m_styleItem->m_editorHelpId = "ui-grid-details-css";
  m_styleItem->SetHelpString("CSS to style HTML in the Message Details panel.");
  grid->AppendIn(this, m_styleItem);
  m_parts = new CPGIDetailsParts();
  // The list is appended before AddChildItems, which needs the grid to expand it.
  grid->AppendIn(this, m_parts);
  m_parts->AddChildItems();
  SetBoldCaption(*this);
}

// Does nothing before AddChildItems has made the rows.
void CPGIDetails::SetDetails(const view::Layout::Details& details) {
  if (m_parts == nullptr) return;
  // A position the list does not have (only a layout built in code can hold one) shows the
  // default.
  const bool known = details.position >= 0 && static_cast<std::size_t>(details.position) <
                                                  console::PanelPositionChoices().size();
  // A position of -1, or one equal to the number of choices, is shown as choice 1. Since
  // GetDetails reads the row, the layout then comes back with 1.
  m_positionItem->SetValue(static_cast<long>(known ? details.position : 1));
  m_sizeItem->SetValue(static_cast<long>(details.size));
  m_styleItem->SetValue(ToWx(details.style));
  m_parts->SetParts(details.parts);
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
}

// Before the rows exist this returns default details. `validate` is passed on to the sections;
// position, size and style are read without a check that could throw.
view::Layout::Details CPGIDetails::GetDetails(bool validate) const {
  view::Layout::Details details;
  if (m_parts == nullptr) return details;
  details.position = static_cast<std::int32_t>(m_positionItem->GetValue().GetLong());
  // Typed numbers are taken as they are, within what the layout can store.
  const long size = m_sizeItem->GetValue().GetLong();
  details.size = static_cast<std::uint32_t>(std::clamp<long>(size, 0, 0xFFFFFFFFL));
  details.parts = m_parts->GetParts(validate);
  details.style = FromWx(m_styleItem->GetValueAsString());
  return details;
}

// JSON that does not describe details leaves every row as it was. The sections' caption is
// refreshed either way.
void CPGIDetails::ApplyMenuResult(const json::value& value) {
  if (const auto details = console::DetailsFromJson(value)) {
    SetDetails(*details);
    if (wxPropertyGrid* grid = GetGrid()) grid->Expand(this);
  }
  if (m_parts != nullptr) m_parts->UpdateCaption();
}

void CPGIDetails::RunMenuCommand(int command) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  json::value value = console::DetailsJson(GetDetails(false));
  // The null stands where a list passes itself: the content here is the whole details object, not
  // one list.
  RunListCategoryCommand(command, nullptr, value, *grid);
  ApplyMenuResult(value);
}

std::vector<RowButton> CPGIDetails::GetRowButtons() const {
  return {{kMenuButton, kLayoutMenuCaption}};
}

void CPGIDetails::OnInplaceButtonDown(int id) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr || id != kMenuButton) return;
  json::value value = console::DetailsJson(GetDetails(false));
  ShowListCategoryMenu(nullptr, value, LayoutButtonRect(*this), *grid);
  // Applied after the press, since SetDetails deletes and rebuilds the section rows.
  grid->CallAfter([this, value] { ApplyMenuResult(value); });
}

// ---- CPGridViewLayout ----

CPGridViewLayout::CPGridViewLayout(wxWindow* parent, bool editable, const wxPoint& pos,
                                   const wxSize& size)
    : wxPanel(parent, wxID_ANY, pos, size), m_editable(editable) {
  Create();
}

wxPropertyGrid* CPGridViewLayout::Grid() const { return m_grid->GetGrid(); }

void CPGridViewLayout::ShowGridHelp() {
  m_grid->SetDescription(
      "View Layout",
      "A view layout defines how messages stored in syslog storage are displayed. It customizes "
      "the table appearance and the message details panel.");
}

void CPGridViewLayout::Create() {
  // Created at a working size: the help panel wraps its text at the width it starts with.
  m_grid = new CPGGridManager(this, kGridId, wxDefaultPosition, FromDIP(wxSize(560, 480)),
                              wxPG_DEFAULT_STYLE | wxPG_SPLITTER_AUTO_CENTER);
  SetUpPropertyGrid(*m_grid);
  // The captions of the nested rows need more room than a settings page's.
  m_grid->GetGrid()->SetColumnProportion(0, 40);
  m_grid->GetGrid()->SetColumnProportion(1, 60);
  ShowGridHelp();
  auto* expand = new wxButton(this, wxID_ANY, ToWx("\xE2\x88\xA8 Expand All"), wxDefaultPosition,
                              wxDefaultSize, wxBU_EXACTFIT);
  auto* collapse = new wxButton(this, wxID_ANY, ToWx("\xE2\x88\xA7 Collapse All"),
                                wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
  expand->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ExpandAll(); });
  collapse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CollapseAll(); });
  auto* verbs = new wxBoxSizer(wxHORIZONTAL);
  verbs->Add(expand, 0, wxRIGHT, FromDIP(4));
  verbs->Add(collapse, 0);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(m_grid, 1, wxEXPAND);
  top->Add(verbs, 0, wxTOP, FromDIP(4));
  SetSizer(top);

  wxPropertyGrid* grid = m_grid->GetGrid();
  // Name and description have rows only in an editable grid. Otherwise m_nameItem and
  // m_descriptionItem are not created, so code using them has to test m_editable first, as
  // SetLayout and GetLayout do.
  if (m_editable) {
    // A row like the other categories: a wx category would take every later row inside it.
    m_general = grid->Append(new wxStringProperty("General Properties", "general"));
    // The heading row cannot be typed into, while its child rows stay editable.
    m_general->ChangeFlag(wxPG_PROP_READONLY, true);
    m_general->SetHelpString("Basic properties of an entity: name, description, etc.");
    m_nameItem =
        grid->AppendIn(m_general, new wxStringProperty(ToWx(LoadResString(31018)), "name"));
    m_nameItem->SetHelpString("Short, unique identifier.");
    m_descriptionItem =
        new CPGIMultilineEditor(ToWx(LoadResString(31020)), "description", wxString());
    m_descriptionItem->m_editorHelpId = "ui-parser-description";
    m_descriptionItem->SetMaxLength(256);
    m_descriptionItem->SetHelpString(ToWx(LoadResString(31021)));
    grid->AppendIn(m_general, m_descriptionItem);
    SetBoldCaption(*m_general);
    grid->Expand(m_general);
  }
  // From here on each category is appended to the grid first and filled second; the layout's lists
  // and details depend on that order. The order of the calls is also the order of the rows on
  // screen.
  m_context = new CPGCContext();
  grid->Append(m_context);
  m_context->Create();
  m_filter = new CPGCFilter("ui-view-layout-filter");
  m_filter->m_name = LoadResString(10054);
  m_filter->SetHelpString(
      "This filter limits the types of messages that can be displayed in this layout. Do not "
      "use it for general filtering or searching.");
  grid->Append(m_filter);
  m_filter->AddChildItems();
  m_columns = new CPGILayoutColumns();
  grid->Append(m_columns);
  m_columns->AddChildItems();
  m_colors = new CPGILayoutRowColors();
  grid->Append(m_colors);
  m_colors->AddChildItems();
  m_details = new CPGIDetails();
  grid->Append(m_details);
  m_details->AddChildItems();
  grid->Expand(m_details);
}

void CPGridViewLayout::SetLayout(const view::Layout& layout) {
  // The whole layout is kept, including what has no row. GetLayout starts from this copy, so such
  // fields come back unchanged.
  m_stored = layout;
  if (m_editable) {
    m_nameItem->SetValue(ToWx(layout.name));
    m_descriptionItem->SetValue(ToWx(layout.description));
  }
  m_context->SetContext(layout.context);
  m_filter->SetFilter(layout.filter);
  m_columns->SetColumns(layout.columns);
  m_colors->SetColors(layout.colors);
  m_details->SetDetails(layout.details);
  m_grid->GetGrid()->Refresh();
}

// Builds the result from the stored copy overlaid with the rows; m_stored itself is not updated.
// With `validate` the checks run in the order name, context, filter, columns, colours, details,
// and the first one to throw decides which row is reported.
view::Layout CPGridViewLayout::GetLayout(bool validate) {
  // Text still in an open cell editor is not yet in its property. Committing it first keeps the
  // last thing typed from being missed.
  m_grid->GetGrid()->CommitChangesFromEditor();
  view::Layout layout = m_stored;
  if (m_editable) {
    layout.name = FromWx(m_nameItem->GetValueAsString());
    // A name of blanks is a name.
    if (validate && layout.name.empty())
      throw CSetsError{FromWx(m_nameItem->GetName()), LoadResString(11814)};
    layout.description = FromWx(m_descriptionItem->GetValueAsString());
  }
  layout.context = m_context->GetContext(validate);
  layout.filter = m_filter->GetFilter(validate);
  layout.columns = m_columns->GetColumns(validate);
  layout.colors = m_colors->GetColors(validate);
  layout.details = m_details->GetDetails(validate);
  return layout;
}

// Opens two levels: the categories and their direct children. That covers columns and colour
// rules; under the details it opens the list of sections, while the sections inside keep their
// state. Rows without children are skipped.
void CPGridViewLayout::ExpandAll() {
  wxPropertyGrid* grid = m_grid->GetGrid();
  wxPGProperty* root = grid->GetRoot();
  for (unsigned i = 0; i < root->GetChildCount(); ++i) {
    wxPGProperty* category = root->Item(i);
    if (category->GetChildCount() == 0) continue;
    grid->Expand(category);
    for (unsigned j = 0; j < category->GetChildCount(); ++j) {
      wxPGProperty* row = category->Item(j);
      if (row->GetChildCount() > 0) grid->Expand(row);
    }
  }
}

// The mirror of ExpandAll over the same two levels. Inner rows are closed before their category,
// so reopening a category shows its entries collapsed.
void CPGridViewLayout::CollapseAll() {
  wxPropertyGrid* grid = m_grid->GetGrid();
  wxPGProperty* root = grid->GetRoot();
  for (unsigned i = 0; i < root->GetChildCount(); ++i) {
    wxPGProperty* category = root->Item(i);
    for (unsigned j = 0; j < category->GetChildCount(); ++j) {
      wxPGProperty* row = category->Item(j);
      if (row->GetChildCount() > 0) grid->Collapse(row);
    }
    if (category->GetChildCount() > 0) grid->Collapse(category);
  }
}
