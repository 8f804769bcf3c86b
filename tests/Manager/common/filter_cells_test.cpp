// The filter row's cells without their controls: the callbacks each edit step makes, and the
// look of an empty, an edited and a set cell.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Manager/common/filter_cells.h"

namespace {

TEST(TextFilterCell, EditStepsCallBackAndTheLookFollowsTheValue) {
  std::vector<std::string> calls;
  CReportItemTextFilterRule cell(
      "", [&] { calls.push_back("set"); }, [&] { calls.push_back("begin"); },
      [&] { calls.push_back("changed:" + cell.Text()); });
  FilterCellLook look = cell.Look();
  EXPECT_EQ(look.shown, "<no filter>");
  EXPECT_EQ(look.text, 0x808080u);
  EXPECT_FALSE(look.bold);
  EXPECT_EQ(look.back, 0xF0FFFFu);

  cell.BeginEdit();
  cell.BeginEdit();  // already editing: no second call
  EXPECT_EQ(cell.Look().shown, "") << "an edited cell shows no placeholder";
  EXPECT_TRUE(cell.Look().bold);
  cell.EditChanged("d");
  cell.EditChanged("di");
  cell.EditChanged("di");  // no change, no call
  cell.EndEdit();
  cell.EndEdit();
  EXPECT_EQ(calls, (std::vector<std::string>{"begin", "changed:d", "changed:di", "set"}));
  look = cell.Look();
  EXPECT_EQ(look.shown, "di");
  EXPECT_EQ(look.text, 0u);
  EXPECT_TRUE(look.bold);

  // Callbacks may be missing.
  CReportItemTextFilterRule bare("x", {}, {}, {});
  bare.BeginEdit();
  bare.EditChanged("");
  bare.EndEdit();
  EXPECT_EQ(bare.Look().shown, "<no filter>");
}

TEST(ActiveFilterCell, StartsAtYesAndAnyIsTheEmptyValue) {
  int changed = 0;
  CReportItemActiveFilterRule cell([&] { ++changed; });
  ASSERT_EQ(CReportItemActiveFilterRule::Choices().size(), 3u);
  EXPECT_EQ(CReportItemActiveFilterRule::Choices()[0].caption, "<any>");
  EXPECT_EQ(cell.Text(), "Yes");
  EXPECT_EQ(cell.ChoiceIndex(), 1u);
  EXPECT_TRUE(cell.Look().bold);
  cell.Choose(0);
  EXPECT_EQ(cell.Text(), "");
  EXPECT_EQ(cell.Look().shown, "<any>");
  EXPECT_EQ(cell.Look().text, 0x808080u);
  EXPECT_EQ(cell.ChoiceIndex(), 0u);
  cell.Choose(2);
  EXPECT_EQ(cell.Text(), "No");
  cell.Choose(3);  // no such choice
  EXPECT_EQ(cell.Text(), "No");
  EXPECT_EQ(changed, 2);
}

}  // namespace
