// The named-blob lists' rules without a window: the next new name, the name of a copy, the
// merge of a reloaded stored list and the custom names that Apply stores.

#include "Manager/shell/blob_list_model.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using console::BlobRow;
using console::BlobRows;

std::string PlainCount(std::int64_t n) { return std::to_string(n); }

// Type 1 marks an installed row and 0 a stored one. The rows are held by pointer, so a BlobRow
// keeps its address when the vector grows or loses entries; the reload test depends on that.
BlobRows RowsOf(const std::vector<std::pair<std::int32_t, std::string>>& rows) {
  BlobRows out;
  for (const auto& [type, name] : rows) {
    out.push_back(std::make_unique<BlobRow>());
    out.back()->type = type;
    out.back()->header = {name, "", 0};
  }
  return out;
}

TEST(BlobListModelTest, NextNewNameCountsOnlyCanonicalNumbers) {
  struct Case {
    std::vector<std::string> stored;
    // The expected name is the prefix plus one more than the largest number found. A number counts
    // when it is written in plain digits without sign, blank or leading zero and fits in 32 signed
    // bits: "Coll7" gives 8 while "Coll007" is ignored. 2147483647 has no successor and is
    // returned itself, and 2147483648 does not fit and is skipped.
    std::string next;
  } cases[] = {
      {{}, "Coll1"},
      {{"Coll7", "Coll007"}, "Coll8"},
      {{"Coll+9", "Coll-3", "Coll 9", "Coll09", "Coll"}, "Coll1"},
      {{"Coll0"}, "Coll1"},
      {{"Coll2147483647"}, "Coll2147483647"},
      {{"Coll2147483648", "Coll99999999999"}, "Coll1"},
      {{"Coll3", "coll9", "Collection5"}, "Coll4"},
  };
  for (const Case& c : cases) {
    std::vector<strg::BlobHeader> headers;
    for (const std::string& name : c.stored) headers.push_back({name, "", 1});
    BlobRows rows;
    // Starting from no rows, the merge takes in the stored names and returns the next free number
    // along the way.
    const std::int32_t next = console::MergeStoredRows(rows, headers, "Coll", PlainCount);
    EXPECT_EQ(console::NumberedName("Coll", next), c.next) << testing::PrintToString(c.stored);
  }
}

TEST(BlobListModelTest, CopyNamesFollowTheKindsCountingRule) {
  struct Case {
    std::vector<std::pair<std::int32_t, std::string>> rows;
    std::string source;
    bool count_installed;
    std::string copy;
  } cases[] = {
      {{{0, "Syslog"}}, "Syslog", true, "Syslog1"},
      {{{0, "Syslog"}, {0, "Syslog1"}}, "Syslog", true, "Syslog2"},
      {{{0, "Coll1"}, {0, "Coll11"}}, "Coll1", false, "Coll12"},
      // An installed Syslog1 counts for filter lists and dictionaries, not for collections.
      {{{1, "Syslog"}, {1, "Syslog1"}}, "Syslog", true, "Syslog2"},
      {{{1, "Syslog"}, {1, "Syslog1"}}, "Syslog", false, "Syslog1"},
      {{{0, "a2147483647"}}, "a", true, "a2147483647"},
  };
  // The whole source name is the prefix, digits included: for a copy of "Coll1" the row "Coll11"
  // reads as number 1, so the copy becomes "Coll12".
  for (const Case& c : cases)
    EXPECT_EQ(console::DuplicateBlobName(c.source, RowsOf(c.rows), c.count_installed), c.copy)
        << c.source;
}

TEST(BlobListModelTest, ReloadUpdatesStoredRowsInPlaceAndKeepsInstalledOnes) {
  BlobRows rows = RowsOf({{1, "kept"}, {0, "old"}, {0, "same"}});
  const BlobRow* installed = rows[0].get();
  const BlobRow* same = rows[2].get();
  // "old" is missing from the new list and goes, "same" is found by name, and the other two are
  // appended in list order. The result is 5 because of Coll4.
  const std::int32_t next = console::MergeStoredRows(
      rows, {{"same", "new text", 5}, {"Coll4", "", -1}, {"kept", "", 2}}, "Coll", PlainCount);
  EXPECT_EQ(next, 5);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].get(), installed);
  EXPECT_EQ(rows[0]->type, BlobRow::kInstalled);
  EXPECT_EQ(rows[1].get(), same);  // "old" went, "same" was updated where it was
  EXPECT_EQ(same->header, (strg::BlobHeader{"same", "new text", 5}));
  EXPECT_EQ(same->count_text, "5");
  EXPECT_EQ(rows[2]->header.name, "Coll4");
  // These bytes are a dash in UTF-8, shown for the count -1. PlainCount would give "-1", so the
  // merge handles a negative count without the formatter.
  EXPECT_EQ(rows[2]->count_text, "\xE2\x80\x94");
  // A stored blob named like an installed one is its own row.
  EXPECT_EQ(rows[3]->header.name, "kept");
  EXPECT_EQ(rows[3]->type, BlobRow::kStored);
}

TEST(BlobListModelTest, CustomNameChangesNameOnlyTheListsThatDiffer) {
  // Syslog defines 8 severities and 24 facilities, hence the two sizes.
  const std::vector<std::string> sev(8, "s"), fac(24, "f");
  std::vector<std::string> fac_one = fac;
  fac_one[3] = "daemons";
  std::vector<std::string> back = fac_one;
  back[3] = "f";
  struct Case {
    const std::vector<std::string>& facilities;
    bool severities_changed;
    bool facilities_changed;
  } cases[] = {{fac, false, false}, {fac_one, false, true}, {back, false, false}};
  for (const Case& c : cases) {
    // The lists are compared by value with the ones loaded, so a name changed and then changed
    // back is no difference and needs no store.
    const auto change = console::CompareCustomNames(sev, sev, fac, c.facilities);
    EXPECT_EQ(change.severities, c.severities_changed);
    EXPECT_EQ(change.facilities, c.facilities_changed);
  }
  // A blank counts as a name; just the empty string is reported, by its position, here 2.
  EXPECT_EQ(console::FirstEmptyName({"a", " ", "", ""}), 2u);
  EXPECT_FALSE(console::FirstEmptyName({"a", " "}));
  // An empty cached name (a failed read) opens as its standard name.
  EXPECT_EQ(console::LoadedCustomNames({"", "mine"}, {"Emergency", "Alert", "Critical"}),
            (std::vector<std::string>{"Emergency", "mine", "Critical"}));
}

}  // namespace
