#include "Manager/app/grid/property_grid.h"

#include <dlfcn.h>

#include <algorithm>
#include <vector>

#include <wx/button.h>
#include <wx/combo.h>
#include <wx/dcclient.h>
#include <wx/hyperlink.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/propgrid/editors.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Manager/app/base/wx_text.h"

namespace {

// Menu ids of a row's context menu; the entries map to the row's buttons by position.
constexpr int kFirstRowMenuId = wxID_HIGHEST + 1;

// The buttons of a row: push buttons as wide as their captions need, links as links.
class CPGRowButtonBar final : public wxPGMultiButton {
 public:
  CPGRowButtonBar(wxPropertyGrid* grid, const wxSize& size) : wxPGMultiButton(grid, size) {}

  void AddRowButton(const RowButton& b) {
    const wxSize bar = GetSize();
    const wxString caption = ToWx(b.caption);
    const int padding = FromDIP(b.link ? 6 : 14);
    const int width = GetTextExtent(caption).GetWidth() + padding;
    wxWindow* button = nullptr;
    if (b.link) {
      // Handled by the editor: a row's link is a command, never an address for the browser.
      auto* link = new wxHyperlinkCtrl(this, GenId(-2), caption, caption, wxPoint(bar.x, 0),
                                       wxSize(width, bar.y),
                                       wxHL_ALIGN_CENTRE | wxBORDER_NONE);
      link->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
      link->Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent& event) {
        // As a button's press, on the way a button's press takes to the editor.
        wxCommandEvent press(wxEVT_BUTTON, event.GetId());
        press.SetEventObject(event.GetEventObject());
        ProcessWindowEvent(press);
      });
      button = link;
    } else {
      button = new wxButton(this, GenId(-2), caption, wxPoint(bar.x, 0), wxSize(width, bar.y),
                            wxBU_EXACTFIT);
    }
    button->Enable(b.enabled);
    DoAddButton(button, bar);
  }
};

// Makes the text box of an editor (a text box, or the box of an editable list) show bullets in
// place of its characters. wx does so only for a box it creates as a password box, which the
// grid's editable list never is, and a password row's box must hide the first key typed into
// an empty row too. The toolkit's own switch does it: the box keeps its text, and the toolkit
// refuses to copy a hidden text to the clipboard.
void ShowBulletsIn(wxWindow* control) {
  auto* box = wxDynamicCast(control, wxTextCtrl);
  if (box == nullptr)
    if (auto* combo = wxDynamicCast(control, wxComboCtrl)) box = combo->GetTextCtrl();
  if (box == nullptr || box->GetHandle() == nullptr) return;
  using EntryTypeFn = unsigned long (*)();
  using IsAFn = int (*)(void*, unsigned long);
  using SetVisibilityFn = void (*)(void*, int);
  static const auto entry_type =
      reinterpret_cast<EntryTypeFn>(::dlsym(RTLD_DEFAULT, "gtk_entry_get_type"));
  static const auto is_a =
      reinterpret_cast<IsAFn>(::dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
  static const auto set_visibility =
      reinterpret_cast<SetVisibilityFn>(::dlsym(RTLD_DEFAULT, "gtk_entry_set_visibility"));
  if (entry_type == nullptr || is_a == nullptr || set_visibility == nullptr) return;
  // A one-line box is the toolkit's entry itself; anything else is left alone.
  if (is_a(box->GetHandle(), entry_type()) == 0) return;
  set_visibility(box->GetHandle(), 0);
}

// The text box (or, for rows that list values, the editable or fixed list) of a row with its
// buttons to the right.
template <class Base>
class CPGRowButtonsEditorOf final : public Base {
 public:
  // `buttons_only`: no text box at all, the grid draws the value and the buttons stand beside.
  explicit CPGRowButtonsEditorOf(const char* name, bool buttons_only = false)
      : name_(name), buttons_only_(buttons_only) {}

  wxString GetName() const override { return name_; }

  wxPGWindowList CreateControls(wxPropertyGrid* grid, wxPGProperty* property, const wxPoint& pos,
                                const wxSize& size) const override {
    auto* row = dynamic_cast<CPGIRowButtons*>(property);
    const std::vector<RowButton> buttons =
        row != nullptr ? row->GetRowButtons() : std::vector<RowButton>();
    const bool hide_text = row != nullptr && row->HidesTypedText();
    if (buttons.empty()) {
      wxPGWindowList controls = Base::CreateControls(grid, property, pos, size);
      if (hide_text) ShowBulletsIn(controls.GetPrimary());
      return controls;
    }

    auto* multi = new CPGRowButtonBar(grid, size);
    for (const RowButton& b : buttons) multi->AddRowButton(b);
    wxPGWindowList controls = buttons_only_
                                  ? wxPGWindowList(nullptr)
                                  : Base::CreateControls(grid, property, pos,
                                                         multi->GetPrimarySize());
    if (hide_text) ShowBulletsIn(controls.GetPrimary());
    controls.SetSecondary(multi);
    multi->Finalize(grid, pos);
    return controls;
  }

  bool OnEvent(wxPropertyGrid* grid, wxPGProperty* property, wxWindow* control,
               wxEvent& event) const override {
    if (event.GetEventType() == wxEVT_BUTTON) {
      auto* multi = dynamic_cast<wxPGMultiButton*>(grid->GetEditorControlSecondary());
      auto* row = dynamic_cast<CPGIRowButtons*>(property);
      if (multi != nullptr && row != nullptr) {
        for (unsigned i = 0; i < multi->GetCount(); ++i) {
          if (multi->GetButtonId(i) != event.GetId()) continue;
          // The buttons are asked again: the press belongs to the button shown at that place.
          const std::vector<RowButton> buttons = row->GetRowButtons();
          if (i < buttons.size() && buttons[i].enabled) row->OnInplaceButtonDown(buttons[i].id);
          return false;
        }
      }
    }
    return Base::OnEvent(grid, property, control, event);
  }

 private:
  const char* name_;
  bool buttons_only_;
};

}  // namespace

void CPGNotifyParent(wxPGProperty& row, const wxString& text) {
  if (auto* parent = dynamic_cast<CPGItemHooks*>(row.GetParent())) parent->OnValueChanged(text);
}

const wxPGEditor* RowButtonsEditor() {
  // wx owns registered editors and frees them when the grid module ends.
  static const wxPGEditor* editor = wxPropertyGrid::RegisterEditorClass(
      new CPGRowButtonsEditorOf<wxPGTextCtrlEditor>("BrdRowButtons"));
  return editor;
}

const wxPGEditor* RowButtonsOnlyEditor() {
  static const wxPGEditor* editor = wxPropertyGrid::RegisterEditorClass(
      new CPGRowButtonsEditorOf<wxPGTextCtrlEditor>("BrdRowButtonsOnly", true));
  return editor;
}

const wxPGEditor* RowButtonsComboEditor() {
  static const wxPGEditor* editor = wxPropertyGrid::RegisterEditorClass(
      new CPGRowButtonsEditorOf<wxPGComboBoxEditor>("BrdRowButtonsCombo"));
  return editor;
}

const wxPGEditor* RowButtonsChoiceEditor() {
  static const wxPGEditor* editor = wxPropertyGrid::RegisterEditorClass(
      new CPGRowButtonsEditorOf<wxPGChoiceEditor>("BrdRowButtonsChoice"));
  return editor;
}

void SetBoldCaption(wxPGProperty& row) {
  wxPGCell cell = row.GetCell(0);
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  font.MakeBold();
  cell.SetFont(font);
  row.SetCell(0, cell);
  // wx gives a row's cells to the children added under it: theirs stay plain.
  for (unsigned i = 0; i < row.GetChildCount(); ++i) {
    wxPGProperty* child = row.Item(i);
    wxPGCell plain = child->GetCell(0);
    plain.SetFont(wxNullFont);
    child->SetCell(0, plain);
  }
}

namespace {
constexpr char kAlwaysExpandedAttribute[] = "brd_always_expanded";
}  // namespace

void SetAlwaysExpanded(wxPGProperty& row) { row.SetAttribute(kAlwaysExpandedAttribute, true); }

bool IsAlwaysExpanded(const wxPGProperty& row) {
  const wxVariant marked = row.GetAttribute(kAlwaysExpandedAttribute);
  return !marked.IsNull() && marked.GetBool();
}

// ---- CPGGrid ----

CPGGrid::CPGGrid() {
  // Before the grid's own handling of the key, from the grid and from its row's editor alike.
  Bind(wxEVT_CHAR_HOOK, &CPGGrid::OnTabKey, this);
  Bind(wxEVT_KEY_DOWN, &CPGGrid::OnRowInputKey, this);
  // Each press of a double-click comes as a press of its own: a double-click is two clicks.
  Bind(wxEVT_LEFT_DOWN, &CPGGrid::OnRowInputClick, this);
}

bool CPGGrid::OfferChange(wxPGProperty& row, const wxVariant& value) {
  m_quietRefusal = true;
  const bool changed = ChangePropertyValue(&row, value);
  m_quietRefusal = false;
  return changed;
}

int CPGGrid::LabelColumnNeed() const {
  wxClientDC dc(const_cast<CPGGrid*>(this));
  int need = 0;
  for (wxPropertyGridConstIterator it = GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it) {
    const wxPGProperty* row = *it;
    if (row->IsCategory() || row->HasFlag(wxPG_PROP_HIDDEN) || row->GetLabel().empty())
      continue;
    const wxFont cell_font = row->GetCell(0).GetFont();
    dc.SetFont(cell_font.IsOk() ? cell_font : GetFont());
    // As the grid places a caption: after the margin, indented per level below the top.
    const int start = GetMarginWidth() +
                      static_cast<int>(row->GetDepth() - 1) * m_subgroup_extramargin +
                      wxPG_XBEFORETEXT;
    need = std::max(need, start + dc.GetTextExtent(row->GetLabel()).x + FromDIP(8));
  }
  return need;
}

bool CPGGrid::DoOnValidationFailure(wxPGProperty* property, wxVariant& invalid_value) {
  if (m_quietRefusal) return true;
  return wxPropertyGrid::DoOnValidationFailure(property, invalid_value);
}

void CPGGrid::ScrollWindow(int dx, int dy, const wxRect* rect) {
  if (wxWindow* top = wxGetTopLevelParent(this)) {
    // wx deletes them later, not at once: one of them may be handling the event that changed
    // the selection. Every child of the grid is an editor; hidden, it is one of those.
    std::vector<wxWindow*> leaving;
    for (wxWindow* child : GetChildren())
      if (!child->IsShown() && child != GetEditorControl() &&
          child != GetEditorControlSecondary())
        leaving.push_back(child);
    for (wxWindow* child : leaving) child->Reparent(top);
  }
  wxPropertyGrid::ScrollWindow(dx, dy, rect);
}

void CPGGrid::OnRowInputKey(wxKeyEvent& event) {
  auto* row = dynamic_cast<CPGIRowInput*>(GetSelection());
  if (row != nullptr && row->OnRowKey(event)) return;
  event.Skip();
}

namespace {

// The windows in `window` that take the focus from the keyboard now (shown on the screen and
// enabled), in the order of the windows: the order the keyboard goes through them. Panels (a
// page, the grid's manager) are gone through, not counted.
void KeyboardStops(wxWindow& window, std::vector<wxWindow*>& out) {
  for (wxWindow* child : window.GetChildren()) {
    if (child->IsTopLevel() || !child->IsShownOnScreen() || !child->IsEnabled()) continue;
    if (wxDynamicCast(child, wxPanel) == nullptr && child->CanAcceptFocusFromKeyboard())
      out.push_back(child);
    else
      KeyboardStops(*child, out);
  }
}

}  // namespace

void CPGGrid::OnTabKey(wxKeyEvent& event) {
  event.Skip();
  if (event.GetKeyCode() != WXK_TAB || (event.GetModifiers() & ~wxMOD_SHIFT) != 0) return;
  const bool forward = !event.ShiftDown();
  // In the row's editor: its text box, the box inside its list, its buttons.
  bool in_editor = false;
  if (wxWindow* focus = FindFocus(); focus != nullptr && focus != this) {
    for (wxWindow* editor : {GetEditorControl(), GetEditorControlSecondary()}) {
      if (editor != nullptr && (focus == editor || editor->IsDescendant(focus))) in_editor = true;
    }
  }
  // Tab from the grid enters the row's editor: the grid does it itself.
  if (forward && !in_editor && GetEditorControl() != nullptr) return;
  event.Skip(false);
  // A row that takes keys itself goes through its own parts first.
  if (auto* row = dynamic_cast<CPGIRowInput*>(GetSelection());
      row != nullptr && !in_editor && row->OnRowKey(event))
    return;
  if (!forward && in_editor) {  // back to the grid, the row's edit kept open
    SetFocus();
    return;
  }
  // The value is refused: the editor keeps the focus (the grid has said why).
  if (in_editor && !CommitChangesFromEditor()) return;
  wxWindow* top = wxGetTopLevelParent(this);
  std::vector<wxWindow*> stops;
  if (top != nullptr) KeyboardStops(*top, stops);
  const auto here = std::find(stops.begin(), stops.end(), this);
  if (here == stops.end() || stops.size() < 2) return;
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(stops.size());
  const std::ptrdiff_t next = (here - stops.begin() + (forward ? 1 : count - 1)) % count;
  stops[static_cast<std::size_t>(next)]->SetFocusFromKbd();
}

void CPGGrid::OnRowInputClick(wxMouseEvent& event) {
  event.Skip();  // the grid still selects the row
  const wxPropertyGridHitTestResult hit = HitTest(event.GetPosition());
  if (hit.GetColumn() != 1) return;
  if (auto* row = dynamic_cast<CPGIRowInput*>(hit.GetProperty())) row->OnRowValueClick();
}

void CPGGrid::OnChanged(wxPropertyGridEvent& event) {
  event.Skip();  // the grid's owner hears of it too
  wxPGProperty* row = event.GetProperty();
  if (auto* hooks = dynamic_cast<CPGItemHooks*>(row))
    hooks->OnValueChanged(row->GetValueAsString());
}

std::unique_ptr<wxMenu> CPGGrid::CreateRowMenu(wxPGProperty& row) {
  auto* buttons_row = dynamic_cast<CPGIRowButtons*>(&row);
  if (buttons_row == nullptr) return nullptr;
  const std::vector<RowButton> buttons = buttons_row->GetRowButtons();
  if (buttons.empty()) return nullptr;
  auto menu = std::make_unique<wxMenu>();
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    wxMenuItem* item =
        menu->Append(kFirstRowMenuId + static_cast<int>(i), ToWx(buttons[i].caption));
    item->Enable(buttons[i].enabled);
  }
  // The row is found again by name when the entry is chosen: the menu may outlive a reload.
  const wxString name = row.GetName();
  menu->Bind(wxEVT_MENU, [this, name, buttons](wxCommandEvent& event) {
    const int index = event.GetId() - kFirstRowMenuId;
    auto* target = dynamic_cast<CPGIRowButtons*>(GetPropertyByName(name));
    if (target == nullptr || index < 0 || index >= static_cast<int>(buttons.size())) return;
    if (buttons[index].enabled) target->OnInplaceButtonDown(buttons[index].id);
  });
  return menu;
}

void CPGGrid::OnRightClick(wxPropertyGridEvent& event) {
  wxPGProperty* row = event.GetProperty();
  if (row == nullptr) return;
  std::unique_ptr<wxMenu> menu = CreateRowMenu(*row);
  if (!menu) return;
  SelectProperty(row, false);
  PopupMenu(menu.get());
}

void CPGGrid::OnDoubleClick(wxPropertyGridEvent& event) {
  auto* hooks = dynamic_cast<CPGItemHooks*>(event.GetProperty());
  if (hooks == nullptr || !hooks->OnDoubleClick()) event.Skip();
}

void CPGGrid::DrawExpanderButton(wxDC& dc, const wxRect& rect, wxPGProperty* property) const {
  if (property == nullptr || property->GetChildCount() == 0 || IsAlwaysExpanded(*property))
    return;
  const int flags = property->IsExpanded() ? int{wxCONTROL_EXPANDED} : 0;
  wxRendererNative::Get().DrawTreeItemButton(const_cast<CPGGrid*>(this), dc, rect, flags);
}

// ---- CPGGridManager ----

CPGGridManager::CPGGridManager(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                               const wxSize& size, long style) {
  // Two-step creation, so that Create builds the grid through CreatePropertyGrid below.
  // wx lays the description box out with the width it holds for the manager, which is a negative
  // placeholder until the manager's first size event, and at least 6 pixels narrower than the
  // manager: created with the box, every grid asked GTK for a negative width. So the manager is
  // created without the box, sized as its first size event would, and given the box once it
  // has a width of its own.
  Create(parent, id, pos, size, style & ~wxPG_DESCRIPTION);
  const wxSize least = GetBestSize();
  wxSize grown = GetSize();
  grown.IncTo(least);
  if (grown != GetSize()) SetSize(grown);
  // No size event came (wx keeps the width negative until one does): what the first one does.
  if (m_width < 0) RecreateControls();
  SetWindowStyleFlag(GetWindowStyleFlag() | wxPG_DESCRIPTION);
  Bind(wxEVT_PG_CHANGED, [this](wxPropertyGridEvent& event) { Grid()->OnChanged(event); });
  Bind(wxEVT_PG_RIGHT_CLICK, [this](wxPropertyGridEvent& event) { Grid()->OnRightClick(event); });
  Bind(wxEVT_PG_DOUBLE_CLICK,
       [this](wxPropertyGridEvent& event) { Grid()->OnDoubleClick(event); });
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    if (help_height_ >= 0) CallAfter([this] { ApplyHelpPanelHeight(); });
  });
  Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
    event.Skip();
    DescribeSelectedRow();
  });
}

void CPGGridManager::DescribeSelectedRow() {
  // wx describes a row when the user selects it: a row selected from code, or renamed while
  // selected, would keep the text of the row described before.
  wxPGProperty* row = GetGrid()->GetSelection();
  if (row == nullptr || m_pTxtHelpCaption == nullptr || m_pTxtHelpContent == nullptr) return;
  // A row with neither caption nor text of its own (an option of a check list) is described
  // by the row it belongs to, rather than by an empty box.
  if (row->GetLabel().empty() && row->GetHelpString().empty() && row->GetParent() != nullptr &&
      !row->GetParent()->IsRoot())
    row = row->GetParent();
  if (m_pTxtHelpCaption->GetLabel() != row->GetLabel() ||
      m_pTxtHelpContent->GetLabel() != row->GetHelpString())
    SetDescribedProperty(row);
}

void CPGGridManager::KeepHelpPanelHeight(int height) {
  help_height_ = height;
  SetDescBoxHeight(height);
}

void CPGGridManager::ApplyHelpPanelHeight() {
  const int rows = GetGrid()->GetRowHeight() * 4;
  if (GetDescBoxHeight() != help_height_ && GetClientSize().GetHeight() > help_height_ + rows)
    SetDescBoxHeight(help_height_);
}

CPGGrid* CPGGridManager::Grid() const {
  return static_cast<CPGGrid*>(const_cast<CPGGridManager*>(this)->GetGrid());
}

wxPropertyGrid* CPGGridManager::CreatePropertyGrid() const { return new CPGGrid(); }

// ---- CPGPaintTheme ----

const wxColour CPGPaintTheme::kCategoryBackground(240, 240, 240);
const wxColour CPGPaintTheme::kCategoryText(138, 149, 164);
const wxColour CPGPaintTheme::kPanelBackground(222, 225, 231);

void CPGPaintTheme::RefreshColours(wxWindow* extra_panel) {
  wxPropertyGrid* grid = grid_.GetGrid();
  grid->ResetColours();
  grid->SetCaptionBackgroundColour(kCategoryBackground);
  grid->SetCaptionTextColour(kCategoryText);
  grid->SetMarginColour(kCategoryBackground);
  grid->SetEmptySpaceColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  // The help panel is the manager's own background with its two texts on it.
  grid_.SetBackgroundColour(kPanelBackground);
  for (wxWindow* child : grid_.GetChildren())
    if (auto* text = wxDynamicCast(child, wxStaticText)) text->SetForegroundColour(*wxBLACK);
  if (extra_panel != nullptr) extra_panel->SetBackgroundColour(kPanelBackground);
  grid_.Refresh();
}

PropertyGridPanels ScalePropertyGridForDpi(CPGGridManager& grid) {
  const PropertyGridPanels panels = ScalePanelsForDpi(grid.GetDPI().GetWidth());
  grid.KeepHelpPanelHeight(panels.help_height);
  return panels;
}

PropertyGridPanels SetUpPropertyGrid(CPGGridManager& grid, wxWindow* verbs_panel) {
  const PropertyGridPanels panels = ScalePropertyGridForDpi(grid);
  CPGPaintTheme(grid).RefreshColours(verbs_panel);
  grid.Bind(wxEVT_SYS_COLOUR_CHANGED, [&grid, verbs_panel](wxSysColourChangedEvent& event) {
    event.Skip();
    // After the grid's own handling, which resets its colours to the system's.
    grid.CallAfter([&grid, verbs_panel] { CPGPaintTheme(grid).RefreshColours(verbs_panel); });
  });
  return panels;
}

void ShowGridDescription(CPGGridManager& grid, const wxString& title, const wxString& text) {
  auto show = [&grid, title, text] {
    if (grid.GetGrid()->GetSelection() == nullptr) grid.SetDescription(title, text);
  };
  show();
  grid.Bind(wxEVT_PG_SELECTED, [&grid, show](wxPropertyGridEvent& event) {
    event.Skip();
    if (event.GetProperty() == nullptr) grid.CallAfter(show);
  });
  grid.Bind(wxEVT_SIZE, [&grid, show](wxSizeEvent& event) {
    event.Skip();
    grid.CallAfter(show);
  });
}
