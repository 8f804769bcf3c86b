#include "syslog/filter_expr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "syslog/enclosure.h"
#include "syslog/render_limit.h"
#include "tests/support/memory_index.h"
#include "tests/support/render_shapes.h"
#include "tests/support/time_bounds.h"

namespace syslog {
namespace {

class FilterExprTest : public ::testing::Test {
 protected:
  void SetUp() override {
    index_.SetBlob("FL", "hosts", "a\n\n  padded \r\n");
    Load();
  }
  void Load() {
    brd_test::LoadMessage(enc_, "disk full on /dev/sda",
                          {{"A", "x"},
                           {"B", "y"},
                           {"C", "z"},
                           {"Q", "a\"b"},
                           {"N", "5"},
                           {"NS", "north or south"},
                           {"SP", " 7"},
                           {"W", "abc"},
                           {"BIG", "99999999999999999999"},
                           {"NEG", "-99999999999999999999"},
                           {"U", "a"},
                           {"E", "\xF0\x9F\x98\x80"},
                           {"ACC", "\xC3\xA9"},
                           {"H", "a"},
                           {"H2", "a "},
                           {"P", "  padded "},
                           {"L", "error"}},
                          /*severity=*/3, /*facility=*/10);
  }
  // The compile error's message, or "" when the text compiles.
  std::string CompileError(std::string_view text) {
    try {
      FilterExpr expr(text, enc_);
      return "";
    } catch (const std::runtime_error& e) {
      return e.what();
    }
  }

  brd_test::MemoryIndex index_;
  Enclosure enc_{&index_};
};

TEST_F(FilterExprTest, CompileErrors) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"a", "Invalid field"},
      {"{A = \"1\"", "Invalid field"},
      {"{A} = \"1\" and ({B} = \"2\"", "Invalid field"},
      {"{MESSAGE}", "Invalid value"},
      {"{A} = x", "Invalid value"},
      {"({MESSAGE} CONTAINS \"(\")", "Mismatched parentheses"},
      {"((({A} = 1)", "Mismatched parentheses"},
      {"{A} = 1 or ((({B} = 1)", "Mismatched parentheses"},
      {"{MESSAGE} = \"abc", "Mismatched quotes"},
      {"{MESSAGE} = \"abc\"\"", "Mismatched quotes"},
      {"{A} = \"1\" or", "Empty subexpression"},
      {"{A} = \"1\" or ()", "Empty subexpression"},
      {"and {A} = 1", "Empty subexpression"},
      {"not", "Empty subexpression"},
      {"{MESSAGE} CONTAINS \"abc\" \"def\"", "Unrecognized subexpression"},
      {"{MESSAGE} = \"abc\"5", "Invalid value index"},
      {"{SEVERITY_NUM} <= 3x", "Unrecognized subexpression after a number"},
      {"{MESSAGE} contains \"x\"", "Invalid operator"},
      {"{A} \"1\"", "Invalid operator"},
      {"{A} == 1", "Invalid operator"},
      {"{A} IN_LIST \"x\"", "Invalid operator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CompileError(c.text), c.message);
  }
}

TEST_F(FilterExprTest, EmptyExpressions) {
  for (const char* text : {"", "   ", " \t\r\n", "()", "( ( ) )", "(())"}) {
    SCOPED_TRACE(text);
    FilterExpr expr(text, enc_);
    EXPECT_TRUE(expr.Empty());
    EXPECT_TRUE(expr.Passes());
  }
}

TEST_F(FilterExprTest, LimitsOfLengthAndNesting) {
  const std::string term = "{A} = \"x\"";
  std::string exact = term + std::string(FilterExpr::kMaxText - term.size(), ' ');
  ASSERT_EQ(exact.size(), 65536u);
  EXPECT_EQ(CompileError(exact), "");
  EXPECT_EQ(CompileError(exact + " "), "Filter is too long");

  std::string nots;
  for (int i = 0; i < 255; ++i) nots += "not ";
  FilterExpr deep(nots + term, enc_);
  EXPECT_FALSE(deep.Passes());  // an odd number of nots
  EXPECT_EQ(CompileError("not " + nots + term), "Filter is too complex");

  // Parentheses add no level; 255 ors in a chain do.
  std::string chain = term;
  for (int i = 0; i < 255; ++i) chain = "(" + term + ") or (" + chain + ")";
  EXPECT_EQ(CompileError(chain), "");
  EXPECT_EQ(CompileError(term + " or " + chain), "Filter is too complex");
}

TEST_F(FilterExprTest, Evaluation) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"{SEVERITY_NUM} <= 3", true},
      {"{SEVERITY_NUM} < 3", false},
      {"{FACILITY_NUM} <= \"3\"", true},  // text order: "10" is before "3"
      {"{FACILITY_NUM} <= 3", false},
      {"{SEVERITY_NUM} = 03", false},  // "=" compares the number's text
      {"{SEVERITY_NUM} = 3", true},
      {"{SEVERITY_NUM} != 03", true},
      {"{SEVERITY_NUM} >= 03", true},
      {"{SEVERITY_NUM} <= 1-2", false},  // the number reads as 1
      {"{SEVERITY_NUM} > 1-2", true},
      {"{SEVERITY_NUM}>=-5", true},
      {"{N} = 5", true},
      {"{N} CONTAINS 5", true},
      {"{SP} = 7", false},
      {"{SP} >= 7", true},  // leading white space is allowed in numbers
      {"{W} < 1", true},    // no digits: 0
      {"{BIG} > 9223372036854775806", true},
      {"{BIG} = 9223372036854775807", false},
      {"{NEG} < -9223372036854775807", true},
      {"{MISSING} = \"\"", true},
      {"{MESSAGE} CONTAINS \"\"", true},
      {"{MESSAGE} STARTS_WITH \"\"", true},
      {"{MISSING} ENDS_WITH \"\"", true},
      {"{MESSAGE} CONTAINS \"disk\"", true},
      {"{MESSAGE} DOES_NOT_CONTAIN \"disk\"", false},
      {"{MESSAGE} DOES_NOT_CONTAIN \"Disk\"", true},
      {"{MESSAGE} STARTS_WITH \"disk\"", true},
      {"{MESSAGE} STARTS_WITH \"full\"", false},
      {"{MESSAGE} ENDS_WITH \"sda\"", true},
      {"{A} STARTS_WITH \"xx\"", false},
      {"{A} ENDS_WITH \"xx\"", false},
      {"{Q} = \"a\"\"b\"", true},
      {"{A} = \"x\" or {B} = \"no\" and {C} = \"no\"", true},
      {"not {A} = \"q\" and {B} = \"no\"", false},
      {"not ({A} = \"q\" and {B} = \"no\")", true},
      {"{A}=\"q\"or{B}=\"y\"", true},
      {"{A}=\"x\"and{B}=\"q\"", false},
      {"not{A}=\"q\"", true},
      {"{NS} = \"north or south\"", true},
      {"{NS} = \"north and (south\"", false},
      {"( {A} = \"x\" ) and ({B} = \"y\" or {C} = \"q\")", true},
      {"{A} = \"x\" and not ({B} = \"y\")", false},
      {"{U} < \"b\"", true},
      {"{U} > \"B\"", true},
      {"{U} < \"ab\"", true},
      {"{U} <= \"a\"", true},
      {"{U} >= \"a\"", true},
      {"{U} > \"a\"", false},
      {"{ACC} > \"z\"", true},
      // UTF-16 order puts a surrogate pair before U+FFFD; UTF-8 byte order would not.
      {"{E} < \"\xEF\xBF\xBD\"", true},
      {"{H} IN \"hosts\"", true},
      {"{H2} IN \"hosts\"", false},
      {"{P} IN \"hosts\"", true},
      {"{H} NOT_IN \"hosts\"", false},
      {"{H} IN \"missing\"", false},
      {"{H} NOT_IN \"missing\"", true},
      {"{MESSAGE} RE_MATCHES \"(\"", false},
      {"{MESSAGE} RE_MATCHES \"disk.*sda\"", true},
      {"{MESSAGE} RE_MATCHES \"full\"", false},
      {"{MESSAGE} RE_MATCHES_I \"DISK.*\"", true},
      {"{L} RE_MATCHES_I \"ERROR\"", true},
      {"{L} RE_MATCHES \"ERROR\"", false},
      {"{MESSAGE} RE_CONTAINS \"f.ll\"", true},
      {"{MESSAGE} RE_CONTAINS \"FULL\"", false},
      {"{MESSAGE} RE_CONTAINS_I \"FULL\"", true},
      {"{E} RE_MATCHES \"^.$\"", true},  // one character, not four bytes
      {"{N} RE_MATCHES 5", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FilterExpr expr(c.text, enc_);
    ASSERT_FALSE(expr.Empty());
    EXPECT_EQ(expr.Passes(), c.expected);
  }
}

TEST_F(FilterExprTest, RegexLimits) {
  const std::string long_a(16385, 'a');
  EXPECT_FALSE(FilterExpr("{MESSAGE} RE_CONTAINS \"" + long_a + "\"", enc_).Passes());
  brd_test::LoadMessage(enc_, "m", {{"LONG", std::string(16384, 'a')}});
  EXPECT_TRUE(FilterExpr("{LONG} RE_MATCHES \"" + std::string(16384, 'a') + "\"", enc_).Passes());
  brd_test::LoadMessage(enc_, "m", {{"HUGE", std::string(65537, 'a')}});
  EXPECT_FALSE(FilterExpr("{HUGE} RE_CONTAINS \"a\"", enc_).Passes());
  EXPECT_TRUE(FilterExpr("{HUGE} CONTAINS \"a\"", enc_).Passes());
}

TEST_F(FilterExprTest, CursorEndsOnTheLastNode) {
  FilterExpr expr("{A} = \"x\" or not {B} = \"y\" and {C} = \"z\"", enc_);
  std::size_t cursor = 0;
  EXPECT_TRUE(expr.Eval(cursor, false));
  EXPECT_EQ(cursor, 5u);  // or, term, and, not, term, term
}

TEST_F(FilterExprTest, SkippedTermsAreNotTested) {
  FilterExpr or_true("{A} = \"x\" or {H} NOT_IN \"hosts\"", enc_);
  FilterExpr or_false("{A} = \"q\" or {H} NOT_IN \"hosts\"", enc_);
  FilterExpr and_false("{A} = \"q\" and {H} IN \"hosts\"", enc_);
  index_.SetBlob("FL", "hosts", "b\n");  // the lists the terms hold become invalid
  enc_.Refresh();
  index_.blob_loads = 0;
  EXPECT_TRUE(or_true.Passes());
  EXPECT_FALSE(and_false.Passes());
  EXPECT_EQ(index_.blob_loads, 0);  // the right sides were walked, not tested
  EXPECT_TRUE(or_false.Passes());   // tested: the fresh list no longer holds "a"
  EXPECT_EQ(index_.blob_loads, 1);
  EXPECT_TRUE(or_false.Passes());
  EXPECT_EQ(index_.blob_loads, 1);  // the fresh list is valid and kept
}

TEST_F(FilterExprTest, CompileWithoutExceptions) {
  auto bad = FilterExpr::Compile("{A} = \"x", enc_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), FilterErr::MismatchedQuotes);
  EXPECT_EQ(bad.error().message(), "Mismatched quotes");
  auto good = FilterExpr::Compile("{A} = \"x\"", enc_);
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->Passes());
  FilterExpr moved = std::move(*good);  // terms stay where the nodes point
  EXPECT_TRUE(moved.Passes());
}

// Outside text must never crash or hang the compiler or the evaluation: seeds, random
// mutations and texts built to be slow, within a time budget.
TEST_F(FilterExprTest, FuzzedTextsNeverCrashOrHang) {
  std::vector<std::string> seeds = {
      "{SEVERITY_NUM} <= 3 and {MESSAGE} CONTAINS \"disk\"",
      "not ({A} = \"x\" or {B} IN \"hosts\") and {C} RE_MATCHES_I \"z+\"",
      "({Q} = \"a\"\"b\") or {N} >= -5 or {U} < \"\xC3\xA9\"",
      "{MESSAGE|EscHTML} RE_CONTAINS \"(a+)+$\" and {H} NOT_IN \"hosts\"",
      "{Q|EscSQL|EscSQL|EscSQL|EscSQL|EscSQL|EscSQL|EscSQL|EscSQL} CONTAINS \"zz\"",
  };
  // The shapes that cost far more than their text: dictionary fan-out, many terms sharing one
  // message's budget, compounding chains. Their dictionary is there for the mutations too.
  const std::vector<brd_test::RenderShape> shapes = brd_test::RenderShapes();
  for (const brd_test::RenderShape& shape : shapes) {
    seeds.push_back(shape.filter);
    if (!shape.dictionary.empty())
      index_.SetBlob("FD", brd_test::kShapeDictionary, shape.dictionary);
  }
  // Patterns whose steps cost microseconds, or that no budget bounds and are refused.
  for (const brd_test::RegexShape& shape : brd_test::RegexShapes())
    seeds.push_back("{MESSAGE} RE_CONTAINS \"" + shape.pattern + "\"");
  enc_.Refresh();
  const std::string pieces[] = {"(",     ")",          "{",   "}", "\"", "\"\"", " or ",
                                " and ", "not ",       "=",   "<", ">=", "!=",   "CONTAINS",
                                "IN",    "RE_MATCHES", "-",   "0", "9",  "\xFF", "\xC3",
                                "\n",    "{A}",        "\"0", "*|"};
  std::mt19937 rng(20240305);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int compiled = 0;
  for (int i = 0; i < 100000 && std::chrono::steady_clock::now() < deadline; ++i) {
    std::string text = seeds[rng() % seeds.size()];
    for (int edits = 1 + rng() % 6; edits > 0; --edits) {
      const std::size_t pos = text.empty() ? 0 : rng() % (text.size() + 1);
      switch (rng() % 4) {
        case 0:
          text.insert(pos, pieces[rng() % std::size(pieces)]);
          break;
        case 1:
          if (pos < text.size()) text.erase(pos, 1 + rng() % 4);
          break;
        case 2:
          text.insert(pos, 1, static_cast<char>(rng() % 256));
          break;
        default:
          text.insert(pos, text.substr(pos / 2, rng() % 16));
          break;
      }
    }
    auto expr = FilterExpr::Compile(text, enc_);
    if (!expr) {
      EXPECT_EQ(&expr.error().category(), &FilterErrCat());
      continue;
    }
    ++compiled;
    expr->Passes();
  }
  EXPECT_GT(compiled, 0);

  // Texts built to be slow: deep parentheses, long chains, many literals, a long regex.
  const std::string term = "{A} = \"x\"";
  std::vector<std::string> heavy;
  heavy.push_back(std::string(32000, '(') + term + std::string(32000, ')'));
  heavy.push_back(std::string(32000, '(') + term + std::string(31999, ')'));
  heavy.push_back(std::string(65536, '('));
  std::string ors;
  while (ors.size() + term.size() + 4 < FilterExpr::kMaxText) ors += term + " or ";
  heavy.push_back(ors + term);
  std::string literals = "{A} = ";
  while (literals.size() < FilterExpr::kMaxText - 2) literals += "\"\"";
  heavy.push_back(literals);
  heavy.push_back("{MESSAGE} RE_MATCHES \"" + std::string(16000, '(') + "\"");
  heavy.push_back(std::string(65536, '"'));
  heavy.push_back(std::string(65536, '{'));
  // Modifiers that grow text compound: each EscSQL doubles the quotes of a message full of them.
  std::string quotes;
  for (int i = 0; i < 33; ++i) quotes += "it's ";
  brd_test::LoadMessage(enc_, quotes, {{"A", "x"}});
  std::string doubling = "{MESSAGE";
  for (int i = 0; i < 30; ++i) doubling += "|EscSQL";
  heavy.push_back(doubling + "} CONTAINS \"zz\"");
  heavy.push_back(doubling + "|EscURL} CONTAINS \"zz\" or " + doubling + "} = \"\"");
  for (const brd_test::RenderShape& shape : shapes) heavy.push_back(shape.filter);
  // Bounded in processor time: a busy machine makes the work wait, not grow. The heaviest text
  // (the compounding modifiers, which stop at the work limit) takes some 1.3 s on an idle
  // machine, and a core shared with another busy thread slows the work itself about twofold; a
  // text the size limits miss runs into the safety net instead (kRenderTimeLimit of this
  // thread's processor time) and uses all of it, on any machine.
  constexpr auto kCpuBound = kRenderTimeLimit * 4 / 5;
  for (const std::string& text : heavy) {
    const auto t0 = brd_test::ThreadCpuTime();
    auto expr = FilterExpr::Compile(text, enc_);
    if (expr) expr->Passes();
    EXPECT_LT(brd_test::ThreadCpuTime() - t0, kCpuBound * brd_test::kTimingSlowdown)
        << text.size();
  }
}

}  // namespace
}  // namespace syslog
