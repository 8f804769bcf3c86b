// The rules behind the multipart formatter and message context categories: the mode a list of
// parts opens in and its caption, the check order of parts and of a context, moving at the
// ends of a list, the row captions and the access name Add Collection gives.

#include "Manager/Settings/list_item_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "Manager/shell/expression_editors.h"

namespace {

using Field = strg::ContextCfg::Field;
using Collection = strg::ContextCfg::FieldCollection;

// Hands the real filter validation to CheckParts, so a lone "(" is refused by the expression rules
// themselves and not by a stub.
bool RealFilterCheck(std::string_view text) { return console::ValidateFilter(text); }

// Simple mode has no place for a filter or a second part, so it is chosen only for no parts or for
// a single one without a filter. In list mode the caption takes the second title and adds the
// count.
TEST(MultipartRules, ModeAndCaptionFollowTheParts) {
  struct Case {
    const char* name;
    std::vector<FmtPart> parts;
    bool simple;
    std::string caption;
  };
  const Case cases[] = {
      {"none", {}, true, "Message Format"},
      {"one without filter", {{"", "<{PRI}>{MESSAGE}"}}, true, "Message Format"},
      {"one with filter", {{"{SEVERITY} < 3", "x"}}, false, "Format Templates (1)"},
      {"two", {{"", "a"}, {"", "b"}}, false, "Format Templates (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool simple = console::OpensInSimpleMode(c.parts);
    EXPECT_EQ(simple, c.simple);
    EXPECT_EQ(console::MultipartCaption(simple, "Message Format", "Format Templates",
                                        c.parts.size()),
              c.caption);
  }
  // The mode is passed in and not worked out from the count, so a list emptied while in list mode
  // still shows "(0)", although an empty list opens in simple mode.
  EXPECT_EQ(console::MultipartCaption(false, "Message Format", "Format Templates", 0),
            "Format Templates (0)");
}

// Parts are checked in order, and within a part the filter comes before the template. So {"(", ""}
// reports its filter, while an empty template in part 0 is reported ahead of a bad filter in part
// 1. An empty filter is valid, an empty template is not.
TEST(MultipartRules, ChecksStopAtTheFirstFaultFilterBeforeTemplate) {
  struct Case {
    const char* name;
    std::vector<FmtPart> parts;
    bool fails;
    std::size_t index;
    console::PartFault fault;
    unsigned id;
  };
  using console::PartFault;
  const Case cases[] = {
      {"valid", {{"", "a"}, {"{SEVERITY} < 3", "b"}}, false, 0, PartFault::kFilter, 0},
      {"empty template", {{"", "a"}, {"", ""}}, true, 1, PartFault::kTemplate, 31164},
      {"bad filter and empty template", {{"(", ""}}, true, 0, PartFault::kFilter, 31015},
      {"first fault wins", {{"", ""}, {"(", "x"}}, true, 0, PartFault::kTemplate, 31164},
      {"bad filter later", {{"", "a"}, {"(", "b"}}, true, 1, PartFault::kFilter, 31015},
      {"no parts", {}, false, 0, PartFault::kFilter, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = console::CheckParts(c.parts, RealFilterCheck);
    // A mismatch ends the test here, so the lines below read the error only when there is one. For
    // rows without a fault, the index, fault and id in the table are fillers that are not
    // compared.
    ASSERT_EQ(error.has_value(), c.fails);
    if (!error) continue;
    EXPECT_EQ(error->index, c.index);
    EXPECT_EQ(error->fault, c.fault);
    EXPECT_EQ(error->string_id, c.id);
  }
}

// The arguments are the index, the count and whether to move up. No result means no move: at
// either end, in a list of one, and for an index outside the list, such as 3 of 3.
TEST(MultipartRules, MovingStopsAtTheEnds) {
  EXPECT_FALSE(console::MovedIndex(0, 3, true));
  EXPECT_FALSE(console::MovedIndex(2, 3, false));
  EXPECT_FALSE(console::MovedIndex(0, 1, false));
  EXPECT_FALSE(console::MovedIndex(3, 3, true));
  EXPECT_EQ(console::MovedIndex(1, 3, true), 0u);
  EXPECT_EQ(console::MovedIndex(1, 3, false), 2u);
}

// Only "COL" followed directly by a positive number without sign, blank or leading zero counts, so
// COL07 is ignored and COL1 with COL7 gives COL8. COL2147483647 is returned again since it cannot
// be raised, and larger numbers are skipped as if absent.
TEST(ContextRules, CollectionNumbering) {
  struct Case {
    std::vector<std::string> names;
    std::string next;
  };
  const Case cases[] = {
      {{}, "COL1"},
      {{"COL1", "COL7", "COL07"}, "COL8"},
      {{"COL0", "col3"}, "COL1"},
      {{"COL2147483647"}, "COL2147483647"},
      {{"COL2147483646", "COL5"}, "COL2147483647"},
      {{"COL2147483648", "COL99999999999", "COL2"}, "COL3"},
      {{"COL+4", "COL-4", "COL 4", "COL4x", "XCOL4", "COL"}, "COL1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    EXPECT_EQ(console::NextCollectionName(c.names), c.next);
  }
}

// All fields are checked before any collection: the field at index 1 is reported although the
// collection at index 0 is incomplete too. The index counts within the list that the fault belongs
// to.
TEST(ContextRules, ChecksFieldsBeforeCollectionsInRowOrder) {
  struct Case {
    const char* name;
    strg::ContextCfg context;
    bool fails;
    std::size_t index;
    console::ContextFault fault;
    unsigned id;
  };
  using console::ContextFault;
  // The members are the access name, the collection and the selector; none of them may be empty.
  // Fields are looser: a repeated name and an empty second member are both accepted.
  const Collection good{"COL1", "hosts", "{MSGID}"};
  const Case cases[] = {
      {"valid with duplicates",
       {"", "", {{"A", "x"}, {"A", ""}}, {good}},
       false, 0, ContextFault::kFieldName, 0},
      {"empty field name before an incomplete collection",
       {"", "", {{"A", "x"}, {"", "y"}}, {{"", "", ""}}},
       true, 1, ContextFault::kFieldName, 10175},
      {"access name", {"", "", {}, {good, {"", "c", "s"}}}, true, 1, ContextFault::kAccessName,
       10176},
      {"collection after a good row", {"", "", {}, {good, {"N", "", "s"}}}, true, 1,
       ContextFault::kCollection, 10177},
      {"selector", {"", "", {}, {{"N", "c", ""}}}, true, 0, ContextFault::kSelector, 10178},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = console::CheckContext(c.context);
    ASSERT_EQ(error.has_value(), c.fails);
    if (!error) continue;
    EXPECT_EQ(error->index, c.index);
    EXPECT_EQ(error->fault, c.fault);
    EXPECT_EQ(error->string_id, c.id);
  }
}

// Captions show how an entry is written in a template, with braces around it. The symbols are
// given as UTF-8 byte escapes, so the expected texts do not depend on the encoding of the source.
TEST(ContextRules, CaptionsAndOpenState) {
  EXPECT_EQ(console::FieldCaption("HOST"), "{HOST}");
  EXPECT_EQ(console::FieldCaption(""), "<unnamed>");
  EXPECT_EQ(console::CollectionCaption("COL1"), "{COL1.\xE2\x8E\xB5}");
  EXPECT_EQ(console::CollectionCaption(""), "<unnamed>");
  EXPECT_EQ(console::CollectionValueText({"COL1", "hosts", "{MSGID}"}),
            "{MESSAGE} \xE2\x86\x92 hosts[{MSGID}]");

  // A sample message by itself does not count as content. An extractor does, and so does a
  // collection, even one with all its members empty.
  strg::ContextCfg context;
  context.extractor_msg = "sample only";
  EXPECT_FALSE(console::ContextShowsOpen(context));
  context.extractor = "(?<A>.)";
  EXPECT_TRUE(console::ContextShowsOpen(context));
  // The reset removes the extractor, so the last expectation rests on the collection alone.
  context = {};
  context.collections.push_back({});
  EXPECT_TRUE(console::ContextShowsOpen(context));
}

}  // namespace
