#pragma once
// The rules of the view layout grid's lists (columns, colour rules, HTML sections) and of its
// details category, without windows: how a new entry is numbered, the captions and value texts,
// the column width and panel limits, the colour conversion between a colour rule's 0x00BBGGRR
// value and its red / green / blue components, the lists' clipboard JSON and the order in which
// a layout's lists are checked. Texts are UTF-8. UI thread only (the string table).

#include <boost/json/fwd.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options/layout.h"

namespace console {

// The most entries Add makes in one list; a paste is not limited.
inline constexpr std::size_t kMaxLayoutListEntries = 100;

// The column width range, in pixels, and the details panel's slider range.
inline constexpr std::int32_t kMinColumnWidth = 1;
inline constexpr std::int32_t kMaxColumnWidth = 10000;
inline constexpr std::int32_t kMinPanelSize = 50;
inline constexpr std::int32_t kMaxPanelSize = 2000;

// What a validating build says when the layout has no column.
inline constexpr char kNoColumnsMessage[] = "Please add at least one column.";

// The three lists of a layout.
enum class LayoutList { kColumns, kColors, kSections };

// What a list shows and what its new entries are called.
struct LayoutListTexts {
  const char* caption;      // followed by " (count)"
  const char* description;  // of the category
  const char* add_button;
  const char* entry_base;  // a new entry is this, a blank and a number
  const char* entry_description;
};
const LayoutListTexts& TextsOf(LayoutList list);

// The number of the next entry: one more than the largest B among the captions that are
// `base`, a blank and B in canonical decimal (no sign, no leading zero) with B >= 1; 1 when none
// is. The largest int stays the largest int.
std::int32_t NextEntryNumber(std::string_view base, const std::vector<std::string>& captions);
// `base` + " " + NextEntryNumber.
std::string NextEntryName(std::string_view base, const std::vector<std::string>& captions);

// "Columns (3)".
std::string ListCaption(LayoutList list, std::size_t count);
// A rule's or section's caption: its name, or "<unnamed>" when the name is empty.
std::string EntryCaption(std::string_view name);

// A rule's or section's filter as its row shows it: "ALL MESSAGES" when empty, the filter when
// `filter_ok` accepts it, else "NO MESSAGES (invalid filter)".
std::string FilterDisplayText(std::string_view filter,
                              const std::function<bool(std::string_view)>& filter_ok);
// "Apply to: " (rules) or "Render for: " (sections) followed by FilterDisplayText.
std::string EntryValueText(LayoutList list, std::string_view filter,
                           const std::function<bool(std::string_view)>& filter_ok);

// A column width moved into 1..10000.
std::uint32_t ClampColumnWidth(std::int64_t width);

// The three entries of the panel position list; the index is the stored position.
const std::vector<std::string>& PanelPositionChoices();

// 0x00BBGGRR and its components; the top byte is dropped.
struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
Rgb RgbFromColorRef(std::uint32_t colour);
std::uint32_t ColorRefFromRgb(const Rgb& rgb);
// "255; 0; 0": the components as a colour row shows them.
std::string ColourText(std::uint32_t colour);

// A new entry of each list, named `name`; a new column's format is "{MESSAGE}" only for the
// first column of a list.
view::Layout::Column NewColumn(std::string name, bool first);
view::Layout::Color NewColorRule(std::string name);
view::Layout::DetailsPart NewSection(std::string name);

// The clipboard JSON of a list or of the details, and back. The readers take only the JSON
// kind the writer makes (an array, the details an object) and give nothing for anything else;
// pasted columns are resizable whatever the text says.
boost::json::value ListJson(const std::vector<view::Layout::Column>& columns);
boost::json::value ListJson(const std::vector<view::Layout::Color>& colors);
boost::json::value ListJson(const std::vector<view::Layout::DetailsPart>& parts);
boost::json::value DetailsJson(const view::Layout::Details& details);
std::optional<std::vector<view::Layout::Column>> ColumnsFromJson(const boost::json::value& jv);
std::optional<std::vector<view::Layout::Color>> ColorsFromJson(const boost::json::value& jv);
std::optional<std::vector<view::Layout::DetailsPart>> SectionsFromJson(
    const boost::json::value& jv);
std::optional<view::Layout::Details> DetailsFromJson(const boost::json::value& jv);

// The first fault of a layout's lists, in the order the grid checks them: no column at all,
// then each rule's filter, then each section's filter (an empty filter passes). `index` is the
// entry's (0 for an empty column list).
struct LayoutListError {
  LayoutList list = LayoutList::kColumns;
  std::size_t index = 0;
  std::string message;
};
std::optional<LayoutListError> CheckLayoutLists(
    const view::Layout& layout, const std::function<bool(std::string_view)>& filter_ok);

}  // namespace console
