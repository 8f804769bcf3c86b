// Every regular-expression search runs within a budget of steps that grows with the text, not
// with the pattern, and by a deadline; within them it finds what the library finds unbounded.
// CONTAINS searches in time linear in the text and the needle.

#include "core/regex_budget.h"
#include "core/regex_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "core/text.h"
#include "tests/support/render_shapes.h"
#include "tests/support/time_bounds.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The number and seed of a generated run: BRD_REGEX_COUNT and BRD_REGEX_SEED for a long one.
unsigned long FromEnvironment(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoul(text, nullptr, 10) : fallback;
}

// Generated patterns (nested repeats among them) and texts over a small alphabet, so that they
// often match: a bounded search that ends with an answer gives the library's own answer and
// groups, and every search ends within its budget's time.
TEST(RegexBudget, WithinItsBudgetASearchFindsWhatTheLibraryFinds) {
  const char* pieces[] = {"a", "b", "ab", "a*", "b+", "(a|b)", "(ab)*", "[ab]?", ".", "\\w",
                          "(a+)", "^", "$", "(b)?", "a{2}", "(a+)+", "(\\w+\\s?)*", "(a|ab)*",
                          " ", "\\s"};
  const unsigned long seed = FromEnvironment("BRD_REGEX_SEED", 20261217);
  const unsigned long count = FromEnvironment("BRD_REGEX_COUNT", 3000);
  std::mt19937 rng(seed);
  std::uint64_t over_budget = 0;
  for (unsigned long i = 0; i < count; ++i) {
    std::string pattern;
    for (int n = 1 + rng() % 6; n > 0; --n) pattern += pieces[rng() % std::size(pieces)];
    std::string text;
    for (int n = rng() % (i % 10 == 0 ? 3000 : 40); n > 0; --n) text += "ab "[rng() % 3];
    if (rng() % 4 == 0) text += '!';
    SCOPED_TRACE(pattern + " / " + text + " / seed " + std::to_string(seed));
    const boost::regex re(pattern, boost::regex::perl);
    for (const bool whole : {false, true}) {
      const auto cpu = brd_test::ThreadCpuTime();
      core::RegexSpans groups;
      const core::RegexOutcome outcome =
          core::RegexSearchBounded(std::string_view(text), re, whole, &groups);
      // The budget of 1.3 million steps at most is some 15 ms of an idle processor.
      ASSERT_LT(brd_test::ThreadCpuTime() - cpu, 500ms * brd_test::kTimingSlowdown);
      if (outcome == core::RegexOutcome::OverBudget) {
        ++over_budget;
        continue;
      }
      const char* begin = text.data();
      const char* end = begin + text.size();
      boost::match_results<const char*> expected;
      bool found = false;
      try {
        found = whole ? boost::regex_match(begin, end, expected, re)
                      : boost::regex_search(begin, end, expected, re);
      } catch (const std::exception&) {
        continue;  // the library's own bound ended it: nothing to compare with
      }
      ASSERT_EQ(outcome, found ? core::RegexOutcome::Match : core::RegexOutcome::NoMatch);
      if (!found) continue;
      ASSERT_EQ(groups.size(), expected.size());
      for (std::size_t g = 0; g < groups.size(); ++g) {
        EXPECT_EQ(groups[g].matched, expected[g].matched);
        if (!expected[g].matched) continue;
        EXPECT_EQ(groups[g].offset, static_cast<std::size_t>(expected[g].first - text.data()));
        EXPECT_EQ(groups[g].length, static_cast<std::size_t>(expected[g].length()));
      }
    }
  }
  // The nested repeats over long texts: some searches reach the budget.
  if (count >= 3000) {
    EXPECT_GT(over_budget, 0u);
  }
}

// The library's own bound lets a pattern of S bytes visit about N*S*S states: 9 s for 415 bytes
// over 3,000 and 49 s for 815. The budget stops every length in milliseconds.
TEST(RegexBudget, ALongPatternEndsAtABudgetOfTheTextAlone) {
  const std::string text = brd_test::LineOfWords();
  for (const std::size_t bytes : {11, 415, 815, 4000, 16000}) {
    SCOPED_TRACE(bytes);
    const boost::regex re(brd_test::LongBacktrackingPattern(bytes), boost::regex::perl);
    const auto cpu = brd_test::ThreadCpuTime();
    EXPECT_EQ(core::RegexSearchBounded(std::string_view(text), re, false),
              core::RegexOutcome::OverBudget);
    EXPECT_LT(brd_test::ThreadCpuTime() - cpu, 300ms * brd_test::kTimingSlowdown);
  }
  EXPECT_EQ(core::RegexStepBudget(text.size()), 1000000u + 100u * text.size());
}

// A search held off the processor for longer than its safety net (kRegexTimeLimit) ends as it
// does on an idle machine: the net counts the searching thread's processor time, which a busy
// machine does not use up. Counted in wall time, this search ended as timed out.
TEST(RegexBudget, ASearchHeldOffTheProcessorEndsAsOnAnIdleMachine) {
  const boost::regex re(brd_test::NestedGroupsPattern(100), boost::regex::perl);
  const std::string text = brd_test::LineOfWords(3000);
  const core::RegexOutcome idle = core::RegexSearchBounded(std::string_view(text), re, false);
  EXPECT_EQ(idle, core::RegexOutcome::OverBudget);
  core::RegexOutcome held = core::RegexOutcome::NoMatch;
  std::chrono::nanoseconds cpu{};
  const auto took = brd_test::HeldOffTheProcessor([&] {
    const auto t0 = brd_test::ThreadCpuTime();
    held = core::RegexSearchBounded(std::string_view(text), re, false);
    cpu = brd_test::ThreadCpuTime() - t0;
  });
  EXPECT_EQ(held, idle);
  // What the test showed: a search that waited past its net in wall time.
  RecordProperty("wall_ms", static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  RecordProperty("processor_ms", static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(cpu).count()));
}

TEST(RegexBudget, ADeadlineEndsASearchInTheMiddle) {
  const std::string text = brd_test::LineOfWords(20000);
  const boost::regex re(brd_test::LongBacktrackingPattern(), boost::regex::perl);
  EXPECT_EQ(core::RegexSearchBounded(std::string_view(text), re, false, nullptr, Clock::now()),
            core::RegexOutcome::OutOfTime);
  // Wide text, as templates and filters search it.
  const std::wstring wide(text.begin(), text.end());
  const std::string pattern = brd_test::LongBacktrackingPattern();
  const boost::wregex wre(std::wstring(pattern.begin(), pattern.end()));
  EXPECT_EQ(core::RegexSearchBounded(std::wstring_view(wide), wre, true, nullptr, Clock::now()),
            core::RegexOutcome::OutOfTime);
  EXPECT_EQ(core::RegexSearchBounded(std::wstring_view(wide), wre, true),
            core::RegexOutcome::OverBudget);
}

// Patterns whose every step costs microseconds: each group around the repeat is a state the
// matcher visits without reading a character. Counted in steps alone, one search took 2 to 61 s
// (the clock read once per 65,536 steps); it now ends at its own time.
TEST(RegexBudget, ASearchEndsAtItsOwnTimeWhateverItsStepsCost) {
  for (const int depth : {100, 300}) {
    const boost::regex re(brd_test::NestedGroupsPattern(depth), boost::regex::perl);
    for (const std::size_t bytes : {std::size_t{3000}, std::size_t{65000}}) {
      SCOPED_TRACE(std::to_string(depth) + " nested groups on " + std::to_string(bytes));
      const std::string text = brd_test::LineOfWords(bytes);
      const auto cpu = brd_test::ThreadCpuTime();
      EXPECT_EQ(core::RegexSearchBounded(std::string_view(text), re, false),
                core::RegexOutcome::OverBudget);
      EXPECT_LT(brd_test::ThreadCpuTime() - cpu,
                2 * core::kRegexSearchTime * brd_test::kTimingSlowdown);
    }
  }
  // The caller's deadline, when sooner than the budget, still ends it as out of time. A
  // deadline already passed is sooner on any machine; one a few milliseconds ahead would race
  // the budget, which a quiet machine reaches first.
  const boost::regex re(brd_test::NestedGroupsPattern(300), boost::regex::perl);
  const std::string text = brd_test::LineOfWords(9990);
  EXPECT_EQ(core::RegexSearchBounded(std::string_view(text), re, false, nullptr, Clock::now()),
            core::RegexOutcome::OutOfTime);
}

// What no budget bounds is refused, as the engines' compiled programs show it; everything else
// that looks like it is not: a table of the syntax around groups, with the engine that runs
// each pattern taken.
TEST(RegexPatternRefusal, RecursionAndThousandsOfGroupsAreRefusedNothingElse) {
  enum Expect { kLinear, kBacktracking, kRecursion, kGroups, kInvalid };
  struct Case {
    std::string pattern;
    Expect expect;
  };
  const std::string groups_1000 = brd_test::RepeatText("()", 1000);
  const Case cases[] = {
      {R"(^(\w(?1)?\s?)*$)", kRecursion},
      {R"(a(?R)?b)", kRecursion},
      {R"((?0))", kInvalid},  // the engine itself refuses an infinite recursion
      {R"((a)(?-1))", kRecursion},
      {R"((?+1)(a))", kRecursion},
      {R"((?<w>a)(?&w))", kRecursion},
      {R"((?P<w>a)(?P>w))", kInvalid},  // not the syntax the engine reads
      // What a second reading of the syntax misses: the engine's own parse does not.
      {R"(^(a(?:\c[|(?1))?b)$)", kRecursion},
      {"(?x)^(a(?:#[\n|(?1))?b)$", kRecursion},
      {R"(^(a(?:(?#[)|(?1))?b)$)", kRecursion},
      {R"(^(a(?:\Q[\E|(?1))?b)$)", kRecursion},
      {R"(^(a(?:[\]]|(?1))?b)$)", kRecursion},
      {R"(\c[)" + groups_1000 + "()", kGroups},
      {"(?x)#[\n" + groups_1000 + "()", kGroups},
      {groups_1000 + "(x)", kGroups},
      {"(?=a)" + groups_1000 + "(a)", kGroups},
      {groups_1000, kLinear},
      {"(?=a)" + groups_1000, kBacktracking},
      {brd_test::RepeatText("(?:)", 4000), kLinear},  // groups that capture nothing
      {R"((?i)a(?-i)b)", kLinear},                    // flags, not groups
      {R"((?(1)a|b))", kBacktracking},                // a condition: no groups
      {R"((*PRUNE)a)", kBacktracking},                // a verb: no group
      // ... and none beside the most groups there may be.
      {"(?i)" + groups_1000, kLinear},
      {"(?(1)a|b)" + groups_1000, kBacktracking},
      {"(*PRUNE)" + groups_1000, kBacktracking},
      {R"((?<w>a)\k<w>\1\g{-1})", kBacktracking},  // backreferences
      {R"((a)(?(1)b|c))", kBacktracking},                 // a condition on a group
      {R"((?(R)a|b))", kBacktracking},                    // a condition on recursion
      {R"([(?1)])", kLinear},                             // a bracket expression
      {R"([](?R)])", kLinear},                            // "]" first in a bracket expression
      {R"([^](?R)])", kLinear},
      {R"([[:alpha:](?1)])", kLinear},
      {R"(\(?1\))", kLinear},  // escaped parentheses
      {R"(\Q(?R)\E)", kLinear},  // quoted
      {R"((?#(?R))a)", kInvalid},  // a comment ends at the first ")": one ")" too many
      {R"((?#[)a)", kBacktracking},  // a comment: the linear-time engine takes none
      {R"((?<=a)(?<!b)(?=c)(?!d)(?>e)(?|f))", kBacktracking},
      {R"((?<name>\w+) (?<other>\d+))", kLinear},  // named groups, respelled for RE2
      {"(unclosed", kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 80));
    core::RegexRefusal why;
    const std::optional<core::Regex> re = core::Regex::Compile(c.pattern, {}, &why);
    const std::optional<std::string> refusal = core::RegexPatternRefusal(c.pattern);
    switch (c.expect) {
      case kLinear:
      case kBacktracking:
        ASSERT_TRUE(re.has_value()) << why.why;
        EXPECT_EQ(re->Engine(), c.expect == kLinear ? core::RegexEngine::Linear
                                                    : core::RegexEngine::Backtracking);
        EXPECT_FALSE(refusal.has_value()) << *refusal;
        break;
      case kRecursion:
      case kGroups:
        ASSERT_FALSE(re.has_value());
        EXPECT_TRUE(why.refused);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_NE(refusal->find(c.expect == kRecursion ? "calls itself" : "more than 1000 groups"),
                  std::string::npos)
            << *refusal;
        break;
      case kInvalid:
        EXPECT_FALSE(re.has_value());
        EXPECT_FALSE(why.refused);
        EXPECT_FALSE(why.why.empty());
        EXPECT_FALSE(refusal.has_value());
        break;
    }
  }
}

// Generated texts and needles over two letters, where repeats make a quadratic search slow and
// a wrong one visible: the answer of std::string_view::find.
TEST(ContainsBytes, AgreesWithFindAndTakesLinearTime) {
  std::mt19937 rng(17122026);
  for (int i = 0; i < 20000; ++i) {
    std::string text(rng() % 64, 'a');
    for (char& c : text) c = "ab"[rng() % 8 == 0];
    std::string needle(rng() % 8, 'a');
    for (char& c : needle) c = "ab"[rng() % 8 == 0];
    ASSERT_EQ(core::ContainsBytes(text, needle), text.find(needle) != std::string::npos)
        << text << " / " << needle;
  }
  const std::string haystack(16 << 20, '\'');
  const std::string needle = std::string(30000, '\'') + "x";
  const auto cpu = brd_test::ThreadCpuTime();
  EXPECT_FALSE(core::ContainsBytes(haystack, needle));
  EXPECT_TRUE(core::ContainsBytes(haystack, needle.substr(0, 30000)));
  EXPECT_TRUE(core::ContainsBytes(haystack + needle, needle));
  EXPECT_LT(brd_test::ThreadCpuTime() - cpu, 1s * brd_test::kTimingSlowdown);
}

}  // namespace
