#pragma once
// The rules of the message filter category, without windows: the severity range row's text,
// list and arrow buttons, the originators row's text and list, the category's caption, the
// filter file (its text and the reading of current and previous-version files) and what a
// Yes/No row hides. Texts are UTF-8. UI thread only (the string table and the formatter).

#include <boost/json/fwd.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/filter_rules.h"

class IFormatter;

namespace console {

// Lets every message through: severities 0 to 7, no group, no originators, no expression.
bool IsEmptyFilter(const strg::FilterRules& filter);

// The category's caption: `name`, and " [OFF]" after it while the filter is empty.
std::string FilterCaption(std::string_view name, const strg::FilterRules& filter);

// The text of a severity range: "(n) name" for one severity, "all severity levels" for 0 to 7,
// "(a) name - (b) name" for a rising range, "Invalid severity range" when the minimum is above
// the maximum. Names come from `names` (custom names included).
std::string FormatSeverityRange(int min, int max, const IFormatter& names);

// The severity row's list: "all severity levels", then "(n) name" for n = 0 to 7.
std::vector<std::string> SeverityListEntries(const IFormatter& names);

// Choosing `entry` of that list: the whole range for the first entry, n to n for the entry of
// n. False (the range unchanged) for a text that is not in the list.
bool ChooseSeverityEntry(std::string_view entry, const IFormatter& names, int& min, int& max);

// The arrow buttons of the severity row: 1 lowers the minimum, 2 raises it (taking the
// maximum along), 3 lowers the maximum (taking the minimum along), 4 raises the maximum.
// Within 0 to 7; any other id changes nothing.
enum SeverityArrow : int {
  kLowerMinimum = 1,
  kRaiseMinimum = 2,
  kLowerMaximum = 3,
  kRaiseMaximum = 4,
};
void PressSeverityArrow(int arrow, int& min, int& max);

// The originators row's text: "ALL ORIGINATORS", "Group: <name>" whatever the list holds,
// the one originator's name, or "<count> originators".
std::string OriginatorsText(const std::string& group, const std::vector<std::string>& originators);

// The originators row's list: "ALL ORIGINATORS", "<select originators>", then "Group: <name>"
// per group in the order of `groups`.
std::vector<std::string> OriginatorListEntries(const std::vector<std::string>& groups);

// Group names in the order the list shows them: by UTF-16 code units, case-sensitive.
std::vector<std::string> SortGroupNames(std::vector<std::string> names);

// What choosing an entry of the originators list does.
enum class OriginatorChoice {
  kAll,     // the group and the originators cleared
  kSelect,  // the picker opens
  kGroup,   // that group, no originators
  kNone,    // a text not in the list: nothing changes
};
// `group_index` receives the index into `groups` for kGroup.
OriginatorChoice ClassifyOriginatorEntry(std::string_view entry,
                                         const std::vector<std::string>& groups,
                                         std::size_t& group_index);

// A filter file's object: "version" "7" and the keys in the file's order.
boost::json::value FilterToJson(const strg::FilterRules& filter);
// The filter file's text: FilterToJson serialised without white space.
std::string FilterFileText(const strg::FilterRules& filter);

// Reads a filter from a file or clipboard object: "version" "7" as it stands; an object of the
// previous version ("complex" or "groups" at the top, or in an object under "filter")
// converted first; any other object as it stands. Never fails: what does not fit keeps the
// defaults.
strg::FilterRules ReadFilterJson(const boost::json::object& object);

// What a Yes/No row hides while it is No: nothing, its own children, or every row of its
// parent after the first (which takes precedence over the children).
enum class ActiveHides { kNothing, kChildren, kSiblings };
ActiveHides ActiveHiding(bool hides_children, bool hides_siblings);

}  // namespace console
