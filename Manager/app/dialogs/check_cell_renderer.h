#pragma once
// The check-box cell of the console's list grids (originator pick list, TLS allow-lists,
// parser list): a flat, monochrome box per row. The cell's value is a long: 0 unchecked,
// 1 checked, 2 undetermined (drawn as a greyed tick). One renderer per column; the grid owns
// it. Clicking or pressing space on an editable cell flips checked and unchecked.

#include <wx/dataview.h>

class CSOReportTheme : public wxDataViewCustomRenderer {
 public:
  explicit CSOReportTheme(wxDataViewCellMode mode = wxDATAVIEW_CELL_ACTIVATABLE);

  // The order of the column's values for a model's Compare (see CReportRecordItemCheck):
  // ascending lists checked rows, then unchecked, then undetermined.
  static int Compare(const wxVariant& a, const wxVariant& b, bool tri_state = false);

  bool SetValue(const wxVariant& value) override;
  bool GetValue(wxVariant& value) const override;
  bool Render(wxRect cell, wxDC* dc, int state) override;
  wxSize GetSize() const override;
  bool ActivateCell(const wxRect& cell, wxDataViewModel* model, const wxDataViewItem& item,
                    unsigned int col, const wxMouseEvent* mouse) override;

 private:
  long m_state = 0;
};
