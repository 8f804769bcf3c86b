// The originators list's rules without its window: filter matching under the user's locale,
// the title, the group names per originator and the row selected after a delete.

#include "Manager/shell/originators_list.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "storage/group.h"
#include "tests/support/locale.h"

namespace {

// Each test passes plain values to one function in console and compares the result with literals,
// so no window is created. Most are tables of cases run in a loop, with SCOPED_TRACE printing the
// locale or case name when a row fails. Adding a rule usually means adding a row. The lower-casing
// test also depends on the environment locale, which it sets separately for each case.
TEST(OriginatorsListTest, LowerCasingFollowsTheUserLocale) {
  struct Case {
    const char* locale;
    const char* text;
    const char* lowered;
  };
  std::vector<Case> cases = {
      {"C.UTF-8", "Core-Switch 10.1.2.3", "core-switch 10.1.2.3"},
      {"C.UTF-8", "\xC3\x84RGER \xC3\x96L", "\xC3\xA4rger \xC3\xB6l"},  // ÄRGER ÖL
      // A locale that is not UTF-8 lower-cases as C.UTF-8 does.
      {"C", "\xC3\x84 Router", "\xC3\xA4 router"},
      {"POSIX", "FW", "fw"},
  };
  // When EnsureLocale returns false the row is left out, so the test still passes on the remaining
  // cases.
  if (brd_test::EnsureLocale("tr_TR.UTF-8")) {
    // Turkish lowers the capital I to the dotless i, also in an ASCII text.
    cases.push_back({"tr_TR.UTF-8", "ISTANBUL", "\xC4\xB1stanbul"});
  }
  // The literal is split before E because a hex escape swallows every hex digit that follows;
  // \x9FE would be read as one escape too large for a char.
  if (brd_test::EnsureLocale("de_DE.UTF-8"))
    cases.push_back({"de_DE.UTF-8", "STRA\xC3\x9F" "E", "stra\xC3\x9F" "e"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // LowerForFilter takes only the text, so the locale has to be in place before the call. The
    // object lives for one pass of the loop.
    brd_test::ScopedEnvLocale scoped(c.locale);
    EXPECT_EQ(console::LowerForFilter(c.text), c.lowered);
  }
}

TEST(OriginatorsListTest, EveryNonEmptyFilterMustOccurInItsColumn) {
  // Cells and filters are all lower case here, so this test says nothing about case folding.
  const std::vector<std::string> row = {"yes", "10.1.2.3", "core-switch", "default",
                                        "firewalls; routers", ""};
  struct Case {
    const char* name;
    std::vector<std::string> filters;
    bool shown;
  };
  const Case cases[] = {
      {"no filters", {"", "", "", "", "", ""}, true},
      {"active yes", {"yes", "", "", "", "", ""}, true},
      {"active no", {"no", "", "", "", "", ""}, false},
      {"id prefix as typed", {"", "10.1", "", "", "", ""}, true},
      {"id inside", {"", ".2.", "", "", "", ""}, true},
      {"id elsewhere", {"", "10.2", "", "", "", ""}, false},
      {"two cells match", {"yes", "10.1", "switch", "", "", ""}, true},
      {"one of two fails", {"yes", "10.1", "router", "", "", ""}, false},
      {"second group", {"", "", "", "", "routers", ""}, true},
      {"empty description filtered", {"", "", "", "", "", "x"}, false},
      {"fewer filters than cells", {"", "10.1"}, true},
      {"filter beyond the cells", {"", "", "", "", "", "", "x"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::RowMatchesFilters(row, c.filters), c.shown);
  }
}

TEST(OriginatorsListTest, TitleCountsActiveAndInactive) {
  struct Case {
    std::size_t active, inactive;
    bool read_only;
    const char* title;
  };
  // The active count is shown even when it is 0, the inactive part only when it is above 0, and
  // the read-only suffix comes last.
  const Case cases[] = {
      {12, 3, true, "Syslog Originators [12 + inactive 3] (Read Only)"},
      {12, 0, false, "Syslog Originators [12]"},
      {0, 0, false, "Syslog Originators [0]"},
      {0, 4, false, "Syslog Originators [0 + inactive 4]"},
      {1, 0, true, "Syslog Originators [1] (Read Only)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(console::OriginatorsListTitle(c.active, c.inactive, c.read_only), c.title);
}

TEST(OriginatorsListTest, GroupNamesJoinInCodeUnitOrder) {
  std::vector<strg::Group> groups(5);
  groups[0].name = "Routers";
  groups[0].originators = {1, 2};
  groups[1].name = "Firewalls";
  groups[1].originators = {1};
  groups[2].name = "firewalls";  // lower case sorts after every capital
  groups[2].originators = {1, 3};
  // U+FF21 (fullwidth A) sorts after U+1F600 in UTF-16, unlike in UTF-8 bytes.
  groups[3].name = "\xEF\xBC\xA1";
  groups[3].originators = {4};
  groups[4].name = "\xF0\x9F\x98\x80";
  groups[4].originators = {4};
  const auto names = console::GroupNamesByOriginator(groups);
  // Capitals F (0x46) and R (0x52) come before f (0x66), and the result does not follow the input,
  // where Routers is first.
  EXPECT_EQ(names.at(1), "Firewalls; Routers; firewalls");
  EXPECT_EQ(names.at(2), "Routers");
  EXPECT_EQ(names.at(3), "firewalls");
  // The first UTF-16 units decide: 0xD83D is below 0xFF21, so the emoji comes first. Comparing
  // UTF-8 lead bytes, 0xF0 against 0xEF, would reverse the two.
  EXPECT_EQ(names.at(4), "\xF0\x9F\x98\x80; \xEF\xBC\xA1");
  // An originator in no group has no entry at all, so at() would throw for it; count() does not.
  EXPECT_EQ(names.count(5), 0u);
}

TEST(OriginatorsListTest, RowAfterDelete) {
  struct Case {
    const char* name;
    std::vector<bool> selected;
    std::optional<std::size_t> row;
  };
  // The result is an index into the list as it was before the delete: {false, true, false} gives
  // 2, though that row moves to 1 once the middle one is gone. The search runs down from the first
  // selected row and falls back to the row above it, so {false, false, true, true} gives 1.
  const Case cases[] = {
      {"nothing selected", {false, false}, std::nullopt},
      {"only row", {true}, std::nullopt},
      {"all rows", {true, true, true}, std::nullopt},
      {"last row selects the one above", {false, false, true}, 1},
      {"middle row selects the next", {false, true, false}, 2},
      {"first row selects the next", {true, false, false}, 1},
      {"gap: first unselected after the first selected", {false, true, true, false, true}, 3},
      {"tail block selects above it", {false, false, true, true}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::RowAfterDelete(c.selected), c.row);
  }
}

TEST(OriginatorsListTest, DeleteQuestionNamesOneOrCountsSeveral) {
  EXPECT_EQ(console::DeleteOriginatorsQuestion(1, "10.0.0.5", "core-switch"),
            "Are you sure you want to delete the items listed below?\r\n\r\n"
            "Originator: 10.0.0.5 (core-switch)");
  // With a count above one the text carries only the number, so the id and name can be passed
  // empty.
  EXPECT_EQ(console::DeleteOriginatorsQuestion(3, "", ""),
            "Are you sure you want to delete the items listed below?\r\n\r\n"
            "3 Syslog Originators");
}

}  // namespace
