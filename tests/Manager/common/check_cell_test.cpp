/*
 * Pins down how a check-state cell compares with another and where its box is drawn. Each cell
 * pairs a number with a flag: without the flag a non-zero number counts as checked, and with it 2
 * is a third, undetermined state. Compare gives -1, 0 or 1, and the sort test feeds that sign to a
 * sort predicate. The geometry test needs no cells, just sizes and coordinates.
 */
#include "Manager/common/check_cell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(CheckCell, CompareTable) {
  struct Case {
    const char* name;
    CReportRecordItemCheck a;
    CReportRecordItemCheck b;
    int expected;
  };
  const Case cases[] = {
      {"checked before unchecked", {1, false}, {0, false}, -1},
      {"unchecked after checked", {0, false}, {1, false}, 1},
      {"equal checked", {1, false}, {1, false}, 0},
      {"equal unchecked", {0, false}, {0, false}, 0},
      {"5 in a two-state cell counts as checked", {5, false}, {1, false}, 0},
      {"2 in a two-state cell counts as checked", {2, false}, {0, false}, -1},
      {"undetermined after unchecked", {2, true}, {0, true}, 1},
      {"undetermined after checked", {2, true}, {1, true}, 1},
      {"unchecked before undetermined", {0, true}, {2, true}, -1},
      {"equal undetermined", {2, true}, {2, true}, 0},
      {"tri-state checked against two-state checked", {1, true}, {7, false}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.Compare(c.b), c.expected);
  }
}

TEST(CheckCell, AscendingSortListsCheckedThenUncheckedThenUndetermined) {
  struct Row {
    std::string name;
    CReportRecordItemCheck cell;
  };
  // The three states start interleaved and each appears twice, so the result shows both the order
  // of the states and that equal cells compare as 0: the stable sort then keeps c1 before c2.
  std::vector<Row> rows = {{"u1", {0, true}}, {"d1", {2, true}}, {"c1", {1, true}},
                           {"u2", {0, true}}, {"c2", {1, true}}, {"d2", {2, true}}};
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.cell.Compare(b.cell) < 0; });
  std::string order;
  for (const Row& r : rows) order += r.name + " ";
  EXPECT_EQ(order, "c1 c2 u1 u2 d1 d2 ");
}

TEST(CheckCell, GlyphGeometry) {
  const CheckGlyphSize size = MeasureCheckGlyph(20);
  EXPECT_EQ(size.width, 24);
  EXPECT_EQ(size.height, 15);
  const CheckGlyphBox box = CheckBoxInCell(100, 40, 60);
  EXPECT_EQ(box.left, 101);
  EXPECT_EQ(box.top, 43);
  EXPECT_EQ(box.right, 115);
  EXPECT_EQ(box.bottom, 58);
}

}  // namespace
