// The grouped lists' row steps without a window: a stored-row merge by name that keeps the rows
// it updates where they are, and the selection kept by group and name across a merge that may
// free the selected row.

#include "Manager/shell/grouped_rows.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct GroupedTestRow {
  int group = console::kStoredRowGroup;
  std::string name;
  std::string value;
};

struct GroupedTestAccess {
  static int Group(const GroupedTestRow& row) { return row.group; }
  static const std::string& Name(const GroupedTestRow& row) { return row.name; }
};

using GroupedTestRows = std::vector<std::unique_ptr<GroupedTestRow>>;
using GroupedTestItem = std::pair<std::string, std::string>;  // name, value

GroupedTestRows GroupedRowsOf(const std::vector<std::pair<int, std::string>>& rows) {
  GroupedTestRows out;
  for (const auto& [group, name] : rows)
    out.push_back(std::make_unique<GroupedTestRow>(GroupedTestRow{group, name, "old"}));
  return out;
}

void MergeGroupedItems(GroupedTestRows& rows, std::vector<GroupedTestItem> items) {
  console::MergeStoredByName<GroupedTestAccess>(
      rows, items, [](const GroupedTestItem& item) { return item.first; },
      [](GroupedTestRow& row, GroupedTestItem& item) {
        row.name = item.first;
        row.value = std::move(item.second);
      });
}

std::vector<std::string> GroupNames(const GroupedTestRows& rows, int group) {
  std::vector<std::string> names;
  for (const void* row : console::GroupRowsByName<GroupedTestAccess>(rows, group))
    names.push_back(static_cast<const GroupedTestRow*>(row)->name);
  return names;
}

std::vector<const GroupedTestRow*> ShownGroupedRows(const GroupedTestRows& rows) {
  std::vector<const GroupedTestRow*> shown;
  for (int group : {0, 1})
    for (const void* row : console::GroupRowsByName<GroupedTestAccess>(rows, group))
      shown.push_back(static_cast<const GroupedTestRow*>(row));
  return shown;
}

TEST(GroupedRowsTest, MergeUpdatesInPlaceAddsAndDropsOnlyStoredRows) {
  GroupedTestRows rows = GroupedRowsOf({{0, "Beta"}, {1, "Beta"}, {0, "Gone"}, {1, "Kept"}});
  const GroupedTestRow* beta = rows[0].get();
  const GroupedTestRow* installed_beta = rows[1].get();
  MergeGroupedItems(rows, {{"Beta", "new"}, {"Alpha", "added"}});

  // The updated row stays where it was: the list's item for it stays valid.
  EXPECT_EQ(rows[0].get(), beta);
  EXPECT_EQ(beta->value, "new");
  // Installed rows of any name are never touched.
  EXPECT_EQ(rows[1].get(), installed_beta);
  EXPECT_EQ(installed_beta->value, "old");
  EXPECT_EQ(GroupNames(rows, 0), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(GroupNames(rows, 1), (std::vector<std::string>{"Beta", "Kept"}));
}

TEST(GroupedRowsTest, EmptyStoredListDropsEveryStoredRow) {
  GroupedTestRows rows = GroupedRowsOf({{0, "A"}, {1, "B"}, {0, "C"}});
  MergeGroupedItems(rows, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->group, 1);
}

TEST(GroupedRowsTest, SelectionKeptByNameAcrossAMergeThatFreesTheRow) {
  struct Case {
    const char* what;
    int group;
    const char* selected;
    std::vector<GroupedTestItem> reloaded;
    const char* kept;  // null: no row keeps the selection
  } cases[] = {
      {"stored row still listed", 0, "Beta", {{"Beta", "v"}, {"Gamma", "v"}}, "Beta"},
      {"stored row deleted elsewhere", 0, "Alpha", {{"Beta", "v"}}, nullptr},
      {"installed row of a name the storage also has", 1, "Alpha", {{"Alpha", "v"}}, "Alpha"},
      {"installed row with an empty stored list", 1, "Alpha", {}, "Alpha"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GroupedTestRows rows = GroupedRowsOf({{0, "Alpha"}, {0, "Beta"}, {1, "Alpha"}});
    const GroupedTestRow* selected =
        console::FindRow<GroupedTestAccess>(ShownGroupedRows(rows), {true, c.group, c.selected});
    ASSERT_NE(selected, nullptr);
    // Taken before the merge: the merge may free `selected`, which is not read afterwards.
    const console::RowKey key = console::KeyOf<GroupedTestAccess>(selected);
    MergeGroupedItems(rows, c.reloaded);
    const GroupedTestRow* kept = console::FindRow<GroupedTestAccess>(ShownGroupedRows(rows), key);
    if (c.kept == nullptr) {
      EXPECT_EQ(kept, nullptr);
    } else {
      ASSERT_NE(kept, nullptr);
      EXPECT_EQ(kept->group, c.group);
      EXPECT_EQ(kept->name, c.kept);
    }
  }
}

TEST(GroupedRowsTest, NoSelectionKeepsNone) {
  GroupedTestRows rows = GroupedRowsOf({{0, ""}});
  const console::RowKey key = console::KeyOf<GroupedTestAccess>(
      static_cast<const GroupedTestRow*>(nullptr));
  EXPECT_FALSE(key.set);
  // Not even a row whose name is empty.
  EXPECT_EQ(console::FindRow<GroupedTestAccess>(ShownGroupedRows(rows), key), nullptr);
}

TEST(GroupedRowsTest, GroupOrderIsByUtf16UnitsAndStable) {
  // U+1F600 (a surrogate pair, units from 0xD800) sorts before U+FF21 by UTF-16 units, though
  // its UTF-8 bytes sort after; rows of one name keep their order.
  GroupedTestRows rows =
      GroupedRowsOf({{0, "\xF0\x9F\x98\x80"}, {0, "\xEF\xBC\xA1"}, {0, "b"}, {0, "B"}});
  rows.push_back(std::make_unique<GroupedTestRow>(GroupedTestRow{0, "b", "second"}));
  const std::vector<const void*> shown = console::GroupRowsByName<GroupedTestAccess>(rows, 0);
  std::vector<std::string> names;
  for (const void* row : shown) names.push_back(static_cast<const GroupedTestRow*>(row)->name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "b", "b", "\xF0\x9F\x98\x80", "\xEF\xBC\xA1"}));
  EXPECT_EQ(static_cast<const GroupedTestRow*>(shown[1])->value, "old");
  EXPECT_EQ(static_cast<const GroupedTestRow*>(shown[2])->value, "second");
}

}  // namespace
