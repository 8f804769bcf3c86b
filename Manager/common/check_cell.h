#pragma once
// The check-box cell of the console's list grids, without windows: its sort order and the
// geometry of its flat glyph. A cell's state is 0 unchecked, 1 checked, 2 undetermined.

#include <cstdint>

struct CReportRecordItemCheck {
  int check = 0;           // the row's state; a two-state cell counts any non-zero as checked
  bool tri_state = false;  // whether 2 means undetermined

  // The order of an ascending sort: checked rows first, then unchecked, then undetermined.
  // Negative when this cell sorts before `other`, 0 when together, positive after.
  int Compare(const CReportRecordItemCheck& other) const;
};

// Where the check box of a cell goes and how much room the column needs for it.
struct CheckGlyphBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};
// The box inside a cell whose left edge is `left` and whose rows run from `top` to `bottom`.
CheckGlyphBox CheckBoxInCell(int left, int top, int bottom);
// The width and height the glyph takes in a cell that high.
struct CheckGlyphSize {
  int width = 0;
  int height = 0;
};
CheckGlyphSize MeasureCheckGlyph(int cell_height);
