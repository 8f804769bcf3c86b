#pragma once
// The rows of the console's grouped item lists without any window: a list owns its rows, the
// stored ones (group 0) and the installed ones (group 1), each a `Row` whose group and name an
// `Access` names:
//
//   struct TemplateAccess {
//     static int Group(const ReportTemplateRow& row) { return row.type; }
//     static const std::string& Name(const ReportTemplateRow& row) { return row.report_template.name; }
//   };
//   std::vector<const void*> shown = GroupRowsByName<TemplateAccess>(rows, 0);
//   const RowKey key = KeyOf<TemplateAccess>(selected);   // before a merge frees rows
//   ...merge...
//   const ReportTemplateRow* keep = FindRow<TemplateAccess>(shown_rows, key);

#include <algorithm>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"

namespace console {

// The group of the storage's rows; the installation's are group 1.
inline constexpr int kStoredRowGroup = 0;

// A row by group and name: what a list keeps of its selection while a merge may free the
// selected row. `set` is false for no selection.
struct RowKey {
  bool set = false;
  int group = 0;
  std::string name;
};

template <class Access, class Row>
RowKey KeyOf(const Row* row) {
  if (row == nullptr) return {};
  return {true, Access::Group(*row), Access::Name(*row)};
}

// The rows of `group`, ordered by name in UTF-16 code units (as the storage orders names);
// rows of one name keep their order.
template <class Access, class Row>
std::vector<const void*> GroupRowsByName(const std::vector<std::unique_ptr<Row>>& rows,
                                         int group) {
  std::vector<const Row*> shown;
  for (const auto& row : rows)
    if (Access::Group(*row) == group) shown.push_back(row.get());
  std::stable_sort(shown.begin(), shown.end(), [](const Row* a, const Row* b) {
    return core::CompareUtf16Units(Access::Name(*a), Access::Name(*b)) < 0;
  });
  return {shown.begin(), shown.end()};
}

// The first of `rows` that `key` names; null for no key or when no row has it any more.
template <class Access, class Row>
const Row* FindRow(const std::vector<const Row*>& rows, const RowKey& key) {
  if (!key.set) return nullptr;
  for (const Row* row : rows)
    if (Access::Group(*row) == key.group && Access::Name(*row) == key.name) return row;
  return nullptr;
}

// Merges the storage's items `loaded` into `rows` by name: the stored row of an item's name
// takes it in place (its address, and so the list's item, stays), an item without one gets a
// new stored row at the end, and a stored row whose name no item has goes. Installed rows stay.
// `assign(row, item)` sets a row from an item (it may move from the item).
template <class Access, class Row, class Items, class NameOf, class Assign>
void MergeStoredByName(std::vector<std::unique_ptr<Row>>& rows, Items& loaded, NameOf name_of,
                       Assign assign) {
  std::set<std::string> listed;
  for (auto& item : loaded) {
    const std::string name = name_of(item);
    listed.insert(name);
    Row* row = nullptr;
    for (auto& existing : rows)
      if (Access::Group(*existing) == kStoredRowGroup && Access::Name(*existing) == name) {
        row = existing.get();
        break;
      }
    if (row == nullptr) {
      rows.push_back(std::make_unique<Row>());
      row = rows.back().get();
    }
    assign(*row, item);
  }
  for (std::size_t i = rows.size(); i-- > 0;)
    if (Access::Group(*rows[i]) == kStoredRowGroup && !listed.contains(Access::Name(*rows[i])))
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace console
