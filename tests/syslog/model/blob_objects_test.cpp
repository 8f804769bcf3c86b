/*
 * Checks how a text blob is cut into sections headed by "#key" lines and what three readers make
 * of it: a dictionary hands out a section's text, a filter list takes whole lines as items, and a
 * field collection uses a section as an extractor pattern or as a row of column names. The cutting
 * is tested through the dictionary, so the collection tests look at the choice of section and the
 * fields it sets. They share one message that SetUp fills; Apply writes into it under a prefix and
 * Field reads it back.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "syslog/field_collection.h"
#include "syslog/field_dictionary.h"
#include "syslog/filter_list.h"
#include "syslog/message.h"

namespace syslog {
namespace {

// The dictionary exposes the section format most directly: entries and the default entry.
TEST(BlobSections, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::map<std::string, std::string> entries;  // "" is the default entry
  };
  const Case cases[] = {
      {"lines before the first # are ignored", "junk\nmore\n#a\nA\n", {{"a", "A"}}},
      {"default section", "#\nfallback\n#k\nv", {{"", "fallback"}, {"k", "v"}}},
      {"key keeps a trailing space", "#k \nspaced\n#k\nplain", {{"k ", "spaced"}, {"k", "plain"}}},
      {"three lines, two empty lines, next section",
       "#multi\nl1\nl2\r\nl3\n\n\n#next\nx",
       {{"multi", "l1\nl2\r\nl3"}, {"next", "x"}}},
      {"leading empty lines skipped, inner kept", "#k\r\n\r\n\na\n\nb\n", {{"k", "a\n\nb"}}},
      {"empty content is not stored", "#empty\n\n#full\nF", {{"full", "F"}}},
      {"a repeated key keeps the later section", "#k\nfirst\n#k\nsecond", {{"k", "second"}}},
      {"an empty later section keeps the earlier", "#k\nfirst\n#k\n", {{"k", "first"}}},
      {"CR alone splits lines", "#a\rA\r#b\rB", {{"a", "A"}, {"b", "B"}}},
      {"no # line", "a\nb", {}},
      {"empty text", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FieldDictionary dict(c.text);
    std::map<std::string, std::string> got;
    // Read whether or not the case expects a default, so an unexpected one adds "" to got and
    // fails the comparison.
    if (auto d = dict.DefaultEntry()) got[""] = std::string(*d);
    // An entry that is not found is left out of got and not dereferenced, so the comparison
    // reports it as a missing key.
    for (const auto& [key, value] : c.entries)
      if (auto e = key.empty() ? dict.DefaultEntry() : dict.Entry(key)) got[key] = std::string(*e);
    EXPECT_EQ(got, c.entries);
    // Nothing beyond the expected keys: probe the spellings the cases use.
    for (const char* probe : {"a", "b", "k", "k ", "empty", "junk", "multi", "next", "full"}) {
      if (!c.entries.contains(probe)) {
        EXPECT_FALSE(dict.Entry(probe)) << probe;
      }
    }
  }
}

TEST(FilterList, ItemsAreExactLines) {
  // The CR before the LF belongs to the line break, while the spaces around padded belong to the
  // item. The lone CR separates two lines that both read b.
  const FilterList list("a\n\n  padded \r\nb\rb\n");
  EXPECT_TRUE(list.Contains("a"));
  EXPECT_TRUE(list.Contains("  padded "));
  EXPECT_TRUE(list.Contains("b"));
  EXPECT_EQ(list.Size(), 3u);  // duplicates collapse, empty lines are no items
  EXPECT_FALSE(list.Contains("a "));
  EXPECT_FALSE(list.Contains("padded"));
  EXPECT_FALSE(list.Contains("A"));
  EXPECT_FALSE(list.Contains(""));
  EXPECT_FALSE(FilterList("").Contains(""));
}

class FieldCollectionTest : public ::testing::Test {
 protected:
  // The text has one word for each pattern the extractor tests use, so the field that turns up
  // tells which section was applied.
  void SetUp() override { msg_.Reset("user=bob host=h1 app=sshd", 1, 3, 4); }

  // Sets a numbered field such as "001"; the n-th name of a CSV row takes its value from the field
  // numbered n.
  void SetColumn(const char* name, const char* value) {
    msg_.SetFieldText(FieldKey(name), name, value);
  }
  // GetField leaves the preset text alone when the field is not set, which tells an unset field
  // from an empty one.
  std::string Field(std::string_view name) const {
    std::string out = "<unset>";
    msg_.GetField(FieldKey(name), name, out);
    return out;
  }

  Message msg_;
};

TEST_F(FieldCollectionTest, ExtractorChosenBySelector) {
  const FieldCollection fc(
      "comment\n#ssh\nuser=(?<user>\\w+)\n#web\nhost=(?<host>\\w+)\n#\napp=(?<app>\\w+)");
  EXPECT_FALSE(fc.IsCsv());
  fc.Apply(msg_, "ssh", "c.");
  EXPECT_EQ(Field("c.user"), "bob");
  EXPECT_EQ(Field("c.host"), "<unset>");
  fc.Apply(msg_, "other", "d.");  // no entry: the default section
  EXPECT_EQ(Field("d.app"), "sshd");
  fc.Apply(msg_, "SSH", "e.");  // keys are exact bytes
  EXPECT_EQ(Field("e.user"), "<unset>");
  EXPECT_EQ(Field("e.app"), "sshd");
}

TEST_F(FieldCollectionTest, NoDefaultAndNoEntrySetsNothing) {
  const FieldCollection fc("#ssh\nuser=(?<user>\\w+)");
  // Counting the fields notices a new one under whatever name it was stored.
  const auto before = msg_.fields.size();
  fc.Apply(msg_, "web", "c.");
  EXPECT_EQ(msg_.fields.size(), before);
  FieldCollection("").Apply(msg_, "", "c.");
  EXPECT_EQ(msg_.fields.size(), before);
}

TEST_F(FieldCollectionTest, InvalidPatternSetsNothing) {
  // The group in section k is never closed, so its pattern cannot compile.
  const FieldCollection fc("#k\nuser=(?<user>\\w+\n#\napp=(?<app>\\w+)");
  fc.Apply(msg_, "k", "c.");  // the broken entry still wins over the default
  EXPECT_EQ(Field("c.user"), "<unset>");
  EXPECT_EQ(Field("c.app"), "<unset>");
}

TEST_F(FieldCollectionTest, CsvRowsNameColumns) {
  // Blanks around the mark do not matter. Names are trimmed too: " first , second " gives d.first
  // and d.second.
  const FieldCollection fc(" \t!CSV  \n#fw\nhost,,app\n#\n first , second \n#blank\n  \n");
  EXPECT_TRUE(fc.IsCsv());
  SetColumn("001", "h1");
  SetColumn("002", "x");
  SetColumn("003", "sshd");
  fc.Apply(msg_, "fw", "c.");
  EXPECT_EQ(Field("c.host"), "h1");
  EXPECT_EQ(Field("c.app"), "sshd");
  EXPECT_EQ(Field("c."), "<unset>");  // column 002 has no name
  fc.Apply(msg_, "blank", "d.");      // a blank row is not stored: the default row
  EXPECT_EQ(Field("d.first"), "h1");
  EXPECT_EQ(Field("d.second"), "x");
}

TEST_F(FieldCollectionTest, CsvSkipsMissingAndEmptyColumns) {
  // Names keep their position when a column yields nothing: 001 is empty and 002 unset, yet c
  // still takes 003.
  const FieldCollection fc("!CSV\n#\na,b,c");
  SetColumn("001", "");
  SetColumn("003", "v3");
  fc.Apply(msg_, "", "p.");
  EXPECT_EQ(Field("p.a"), "<unset>");
  EXPECT_EQ(Field("p.b"), "<unset>");
  EXPECT_EQ(Field("p.c"), "v3");
}

TEST_F(FieldCollectionTest, CsvMarkOnlyOnTheFirstLine) {
  const FieldCollection fc("\n!CSV\n#\na");
  EXPECT_FALSE(fc.IsCsv());
}

}  // namespace
}  // namespace syslog
