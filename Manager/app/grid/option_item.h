#pragma once
// CPropertyGridItemOption: a column of check boxes in a grid, one per option, each with a third
// (mixed) state for a choice that differs between the records edited together. Grid rows all
// have one height, so each option is a child row that draws its box and caption in its value
// cell. The focused option is the selected child row; while the item or one of its options is
// selected: Up and Down move between the options (never past the ends), Space and Enter
// toggle the focused one, Tab and Shift+Tab move by one and leave the item at its ends. A
// click on an option's value toggles it. A disabled option, or every option of a read-only
// item, never toggles. A toggle is offered to the grid as the item's change (wxEVT_PG_CHANGING,
// which may refuse it; the box stays flipped then) and then told (wxEVT_PG_CHANGED). The item's
// own value is an integer the owner may bind; the check states are read from the options.
// UI thread only.

#include <cstddef>
#include <vector>

#include <wx/propgrid/props.h>

#include "Manager/app/grid/property_grid.h"

class CPropertyGridItemOption : public wxStringProperty,
                                public CPGItemHooks,
                                public CPGIRowInput {
 public:
  // `bound`: the owner's integer that follows the value (may be null); a bound integer that
  // differs from `value` wins.
  CPropertyGridItemOption(const wxString& label, const wxString& name, int value = 0,
                          int* bound = nullptr);

  // Adds an option as a child row; returns its index. `state`: 0, 1 or 2 (sets::OptionState).
  int AddOption(const wxString& caption, int state = 0, bool enabled = true);
  std::size_t OptionCount() const { return GetChildCount(); }
  wxString GetOptionCaption(int index) const;
  int GetOptionState(int index) const;
  // From code: nothing is told.
  void SetOptionState(int index, int state);
  bool IsOptionEnabled(int index) const;
  void EnableOption(int index, bool enabled);
  // The selected option, -1 when no option of this item is selected.
  int FocusedOption() const;

  // The item's value, written to the bound integer.
  void SetOption(int value);
  int GetOption() const { return m_option; }

  // Flips the option at `index` (clamped to the options) as the user does; see above.
  void ToggleOption(int index);

  wxString ValueToString(wxVariant& value, int flags = 0) const override;
  bool StringToValue(wxVariant& variant, const wxString& text, int flags = 0) const override;
  void OnSetValue() override;
  const wxPGEditor* DoGetEditorClass() const override;

  bool OnRowKey(const wxKeyEvent& event) override;
  void OnRowValueClick() override {}

 private:
  bool Editable() const;
  void FocusOption(int index);

  int m_option = 0;
  int* m_bound = nullptr;
};
