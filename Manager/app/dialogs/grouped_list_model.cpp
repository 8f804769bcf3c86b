/*
 * Turns two flat lists of row pointers into a two-level tree for a wxDataViewCtrl. The control
 * walks down through GetChildren, from the root to the headings and from a heading to its rows,
 * and back up through GetParent, so `rows` and `group_of` must agree about each row. The model
 * keeps no rows of its own: it asks `source_` again on each call, and an item is just an address,
 * either a row's or one of two static bytes that stand for the headings. After the rows change,
 * Reload has to run before the control uses its old items again.
 */
#include "Manager/app/dialogs/grouped_list_model.h"

#include <algorithm>
#include <utility>

#include "Manager/app/dialogs/column_fit.h"

namespace {

// The headings' items: addresses nothing else can have.
const char kGroupItems[2] = {0, 0};

}  // namespace

CGroupedListModel::CGroupedListModel(Source source) : source_(std::move(source)) {}

const char* CGroupedListModel::GroupCaption(int group) {
  return group == kStored ? "Syslog Storage" : "Installation";
}

wxDataViewItem CGroupedListModel::GroupItem(int group) {
  // wxDataViewItem takes a non-const pointer, hence the cast; the byte serves as an identity and
  // is not written. Any group other than kStored gets the second heading.
  return wxDataViewItem(const_cast<char*>(&kGroupItems[group == kStored ? 0 : 1]));
}

bool CGroupedListModel::IsGroup(const wxDataViewItem& item) {
  return item.GetID() == &kGroupItems[0] || item.GetID() == &kGroupItems[1];
}

// Ask while `row` is still in its group, because its place is looked up there. With rows A, B, C,
// B gives C and C gives B; a row that is not found gives null.
const void* CGroupedListModel::NeighbourOf(const void* row) const {
  if (row == nullptr) return nullptr;
  const std::vector<const void*> rows = source_.rows(source_.group_of(row));
  const auto at = std::find(rows.begin(), rows.end(), row);
  if (at == rows.end()) return nullptr;
  if (at + 1 != rows.end()) return *(at + 1);
  return at != rows.begin() ? *(at - 1) : nullptr;
}

void CGroupedListModel::Reload(wxDataViewCtrl* list) {
  // Cleared makes the control drop its items and query the model again, so expanding has to come
  // after it.
  Cleared();
  for (int group : {kStored, kInstalled})
    if (!source_.rows(group).empty()) list->Expand(GroupItem(group));
  FitColumnToCells(*list, source_.caption_column);
}

void CGroupedListModel::SelectRow(wxDataViewCtrl* list, const void* row) {
  // In a multiple-selection list Select adds to what is selected, so the old selection goes first;
  // a null row then leaves nothing selected.
  list->UnselectAll();
  if (row == nullptr) return;
  list->Select(ItemOf(row));
  list->SetCurrentItem(ItemOf(row));
}

wxString CGroupedListModel::GetColumnType(unsigned col) const {
  return col < source_.column_types.size() ? source_.column_types[col] : wxString("string");
}

void CGroupedListModel::GetValue(wxVariant& value, const wxDataViewItem& item,
                                 unsigned col) const {
  // A heading has no row to pass to `source_.value`, so its cells are filled here, with a value
  // that matches the column's type.
  if (IsGroup(item)) {
    if (col == source_.caption_column)
      value = wxString(GroupCaption(item.GetID() == &kGroupItems[0] ? kStored : kInstalled));
    else if (GetColumnType(col) == "bool")
      value = false;
    else if (GetColumnType(col) == "string")
      value = wxString();
    return;
  }
  if (const void* row = RowOf<void>(item)) {
    source_.value(value, row, col);
    return;
  }
  value = wxString();
}

bool CGroupedListModel::GetAttr(const wxDataViewItem& item, unsigned col,
                                wxDataViewItemAttr& attr) const {
  const void* row = RowOf<void>(item);
  // The order matters: headings and the invalid item stop at the null row, and an unset `attr` is
  // tested before it is called.
  return row != nullptr && source_.attr && source_.attr(row, col, attr);
}

wxDataViewItem CGroupedListModel::GetParent(const wxDataViewItem& item) const {
  const void* row = RowOf<void>(item);
  // A heading's parent is the invalid item, which is how wxDataViewModel names the root.
  return row != nullptr ? GroupItem(source_.group_of(row)) : wxDataViewItem();
}

bool CGroupedListModel::IsContainer(const wxDataViewItem& item) const {
  return !item.IsOk() || IsGroup(item);
}

unsigned CGroupedListModel::GetChildren(const wxDataViewItem& parent,
                                        wxDataViewItemArray& children) const {
  if (!parent.IsOk()) {
    for (int group : {kStored, kInstalled})
      if (!source_.rows(group).empty()) children.Add(GroupItem(group));
  } else if (IsGroup(parent)) {
    const int group = parent.GetID() == &kGroupItems[0] ? kStored : kInstalled;
    for (const void* row : source_.rows(group)) children.Add(ItemOf(row));
  }
  return static_cast<unsigned>(children.size());
}
