// How a named item's editor stores what the user confirmed: which calls reach the storage, in
// which order, the name the item is held under afterwards, and which step a failure names.

#include "Manager/shell/named_item_save.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// Runs SaveNamedItem over a table of new, unchanged, edited and renamed items, with callbacks that
// go to a recording store instead of real storage. Each case names the store calls to fail; the
// save then runs on a copy of the stored item. Afterwards the call log, the name left in that copy
// and the reported failure are compared with the row. Equality covers both name and value, so a
// row can differ in value alone, which is an edit, or in name, which is a rename.
struct Item {
  std::string name;
  int value = 0;
  bool operator==(const Item&) const = default;
};

// A storage that records its calls and fails the calls it is told to.
struct RecordingStore {
  std::vector<std::string> calls{};
  std::vector<std::string> failing;  // "add", "delete", "edit"

  // The call is logged before the failure check, so a step that fails still appears in the
  // expected calls, as in "add B" of the failed rename.
  console::Result<void> Step(const std::string& what, const std::string& name) {
    calls.push_back(what + " " + name);
    for (const std::string& f : failing)
      if (f == what) return boost::system::error_code(EIO, boost::system::generic_category());
    return {};
  }
};

TEST(NamedItemSaveTest, StepsNameAndFailureOfEachCase) {
  struct Case {
    const char* what;
    bool is_new;
    Item stored, shown;
    std::vector<std::string> failing;
    std::vector<std::string> calls;
    const char* name_after;
    const char* failed_keyword;  // empty: no failure
  };
  const Case cases[] = {
      {"new", true, {"", 0}, {"A", 1}, {}, {"add A"}, "A", ""},
      {"new, add fails", true, {"", 0}, {"A", 1}, {"add"}, {"add A"}, "A", "add"},
      {"unchanged sends nothing", false, {"A", 1}, {"A", 1}, {}, {}, "A", ""},
      {"edited", false, {"A", 1}, {"A", 2}, {}, {"edit A"}, "A", ""},
      {"edited, fails", false, {"A", 1}, {"A", 2}, {"edit"}, {"edit A"}, "A", "edit"},
      {"renamed: add first, then delete", false, {"A", 1}, {"B", 1}, {}, {"add B", "delete A"},
       "B", ""},
      {"renamed, add fails: nothing deleted", false, {"A", 1}, {"B", 1}, {"add"}, {"add B"}, "A",
       "rename-add"},
      {"renamed, delete fails: both stored", false, {"A", 1}, {"B", 1}, {"delete"},
       {"add B", "delete A"}, "B", "rename-delete"},
  };
  // Every text is distinct, so a wrong title or keyword in a failure cannot pass for the right
  // one.
  const console::NamedItemSaveTexts texts{.add_title = 1,
                                          .edit_title = 2,
                                          .add_keyword = "add",
                                          .edit_keyword = "edit",
                                          .rename_add_keyword = "rename-add",
                                          .rename_delete_keyword = "rename-delete"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingStore store{.failing = c.failing};
    // A fresh copy, because the table is const and a save may change the name: A becomes B once
    // "add B" succeeds, even if "delete A" then fails.
    Item stored = c.stored;
    const auto failure = console::SaveNamedItem(
        c.is_new, stored, c.shown, texts,
        [&](const Item& item) { return store.Step("add", item.name); },
        [&](const std::string& name) { return store.Step("delete", name); },
        [&](const Item& item) { return store.Step("edit", item.name); });
    EXPECT_EQ(store.calls, c.calls);
    EXPECT_EQ(stored.name, c.name_after);
    if (*c.failed_keyword == 0) {
      EXPECT_FALSE(failure.has_value());
      continue;
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_STREQ(failure->keyword, c.failed_keyword);
    // Only a new item uses the add title; a rename whose add step fails still reports title 2,
    // with the keyword "rename-add".
    EXPECT_EQ(failure->title, c.is_new ? 1u : 2u);
    EXPECT_EQ(failure->error.value(), EIO);
  }
}

}  // namespace
