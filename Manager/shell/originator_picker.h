#pragma once
// What the originator picker and the group dialogs decide without a window: the check filter,
// which picker rows show, the picker's caption, and the default names of new and duplicated
// groups. Texts are UTF-8.

#include <cstddef>
#include <string>
#include <vector>

namespace console {

// The check column's filter: the choice's value is what the drop-down stores.
enum class CheckFilterChoice { kAny = 0, kYes = 1, kNo = 2 };

// What the check filter holds: "Yes" is checked and active, "No" unchecked and active, "<any>"
// inactive.
struct CheckFilterState {
  bool checked = false;
  bool active = false;
};
CheckFilterState CheckFilterFromChoice(CheckFilterChoice choice);

// One picker row as the filter and the caption see it.
struct PickerRow {
  bool checked = false;
  bool registered = true;  // false for a preset id that no originator has
  bool enabled = false;    // the originator's active state; unregistered rows are not
  // The Active, ID and Name cells, lower-cased (LowerForFilter); an unregistered row's Active
  // and Name cells are empty.
  std::vector<std::string> lowered_cells{};
};

// Whether a row shows: the check filter, when active, hides rows of the other state; then every
// non-empty (lower-cased) text filter must occur in the cell of its column.
bool PickerRowShown(const PickerRow& row, CheckFilterState check,
                    const std::vector<std::string>& lowered_filters);

// The caption's counts over every row, shown or not.
struct PickerCounts {
  std::size_t checked_active = 0;    // n: checked registered enabled rows
  std::size_t active = 0;            // m: registered enabled rows
  std::size_t checked_inactive = 0;  // j: checked registered disabled rows
  std::size_t checked_deleted = 0;   // k: checked unregistered rows
};
PickerCounts CountPickerRows(const std::vector<PickerRow>& rows);

// "Select Originators [2 / 10] + inactive 1 + deleted 3"; the two additions only when not 0.
std::string SelectOriginatorsCaption(const PickerCounts& counts);

// "Group N" with N after the largest plain number that a name "Group N" carries (1 if none).
std::string NewGroupName(const std::vector<std::string>& names);
// "`name` - copy N" with N found the same way among `names` (A - copy 1, A - copy 5 give 6).
std::string DuplicateGroupName(const std::string& name, const std::vector<std::string>& names);

// "7 originators", "1 originator", "0 originators".
std::string OriginatorCountText(std::size_t count);

// The question before deleting a group.
std::string DeleteGroupQuestion(const std::string& name);

}  // namespace console
