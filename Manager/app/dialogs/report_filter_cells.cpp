#include "Manager/app/dialogs/report_filter_cells.h"

#include <utility>

#include <wx/colour.h>
#include <wx/event.h>
#include <wx/font.h>

#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"

namespace {

void ApplyLook(wxWindow& window, const FilterCellLook& look) {
  window.SetBackgroundColour(wxColour(static_cast<unsigned long>(look.back)));
  window.SetForegroundColour(wxColour(static_cast<unsigned long>(look.text)));
  wxFont font = window.GetFont();
  font.SetWeight(look.bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
  window.SetFont(font);
  window.Refresh();
}

}  // namespace

CReportItemTextFilter::CReportItemTextFilter(wxWindow* parent, const std::string& text,
                                             std::function<void()> value_set,
                                             std::function<void()> edit_begins,
                                             std::function<void()> text_changed)
    : wxTextCtrl(parent, wxID_ANY, ToWx(text), wxDefaultPosition, wxDefaultSize,
                 wxTE_PROCESS_ENTER | wxBORDER_SIMPLE),
      m_rule(text, std::move(value_set), std::move(edit_begins), std::move(text_changed)) {
  // The placeholder is the control's hint, so it is never taken for a value.
  SetHint(ToWx(LoadResString(31064)));
  Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
    m_rule.BeginEdit();
    RefreshStyle();
    event.Skip();
  });
  Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
    m_rule.EndEdit();
    RefreshStyle();
    event.Skip();
  });
  Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
    m_rule.EndEdit();
    RefreshStyle();
  });
  // Escape in a cell that holds a filter clears it (the rows come back) and goes no further;
  // in an empty cell it goes on to the window (a dialog then closes).
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_ESCAPE || event.GetModifiers() != wxMOD_NONE ||
        GetValue().empty()) {
      event.Skip();
      return;
    }
    SetValue(wxString());  // tells the owner through wxEVT_TEXT
  });
  Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
    m_rule.BeginEdit();
    m_rule.EditChanged(FromWx(GetValue()));
    RefreshStyle();
  });
  RefreshStyle();
}

void CReportItemTextFilter::RefreshStyle() { ApplyLook(*this, m_rule.Look()); }

CReportItemActiveFilter::CReportItemActiveFilter(wxWindow* parent, std::function<void()> changed)
    : wxChoice(parent, wxID_ANY), m_rule(std::move(changed)) {
  for (const auto& choice : CReportItemActiveFilterRule::Choices()) Append(ToWx(choice.caption));
  SetSelection(static_cast<int>(m_rule.ChoiceIndex()));
  Bind(wxEVT_CHOICE, [this](wxCommandEvent& event) {
    if (event.GetSelection() >= 0) {
      m_rule.Choose(static_cast<unsigned>(event.GetSelection()));
      RefreshStyle();
    }
  });
  RefreshStyle();
}

void CReportItemActiveFilter::ChooseIndex(unsigned index) {
  SetSelection(static_cast<int>(index));
  m_rule.Choose(index);
  RefreshStyle();
}

void CReportItemActiveFilter::RefreshStyle() { ApplyLook(*this, m_rule.Look()); }

void PlaceFilterCell(wxWindow& cell, int x, int width, int height) {
  // A framed text box's frame and padding take 9 pixels on each side at 96 DPI: narrower, the
  // toolkit has a negative width left for the text. (Its preferred least width is far larger,
  // and the cells have always been narrower than that.)
  if (width < cell.FromDIP(kLeastFilterCellWidth)) {
    cell.Hide();
    return;
  }
  cell.SetSize(x, 0, width, height);
  cell.Show();
}
