// What the expression editors show and insert, without windows.

#include "Manager/shell/expression_editors.h"

#include <gtest/gtest.h>

#include "Manager/common/res_strings.h"
#include "server/core_server_funcs.h"

namespace {

using console::InsertKind;

boost::system::result<std::string> ExtractHere(const std::string& expression,
                                               const std::string& sample) {
  return core::ExtractFields(expression, sample, "{*|{{{FIELD_NAME}}}={FIELD_VALUE}\r\n}");
}

TEST(ExpressionEditors, FilterCheckTable) {
  struct Case {
    const char* expression;
    std::string shown;
  };
  // Each invalid row breaks one thing, which ties it to its message: one parenthesis too few, an
  // open quote, LIKE as an operator, nothing after CONTAINS, and a field without braces. The empty
  // filter is valid but gets its own sentence instead of "SYNTAX OK".
  const Case cases[] = {
      {"", "Blank expression matches any syslog message."},
      {"{SEVERITY_NUM} <= 3", "SYNTAX OK"},
      {R"({MESSAGE} CONTAINS "disk" and not {HOSTNAME} = "db1")", "SYNTAX OK"},
      {R"(({MESSAGE} CONTAINS "a") or ({MESSAGE} STARTS_WITH "b"))", "SYNTAX OK"},
      {"(({MESSAGE} CONTAINS \"a\")", "INVALID SYNTAX: Mismatched parentheses"},
      {R"({MESSAGE} CONTAINS "a)", "INVALID SYNTAX: Mismatched quotes"},
      {R"({MESSAGE} LIKE "a")", "INVALID SYNTAX: Invalid operator"},
      {"{MESSAGE} CONTAINS", "INVALID SYNTAX: Invalid value"},
      {"MESSAGE CONTAINS \"a\"", "INVALID SYNTAX: Invalid field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(console::FilterCheckText(c.expression), c.shown);
  }
}

TEST(ExpressionEditors, ExtractorCheckTable) {
  struct Case {
    const char* name;
    const char* expression;
    const char* sample;
    std::string shown;
  };
  // The hints come before any extraction result. The pattern without a named group would match its
  // sample, yet the hint is shown; a good pattern with no sample gets a hint too. A pattern that
  // runs but matches nothing gives a sentence, not an empty text.
  const Case cases[] = {
      {"empty expression", "", "x", LoadResString(30904)},
      {"no named group", R"(ip=\S+)", "ip=1.2.3.4", LoadResString(30906)},
      {"no sample", R"(ip=(?<IP>\S+))", "", LoadResString(30908)},
      {"fields", R"(ip=(?<IP>\S+) user=(?<USER>\w+))", "from ip=10.0.0.1 user=bob",
       "{IP}=10.0.0.1\r\n{USER}=bob\r\n"},
      {"no match", R"(ip=(?<IP>\S+))", "nothing here", "No fields were extracted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::ExtractorCheckText(c.expression, c.sample, ExtractHere), c.shown);
  }
  // The second line of the empty-expression hint quotes an example with its own quotes.
  EXPECT_NE(LoadResString(30904).find("Example: \"(?<NAME>[^\"]*)\"\r\n"), std::string::npos);
}

// The first pattern lacks its closing parenthesis but has a named group and a sample, so no hint
// applies. The lone "(" has no named group and still shows the compile error, so that error must
// win over the named-group hint.
TEST(ExpressionEditors, ExtractorThatDoesNotCompileShowsTheCompilersMessage) {
  const std::string shown = console::ExtractorCheckText("ip=(?<IP>\\S+", "ip=1", ExtractHere);
  const std::string prefix = "The regular expression is invalid.: ";
  ASSERT_EQ(shown.substr(0, prefix.size()), prefix) << shown;
  // The wording after the prefix comes from the regular expression library, so the test asks only
  // that some text follows.
  EXPECT_GT(shown.size(), prefix.size());
  // A lone opening parenthesis too.
  EXPECT_EQ(console::ExtractorCheckText("(", "x", ExtractHere).substr(0, prefix.size()), prefix);
}

TEST(ExpressionEditors, AFailedExtractionShowsOnlyTheInvalidText) {
  // The pattern used below compiles, so the failure can come only from this callback. The shown
  // text then ends without the colon and detail that a compile error adds.
  const auto failing = [](const std::string&, const std::string&)
      -> boost::system::result<std::string> {
    return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
  };
  EXPECT_EQ(console::ExtractorCheckText("(?<A>x)", "x", failing),
            "The regular expression is invalid.");
}

TEST(ExpressionEditors, InsertionTable) {
  struct Case {
    const char* name;
    InsertKind kind;
    const char* entry;
    bool at_end;
    std::string text;
    // How many characters the caret moves back from the end of the inserted text.
    std::size_t caret_back;
  };
  // An operator at the end also brings a pair of quotes, and moving back 1 puts the caret between
  // them, ready for the value. Inside the text it gets no quotes, as a value may already follow.
  // Operators and logic words are padded with spaces, while fields go in unchanged.
  const Case cases[] = {
      {"operator at the end", InsertKind::kOperator, "CONTAINS", true, " CONTAINS \"\"", 1},
      {"operator inside", InsertKind::kOperator, "CONTAINS", false, " CONTAINS ", 0},
      {"logic at the end", InsertKind::kLogic, "and", true, " and ", 0},
      {"logic group", InsertKind::kLogic, "( ... )", false, " ( ... ) ", 0},
      {"field", InsertKind::kAsIs, "{MESSAGE}", true, "{MESSAGE}", 0},
      {"format item", InsertKind::kAsIs, "{HOSTNAME}", false, "{HOSTNAME}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const console::Insertion insertion = console::PlanInsertion(c.kind, c.entry, c.at_end);
    EXPECT_EQ(insertion.text, c.text);
    EXPECT_EQ(insertion.caret_back, c.caret_back);
  }
}

TEST(ExpressionEditors, MenusAndTitles) {
  EXPECT_EQ(console::StandardFieldsMenu().size(), 20u);
  EXPECT_EQ(console::StandardFieldsMenu().front(), "{MESSAGE}");
  EXPECT_EQ(console::StandardFieldsMenu().back(), "{RAW_MESSAGE}");
  EXPECT_EQ(console::OperatorsMenu().size(), 20u);
  // The position is part of the check, so an operator added before this one breaks the test.
  EXPECT_EQ(console::OperatorsMenu()[8], "CONTAINS");
  EXPECT_EQ(console::LogicMenu().back(), "( ... )");
  EXPECT_EQ(console::EditorTitle(30900, "Regular Expression"), "Editor: Regular Expression");
  // An empty key falls back to the shared default; any other key is kept as given.
  EXPECT_EQ(console::MultilineEditorSizeKey(""), "ui-multiline-editor");
  EXPECT_EQ(console::MultilineEditorSizeKey("ui-x"), "ui-x");
}

TEST(ExpressionEditors, RowColours) {
  // The extractor takes patterns of up to 16384 characters (after it rewrites its named
  // groups, so these have none).
  const std::string longest(16384, 'a');
  const std::string too_long = longest + "b";
  ASSERT_EQ(longest.size(), 16384u);
  struct Case {
    const char* name;
    std::string text;
    bool filter_ok;
    std::uint32_t filter_colour;  // with the valid colour blue
    std::uint32_t extractor_colour;
  };
  // The same text is judged twice by different rules: the extractor with HOST and PROC is red as a
  // filter and black as an extractor. At 16384 characters the extractor is still black, and one
  // more turns it red.
  const Case cases[] = {
      {"empty", "", true, console::kColourGrey, console::kColourBlack},
      {"open parenthesis", "(", false, console::kColourRed, console::kColourRed},
      {"valid filter", "{SEVERITY_NUM} <= 3", true, console::kColourBlue, console::kColourBlack},
      {"valid extractor", "(?<HOST>\\S+) (?<PROC>\\w+)", false, console::kColourRed,
       console::kColourBlack},
      {"longest extractor", longest, false, console::kColourRed, console::kColourBlack},
      {"16385 characters", too_long, false, console::kColourRed, console::kColourRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty row skips this call and is checked by its colours alone, grey for a filter and
    // black for an extractor.
    if (!c.text.empty()) { EXPECT_EQ(console::ValidateFilter(c.text), c.filter_ok); }
    // Blue is passed as the valid colour so that a valid filter cannot be mistaken for the default
    // black.
    EXPECT_EQ(console::FilterColour(c.text, console::kColourBlue), c.filter_colour);
    EXPECT_EQ(console::ExtractorColour(c.text), c.extractor_colour);
  }
  // An owner that keeps the default black for valid filters.
  EXPECT_EQ(console::FilterColour("{SEVERITY_NUM} <= 3", console::kColourBlack),
            console::kColourBlack);
}

}  // namespace
