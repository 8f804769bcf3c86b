#include "collector/content_filter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "collector/buffer.h"
#include "collector/collector.h"
#include "collector/drop_counters.h"
#include "collector/regex_search.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"
#include "tests/support/numbered_sender.h"
#include "tests/support/render_shapes.h"
#include "tests/support/time_bounds.h"

namespace {

namespace json = boost::json;
using core::Drop;

TEST(ParsePriority, Table) {
  struct Case {
    const char* name;
    std::string text;
    int priority;
    std::size_t removed;
  };
  const Case cases[] = {
      {"one digit", "<7>", 7, 3},
      {"two digits and timestamp", "<34>Oct 11 22:14:15 host su: x", 34, 4},
      {"three digits modulo 256", "<999>text", 231, 5},
      {"largest facility", "<191>x", 191, 5},
      {"four digits", "<1000>text", 135, 0},
      {"no closing bracket", "<12 text", 135, 0},
      {"no digit", "<a>text", 135, 0},
      {"empty", "", 135, 0},
      {"too short", "<7", 135, 0},
      {"no prefix", "plain text", 135, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::PriorityPrefix p = core::ParsePriority(c.text, 135);
    EXPECT_EQ(p.priority, c.priority);
    EXPECT_EQ(p.length, c.removed);
  }
}

// A collector whose buffer is never started: what OnMessage queues stays countable.
class IntakeTest : public brd_test::DataRootTest {
 protected:
  void Apply(const char* collector_section) {
    const std::string doc = std::string("{\"collector\":") + collector_section + "}";
    ASSERT_TRUE(collector_.ApplyCollectorSection(json::parse(doc)));
  }
  // Whether one message was queued (true) or dropped.
  bool Offer(std::string_view text) {
    const auto before = collector_.MessageBuffer().Queued();
    collector_.OnMessage(syslog::NowTicks(), boost::asio::ip::make_address("10.0.0.1"), text);
    return collector_.MessageBuffer().Queued() == before + 1;
  }
  core::Collector collector_;
};

TEST_F(IntakeTest, SeverityLimitDropsAndCounts) {
  Apply(R"({"max_severity_level":3})");
  for (int severity = 0; severity < 8; ++severity) {
    SCOPED_TRACE(severity);
    EXPECT_EQ(Offer("<" + std::to_string(8 + severity) + ">msg"), severity <= 3);
  }
  EXPECT_EQ(collector_.Drops().Get(Drop::Severity), 4u);
  EXPECT_GT(collector_.Drops().LastTime(Drop::Severity), 0);
  // Without a prefix the default priority 135 (severity 7) applies.
  EXPECT_FALSE(Offer("no prefix"));
}

TEST_F(IntakeTest, ContentFilters) {
  struct Case {
    const char* name;
    const char* section;
    const char* text;
    bool queued;
  };
  const std::string long_text(70000, 'a');
  const Case cases[] = {
      {"no filter", "{}", "anything", true},
      {"permitted word found", R"({"permitted_words":["error","fail"]})", "disk fail", true},
      {"no permitted word", R"({"permitted_words":["error"]})", "all good", false},
      {"permitted word is case-sensitive", R"({"permitted_words":["Error"]})", "error", false},
      {"empty permitted word passes", R"({"permitted_words":[""]})", "x", true},
      {"permitted word longer than text", R"({"permitted_words":["abcdef"]})", "abc", false},
      {"blocked word", R"({"blocked_words":["debug"]})", "a debug line", false},
      {"empty blocked word drops all", R"({"blocked_words":[""]})", "x", false},
      {"blocked after permitted", R"({"permitted_words":["a"],"blocked_words":["b"]})", "ab",
       false},
      {"expression accepts match", R"({"regexp_filter":"^id=\\d+$"})", "id=42", true},
      {"expression drops non-match", R"({"regexp_filter":"^id=\\d+$"})", "id=x", false},
      {"deny expression drops match", R"({"regexp_filter":"secret","regexp_accept":false})",
       "a secret", false},
      {"deny expression passes other", R"({"regexp_filter":"secret","regexp_accept":false})",
       "public", true},
      {"tests run after the prefix", R"({"regexp_filter":"^x"})", "<13>x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Apply(c.section);
    EXPECT_EQ(Offer(c.text), c.queued);
  }
  // A text over 65536 bytes never matches: dropped when matches are accepted, kept when denied.
  Apply(R"({"regexp_filter":"a"})");
  EXPECT_FALSE(Offer(long_text));
  Apply(R"({"regexp_filter":"a","regexp_accept":false})");
  EXPECT_TRUE(Offer(long_text));
  EXPECT_GT(collector_.Drops().Get(Drop::Content), 0u);
}

// A catastrophic expression on a long text that does not match backtracks exponentially; the
// matching budget ends it in a fraction of the unbounded time, as no match, with one warning
// naming the expression however many such texts come.
TEST_F(IntakeTest, HostileTextEndsAtTheMatchingBudget) {
  brd_test::LogCapture log;
  // A pattern of its own: the warning's limit is per pattern and per process.
  // The lookahead in front leaves it to the backtracking engine (kBacktrackingOnly).
  Apply(R"({"regexp_filter":"(?=.?)^((\\w+)\\s?)*$"})");
  const std::string hostile = std::string(9'999, 'a') + "!";
  const auto start = brd_test::ThreadCpuTime();
  EXPECT_FALSE(Offer(hostile));
  EXPECT_FALSE(Offer(hostile));
  // Unbounded, one such text takes seconds of processor time; bounded, well under a second
  // (processor time: a busy machine makes the match wait, not take more).
  EXPECT_LT(brd_test::ThreadCpuTime() - start,
            std::chrono::milliseconds(1500) * brd_test::kTimingSlowdown);
  EXPECT_TRUE(Offer("good words 42"));
  EXPECT_FALSE(Offer("not good!"));
  EXPECT_EQ(brd_test::CountContaining(log.Lines(), "exceeded its matching budget"), 1u)
      << log.Text();
  const std::string named = R"(W [Main] Regular expression "(?=.?)^((\w+)\s?)*$")";
  EXPECT_EQ(brd_test::CountContaining(log.Lines(), named), 1u) << log.Text();
}

// A long pattern: the library's own bound grows with the square of the pattern's length, and
// two 9,990-byte datagrams held the intake for 22 s. Each text now ends at the budget of its
// own length, whatever the pattern's, and the pattern still matches what it should.
TEST_F(IntakeTest, ALongPatternEndsAtTheBudgetOfTheText) {
  brd_test::LogCapture log;
  const std::string pattern = brd_test::LongBacktrackingPattern(815);
  Apply(json::serialize(json::object{{"regexp_filter", pattern}}).c_str());
  const std::string hostile = brd_test::LineOfWords(9985);
  const auto start = brd_test::ThreadCpuTime();
  EXPECT_FALSE(Offer(hostile));
  EXPECT_FALSE(Offer(hostile));
  // About 11 million steps in all, some 0.1 s of an idle processor.
  EXPECT_LT(brd_test::ThreadCpuTime() - start,
            std::chrono::milliseconds(1000) * brd_test::kTimingSlowdown);
  EXPECT_TRUE(Offer("good words 42"));
  EXPECT_TRUE(Offer("sshd[7]: Accepted publickey for root from 10.0.0.2 port 3"));
  EXPECT_FALSE(Offer("not good!"));
  EXPECT_EQ(brd_test::CountContaining(log.Lines(), "exceeded its matching budget"), 1u)
      << log.Text();
}

// Patterns whose every step costs microseconds (empty and nested groups) or that call
// themselves: two 9,990-byte datagrams held the intake 37 to 60 s. A pattern that compiles now
// ends each text within its search's time; the others are refused when applied, naming why,
// and the filter before them stays.
TEST_F(IntakeTest, CostlyStepsEndWithinTheSearchsTimeOrAreRefused) {
  const std::string hostile = brd_test::LineOfWords(9985);
  for (const brd_test::RegexShape& shape : brd_test::RegexShapes()) {
    SCOPED_TRACE(shape.name);
    brd_test::LogCapture log;
    Apply(R"({"regexp_filter":"^keep"})");
    Apply(json::serialize(json::object{{"regexp_filter", shape.pattern}}).c_str());
    const auto start = brd_test::ThreadCpuTime();
    EXPECT_FALSE(Offer(hostile));
    EXPECT_FALSE(Offer(hostile));
    EXPECT_LT(brd_test::ThreadCpuTime() - start,
              2 * 2 * core::kRegexSearchTime * brd_test::kTimingSlowdown);
    if (*shape.refusal == '\0') {
      EXPECT_EQ(collector_.Config().regexp_filter, shape.pattern);
      EXPECT_TRUE(Offer("good words here"));
    } else {
      EXPECT_EQ(collector_.Config().regexp_filter, "^keep");
      EXPECT_EQ(brd_test::CountContaining(
                    log.Lines(), "E [Main] Regular expression for filtering is invalid: "),
                1u)
          << log.Text();
      EXPECT_EQ(brd_test::CountContaining(log.Lines(), shape.refusal), 1u) << log.Text();
      EXPECT_TRUE(Offer("keep me"));
    }
  }
}

// Generated patterns (tests/support/render_shapes.h) through the intake's search function, on
// texts up to the longest a listener takes: every search ends within twice its time, or the
// pattern is refused when compiled. BRD_GRAMMAR_SEED and BRD_GRAMMAR_COUNT make a longer run.
TEST(IntakeSearch, GeneratedPatternsEndWithinTheSearchsTimeOrAreRefused) {
  const unsigned long seed = brd_test::NumberFromEnvironment("BRD_GRAMMAR_SEED", 20261217);
  const unsigned long count = brd_test::NumberFromEnvironment("BRD_GRAMMAR_COUNT", 60);
  brd_test::RegexGrammar grammar(seed);
  int refused = 0;
  std::map<std::string, int> reasons;
  std::chrono::nanoseconds longest{0};
  for (unsigned long i = 0; i < count; ++i) {
    const std::string pattern = grammar.Pattern(core::kMaxRegexPattern);
    const std::string text = grammar.Text(core::kMaxRegexText);
    SCOPED_TRACE("pattern " + std::to_string(i) + " of seed " + std::to_string(seed) + ": " +
                 pattern.substr(0, 300) + " (" + std::to_string(pattern.size()) + " bytes)");
    std::string why;
    const std::optional<core::Regex> re = core::CompileRegex(pattern, &why);
    if (core::RegexPatternRefusal(pattern)) {
      EXPECT_FALSE(re.has_value());
    }
    if (!re) {
      ++refused;
      ++reasons[why.find("calls itself") != std::string::npos ? "recursion"
                : why.find("groups") != std::string::npos   ? "groups"
                                                             : "syntax"];
      continue;
    }
    const auto cpu = brd_test::ThreadCpuTime();
    core::RegexSearchLimited(text, *re);
    const auto took = brd_test::ThreadCpuTime() - cpu;
    longest = std::max(longest, took);
    EXPECT_LT(took, 2 * core::kRegexSearchTime * brd_test::kTimingSlowdown);
  }
  std::printf("seed %lu: %lu patterns, %d refused (%d recursion, %d groups, %d syntax); longest "
              "search %.1f ms\n",
              seed, count, refused, reasons["recursion"], reasons["groups"], reasons["syntax"],
              std::chrono::duration<double, std::milli>(longest).count());
  EXPECT_LT(refused, static_cast<int>(count));
}

TEST_F(IntakeTest, BadExpressionKeepsThePreviousOne) {
  brd_test::LogCapture log;
  const std::string too_long(16385, 'x');
  Apply(R"({"regexp_filter":"^keep"})");
  Apply((R"({"regexp_filter":")" + too_long + R"("})").c_str());
  EXPECT_TRUE(Offer("keep me"));
  EXPECT_FALSE(Offer("drop me"));
  Apply(R"({"regexp_filter":"(unbalanced","blocked_words":["zzz"]})");
  EXPECT_TRUE(Offer("keep me"));
  EXPECT_FALSE(Offer("keep zzz"));  // the rest of the section applies
  EXPECT_EQ(collector_.Config().regexp_filter, "^keep");

  int too_long_lines = 0, compile_lines = 0;
  for (const std::string& line : log.Lines()) {
    if (line.starts_with("E [Main] Regular expression for filtering is invalid: pattern exceeds "
                         "maximum length. Previous filter remains in effect."))
      ++too_long_lines;
    else if (line.starts_with("E [Main] Regular expression for filtering is invalid: "))
      ++compile_lines;
  }
  EXPECT_EQ(too_long_lines, 1);
  EXPECT_EQ(compile_lines, 1);

  // Without any expression in force the line says so.
  core::Collector fresh;
  brd_test::LogCapture log2;
  ASSERT_TRUE(fresh.ApplyCollectorSection(json::parse(R"({"collector":{"regexp_filter":"("}})")));
  bool said = false;
  for (const std::string& line : log2.Lines())
    said |= line.ends_with("No regular expression filter is active.");
  EXPECT_TRUE(said);
}

TEST_F(IntakeTest, ApplyErrorsAndMissingSection) {
  Apply(R"({"max_severity_level":2})");
  // A number that does not convert fails and changes nothing.
  EXPECT_FALSE(collector_.ApplyCollectorSection(
      json::parse(R"({"collector":{"max_severity_level":7,"default_priority":-1}})")));
  EXPECT_EQ(collector_.Config().max_severity_level, 2);
  EXPECT_TRUE(collector_.ApplyCollectorSection(json::parse(R"({"network":[]})")));
  EXPECT_TRUE(collector_.ApplyCollectorSection(json::parse(R"({"collector":[1]})")));
  EXPECT_EQ(collector_.Config().max_severity_level, 2);
  EXPECT_FALSE(Offer("<5>notice"));
  EXPECT_TRUE(Offer("<2>critical"));
}

}  // namespace
