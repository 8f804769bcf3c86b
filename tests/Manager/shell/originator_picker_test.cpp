// The originator picker's and the group dialogs' rules without their windows: the check filter,
// the row filter, the caption and the default names of new and duplicated groups.

#include "Manager/shell/originator_picker.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "Manager/shell/originators_list.h"

namespace {

// Checks the picker's row filters and caption, and the names proposed for groups, on plain values
// with no window open. This helper builds a row whose cells are lowered in the order active, id,
// name; the text filters are passed in that same order. Rows then go either to PickerRowShown with
// a check filter and text filters, or to CountPickerRows, whose counts become the caption. The
// group name tests need no rows: they pass existing names in and compare the proposed text.
console::PickerRow PickerRowOf(bool checked, bool registered, bool enabled,
                               const std::string& id, const std::string& name) {
  console::PickerRow row{.checked = checked, .registered = registered, .enabled = enabled};
  // Registration is tested first, so an unregistered row gets an empty cell whatever its enabled
  // flag says.
  const std::string active = !registered ? "" : enabled ? "Yes" : "No";
  for (const std::string& cell : {active, id, name})
    row.lowered_cells.push_back(console::LowerForFilter(cell));
  return row;
}

TEST(OriginatorPickerTest, CheckFilterHidesRowsOfTheOtherState) {
  using console::CheckFilterChoice;
  struct Case {
    CheckFilterChoice choice;
    bool checked;
    bool shown;
  };
  const Case cases[] = {
      {CheckFilterChoice::kAny, false, true}, {CheckFilterChoice::kAny, true, true},
      {CheckFilterChoice::kYes, true, true},  {CheckFilterChoice::kYes, false, false},
      {CheckFilterChoice::kNo, false, true},  {CheckFilterChoice::kNo, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.choice) << " " << c.checked);
    const console::PickerRow row = PickerRowOf(c.checked, true, true, "10.0.0.1", "Router-1");
    // With no text filters given, the check state alone decides whether the row is shown.
    EXPECT_EQ(console::PickerRowShown(row, console::CheckFilterFromChoice(c.choice), {}),
              c.shown);
  }
}

TEST(OriginatorPickerTest, TextFiltersMatchCaseBlindSubstrings) {
  struct Case {
    const char* name_filter;
    const char* active_filter;
    const char* name;
    bool enabled;
    bool registered;
    bool shown;
  };
  const Case cases[] = {
      {"ROUT", "", "Router-1", true, true, true},
      {"ROUT", "", "core-router", true, true, true},
      {"ROUT", "", "Switch", true, true, false},
      {"", "yes", "Switch", true, true, true},
      {"", "yes", "Switch", false, true, false},
      // An unregistered id has an empty Active cell: the start's "Yes" hides it.
      {"", "yes", "", false, false, false},
      {"", "", "", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name_filter << "|" << c.active_filter << "|" << c.name);
    const console::PickerRow row = PickerRowOf(true, c.registered, c.enabled, "h", c.name);
    // One filter per cell, by position: active, id, name. The filters are lowered like the cells,
    // so "ROUT" becomes "rout" and is found inside "core-router". The empty id filter in the
    // middle keeps the name filter in third place and lets the id "h" through.
    const std::vector<std::string> filters = {console::LowerForFilter(c.active_filter), "",
                                              console::LowerForFilter(c.name_filter)};
    EXPECT_EQ(console::PickerRowShown(row, {}, filters), c.shown);
  }
}

TEST(OriginatorPickerTest, CaptionCountsEveryRow) {
  struct Case {
    std::size_t active_checked, active_unchecked, inactive_checked, inactive_unchecked,
        deleted_checked;
    const char* caption;
  };
  // The second number is all active rows, checked or not: 2 checked and 8 unchecked give [2 / 10].
  // Inactive and deleted rows are named only when some are checked, so the 3 unchecked inactive
  // rows of the first case leave no trace in the caption.
  const Case cases[] = {
      {0, 10, 0, 3, 0, "Select Originators [0 / 10]"},
      {2, 8, 1, 0, 3, "Select Originators [2 / 10] + inactive 1 + deleted 3"},
      {0, 0, 0, 0, 2, "Select Originators [0 / 0] + deleted 2"},
      {1, 0, 2, 5, 0, "Select Originators [1 / 1] + inactive 2"},
      {0, 0, 0, 0, 0, "Select Originators [0 / 0]"},
  };
  for (const Case& c : cases) {
    std::vector<console::PickerRow> rows;
    auto add = [&rows](std::size_t count, bool checked, bool registered, bool enabled) {
      for (std::size_t i = 0; i < count; ++i)
        rows.push_back(PickerRowOf(checked, registered, enabled, "x", "y"));
    };
    add(c.active_checked, true, true, true);
    add(c.active_unchecked, false, true, true);
    add(c.inactive_checked, true, true, false);
    add(c.inactive_unchecked, false, true, false);
    // A deleted originator is a checked row that is not registered.
    add(c.deleted_checked, true, false, false);
    EXPECT_EQ(console::SelectOriginatorsCaption(console::CountPickerRows(rows)), c.caption);
  }
}

TEST(GroupNamesTest, NewAndDuplicateNamesFollowTheNumberingRule) {
  struct Case {
    const char* duplicated;  // empty: the name New proposes
    std::vector<std::string> names;
    const char* expected;
  };
  // The proposed number is one above the highest in use, and gaps stay unfilled: 1 and 3 give 4,
  // copies 1 and 5 give 6. Names with leading zeros, a sign or trailing letters do not count, so
  // "Group 007" and "Group 5a" still lead to "Group 1". The number goes no higher than 2147483647.
  // A duplicate adds its suffix to the whole source name, even one that already ends in "- copy
  // 1".
  const Case cases[] = {
      {"", {}, "Group 1"},
      {"", {"Group 1", "Group 3", "Group 03", "Group x"}, "Group 4"},
      {"", {"Group 007", "Group 5a", "Servers"}, "Group 1"},
      {"", {"Group -3"}, "Group 1"},
      {"", {"Group 2147483647"}, "Group 2147483647"},
      {"Servers", {"Servers"}, "Servers - copy 1"},
      {"Servers", {"Servers", "Servers - copy 1"}, "Servers - copy 2"},
      {"A", {"A", "A - copy 1", "A - copy 5"}, "A - copy 6"},
      {"A - copy 1", {"A", "A - copy 1", "A - copy 5"}, "A - copy 1 - copy 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const std::string name = *c.duplicated ? console::DuplicateGroupName(c.duplicated, c.names)
                                           : console::NewGroupName(c.names);
    EXPECT_EQ(name, c.expected);
  }
}

// Only a count of exactly 1 takes the singular; zero is plural.
TEST(GroupNamesTest, MemberCountAndDeleteQuestion) {
  EXPECT_EQ(console::OriginatorCountText(0), "0 originators");
  EXPECT_EQ(console::OriginatorCountText(1), "1 originator");
  EXPECT_EQ(console::OriginatorCountText(7), "7 originators");
  EXPECT_EQ(console::DeleteGroupQuestion("Core"),
            "Are you sure you want to delete the items listed below?\r\n\r\nGroup: Core");
}

}  // namespace
