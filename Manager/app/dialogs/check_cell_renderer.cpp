/*
 * Draws a check box from a long value and writes clicks back to the data model. The grid hands a
 * row's value to SetValue before Render paints it, so the state held here belongs to the row last
 * set. Activation therefore reads the model afresh.
 */
#include "Manager/app/dialogs/check_cell_renderer.h"

#include <algorithm>

#include <wx/dc.h>

#include "Manager/common/check_cell.h"

namespace {

// A null variant counts as unchecked, so a row without a value still sorts, draws and toggles.
long StateOf(const wxVariant& v) { return v.IsNull() ? 0 : v.GetLong(); }

}  // namespace

CSOReportTheme::CSOReportTheme(wxDataViewCellMode mode)
    : wxDataViewCustomRenderer("long", mode, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL) {}

int CSOReportTheme::Compare(const wxVariant& a, const wxVariant& b, bool tri_state) {
  const CReportRecordItemCheck left{static_cast<int>(StateOf(a)), tri_state};
  const CReportRecordItemCheck right{static_cast<int>(StateOf(b)), tri_state};
  return left.Compare(right);
}

bool CSOReportTheme::SetValue(const wxVariant& value) {
  m_state = StateOf(value);
  return true;
}

bool CSOReportTheme::GetValue(wxVariant& value) const {
  value = m_state;
  return true;
}

bool CSOReportTheme::Render(wxRect cell, wxDC* dc, int /*state*/) {
  const CheckGlyphBox box = CheckBoxInCell(cell.x, cell.y, cell.y + cell.height);
  // A wxRect made from two points includes both corners, hence the - 1: left 2 and right 15 give a
  // width of 13.
  const wxRect frame(wxPoint(box.left, box.top), wxPoint(box.right - 1, box.bottom - 1));
  if (frame.width < 4 || frame.height < 4) return true;
  dc->SetPen(wxPen(*wxBLACK, 1));
  dc->SetBrush(*wxWHITE_BRUSH);
  dc->DrawRectangle(frame);
  if (m_state == 0) return true;
  // A tick; an undetermined state draws it grey, as a box that cannot be changed.
  const wxColour tick = m_state == 2 ? wxColour(128, 128, 128) : *wxBLACK;
  dc->SetPen(wxPen(tick, std::max(1, frame.width / 7)));
  const int x = frame.x;
  const int y = frame.y;
  const int w = frame.width;
  const int h = frame.height;
  // Fractions of the frame let the tick scale with the box; in a 13 by 13 frame the offsets are
  // (2, 6), (5, 9) and (10, 3).
  const wxPoint points[] = {{x + w / 5, y + h / 2},
                            {x + w * 2 / 5, y + h * 3 / 4},
                            {x + w * 4 / 5, y + h / 4}};
  dc->DrawLines(3, points);
  return true;
}

// The row height follows the view's font plus 6 scaled pixels; 20 stands in while the renderer has
// no view.
wxSize CSOReportTheme::GetSize() const {
  const wxDataViewCtrl* view = GetView();
  const int row = view != nullptr ? view->GetCharHeight() + view->FromDIP(6) : 20;
  const CheckGlyphSize size = MeasureCheckGlyph(row);
  return {size.width, size.height};
}

bool CSOReportTheme::ActivateCell(const wxRect&, wxDataViewModel* model, const wxDataViewItem& item,
                                  unsigned int col, const wxMouseEvent*) {
  if (model == nullptr) return false;
  wxVariant current;
  model->GetValue(current, item, col);
  // Only 1 becomes 0; an undetermined 2 becomes 1. ChangeValue, unlike a bare SetValue on the
  // model, also notifies the views, so the cell is redrawn.
  model->ChangeValue(wxVariant(StateOf(current) == 1 ? 0L : 1L), item, col);
  return true;
}
