// The rules behind the view layout grid's lists: how new entries are numbered, the width and
// colour conversions, the captions and value texts, the clipboard JSON in both directions and
// the order in which a layout's lists are checked.

#include "Manager/Settings/layout_items.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "Manager/shell/expression_editors.h"

namespace {

// Binds the real filter validation as the callback that the value texts and the list check take,
// so the broken filters in these tests are judged by the actual expression rules.
bool LayoutFilterCheck(std::string_view text) { return console::ValidateFilter(text); }

// A caption counts only if it is the base name, one blank and a positive number written without
// sign or leading zero that fits 32 bits. The result is the largest such number plus one, so 1 and
// 7 give 8 and the gap is not filled; with none it is 1.
TEST(LayoutListRules, NewEntryNumberFollowsTheLargestCanonicalNumber) {
  // The largest 32-bit number cannot be raised without overflow, so it is returned unchanged, even
  // though an entry with that number already exists.
  const std::string largest = std::to_string(std::numeric_limits<std::int32_t>::max());
  struct Case {
    const char* name;
    std::vector<std::string> captions;
    std::int32_t next;
  };
  const Case cases[] = {
      {"empty list", {}, 1},
      {"1 and 7", {"Column 1", "Column 7"}, 8},
      {"order does not matter", {"Column 7", "Column 1"}, 8},
      {"leading zero", {"Column 07"}, 1},
      {"trailing letter", {"Column 3a"}, 1},
      {"nothing after the blank", {"Column "}, 1},
      {"no blank", {"Column"}, 1},
      {"two blanks", {"Column  5"}, 1},
      {"zero", {"Column 0"}, 1},
      {"negative", {"Column -1"}, 1},
      {"plus sign", {"Column +4"}, 1},
      {"other base name", {"Section 9", "Columns 4"}, 1},
      {"case matters", {"column 9"}, 1},
      {"beyond an int", {"Column 99999999999"}, 1},
      {"largest int stays", {"Column " + largest}, std::numeric_limits<std::int32_t>::max()},
      {"renamed entries mixed in", {"Status", "Column 2", "Host"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::NextEntryNumber("Column", c.captions), c.next);
  }
  EXPECT_EQ(console::NextEntryName("Color Rule", {"Color Rule 2"}), "Color Rule 3");
  EXPECT_EQ(console::NextEntryName("Section", {}), "Section 1");
}

// The input is 64 bits wide and signed, so the clamp to 1..10000 has to come before the narrowing
// to the unsigned result; otherwise -5 would turn into a huge width.
TEST(LayoutListRules, ColumnWidthIsClampedIntoItsRange) {
  const std::pair<std::int64_t, std::uint32_t> cases[] = {
      {0, 1},
      {-5, 1},
      {1, 1},
      {100, 100},
      {10000, 10000},
      {20000, 10000},
      {std::numeric_limits<std::int64_t>::max(), 10000}};
  for (const auto& [given, width] : cases) {
    SCOPED_TRACE(given);
    EXPECT_EQ(console::ClampColumnWidth(given), width);
  }
}

// The stored value keeps red in the lowest byte, then green, then blue. So 0x00EEEEFF is red 0xFF
// = 255, green 0xEE = 238 and blue 238, the reverse of the usual RRGGBB reading.
TEST(LayoutListRules, ColoursConvertBetweenTheStoredValueAndComponents) {
  struct Case {
    std::uint32_t stored;
    console::Rgb rgb;
    const char* text;
  };
  const Case cases[] = {
      {0x000000FF, {255, 0, 0}, "255; 0; 0"},
      {0x0000FF00, {0, 255, 0}, "0; 255; 0"},
      {0x00FF0000, {0, 0, 255}, "0; 0; 255"},
      {0x00EEEEFF, {255, 238, 238}, "255; 238; 238"},
      {0x00008000, {0, 128, 0}, "0; 128; 0"},
      {0x00000000, {0, 0, 0}, "0; 0; 0"},
      {0x00FFFFFF, {255, 255, 255}, "255; 255; 255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both directions are compared with fixed values and not just with each other, because red and
    // blue swapped in both would cancel out in a round trip.
    EXPECT_EQ(console::RgbFromColorRef(c.stored), c.rgb);
    EXPECT_EQ(console::ColorRefFromRgb(c.rgb), c.stored);
    EXPECT_EQ(console::ColourText(c.stored), c.text);
  }
  // A top byte is not a colour: it is dropped.
  EXPECT_EQ(console::ColorRefFromRgb(console::RgbFromColorRef(0xFF0000FF)), 0x000000FFu);
}

// The count stands in the caption even when it is 0, and an entry without a name gets a
// placeholder, so its row still has visible text.
TEST(LayoutListRules, CaptionsAndValueTexts) {
  EXPECT_EQ(console::ListCaption(console::LayoutList::kColumns, 3), "Columns (3)");
  EXPECT_EQ(console::ListCaption(console::LayoutList::kColors, 0), "Color Rules (0)");
  EXPECT_EQ(console::ListCaption(console::LayoutList::kSections, 150), "HTML Sections (150)");
  EXPECT_EQ(console::EntryCaption(""), "<unnamed>");
  EXPECT_EQ(console::EntryCaption("Errors"), "Errors");

  struct Case {
    const char* name;
    console::LayoutList list;
    const char* filter;
    const char* value;
  };
  // The list picks the wording ("Apply to" or "Render for") and the filter picks the rest: empty
  // means all messages, a valid filter is shown as typed, and one that fails the check matches no
  // messages.
  const Case cases[] = {
      {"empty rule", console::LayoutList::kColors, "", "Apply to: ALL MESSAGES"},
      {"valid rule", console::LayoutList::kColors, "{SEVERITY_NUM} < 3",
       "Apply to: {SEVERITY_NUM} < 3"},
      {"invalid rule", console::LayoutList::kColors, "{SEVERITY_NUM} <",
       "Apply to: NO MESSAGES (invalid filter)"},
      {"empty section", console::LayoutList::kSections, "", "Render for: ALL MESSAGES"},
      {"invalid section", console::LayoutList::kSections, "((",
       "Render for: NO MESSAGES (invalid filter)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::EntryValueText(c.list, c.filter, LayoutFilterCheck), c.value);
  }
}

// The flag of NewColumn decides the format: true gives "{MESSAGE}", false leaves it empty. A new
// rule has an empty filter, and so applies to all messages, with black (0) on white (0xFFFFFF).
TEST(LayoutListRules, NewEntriesTakeTheirDefaults) {
  const auto first = console::NewColumn("Column 1", true);
  EXPECT_EQ(first.format, "{MESSAGE}");
  EXPECT_EQ(first.width, 100u);
  EXPECT_TRUE(first.resizable);
  EXPECT_EQ(console::NewColumn("Column 2", false).format, "");
  const auto rule = console::NewColorRule("Color Rule 1");
  EXPECT_EQ(rule.filter, "");
  EXPECT_EQ(rule.color_front, 0u);
  EXPECT_EQ(rule.color_back, 0xFFFFFFu);
  EXPECT_EQ(console::PanelPositionChoices(), (std::vector<std::string>{"Left", "Bottom", "Right"}));
}

// Each reader must accept what its writer produces and give back equal entries. A value of another
// JSON kind yields no result, which a caller can tell apart from an empty list.
TEST(LayoutListRules, ClipboardJsonRoundTripsAndRefusesOtherKinds) {
  // The second column carries the edge values, an empty format and the smallest width of 1, which
  // the reader must not replace with defaults.
  const std::vector<view::Layout::Column> columns = {{"Time", "{TIME}", 150, true},
                                                     {"Text", "", 1, true}};
  EXPECT_EQ(console::ColumnsFromJson(console::ListJson(columns)), columns);
  const std::vector<view::Layout::Color> colors = {
      {"Errors", "{SEVERITY_NUM} < 3", 0xFF, 0xEEEEFF}};
  EXPECT_EQ(console::ColorsFromJson(console::ListJson(colors)), colors);
  const std::vector<view::Layout::DetailsPart> parts = {{"Head", "<b>{HOST}</b>", ""}};
  EXPECT_EQ(console::SectionsFromJson(console::ListJson(parts)), parts);
  view::Layout::Details details;
  details.position = 2;
  details.size = 640;
  details.style = "b { color: red }";
  details.parts = parts;
  EXPECT_EQ(console::DetailsFromJson(console::DetailsJson(details)), details);

  // The column writer's object shape, keys in order.
  EXPECT_EQ(boost::json::serialize(console::ListJson({columns.front()})),
            R"([{"name":"Time","format":"{TIME}","width":150,"resizable":true}])");

  // Not the list kind: nothing; a pasted column is resizable and keeps the reader's defaults.
  EXPECT_FALSE(console::ColumnsFromJson(boost::json::parse(R"({"name":"x"})")));
  EXPECT_FALSE(console::ColorsFromJson(boost::json::parse("42")));
  EXPECT_FALSE(console::SectionsFromJson(boost::json::parse("null")));
  EXPECT_FALSE(console::DetailsFromJson(boost::json::parse("[]")));
  // The first element shows two corrections: resizable false becomes true, and the width 0 becomes
  // the default 100, not the clamped 1. The second, a bare 7, is not dropped but becomes a default
  // column, so the number of entries stays the same.
  const auto pasted = console::ColumnsFromJson(
      boost::json::parse(R"([{"name":"A","resizable":false,"width":0}, 7])"));
  ASSERT_TRUE(pasted);
  ASSERT_EQ(pasted->size(), 2u);
  EXPECT_TRUE((*pasted)[0].resizable);
  EXPECT_EQ((*pasted)[0].width, 100u);
  EXPECT_EQ((*pasted)[1], view::Layout::Column{});
  // An empty object is of the right kind, so it is accepted and its missing members take the
  // defaults, position 1 and size 300.
  const auto defaults = console::DetailsFromJson(boost::json::parse("{}"));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->position, 1);
  EXPECT_EQ(defaults->size, 300u);
}

// The layout starts with a fault in every list, and each step repairs just the one reported, so
// the next report shows what is checked next.
TEST(LayoutListRules, ListsAreCheckedColumnsThenRulesThenSectionsFirstFaultWins) {
  view::Layout layout;
  layout.colors = {{"a", "((", 0, 0}, {"b", "{HOST} ==", 0, 0}};
  layout.details.parts = {{"s", "", "(("}};
  auto error = console::CheckLayoutLists(layout, LayoutFilterCheck);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->list, console::LayoutList::kColumns);
  EXPECT_EQ(error->message, "Please add at least one column.");

  // With one column present the check moves on to the rules. Both are invalid and index 0 is
  // reported, the first in list order.
  layout.columns = {console::NewColumn("Column 1", true)};
  error = console::CheckLayoutLists(layout, LayoutFilterCheck);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->list, console::LayoutList::kColors);
  EXPECT_EQ(error->index, 0u);
  EXPECT_EQ(error->message, "Please enter a valid filter expression.");

  layout.colors[0].filter.clear();  // empty: all messages, valid
  error = console::CheckLayoutLists(layout, LayoutFilterCheck);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->list, console::LayoutList::kColors);
  EXPECT_EQ(error->index, 1u);

  // Now both rules pass, the one with the empty filter and the one with a valid filter, and the
  // section that was wrong from the start is reported at last.
  layout.colors[1].filter = "{SEVERITY_NUM} < 3";
  error = console::CheckLayoutLists(layout, LayoutFilterCheck);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->list, console::LayoutList::kSections);
  EXPECT_EQ(error->index, 0u);

  // With no fault left the result is empty, which is how a caller knows that the layout may be
  // saved.
  layout.details.parts[0].filter.clear();
  EXPECT_FALSE(console::CheckLayoutLists(layout, LayoutFilterCheck));
}

}  // namespace
