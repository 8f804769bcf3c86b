/*
 * Turns filter values into row texts and list entries, and turns a chosen entry or a pressed arrow
 * back into values. Choices arrive as text, so ChooseSeverityEntry and ClassifyOriginatorEntry
 * rebuild the list and use the position of the match; they need the same names or groups that the
 * shown list was built from. Filters are written in the current JSON form, while reading converts
 * the previous form first. Severity bounds belong to the caller and are changed in place.
 */
#include "Manager/Settings/message_filter.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json.hpp>
#include <string>

#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "core/configuration_v6/conversion.h"
#include "core/text.h"
#include "storage/filter_rules_json.h"

namespace console {

namespace json = boost::json;

namespace {

constexpr int kMostSevere = 0;
constexpr int kLeastSevere = 7;

std::string SeverityText(int n, const IFormatter& names) {
  return fmt::format("({}) {}", n, names.GetSeverityName(n));
}

std::string GroupEntry(std::string_view name) {
  std::string entry = LoadResString(30751);
  entry += ": ";
  entry += name;
  return entry;
}

// Previous-version filters carry their expression under "complex" and their groups under
// "groups".
bool HasPreviousKeys(const json::object& o) {
  return o.contains("complex") || o.contains("groups");
}

}  // namespace

bool IsEmptyFilter(const strg::FilterRules& filter) {
  return filter.min_severity == kMostSevere && filter.max_severity == kLeastSevere &&
         filter.group.empty() && filter.originators.empty() && filter.filter.empty();
}

std::string FilterCaption(std::string_view name, const strg::FilterRules& filter) {
  std::string caption(name);
  if (IsEmptyFilter(filter)) caption += " [" + LoadResString(31050) + "]";
  return caption;
}

std::string FormatSeverityRange(int min, int max, const IFormatter& names) {
  // The order of the tests decides the text. The full range must come before the rising case,
  // which would otherwise spell it out as severity 0 to severity 7. Only a minimum above the
  // maximum, such as 5 and 2, reaches the last return.
  if (min == max) return SeverityText(min, names);
  if (min == kMostSevere && max == kLeastSevere) return LoadResString(10251);
  if (min < max) return SeverityText(min, names) + " - " + SeverityText(max, names);
  return LoadResString(10250);
}

std::vector<std::string> SeverityListEntries(const IFormatter& names) {
  std::vector<std::string> entries{LoadResString(10251)};
  for (int n = kMostSevere; n <= kLeastSevere; ++n) entries.push_back(SeverityText(n, names));
  return entries;
}

bool ChooseSeverityEntry(std::string_view entry, const IFormatter& names, int& min, int& max) {
  const std::vector<std::string> entries = SeverityListEntries(names);
  const auto found = std::find(entries.begin(), entries.end(), entry);
  if (found == entries.end()) return false;
  const int index = static_cast<int>(found - entries.begin());
  if (index == 0) {
    min = kMostSevere;
    max = kLeastSevere;
  } else {
    // The whole range occupies position 0, so severity n sits at position n + 1: choosing position
    // 4 sets both bounds to 3.
    min = max = index - 1;
  }
  return true;
}

void PressSeverityArrow(int arrow, int& min, int& max) {
  switch (arrow) {
    case kLowerMinimum:
      if (min > kMostSevere) --min;
      break;
    case kRaiseMinimum:
      if (min < kLeastSevere) ++min;
      // Keeps the range from inverting: 3 to 3 becomes 4 to 4. Lowering the minimum or raising the
      // maximum only widens the range, so those cases need no such step.
      if (max < min) max = min;
      break;
    case kLowerMaximum:
      if (max > kMostSevere) --max;
      if (min > max) min = max;
      break;
    case kRaiseMaximum:
      if (max < kLeastSevere) ++max;
      break;
    default:
      break;
  }
}

std::string OriginatorsText(const std::string& group, const std::vector<std::string>& originators) {
  // A group takes precedence, so the originators are not looked at while one is set.
  if (!group.empty()) return GroupEntry(group);
  if (originators.empty()) return LoadResString(30750);
  if (originators.size() == 1) return originators.front();
  return fmt::format("{} {}", originators.size(), LoadResString(30753));
}

std::vector<std::string> OriginatorListEntries(const std::vector<std::string>& groups) {
  std::vector<std::string> entries{LoadResString(30750), LoadResString(30754)};
  for (const std::string& g : groups) entries.push_back(GroupEntry(g));
  return entries;
}

std::vector<std::string> SortGroupNames(std::vector<std::string> names) {
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // This differs from comparing UTF-8 bytes for characters above U+FFFF: their surrogates start
    // at 0xD800 and so sort before U+E000 to U+FFFF. The stable sort keeps equal names in their
    // incoming order.
    return core::CompareUtf16Units(a, b) < 0;
  });
  return names;
}

OriginatorChoice ClassifyOriginatorEntry(std::string_view entry,
                                         const std::vector<std::string>& groups,
                                         std::size_t& group_index) {
  const std::vector<std::string> entries = OriginatorListEntries(groups);
  // The first match wins, so a group name that occurs twice yields the index of its first
  // occurrence.
  const auto found = std::find(entries.begin(), entries.end(), entry);
  if (found == entries.end()) return OriginatorChoice::kNone;
  const std::size_t index = static_cast<std::size_t>(found - entries.begin());
  if (index == 0) return OriginatorChoice::kAll;
  if (index == 1) return OriginatorChoice::kSelect;
  // Two fixed entries precede the groups, so position 2 is groups[0]. The other outcomes leave
  // group_index untouched.
  group_index = index - 2;
  return OriginatorChoice::kGroup;
}

json::value FilterToJson(const strg::FilterRules& filter) { return json::value_from(filter); }

std::string FilterFileText(const strg::FilterRules& filter) {
  return json::serialize(FilterToJson(filter));
}

strg::FilterRules ReadFilterJson(const json::object& object) {
  const json::value* version = object.if_contains("version");
  // Only the JSON string "7" matches; a number 7 falls through to the key tests. Testing the
  // version first keeps a current object from being converted even if it holds a "complex" or
  // "groups" key.
  if (version != nullptr && version->is_string() && version->as_string() == "7")
    return json::value_to<strg::FilterRules>(json::value(object));

  const json::object* previous = nullptr;
  const json::value* inner = object.if_contains("filter");
  // An object under "filter" is tried before the top level, so it is the one converted when both
  // carry previous-version keys.
  if (inner != nullptr && inner->is_object() && HasPreviousKeys(inner->as_object()))
    previous = &inner->as_object();
  else if (HasPreviousKeys(object))
    previous = &object;
  if (previous == nullptr) return json::value_to<strg::FilterRules>(json::value(object));

  // The converter writes into this object, which is then read in the same way as a current filter.
  json::value converted = json::object();
  core::v6::ConvertFilter(json::value(*previous), converted);
  return json::value_to<strg::FilterRules>(converted);
}

ActiveHides ActiveHiding(bool hides_children, bool hides_siblings) {
  if (hides_siblings) return ActiveHides::kSiblings;
  if (hides_children) return ActiveHides::kChildren;
  return ActiveHides::kNothing;
}

}  // namespace console
