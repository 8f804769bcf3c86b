// The parser editor's rules without its windows: a section's params read and written as the
// stored JSON text, the type list, and the priority the live test strips from a sample.

#include "Manager/shell/parser_sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using console::SectionValue;

// Section params go from JSON text to values and back, with the type list and the priority
// stripping checked beside them. The read and write functions take a type's row number rather than
// its key, so the tables name types by key and this helper looks up the row. An unknown key fails
// the test but yields row 0, which lets the remaining cases run.
std::size_t TypeRow(const char* key) {
  const auto row = console::FindSectionType(key);
  EXPECT_TRUE(row.has_value()) << key;
  return row.value_or(0);
}

TEST(ParserSectionsTest, TypeListOrderAndLookup) {
  // The list is compared as a whole, so a type that is added, dropped or moved fails here.
  const std::vector<std::string> expected = {
      "header-rfc", "header-rfc-sd", "field-timestamp-legacy", "field-until", "body-cef",
      "body-name-value", "body-csv", "skip-spaces", "skip-symbols", "skip-until"};
  std::vector<std::string> keys;
  for (const console::SectionType& t : console::ParserSectionTypes()) keys.push_back(t.key);
  EXPECT_EQ(keys, expected);
  // Lookup neither folds case nor trims: a capital letter or a trailing space is enough to find
  // nothing.
  EXPECT_FALSE(console::FindSectionType("Header-rfc")) << "keys compare byte for byte";
  EXPECT_FALSE(console::FindSectionType(""));
  EXPECT_FALSE(console::FindSectionType("header-rfc "));
}

TEST(ParserSectionsTest, ParamsReadTable) {
  struct Case {
    const char* name;
    const char* type;
    const char* params;
    std::vector<SectionValue> values;
  };
  // Values come back in the type's own order, whatever the order of the JSON keys, and a length
  // sits in the second member with its text left empty. Bad input still yields one value for each
  // param: "7" in quotes, 2.5 and 4294967296 (2^32) all read as 0, and text that does not parse
  // reads as empty strings.
  const Case cases[] = {
      {"field-until in order", "field-until", R"({"name":"host","until":" ","max_len":0})",
       {{"host"}, {" "}, {"", 0}}},
      {"keys in any order", "field-until", R"({"max_len":12,"until":",","name":"n"})",
       {{"n"}, {","}, {"", 12}}},
      {"wrong member types", "field-until", R"({"name":5,"until":null,"max_len":"7"})",
       {{""}, {""}, {"", 0}}},
      {"fraction is no length", "field-until", R"({"max_len":2.5})", {{""}, {""}, {"", 0}}},
      {"length beyond 32 bits", "field-until", R"({"max_len":4294967296})",
       {{""}, {""}, {"", 0}}},
      {"negative length kept", "field-until", R"({"max_len":-1})", {{""}, {""}, {"", -1}}},
      {"not JSON", "skip-until", "{until", {{""}}},
      {"not an object", "skip-symbols", R"(["symbols"])", {{""}}},
      {"empty text", "skip-symbols", "", {{""}}},
      {"utf-8 text", "skip-symbols", "{\"symbols\":\"\xC2\xA7|\"}", {{"\xC2\xA7|"}}},
      {"type without params ignores them", "header-rfc", R"({"x":1})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::ReadSectionParams(TypeRow(c.type), c.params), c.values);
  }
}

TEST(ParserSectionsTest, ParamsWriteTable) {
  struct Case {
    const char* name;
    const char* type;
    std::vector<SectionValue> values;
    std::string params;
  };
  // Each key is written even when its value is missing, so {{"a"}} still produces until and
  // max_len. A type without params ignores any values given and writes an empty text, not {}.
  const Case cases[] = {
      {"field-until key order and integer", "field-until", {{"host"}, {" "}, {"", 0}},
       R"({"name":"host","until":" ","max_len":0})"},
      {"missing values are empty", "field-until", {{"a"}}, R"({"name":"a","until":"","max_len":0})"},
      {"quotes escaped", "skip-until", {{"\""}}, R"({"until":"\""})"},
      {"skip-symbols", "skip-symbols", {{";,"}}, R"({"symbols":";,"})"},
      {"no params: empty text", "header-rfc", {{"x"}}, ""},
      {"no params: csv", "body-csv", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string written = console::WriteSectionParams(TypeRow(c.type), c.values);
    EXPECT_EQ(written, c.params);
    // The round trip compares texts and not values, since {{"a"}} reads back as three values.
    // Types without params write nothing to read back and are skipped.
    if (!c.params.empty()) {
      EXPECT_EQ(console::WriteSectionParams(TypeRow(c.type),
                                            console::ReadSectionParams(TypeRow(c.type), written)),
                written)
          << "round trip";
    }
  }
}

TEST(ParserSectionsTest, PriorityStripTable) {
  struct Case {
    const char* sample;
    const char* tested;
  };
  // Only one to three digits between < and > at the very start are removed, and only once:
  // "<191>msg <13>" keeps its second tag, and "<1234>x" has a digit too many. "<12" and "<1" end
  // before any > and stay whole.
  const Case cases[] = {
      {"<13>x", "x"},         {"<1234>x", "<1234>x"}, {"<a>x", "<a>x"},
      {"<5>", ""},            {"<12", "<12"},         {"<191>msg <13>", "msg <13>"},
      {"<0>", ""},            {"<>x", "<>x"},         {"x<13>", "x<13>"},
      {"<1", "<1"},           {"", ""},               {"<13 >x", "<13 >x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    EXPECT_EQ(console::StripTestPriority(c.sample), c.tested);
  }
}

}  // namespace
