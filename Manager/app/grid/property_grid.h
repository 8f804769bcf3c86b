#pragma once
// The property grid every settings page, feature editor and grid dialog of the console uses:
// CPGGridManager (wxPropertyGridManager with the description box as the help panel) over
// CPGGrid, which
//   - draws the expand buttons with the platform's tree glyph;
//   - tells a row that the user changed its value (CPGItemHooks::OnValueChanged, on
//     wxEVT_PG_CHANGED only, so values set from code never call it);
//   - gives the row selected a set of in-place buttons and the same commands on its context
//     menu (CPGIRowButtons), next to a text box or a list;
//   - tells a row of a double-click (CPGItemHooks::OnDoubleClick) and lets rows that draw their
//     own controls take keys and clicks (CPGIRowInput);
//   - leaves itself on Tab (from a row's editor, or from the grid with no editor to enter, once
//     a row that takes keys itself has no part left) and on Shift+Tab (from the grid) for the next or previous control of its window that the
//     user sees, as every other control does. wx's own Tab on GTK gives the focus to the
//     window beside the grid's manager whatever it is: a hidden panel took it there, GTK
//     refused every key sent to it and Escape was lost until a click.
// SetUpPropertyGrid gives a grid its DPI-scaled help panel and the console's colours
// (CPGPaintTheme). Inside the manager, the grid's events (wxEVT_PG_*) reach the manager, not
// the grid: owners bind them on the manager. A child row's name is "<parent>.<child>". UI
// thread only.

#include <memory>
#include <string>
#include <vector>

#include <wx/propgrid/manager.h>
#include <wx/propgrid/propgrid.h>

#include "Manager/Settings/grid_metrics.h"
#include "Manager/app/base/row_button.h"

class wxMenu;

// A row that reacts to changes. The grid calls OnValueChanged with the row's value text after
// the user changed the row's value in the grid (the value is stored and the grid's owner has
// been told); rows that tell their parent call the parent's OnValueChanged with a text of their
// choice (CPGNotifyParent). Rows that summarise their children override it to rebuild.
class CPGItemHooks {
 public:
  virtual ~CPGItemHooks() = default;
  virtual void OnValueChanged(const wxString& text) { (void)text; }
  // The user double-clicked the row; true when the row handled it (the grid's own handling,
  // which starts editing, is then skipped).
  virtual bool OnDoubleClick() { return false; }
};

// Calls OnValueChanged(text) of the row's parent when the parent has hooks.
void CPGNotifyParent(wxPGProperty& row, const wxString& text);

// A row with in-place buttons. The grid asks for the buttons each time the row is selected
// or its context menu opens, so they follow the row's state. A row class derives from a wx
// property and from this, and uses RowButtonsEditor() as its editor (CPGIWithButtons does).
class CPGIRowButtons : public CPGItemHooks {
 public:
  virtual std::vector<RowButton> GetRowButtons() const = 0;
  // The user pressed the button or chose the menu entry `id`.
  virtual void OnInplaceButtonDown(int id) = 0;
  // True for a password row: its text box shows a bullet for each character, from the first
  // key typed until the row is left, whatever the row's value.
  virtual bool HidesTypedText() const { return false; }
};

// A row that takes keys and clicks itself (a row of check boxes). While it is selected the
// grid offers it each key before its own handling; each press of the left button on its value
// cell (a double-click brings two) reaches it before the grid selects it.
class CPGIRowInput {
 public:
  virtual ~CPGIRowInput() = default;
  // True when the row used the key; the grid then does nothing more with it.
  virtual bool OnRowKey(const wxKeyEvent& event) = 0;
  virtual void OnRowValueClick() = 0;
};

// The editor of rows with buttons: the row's text box (read-only when the row is) and its
// buttons to the right; rows without buttons get the plain text box.
const wxPGEditor* RowButtonsEditor();
// Only the buttons, beside the value the grid draws: for a row whose text is no value to edit
// (a count of entries that a button opens).
const wxPGEditor* RowButtonsOnlyEditor();
// The same with an editable list (the row's choices, any text accepted) or a fixed list (one of
// the row's choices) in place of the text box.
const wxPGEditor* RowButtonsComboEditor();
const wxPGEditor* RowButtonsChoiceEditor();

// A row of class T (a wx property) with in-place buttons; a row that has children shows its
// caption in bold, as categories do (a wxPropertyCategory takes no editor).
template <class T>
class CPGIWithButtons : public T, public CPGIRowButtons {
 public:
  using T::T;
  const wxPGEditor* DoGetEditorClass() const override { return RowButtonsEditor(); }
};

// Shows the row's caption in bold: for rows with buttons and children, which stand for a
// category. Call it once the row's children are added (wx copies a row's cell look to the
// children added later).
void SetBoldCaption(wxPGProperty& row);

// Marks a row that its owner keeps expanded (it stands for a setting together with the rows it
// governs): the grid draws no expand button for it.
void SetAlwaysExpanded(wxPGProperty& row);
bool IsAlwaysExpanded(const wxPGProperty& row);

class CPGGrid : public wxPropertyGrid {
 public:
  CPGGrid();

  // The context menu of a row with buttons: one entry per button, in order, disabled like the
  // button; choosing one calls the row's OnInplaceButtonDown. Null for other rows.
  std::unique_ptr<wxMenu> CreateRowMenu(wxPGProperty& row);

  // Offers `value` as the user's change of `row`: the grid's owner hears wxEVT_PG_CHANGING and
  // may refuse it, silently (no box, no marked cell); otherwise the value is set and
  // wxEVT_PG_CHANGED told. True when the change was made.
  bool OfferChange(wxPGProperty& row, const wxVariant& value);

  // The width the label column needs to show every caption whole (rows in collapsed parents
  // too, hidden rows not): the margin, the row's indentation and its caption in the font it
  // is drawn in (bold where the row's cell says so). Category captions span the whole grid and
  // need none.
  int LabelColumnNeed() const;

 protected:
  void DrawExpanderButton(wxDC& dc, const wxRect& rect, wxPGProperty* property) const override;
  bool DoOnValidationFailure(wxPGProperty* property, wxVariant& invalid_value) override;
  // Scrolling moves every child of the grid, and GTK refuses to move a hidden one: the editors
  // of the row selected before, hidden until wx deletes them, leave for the top-level window
  // first.
  void ScrollWindow(int dx, int dy, const wxRect* rect) override;

 private:
  // Inside a manager the grid's events go to the manager, which hands these two back.
  friend class CPGGridManager;
  void OnChanged(wxPropertyGridEvent& event);
  void OnRightClick(wxPropertyGridEvent& event);
  void OnDoubleClick(wxPropertyGridEvent& event);
  void OnRowInputKey(wxKeyEvent& event);
  void OnTabKey(wxKeyEvent& event);
  void OnRowInputClick(wxMouseEvent& event);

  bool m_quietRefusal = false;
};

class CPGGridManager : public wxPropertyGridManager {
 public:
  // `style`: wx's grid styles; the description box (wxPG_DESCRIPTION) is always added.
  CPGGridManager(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, long style = wxPG_DEFAULT_STYLE);

  CPGGrid* Grid() const;

  // Keeps the help panel at `height` pixels: wx shrinks it for good whenever the manager is
  // laid out smaller than the panel, so it is set again after each resize that leaves room
  // for it and a few rows.
  void KeepHelpPanelHeight(int height);
  // Shows the selected row's caption and help in the description box when it shows another
  // text (the row was selected from code, or renamed); done at every idle time. Nothing while
  // no row is selected, so that a page's own description stays.
  void DescribeSelectedRow();

 protected:
  wxPropertyGrid* CreatePropertyGrid() const override;

 private:
  void ApplyHelpPanelHeight();

  int help_height_ = -1;
};

// The console's colours on a grid: grey category rows with blue-grey captions, a blue-grey help
// panel with black text; applied again when the system colours change. Owned by the grid
// manager it is installed on (SetUpPropertyGrid keeps one in the handler of the system colour
// change).
class CPGPaintTheme {
 public:
  static const wxColour kCategoryBackground;  // RGB(240,240,240)
  static const wxColour kCategoryText;        // RGB(138,149,164)
  static const wxColour kPanelBackground;     // RGB(222,225,231), help and verbs panels

  explicit CPGPaintTheme(wxPropertyGridManager& grid) : grid_(grid) {}
  // Sets the colours on the grid, its help panel and `extra_panel` (a verbs panel) if any.
  void RefreshColours(wxWindow* extra_panel = nullptr);

 private:
  wxPropertyGridManager& grid_;
};

// Scales the grid's help panel for the screen's DPI (wxWindow::GetDPI; 96 when unknown) and
// returns the panel heights at that DPI, for a caller that has a verbs panel too. The heights
// are the designed ones scaled, not the current ones, so a second call changes nothing.
PropertyGridPanels ScalePropertyGridForDpi(CPGGridManager& grid);

// What every console grid does once after creating it: ScalePropertyGridForDpi, then the paint
// theme installed (and kept up with system colour changes). Returns the panel heights.
PropertyGridPanels SetUpPropertyGrid(CPGGridManager& grid, wxWindow* verbs_panel = nullptr);

// Shows `title` and `text` in the grid's help panel whenever no row is selected (wx empties the
// panel when a selection goes, and wraps the text to the width the grid had).
void ShowGridDescription(CPGGridManager& grid, const wxString& title, const wxString& text);
