/*
 * Provides the texts, entry names, new entries, colour conversions and JSON conversions for
 * editing a layout's columns, colour rules and HTML sections. A new entry's name comes from the
 * captions already in the list and is then handed to the function that builds the entry. Lists and
 * details go out as JSON and come back through readers that return nothing when the outer JSON
 * type is wrong. A final check goes over the whole layout with a filter test supplied by the
 * caller and reports the first problem it meets.
 */
#include "Manager/Settings/layout_items.h"

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <limits>
#include <system_error>

#include "Manager/common/res_strings.h"
#include "options/layout_json.h"

namespace json = boost::json;

namespace console {

namespace {

constexpr LayoutListTexts kColumnTexts{
    "Columns",
    "List of grid columns. Use 'Add Column' to create a new column, then use "
    "\xE2\x86\x91\xE2\x86\x93 "
    "to rearrange the order.",
    "Add Column", "Column",
    "Expand to edit the column details. Use \xE2\x86\x91\xE2\x86\x93 to rearrange the order, or "
    "\xE2\x9D\x8C to delete the column."};
constexpr LayoutListTexts kColorTexts{"Color Rules", "Rule that specifies table row colors.",
                                      "Add Color Rule", "Color Rule",
                                      "Rule that specifies a table row color."};
constexpr LayoutListTexts kSectionTexts{
    "HTML Sections", "Multi-section HTML template for the message details panel.", "Add Section",
    "Section", "Partial HTML template."};

// B when `rest` is B in canonical decimal: digits only, no leading zero, within an int.
std::optional<std::int32_t> CanonicalNumber(std::string_view rest) {
  if (rest.empty() || rest.front() == '0') return std::nullopt;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // Parsing accepts a minus sign and stops quietly at the first character that is not a digit, so
  // the end and the sign are tested too: "3a" and "-3" are refused, as is 3000000000, which is out
  // of range.
  if (ec != std::errc() || end != rest.data() + rest.size() || value < 1) return std::nullopt;
  return value;
}

}  // namespace

const LayoutListTexts& TextsOf(LayoutList list) {
  switch (list) {
    case LayoutList::kColors:
      return kColorTexts;
    case LayoutList::kSections:
      return kSectionTexts;
    case LayoutList::kColumns:
      break;
  }
  // Columns also serve a value outside the enumeration, so every path returns a reference to a
  // constant that outlives the call.
  return kColumnTexts;
}

// Gives one more than the highest number in use and does not fill gaps: for base "Column", the
// captions "Column 2", "Column 7" and "Columns 9" give 8. With no numbered caption the result is
// 1.
std::int32_t NextEntryNumber(std::string_view base, const std::vector<std::string>& captions) {
  constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max();
  std::int32_t next = 1;
  for (const std::string& caption : captions) {
    const std::string_view text(caption);
    // The length test comes first because it guarantees that a character exists at `base.size()`
    // for the blank test.
    if (text.size() <= base.size() || text.substr(0, base.size()) != base ||
        text[base.size()] != ' ')
      continue;
    const auto number = CanonicalNumber(text.substr(base.size() + 1));
    // The largest number stays as it is, since adding 1 would overflow a signed integer.
    if (number && *number >= next) next = *number == kLargest ? kLargest : *number + 1;
  }
  return next;
}

std::string NextEntryName(std::string_view base, const std::vector<std::string>& captions) {
  return std::string(base) + " " + std::to_string(NextEntryNumber(base, captions));
}

std::string ListCaption(LayoutList list, std::size_t count) {
  return std::string(TextsOf(list).caption) + " (" + std::to_string(count) + ")";
}

std::string EntryCaption(std::string_view name) {
  if (name.empty()) return LoadResString(31014);
  return std::string(name);
}

// An empty filter has its own text and is never passed to `filter_ok`. A filter that fails the
// test is replaced by a notice, so its text does not appear.
std::string FilterDisplayText(std::string_view filter,
                              const std::function<bool(std::string_view)>& filter_ok) {
  if (filter.empty()) return LoadResString(31013);
  if (filter_ok(filter)) return std::string(filter);
  return "NO MESSAGES (invalid filter)";
}

std::string EntryValueText(LayoutList list, std::string_view filter,
                           const std::function<bool(std::string_view)>& filter_ok) {
  const char* prefix = list == LayoutList::kSections ? "Render for" : "Apply to";
  return std::string(prefix) + ": " + FilterDisplayText(filter, filter_ok);
}

// Takes a signed 64-bit number so that clamping happens before the cast: -5 becomes the minimum
// width instead of wrapping to a huge unsigned one.
std::uint32_t ClampColumnWidth(std::int64_t width) {
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(width, kMinColumnWidth, kMaxColumnWidth));
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<std::string>& PanelPositionChoices() {
  static const std::vector<std::string> choices = {"Left", "Bottom", "Right"};
  return choices;
}

// Red is in the lowest byte, the reverse of the usual RRGGBB notation: 0x00FF8000 gives red 0,
// green 128 and blue 255, which ColourText shows as "0; 128; 255". The top byte is dropped, so
// converting back with ColorRefFromRgb leaves it 0.
Rgb RgbFromColorRef(std::uint32_t colour) {
  return Rgb{static_cast<std::uint8_t>(colour & 0xFF),
             static_cast<std::uint8_t>((colour >> 8) & 0xFF),
             static_cast<std::uint8_t>((colour >> 16) & 0xFF)};
}

std::uint32_t ColorRefFromRgb(const Rgb& rgb) {
  return static_cast<std::uint32_t>(rgb.red) | (static_cast<std::uint32_t>(rgb.green) << 8) |
         (static_cast<std::uint32_t>(rgb.blue) << 16);
}

std::string ColourText(std::uint32_t colour) {
  const Rgb rgb = RgbFromColorRef(colour);
  return std::to_string(rgb.red) + "; " + std::to_string(rgb.green) + "; " +
         std::to_string(rgb.blue);
}

// Only a column the caller marks as first gets the message format; others keep the default format
// of the type.
view::Layout::Column NewColumn(std::string name, bool first) {
  view::Layout::Column column;
  column.name = std::move(name);
  if (first) column.format = "{MESSAGE}";
  return column;
}

view::Layout::Color NewColorRule(std::string name) {
  view::Layout::Color rule;
  rule.name = std::move(name);
  return rule;
}

view::Layout::DetailsPart NewSection(std::string name) {
  view::Layout::DetailsPart part;
  part.name = std::move(name);
  return part;
}

json::value ListJson(const std::vector<view::Layout::Column>& columns) {
  return json::value_from(columns);
}
json::value ListJson(const std::vector<view::Layout::Color>& colors) {
  return json::value_from(colors);
}
json::value ListJson(const std::vector<view::Layout::DetailsPart>& parts) {
  return json::value_from(parts);
}
json::value DetailsJson(const view::Layout::Details& details) { return json::value_from(details); }

// An empty array gives an empty list, which differs from the nothing returned for other JSON
// types. Errors in converting a single element are not caught here.
std::optional<std::vector<view::Layout::Column>> ColumnsFromJson(const json::value& jv) {
  if (!jv.is_array()) return std::nullopt;
  auto columns = json::value_to<std::vector<view::Layout::Column>>(jv);
  // Whatever the JSON says, columns read here are resizable.
  for (auto& column : columns) column.resizable = true;
  return columns;
}

std::optional<std::vector<view::Layout::Color>> ColorsFromJson(const json::value& jv) {
  if (!jv.is_array()) return std::nullopt;
  return json::value_to<std::vector<view::Layout::Color>>(jv);
}

std::optional<std::vector<view::Layout::DetailsPart>> SectionsFromJson(const json::value& jv) {
  if (!jv.is_array()) return std::nullopt;
  return json::value_to<std::vector<view::Layout::DetailsPart>>(jv);
}

std::optional<view::Layout::Details> DetailsFromJson(const json::value& jv) {
  if (!jv.is_object()) return std::nullopt;
  return json::value_to<view::Layout::Details>(jv);
}

// Checks columns, then colour rules, then sections, and stops at the first problem, so a caller
// sees one error at a time. The index names the entry at fault; for missing columns it is 0 and
// points to no entry. Empty filters are accepted without calling `filter_ok`, which must hold a
// callable for the others.
std::optional<LayoutListError> CheckLayoutLists(
    const view::Layout& layout, const std::function<bool(std::string_view)>& filter_ok) {
  if (layout.columns.empty()) return LayoutListError{LayoutList::kColumns, 0, kNoColumnsMessage};
  for (std::size_t i = 0; i < layout.colors.size(); ++i) {
    if (!layout.colors[i].filter.empty() && !filter_ok(layout.colors[i].filter))
      return LayoutListError{LayoutList::kColors, i, LoadResString(31015)};
  }
  for (std::size_t i = 0; i < layout.details.parts.size(); ++i) {
    const std::string& filter = layout.details.parts[i].filter;
    if (!filter.empty() && !filter_ok(filter))
      return LayoutListError{LayoutList::kSections, i, LoadResString(31015)};
  }
  return std::nullopt;
}

}  // namespace console
