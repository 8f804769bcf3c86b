/*
 * Draws and runs a list of three-state check boxes inside a property grid, one child row per
 * option. The grid hands keys and value clicks to the selected or clicked row; an option row
 * passes them to its parent item, which moves the selection or toggles a box. Each option row
 * holds its own caption, state and enabled flag, and the renderer paints straight from those
 * fields. The item's integer is separate from the boxes: toggling offers that number unchanged, so
 * listeners must read the option states to see what changed.
 */
#include "Manager/app/grid/option_item.h"

#include <algorithm>

#include <wx/dc.h>
#include <wx/propgrid/editors.h>
#include <wx/renderer.h>
#include <wx/settings.h>

#include "Manager/Settings/value_items.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"

namespace {

// A row without an editor control: the grid keeps the keyboard focus, so the item sees the
// keys.
class COptionNoControlEditor final : public wxPGEditor {
 public:
  wxString GetName() const override { return "BrdOptionNoControl"; }
  wxPGWindowList CreateControls(wxPropertyGrid*, wxPGProperty*, const wxPoint&,
                                const wxSize&) const override {
    // With no control, the grid's GetEditorControl is null for these rows, so CPGGrid::OnTabKey
    // does not stop early on a forward Tab and gets to ask the row's OnRowKey.
    return wxPGWindowList(nullptr);
  }
  void UpdateControl(wxPGProperty*, wxWindow*) const override {}
  bool OnEvent(wxPropertyGrid*, wxPGProperty*, wxWindow*, wxEvent&) const override {
    return false;
  }
  bool GetValueFromControl(wxVariant&, wxPGProperty*, wxWindow*) const override { return false; }
  void SetControlStringValue(wxPGProperty*, wxWindow*, const wxString&) const override {}
};

const wxPGEditor* NoControlEditor() {
  // Registered once, on the first call; the item and its option rows share this one editor.
  static const wxPGEditor* editor = wxPropertyGrid::RegisterEditorClass(new COptionNoControlEditor);
  return editor;
}

class COptionRow;

// The value cell of an option: its box (unchecked, checked or mixed; inactive when the item is
// read-only or the option disabled), its caption, and a focus frame around the caption of the
// selected option while the grid has the keyboard focus.
class COptionRenderer final : public wxPGDefaultRenderer {
 public:
  bool Render(wxDC& dc, const wxRect& rect, const wxPropertyGrid* grid, wxPGProperty* property,
              int column, int item, int flags) const override;
};

// One option: a child row of the item.
class COptionRow final : public wxStringProperty, public CPGIRowInput {
 public:
  // The label stays empty and the caption is kept apart. CPGGridManager::DescribeSelectedRow
  // relies on that empty label, and on an empty help text, to describe the parent item instead.
  COptionRow(const wxString& name, const wxString& caption, int state, bool enabled)
      : wxStringProperty(wxString(), name, wxString()),
        m_caption(caption),
        m_state(state),
        m_enabled(enabled) {}

  // Null while the row has no parent of this type, so callers check the result.
  CPropertyGridItemOption* Item() const {
    return dynamic_cast<CPropertyGridItemOption*>(GetParent());
  }
  int Index() const { return static_cast<int>(GetIndexInParent()); }

  const wxPGEditor* DoGetEditorClass() const override { return NoControlEditor(); }
  // One renderer serves every option row: it keeps no state and takes what it draws from the row
  // passed in. Other columns keep the standard drawing.
  wxPGCellRenderer* GetCellRenderer(int column) const override {
    static COptionRenderer renderer;
    if (column != 1) return wxStringProperty::GetCellRenderer(column);
    return &renderer;
  }
  // Empty, so that the base renderer paints only the background and no text under the box and
  // caption.
  wxString ValueToString(wxVariant&, int) const override { return wxString(); }

  // The selected row is the one asked for keys, and that is the option itself while it has the
  // focus; the logic that needs its siblings sits in the item.
  bool OnRowKey(const wxKeyEvent& event) override {
    CPropertyGridItemOption* item = Item();
    return item != nullptr && item->OnRowKey(event);
  }
  void OnRowValueClick() override {
    if (CPropertyGridItemOption* item = Item()) item->ToggleOption(Index());
  }

  wxString m_caption;
  int m_state;
  bool m_enabled;
};

bool COptionRenderer::Render(wxDC& dc, const wxRect& rect, const wxPropertyGrid* grid,
                             wxPGProperty* property, int column, int item, int flags) const {
  // The background first, as every cell of the grid gets it.
  wxPGDefaultRenderer::Render(dc, rect, grid, property, column, item, flags);
  auto* option = dynamic_cast<COptionRow*>(property);
  // Drawing for a combo control or its popup list ends with the standard output; box and caption
  // belong to the grid cell alone.
  if (option == nullptr || (flags & (Control | ChoicePopup))) return true;
  CPropertyGridItemOption* owner = option->Item();
  const bool read_only = owner != nullptr && owner->HasFlag(wxPG_PROP_READONLY);
  auto* window = const_cast<wxPropertyGrid*>(grid);

  wxRendererNative& native = wxRendererNative::Get();
  const wxSize box_size = native.GetCheckBoxSize(window);
  // Centred vertically: in a row 24 pixels high, a box 16 high starts (24 - 16) / 2 = 4 pixels
  // down.
  const wxRect box(rect.x + window->FromDIP(2), rect.y + (rect.height - box_size.y) / 2,
                   box_size.x, box_size.y);
  int box_flags = 0;
  if (option->m_state == sets::kChecked) box_flags |= wxCONTROL_CHECKED;
  if (option->m_state == sets::kMixed) box_flags |= wxCONTROL_UNDETERMINED;
  if (read_only || !option->m_enabled) box_flags |= wxCONTROL_DISABLED;
  native.DrawCheckBox(window, dc, box, box_flags);

  // The selection's text colour only on the selection's background: the grid marks the value
  // cell of the selected row as selected but may paint it with the cell's own background, and
  // the caption would vanish there.
  const wxColour background = dc.GetBrush().GetColour();
  // Disabled is tested before selected, so a disabled option stays grey even on the selection's
  // background.
  wxColour text = grid->GetCellTextColour();
  if (!option->m_enabled)
    text = wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
  else if ((flags & Selected) && background == grid->GetSelectionBackgroundColour())
    text = grid->GetSelectionForegroundColour();
  dc.SetTextForeground(text);
  const wxSize extent = dc.GetTextExtent(option->m_caption);
  const wxPoint at(box.GetRight() + window->FromDIP(5), rect.y + (rect.height - extent.y) / 2);
  dc.DrawText(option->m_caption, at);
  // HasFocus asks the grid window itself, which works because these rows have no editor control to
  // take the focus away. The frame is one pixel wider than the caption on each side.
  if (grid->GetSelection() == option && window->HasFocus()) {
    native.DrawFocusRect(window, dc, wxRect(at.x - 1, at.y, extent.x + 2, extent.y));
  }
  return true;
}

// Any index outside the children gives null, including the -1 of FocusedOption, so the public
// accessors accept bad indexes: getters return a default and setters do nothing.
COptionRow* OptionAt(const CPropertyGridItemOption& item, int index) {
  if (index < 0 || index >= static_cast<int>(item.GetChildCount())) return nullptr;
  return dynamic_cast<COptionRow*>(item.Item(static_cast<unsigned>(index)));
}

}  // namespace

// SetOption also writes the starting number back to the bound integer, so the two agree from
// construction on.
CPropertyGridItemOption::CPropertyGridItemOption(const wxString& label, const wxString& name,
                                                 int value, int* bound)
    : wxStringProperty(label, name, wxString()), m_bound(bound) {
  SetOption(bound != nullptr ? *bound : value);
}

// The index is the child count before adding, so it matches the row's position: the first is 0 and
// named "option0", the next 1 and "option1". Options can be added before or after the item joins a
// grid.
int CPropertyGridItemOption::AddOption(const wxString& caption, int state, bool enabled) {
  const int index = static_cast<int>(GetChildCount());
  auto* row = new COptionRow(wxString::Format("option%d", index), caption, state, enabled);
  if (wxPropertyGrid* grid = GetGrid()) grid->AppendIn(this, row);
  else AppendChild(row);
  return index;
}

wxString CPropertyGridItemOption::GetOptionCaption(int index) const {
  const COptionRow* row = OptionAt(*this, index);
  return row != nullptr ? row->m_caption : wxString();
}

int CPropertyGridItemOption::GetOptionState(int index) const {
  const COptionRow* row = OptionAt(*this, index);
  return row != nullptr ? row->m_state : sets::kUnchecked;
}

// Stores the state as given and repaints only this row; it works without a grid too.
void CPropertyGridItemOption::SetOptionState(int index, int state) {
  COptionRow* row = OptionAt(*this, index);
  if (row == nullptr) return;
  row->m_state = state;
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(row);
}

bool CPropertyGridItemOption::IsOptionEnabled(int index) const {
  const COptionRow* row = OptionAt(*this, index);
  return row != nullptr && row->m_enabled;
}

void CPropertyGridItemOption::EnableOption(int index, bool enabled) {
  COptionRow* row = OptionAt(*this, index);
  if (row == nullptr) return;
  row->m_enabled = enabled;
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(row);
}

// Also -1 when the item's own row is selected, a case OnRowKey depends on to tell that row from
// its options.
int CPropertyGridItemOption::FocusedOption() const {
  wxPropertyGrid* grid = GetGrid();
  wxPGProperty* selected = grid != nullptr ? grid->GetSelection() : nullptr;
  if (selected == nullptr || selected->GetParent() != this) return -1;
  return static_cast<int>(selected->GetIndexInParent());
}

// SetValue comes back through OnSetValue, which reads the number out of the text and stores it
// again, so both routes end with the same fields.
void CPropertyGridItemOption::SetOption(int value) {
  m_option = value;
  if (m_bound != nullptr) *m_bound = value;
  SetValue(wxString::Format("%i", value));
}

// A null value is read as empty text rather than asked for its string.
void CPropertyGridItemOption::OnSetValue() {
  wxStringProperty::OnSetValue();
  // Values from code and from the grid both pass here: the number follows the text.
  const int value = sets::ParseLeadingInteger(FromWx(m_value.IsNull() ? wxString()
                                                                       : m_value.GetString()));
  m_option = value;
  if (m_bound != nullptr) *m_bound = value;
}

// The full-value request must return the real number text; the blank or placeholder text is for
// display only.
wxString CPropertyGridItemOption::ValueToString(wxVariant& value, int flags) const {
  if (flags & wxPG_FULL_VALUE) return wxStringProperty::ValueToString(value, flags);
  // With options the boxes are the value; without, the owner has nothing to offer.
  return GetChildCount() == 0 ? ToWx(LoadResString(10304)) : wxString();
}

// No text is refused: whatever the parser returns is written back as a plain decimal number.
bool CPropertyGridItemOption::StringToValue(wxVariant& variant, const wxString& text, int) const {
  variant = wxString::Format("%i", sets::ParseLeadingInteger(FromWx(text)));
  return true;
}

const wxPGEditor* CPropertyGridItemOption::DoGetEditorClass() const { return NoControlEditor(); }

bool CPropertyGridItemOption::Editable() const { return !HasFlag(wxPG_PROP_READONLY); }

void CPropertyGridItemOption::FocusOption(int index) {
  COptionRow* row = OptionAt(*this, index);
  wxPropertyGrid* grid = GetGrid();
  if (row == nullptr || grid == nullptr) return;
  // A collapsed item hides its options, so it is opened before one of them is selected.
  if (!IsExpanded()) grid->Expand(this);
  grid->SelectProperty(row, false);
  grid->EnsureVisible(row);
}

void CPropertyGridItemOption::ToggleOption(int index) {
  const int count = static_cast<int>(GetChildCount());
  if (count == 0) return;
  // With three options, 9 becomes 2 and -1 becomes 0. The empty case has to return earlier, as
  // clamp would get an upper bound of -1, below its lower one.
  index = std::clamp(index, 0, count - 1);
  COptionRow* row = OptionAt(*this, index);
  if (row == nullptr || !row->m_enabled || !Editable()) return;
  // Flipped before the change is offered, so that handlers reading GetOptionState see the new
  // state. Without a grid the flip is all that happens.
  row->m_state = sets::NextOptionState(row->m_state);
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // Offered as the item's change: a refusal leaves the box flipped and tells nobody.
  const wxString value = wxString::Format("%i", m_option);
  // OfferChange sets the grid's quiet flag for the call, so a refusal skips wx's own validation
  // failure handling; a plain wxPropertyGrid gets the ordinary call.
  auto* console_grid = dynamic_cast<CPGGrid*>(grid);
  const bool accepted = console_grid != nullptr ? console_grid->OfferChange(*this, value)
                                                : grid->ChangePropertyValue(this, value);
  // The selection moves only on acceptance, but the row is repainted either way because its box
  // has already flipped.
  if (accepted) FocusOption(index);
  grid->RefreshProperty(row);
}

// True means the key is used up; on false the grid goes on with its own handling. Read-only and
// empty items return false for every key, so ordinary row navigation still works there.
bool CPropertyGridItemOption::OnRowKey(const wxKeyEvent& event) {
  const std::size_t count = GetChildCount();
  if (!Editable() || count == 0) return false;
  const int focused = FocusedOption();
  switch (event.GetKeyCode()) {
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN:
      // Taken from the item's own row too, where focused is -1. The key counts as used even on the
      // last option, so Down does not leave the item.
      FocusOption(sets::MoveOptionFocus(focused, count, 1));
      return true;
    case WXK_UP:
    case WXK_NUMPAD_UP:
      if (focused < 0) return false;  // from the item's own row the grid goes on upwards
      FocusOption(sets::MoveOptionFocus(focused, count, -1));
      return true;
    case WXK_SPACE:
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      if (focused < 0) return false;
      ToggleOption(focused);
      return true;
    case WXK_TAB: {
      const std::optional<int> next = sets::TabOptionFocus(focused, count, event.ShiftDown());
      // No further option in that direction: returning false lets CPGGrid::OnTabKey move the focus
      // to the next or previous window.
      if (!next) return false;
      FocusOption(*next);
      return true;
    }
    default:
      return false;
  }
}
