// The view preset list's rules without its window: the names offered for a new preset and for a
// copy, the cells of a row and the question before a delete.

#include "Manager/shell/preset_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Manager/common/formatter.h"

namespace {

TEST(PresetListTest, NewAndCopyNamesFollowTheNumberingRule) {
  struct Case {
    const char* duplicated;  // empty: the name Create New offers
    std::vector<std::string> names;
    const char* expected;
  };
  const Case cases[] = {
      {"", {}, "Preset 1"},
      {"", {"Preset 1", "Preset 5", "Preset 05"}, "Preset 6"},
      {"", {"Preset 3a", "Preset ", "Preset 0", "Preset -4", "Errors"}, "Preset 1"},
      {"", {"Preset 2147483647"}, "Preset 2147483647"},
      {"Errors", {"Errors"}, "Errors - copy 1"},
      {"Errors", {"Errors", "Errors - copy 1"}, "Errors - copy 2"},
      {"Errors", {"Errors", "Errors - copy 01", "Errors - copy 7"}, "Errors - copy 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const std::string name = *c.duplicated ? console::DuplicatePresetName(c.duplicated, c.names)
                                           : console::NewPresetName(c.names);
    EXPECT_EQ(name, c.expected);
  }
}

TEST(PresetListTest, RowCellsMarkAFilterAndKeepTheLayoutAsStored) {
  const Formatter formatter;
  view::Preset plain;
  plain.name = "Last 15 Minutes";
  plain.description = "two\r\nlines";
  plain.range.type = 3;
  plain.range.last_num = 15;
  plain.range.last_type = 1;
  const console::PresetCells cells = console::MakePresetCells(plain, formatter);
  EXPECT_EQ(cells.name, "Last 15 Minutes");
  EXPECT_EQ(cells.range, "Last 15 minutes");
  EXPECT_EQ(cells.filter, "\xE2\x80\x94");
  EXPECT_EQ(cells.layout, "\xE2\x80\x94");
  EXPECT_EQ(cells.description, "two\r\nlines");

  // Any part of the filter that does something marks it; an installed layout keeps its "#".
  const auto marked = [&](auto change) {
    view::Preset preset = plain;
    change(preset.filter);
    return console::MakePresetCells(preset, formatter).filter;
  };
  EXPECT_EQ(marked([](strg::FilterRules& f) { f.min_severity = 1; }), "\xE2\x9C\x94");
  EXPECT_EQ(marked([](strg::FilterRules& f) { f.max_severity = 6; }), "\xE2\x9C\x94");
  EXPECT_EQ(marked([](strg::FilterRules& f) { f.group = "Core"; }), "\xE2\x9C\x94");
  EXPECT_EQ(marked([](strg::FilterRules& f) { f.originators = {"7"}; }), "\xE2\x9C\x94");
  EXPECT_EQ(marked([](strg::FilterRules& f) { f.filter = "{PRI} > 0"; }), "\xE2\x9C\x94");
  view::Preset installed = plain;
  installed.layout = "#Firewall";
  EXPECT_EQ(console::MakePresetCells(installed, formatter).layout, "#Firewall");
}

TEST(PresetListTest, DeleteQuestionNamesThePreset) {
  EXPECT_EQ(console::DeletePresetQuestion("Errors"),
            "Are you sure you want to delete the items listed below?\r\n\r\nPreset: Errors");
}

}  // namespace
