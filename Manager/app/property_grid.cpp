/*
 * Gives grid rows buttons beside their text box, a context menu with the same entries, and the
 * colours and panel sizes of the grids. A row that implements CPGIRowButtons supplies a list of
 * buttons; the editor and CreateRowMenu each build their controls from that list, and both end in
 * the row's OnInplaceButtonDown. A changed value goes from the grid's event to the row's
 * CPGItemHooks. CPGGridManager makes a CPGGrid as its grid, which the cast in Grid relies on.
 * SetUpPropertyGrid is the entry for a window: it sizes the help box, applies the colours and
 * applies them again when the system's colours change.
 */
#include "Manager/app/property_grid.h"

#include <wx/menu.h>
#include <wx/propgrid/editors.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include "Manager/app/wx_text.h"

namespace {

// Menu ids of a row's context menu; the entries map to the row's buttons by position.
constexpr int kFirstRowMenuId = wxID_HIGHEST + 1;

// The text box of a row with its buttons to the right.
class CPGRowButtonsEditor final : public wxPGTextCtrlEditor {
 public:
  wxString GetName() const override { return "BrdRowButtons"; }

  wxPGWindowList CreateControls(wxPropertyGrid* grid, wxPGProperty* property, const wxPoint& pos,
                                const wxSize& size) const override {
    // A row without the interface counts as one without buttons, so it gets the plain text box and
    // no second control.
    auto* row = dynamic_cast<CPGIRowButtons*>(property);
    const std::vector<RowButton> buttons =
        row != nullptr ? row->GetRowButtons() : std::vector<RowButton>();
    if (buttons.empty()) return wxPGTextCtrlEditor::CreateControls(grid, property, pos, size);

    auto* multi = new wxPGMultiButton(grid, size);
    for (const RowButton& b : buttons) {
      multi->Add(ToWx(b.caption));
      // Add gives no pointer back, so the new button is fetched as the last one: after the third
      // Add that is index 2.
      wxWindow* button = multi->GetButton(multi->GetCount() - 1);
      button->Enable(b.enabled);
      if (b.link) {
        button->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_HOTLIGHT));
        wxFont font = button->GetFont();
        font.SetUnderlined(true);
        button->SetFont(font);
      }
    }
    // The text box is made after the buttons, because GetPrimarySize is the cell's size less the
    // width that the added buttons take.
    wxPGWindowList controls =
        wxPGTextCtrlEditor::CreateControls(grid, property, pos, multi->GetPrimarySize());
    // The grid keeps the strip as its secondary editor control; OnEvent gets it back from there.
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
        // The event carries the window id of the pressed button. Its position in the strip is what
        // ties it to an entry of the row's list.
        for (unsigned i = 0; i < multi->GetCount(); ++i) {
          if (multi->GetButtonId(i) != event.GetId()) continue;
          // The buttons are asked again: the press belongs to the button shown at that place.
          const std::vector<RowButton> buttons = row->GetRowButtons();
          // The list may have become shorter since the controls were made: with three buttons
          // drawn and two in the new list, a press on the third (i = 2) does nothing.
          if (i < buttons.size() && buttons[i].enabled) row->OnInplaceButtonDown(buttons[i].id);
          // False tells the grid that the press did not modify the text box's value.
          return false;
        }
      }
    }
    return wxPGTextCtrlEditor::OnEvent(grid, property, control, event);
  }
};

}  // namespace

// A row with no parent, or one whose parent lacks the hooks, is passed over in silence, since the
// cast then gives null.
void CPGNotifyParent(wxPGProperty& row, const wxString& text) {
  if (auto* parent = dynamic_cast<CPGItemHooks*>(row.GetParent())) parent->OnValueChanged(text);
}

// Registration happens once, at the first call; later calls return the same pointer.
const wxPGEditor* RowButtonsEditor() {
  // wx owns registered editors and frees them when the grid module ends.
  static const wxPGEditor* editor = wxPropertyGrid::RegisterEditorClass(new CPGRowButtonsEditor);
  return editor;
}

// Cell 0 is the caption. It is copied, changed and set back, so its other attributes stay as they
// were.
void SetBoldCaption(wxPGProperty& row) {
  wxPGCell cell = row.GetCell(0);
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  font.MakeBold();
  cell.SetFont(font);
  row.SetCell(0, cell);
}

// ---- CPGGrid ----

CPGGrid::CPGGrid() {
  Bind(wxEVT_PG_CHANGED, &CPGGrid::OnChanged, this);
  Bind(wxEVT_PG_RIGHT_CLICK, &CPGGrid::OnRightClick, this);
}

void CPGGrid::OnChanged(wxPropertyGridEvent& event) {
  event.Skip();  // the grid's owner hears of it too
  wxPGProperty* row = event.GetProperty();
  // wxEVT_PG_CHANGED comes after the new value is stored, so the row's text is already the new
  // one.
  if (auto* hooks = dynamic_cast<CPGItemHooks*>(row)) hooks->OnValueChanged(row->GetValueAsString());
}

// Null means that there is nothing to show: the row offers no buttons. OnRightClick then opens no
// menu.
std::unique_ptr<wxMenu> CPGGrid::CreateRowMenu(wxPGProperty& row) {
  auto* buttons_row = dynamic_cast<CPGIRowButtons*>(&row);
  if (buttons_row == nullptr) return nullptr;
  const std::vector<RowButton> buttons = buttons_row->GetRowButtons();
  if (buttons.empty()) return nullptr;
  auto menu = std::make_unique<wxMenu>();
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    // Ids follow the position in the list: the third entry gets kFirstRowMenuId + 2, and the
    // handler below subtracts the base to get index 2 again.
    wxMenuItem* item = menu->Append(kFirstRowMenuId + static_cast<int>(i), ToWx(buttons[i].caption));
    item->Enable(buttons[i].enabled);
  }
  // The row is found again by name when the entry is chosen: the menu may outlive a reload.
  const wxString name = row.GetName();
  // The handler holds its own copy of the list, so index and enabled state are those of the time
  // the menu was built. A row that has gone by then gives a null target and the choice is dropped.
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
  // PopupMenu returns after the menu is closed, so the local pointer keeps it alive long enough.
  PopupMenu(menu.get());
}

// Rows without children get no button. The const_cast is needed because the renderer takes a
// non-const window.
void CPGGrid::DrawExpanderButton(wxDC& dc, const wxRect& rect, wxPGProperty* property) const {
  if (property == nullptr || property->GetChildCount() == 0) return;
  wxRendererNative::Get().DrawTreeItemButton(const_cast<CPGGrid*>(this), dc, rect,
                                             property->IsExpanded() ? wxCONTROL_EXPANDED : 0);
}

// ---- CPGGridManager ----

CPGGridManager::CPGGridManager(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                               const wxSize& size, long style) {
  // Two-step creation, so that Create builds the grid through CreatePropertyGrid below.
  Create(parent, id, pos, size, style | wxPG_DESCRIPTION);
}

// The static_cast holds because CreatePropertyGrid below is what makes the grid.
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
  // The reset must come first, as it would overwrite the colours set below.
  grid->ResetColours();
  grid->SetCaptionBackgroundColour(kCategoryBackground);
  grid->SetCaptionTextColour(kCategoryText);
  grid->SetMarginColour(kCategoryBackground);
  grid->SetEmptySpaceColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  // The help panel is the manager's own background with its two texts on it.
  grid_.SetBackgroundColour(kPanelBackground);
  // Black whatever the system's text colour is, because the panel behind has a fixed light colour.
  for (wxWindow* child : grid_.GetChildren())
    if (auto* text = wxDynamicCast(child, wxStaticText)) text->SetForegroundColour(*wxBLACK);
  if (extra_panel != nullptr) extra_panel->SetBackgroundColour(kPanelBackground);
  grid_.Refresh();
}

// Applies the help height alone; the other sizes go back to the caller, as CPGridReport uses
// verbs_height for its link panel.
PropertyGridPanels ScalePropertyGridForDpi(wxPropertyGridManager& grid) {
  const PropertyGridPanels panels = ScalePanelsForDpi(grid.GetDPI().GetWidth());
  grid.SetDescBoxHeight(panels.help_height);
  return panels;
}

PropertyGridPanels SetUpPropertyGrid(wxPropertyGridManager& grid, wxWindow* verbs_panel) {
  const PropertyGridPanels panels = ScalePropertyGridForDpi(grid);
  CPGPaintTheme(grid).RefreshColours(verbs_panel);
  // The handler keeps the reference and the pointer, so a verbs_panel that is given must live as
  // long as the grid can receive this event.
  grid.Bind(wxEVT_SYS_COLOUR_CHANGED, [&grid, verbs_panel](wxSysColourChangedEvent& event) {
    event.Skip();
    // After the grid's own handling, which resets its colours to the system's.
    grid.CallAfter([&grid, verbs_panel] { CPGPaintTheme(grid).RefreshColours(verbs_panel); });
  });
  return panels;
}
