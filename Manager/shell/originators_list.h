#pragma once
// What the originators list decides without a window: how a filter cell matches a row, the
// window title, the group names shown per originator and the row selected after a delete.
// Texts are UTF-8. Lower-casing follows the user's locale (LC_ALL, LC_CTYPE, LANG), and
// C.UTF-8 when that names no UTF-8 locale, so a filter matches the same way in any session.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/group.h"

namespace console {

// The text lower-cased code point by code point, as the filters compare it.
std::string LowerForFilter(std::string_view text);

// Whether a row shows: every non-empty filter occurs in the row's cell of the same column.
// Both sides are already lower-cased (LowerForFilter); a filter without a cell never matches.
bool RowMatchesFilters(const std::vector<std::string>& lowered_cells,
                       const std::vector<std::string>& lowered_filters);

// "Syslog Originators [12]", "Syslog Originators [12 + inactive 3]", then " (Read Only)".
std::string OriginatorsListTitle(std::size_t active, std::size_t inactive, bool read_only);

// The groups' names per originator index, joined by "; " in UTF-16 code-unit order of the
// names (case-sensitive); originators in no group are absent.
std::unordered_map<std::int64_t, std::string> GroupNamesByOriginator(
    const std::vector<strg::Group>& groups);

// The row to select after deleting the selected rows: walking in display order, the first row
// that is not selected after the first selected one; else the last row before it; none when
// nothing is selected or every row goes.
std::optional<std::size_t> RowAfterDelete(const std::vector<bool>& selected);

// The question before deleting: "Originator: id (name)" for one, "3 Syslog Originators" for
// several, under "Are you sure you want to delete the items listed below?".
std::string DeleteOriginatorsQuestion(std::size_t count, const std::string& id,
                                      const std::string& name);

}  // namespace console
