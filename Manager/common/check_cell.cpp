#include "Manager/common/check_cell.h"

namespace {

// Undetermined sorts below unchecked (0), checked (1) above it.
int SortValue(const CReportRecordItemCheck& cell) {
  int value = cell.check;
  if (!cell.tri_state && value != 0) value = 1;
  if (value == 2) value = -2;
  return value;
}

}  // namespace

int CReportRecordItemCheck::Compare(const CReportRecordItemCheck& other) const {
  const int mine = SortValue(*this);
  const int theirs = SortValue(other);
  if (mine == theirs) return 0;
  return mine > theirs ? -1 : 1;
}

CheckGlyphBox CheckBoxInCell(int left, int top, int bottom) {
  const int height = bottom - top;
  return {left + 1, top + 3, left + height - 5, bottom - 2};
}

CheckGlyphSize MeasureCheckGlyph(int cell_height) {
  // The box plus room either side, as wide as the box is high plus a margin.
  const CheckGlyphBox box = CheckBoxInCell(0, 0, cell_height);
  return {box.right - box.left + 10, box.bottom - box.top};
}
