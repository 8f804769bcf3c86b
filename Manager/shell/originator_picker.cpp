/*
 * Turns picker rows, a filter choice and group names into the values and texts that a window
 * shows, keeping no state between calls. The check column's choice becomes a CheckFilterState,
 * which PickerRowShown applies before the text filters, while CountPickerRows supplies the numbers
 * for SelectOriginatorsCaption. Default group names are a prefix from the string resources plus
 * the number NextTabNumber finds.
 */
#include "Manager/shell/originator_picker.h"

#include <fmt/format.h>

#include "Manager/common/res_strings.h"
#include "Manager/shell/originators_list.h"
#include "Manager/shell/view_tabs_impl.h"

namespace console {

CheckFilterState CheckFilterFromChoice(CheckFilterChoice choice) {
  switch (choice) {
    case CheckFilterChoice::kYes:
      return {.checked = true, .active = true};
    case CheckFilterChoice::kNo:
      return {.checked = false, .active = true};
    case CheckFilterChoice::kAny:
      // Leaves the switch for the default state, whose active = false makes PickerRowShown ignore
      // checked.
      break;
  }
  return {};
}

bool PickerRowShown(const PickerRow& row, CheckFilterState check,
                    const std::vector<std::string>& lowered_filters) {
  if (check.active && row.checked != check.checked) return false;
  return RowMatchesFilters(row.lowered_cells, lowered_filters);
}

// Registration is tested before enabled, so an unregistered row counts only when checked. Three
// enabled rows, two of them checked, plus one checked unregistered row give active 3,
// checked_active 2, checked_deleted 1.
PickerCounts CountPickerRows(const std::vector<PickerRow>& rows) {
  PickerCounts counts;
  for (const PickerRow& row : rows) {
    if (!row.registered) {
      if (row.checked) ++counts.checked_deleted;
    } else if (row.enabled) {
      ++counts.active;
      if (row.checked) ++counts.checked_active;
    } else if (row.checked) {
      ++counts.checked_inactive;
    }
  }
  return counts;
}

std::string SelectOriginatorsCaption(const PickerCounts& counts) {
  std::string caption =
      fmt::format("{} [{} / {}]", LoadResString(10351), counts.checked_active, counts.active);
  if (counts.checked_inactive > 0)
    caption += fmt::format(" + {} {}", LoadResString(10356), counts.checked_inactive);
  if (counts.checked_deleted > 0)
    caption += fmt::format(" + {} {}", LoadResString(10357), counts.checked_deleted);
  return caption;
}

// The prefix ends in a blank, so the number follows it directly.
std::string NewGroupName(const std::vector<std::string>& names) {
  const std::string prefix = LoadResString(10553) + " ";
  return prefix + std::to_string(NextTabNumber(prefix, names));
}

std::string DuplicateGroupName(const std::string& name, const std::vector<std::string>& names) {
  const std::string prefix = name + " - " + LoadResString(31037) + " ";
  return prefix + std::to_string(NextTabNumber(prefix, names));
}

std::string OriginatorCountText(std::size_t count) {
  return fmt::format("{} {}", count, LoadResString(count == 1 ? 10561 : 10562));
}

std::string DeleteGroupQuestion(const std::string& name) {
  return LoadResString(31036) + "\r\n\r\n" + LoadResString(10553) + ": " + name;
}

}  // namespace console
