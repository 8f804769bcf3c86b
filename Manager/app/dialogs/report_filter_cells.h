#pragma once
// The controls of a grid's filter row: a free-text cell and an "<any>"/"Yes"/"No" cell. Each
// keeps its rule (Manager/common/filter_cells.h) and draws itself as the rule says; the owner
// gets the rule's callbacks and reads Text(). UI thread only.

#include <functional>
#include <string>

#include <wx/choice.h>
#include <wx/textctrl.h>

#include "Manager/common/filter_cells.h"

// Escape in a text cell that holds a filter clears it; in an empty cell it goes to the window.
class CReportItemTextFilter : public wxTextCtrl {
 public:
  // `value_set`: an edit ended; `edit_begins`: editing started; `text_changed`: each keystroke.
  CReportItemTextFilter(wxWindow* parent, const std::string& text, std::function<void()> value_set,
                        std::function<void()> edit_begins, std::function<void()> text_changed);

  // The value the owner filters with (UTF-8).
  const std::string& Text() const { return m_rule.Text(); }
  const CReportItemTextFilterRule& Rule() const { return m_rule; }
  // Light background; grey "<no filter>" while empty, the value in bold otherwise.
  void RefreshStyle();

 private:
  CReportItemTextFilterRule m_rule;
};

class CReportItemActiveFilter : public wxChoice {
 public:
  // `changed` runs after every choice the user makes.
  CReportItemActiveFilter(wxWindow* parent, std::function<void()> changed);

  // "" for "<any>", else "Yes" or "No".
  const std::string& Text() const { return m_rule.Text(); }
  // Chooses as the user does, callback included.
  void ChooseIndex(unsigned index);
  void RefreshStyle();

 private:
  CReportItemActiveFilterRule m_rule;
};

// Places a cell of a filter row over its column: at `x`, `width` wide and `height` high. A
// column narrower than kLeastFilterCellWidth (scaled for the screen; the frame and padding of a
// text box, and a column not yet laid out is 0 wide) hides the cell instead: sized below it, the
// toolkit warned of a negative content width at each layout.
constexpr int kLeastFilterCellWidth = 24;
void PlaceFilterCell(wxWindow& cell, int x, int width, int height);
