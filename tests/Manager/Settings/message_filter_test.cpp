// The rules behind the message filter category: range texts with the session's names, the
// arrow buttons, the severity and originator lists, the originators text, reading current
// and previous-version filter objects, the filter file's text and what a Yes/No row hides.

#include "Manager/Settings/message_filter.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "Manager/common/formatter.h"

namespace {

namespace json = boost::json;

// Fixes the eight names by level, 0 to 7, so that expected texts such as "(3) Error" rest on names
// set here and not on a new formatter's own.
Formatter NamedSeverities() {
  Formatter f;
  f.SetSeverityNames(
      {"Emergency", "Alert", "Critical", "Error", "Warning", "Notice", "Informational", "Debug"});
  return f;
}

// The full range 0-7 has a text of its own, equal bounds give one name, other ordered bounds give
// both names, and a minimum above the maximum gives the invalid text.
TEST(SeverityRange, Texts) {
  const Formatter names = NamedSeverities();
  struct Case {
    int min, max;
    std::string text;
  };
  const Case cases[] = {{0, 7, "all severity levels"},
                        {3, 3, "(3) Error"},
                        {2, 5, "(2) Critical - (5) Notice"},
                        {5, 2, "Invalid severity range"},
                        {0, 0, "(0) Emergency"},
                        {7, 7, "(7) Debug"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + "-" + std::to_string(c.max));
    EXPECT_EQ(console::FormatSeverityRange(c.min, c.max, names), c.text);
  }
}

TEST(SeverityRange, CustomNamesShow) {
  // The names must come from the formatter handed in, so a session that renames its levels sees
  // "P1" instead of a built-in "Alert".
  Formatter names;
  names.SetSeverityNames({"P0", "P1", "P2", "P3", "P4", "P5", "P6", "P7"});
  EXPECT_EQ(console::FormatSeverityRange(1, 4, names), "(1) P1 - (4) P4");
}

// Walks the 36 ranges with 0 <= min <= max <= 7 and presses four arrows on each, 144 presses in
// all.
TEST(SeverityRange, EveryArrowFromEveryValidRangeStaysValid) {
  for (int min = 0; min <= 7; ++min) {
    for (int max = min; max <= 7; ++max) {
      // The codes are plain numbers here, so this loop has to follow if the button constants are
      // renumbered.
      for (int arrow = 1; arrow <= 4; ++arrow) {
        // The press changes its arguments in place; min and max stay untouched so that the
        // distance moved can be measured below.
        int a = min;
        int b = max;
        console::PressSeverityArrow(arrow, a, b);
        SCOPED_TRACE(std::to_string(min) + "-" + std::to_string(max) + " arrow " +
                     std::to_string(arrow));
        EXPECT_GE(a, 0);
        EXPECT_LE(b, 7);
        // With the two checks above this gives 0 <= a <= b <= 7, so neither bound can leave the
        // scale.
        EXPECT_LE(a, b);
        // Exactly one bound moves by one, unless it is at its end, or takes the other along.
        EXPECT_LE(std::abs(a - min) + std::abs(b - max), 2);
      }
    }
  }
}

TEST(SeverityRange, ArrowsMoveTheirBound) {
  struct Case {
    const char* name;
    int arrow, min, max, want_min, want_max;
  };
  // A bound that would cross the other pushes it along: raising the minimum of 3-3 gives 4-4, not
  // the reversed 4-3. At the ends of the scale nothing moves, so 7-7 stays 7-7, and a code that is
  // no arrow leaves the range alone.
  const Case cases[] = {
      {"lower minimum", console::kLowerMinimum, 3, 5, 2, 5},
      {"lower minimum at 0", console::kLowerMinimum, 0, 5, 0, 5},
      {"raise minimum", console::kRaiseMinimum, 3, 5, 4, 5},
      {"raise minimum takes the maximum", console::kRaiseMinimum, 3, 3, 4, 4},
      {"raise minimum at 7", console::kRaiseMinimum, 7, 7, 7, 7},
      {"lower maximum", console::kLowerMaximum, 3, 5, 3, 4},
      {"lower maximum takes the minimum", console::kLowerMaximum, 3, 3, 2, 2},
      {"lower maximum at 0", console::kLowerMaximum, 0, 0, 0, 0},
      {"raise maximum", console::kRaiseMaximum, 3, 5, 3, 6},
      {"raise maximum at 7", console::kRaiseMaximum, 0, 7, 0, 7},
      {"unknown button", 9, 3, 5, 3, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int a = c.min;
    int b = c.max;
    console::PressSeverityArrow(c.arrow, a, b);
    EXPECT_EQ(a, c.want_min);
    EXPECT_EQ(b, c.want_max);
  }
}

TEST(SeverityRange, ListEntriesChooseTheirRange) {
  const Formatter names = NamedSeverities();
  const std::vector<std::string> entries = console::SeverityListEntries(names);
  // One entry for the whole range plus one for each of the eight levels, which puts level n at
  // index n + 1. It is an ASSERT because entries[3] is read below.
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_EQ(entries.front(), "all severity levels");
  EXPECT_EQ(entries[3], "(2) Critical");

  // 1-4 matches neither result expected below, so a call that returned true without writing the
  // bounds would be noticed.
  int min = 1;
  int max = 4;
  EXPECT_TRUE(console::ChooseSeverityEntry(entries[3], names, min, max));
  EXPECT_EQ(min, 2);
  EXPECT_EQ(max, 2);
  // A chosen entry formats back to its own text, so the range text and the list entry for a single
  // level have to stay spelled alike.
  EXPECT_EQ(console::FormatSeverityRange(min, max, names), entries[3]);
  EXPECT_TRUE(console::ChooseSeverityEntry("all severity levels", names, min, max));
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 7);
  // The whole entry has to match; a shortened text is refused and the bounds keep the 0-7 of the
  // call before.
  EXPECT_FALSE(console::ChooseSeverityEntry("(2) Crit", names, min, max));
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 7);
}

TEST(Originators, Text) {
  struct Case {
    const char* name;
    std::string group;
    std::vector<std::string> originators;
    std::string text;
  };
  // The group is looked at first, and only without one do the originators count: none gives the
  // general text, one is shown itself, and three are shown as a number.
  const Case cases[] = {
      {"none", "", {}, "ALL ORIGINATORS"},
      {"a group", "Routers", {}, "Group: Routers"},
      {"a group wins over originators", "Routers", {"a", "b"}, "Group: Routers"},
      {"one", "", {"10.0.0.1"}, "10.0.0.1"},
      {"three", "", {"a", "b", "c"}, "3 originators"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::OriginatorsText(c.group, c.originators), c.text);
  }
}

TEST(Originators, GroupsSortByUtf16UnitsAndClassify) {
  // U+1F600 (a surrogate pair in UTF-16) sorts before U+E000, unlike in UTF-8 byte order;
  // capitals before small letters.
  const std::vector<std::string> sorted =
      console::SortGroupNames({"\xEE\x80\x80", "b", "\xF0\x9F\x98\x80", "B", "a"});
  // The first UTF-16 unit of U+1F600 is D83D, below E000, while its first UTF-8 byte F0 is above
  // EE. A plain std::string comparison would therefore swap the last two.
  EXPECT_EQ(sorted, (std::vector<std::string>{"B", "a", "b", "\xF0\x9F\x98\x80", "\xEE\x80\x80"}));

  const std::vector<std::string> groups{"Core", "Edge"};
  const std::vector<std::string> entries = console::OriginatorListEntries(groups);
  // The two fixed entries come first, then the groups in the order given, each with its prefix.
  EXPECT_EQ(entries, (std::vector<std::string>{"ALL ORIGINATORS", "<select originators>",
                                               "Group: Core", "Group: Edge"}));
  // Starts outside the list, so the 1 expected below must have been written by a call.
  std::size_t index = 99;
  EXPECT_EQ(console::ClassifyOriginatorEntry("ALL ORIGINATORS", groups, index),
            console::OriginatorChoice::kAll);
  EXPECT_EQ(console::ClassifyOriginatorEntry("<select originators>", groups, index),
            console::OriginatorChoice::kSelect);
  EXPECT_EQ(console::ClassifyOriginatorEntry("Group: Edge", groups, index),
            console::OriginatorChoice::kGroup);
  // The index counts within groups, not within the displayed entries, where "Group: Edge" stands
  // at 3.
  EXPECT_EQ(index, 1u);
  // The prefix alone is not enough; the name after it must be one of the groups passed in.
  EXPECT_EQ(console::ClassifyOriginatorEntry("Group: Nowhere", groups, index),
            console::OriginatorChoice::kNone);
}

TEST(FilterCaption, OffOnlyWhileEmpty) {
  strg::FilterRules f;
  EXPECT_TRUE(console::IsEmptyFilter(f));
  EXPECT_EQ(console::FilterCaption("Filter", f), "Filter [OFF]");
  // Narrowing one bound is enough to end the empty state. The expression and the group are each
  // tried on fresh rules below, so that each is shown to count by itself.
  f.max_severity = 3;
  EXPECT_EQ(console::FilterCaption("Filter", f), "Filter");
  strg::FilterRules expression;
  expression.filter = "{MESSAGE} CONTAINS \"x\"";
  EXPECT_FALSE(console::IsEmptyFilter(expression));
  strg::FilterRules group;
  group.group = "g";
  EXPECT_FALSE(console::IsEmptyFilter(group));
}

TEST(FilterFile, CompactInTheFileOrder) {
  strg::FilterRules f;
  f.min_severity = 1;
  f.max_severity = 4;
  f.group = "Core";
  f.filter = "{MESSAGE} CONTAINS \"disk\"";
  f.originators = {"a", "b"};
  // Compared as text, since key order, missing blanks and the version written as a string would
  // not all show in a comparison of parsed values.
  EXPECT_EQ(console::FilterFileText(f),
            R"({"version":"7","min_severity":1,"max_severity":4,"group":"Core",)"
            R"("filter":"{MESSAGE} CONTAINS \"disk\"","originators":["a","b"]})");
  // Reading the text back must give equal rules, so a field added to the writer needs its
  // counterpart in the reader.
  EXPECT_EQ(console::ReadFilterJson(json::parse(console::FilterFileText(f)).as_object()), f);
}

TEST(FilterFile, ReadsCurrentPreviousAndPlainObjects) {
  struct Case {
    const char* name;
    const char* json;
    strg::FilterRules want;
  };
  auto rules = [](int min, int max, std::string group, std::string filter,
                  std::vector<std::string> originators) {
    strg::FilterRules r;
    r.min_severity = min;
    r.max_severity = max;
    r.group = std::move(group);
    r.filter = std::move(filter);
    r.originators = std::move(originators);
    return r;
  };
  // The string version "7" selects the current keys. Without it, "complex" supplies the expression
  // and a single entry in "groups" becomes the group, while two entries give none. Severities may
  // then be strings, so "1" reads as 1. A bound outside 0-7 leaves its default, but a reversed
  // pair such as 5-2 is kept as read.
  const Case cases[] = {
      {"version 7 ignores previous keys",
       R"({"version":"7","min_severity":2,"complex":"x","groups":["g"],"filter":"f"})",
       rules(2, 7, "", "f", {})},
      {"previous at the top",
       R"({"min_severity":"1","max_severity":"3","complex":"c","groups":["Core"],)"
       R"("originators":["o1"]})",
       rules(1, 3, "Core", "c", {"o1"})},
      {"previous under filter", R"({"name":"x","filter":{"complex":"c","groups":["a","b"]}})",
       rules(0, 7, "", "c", {})},
      {"previous with only groups", R"({"groups":["One"]})", rules(0, 7, "One", "", {})},
      {"plain without version", R"({"min_severity":4,"filter":"p","group":"G"})",
       rules(4, 7, "G", "p", {})},
      {"version of another kind", R"({"version":7,"max_severity":5})", rules(0, 5, "", "", {})},
      {"out of range kept at defaults", R"({"version":"7","min_severity":9,"max_severity":-1})",
       rules(0, 7, "", "", {})},
      {"minimum above maximum kept", R"({"version":"7","min_severity":5,"max_severity":2})",
       rules(5, 2, "", "", {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::ReadFilterJson(json::parse(c.json).as_object()), c.want);
  }
}

TEST(ActiveRow, WhatItHides) {
  EXPECT_EQ(console::ActiveHiding(false, false), console::ActiveHides::kNothing);
  EXPECT_EQ(console::ActiveHiding(true, false), console::ActiveHides::kChildren);
  EXPECT_EQ(console::ActiveHiding(false, true), console::ActiveHides::kSiblings);
  // When both flags are set the second one decides, so the siblings are hidden and not just the
  // children.
  EXPECT_EQ(console::ActiveHiding(true, true), console::ActiveHides::kSiblings);
}

}  // namespace
