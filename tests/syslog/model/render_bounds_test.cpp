// What one message's templates and filters may cost, on the engine's own: the shapes that cost
// far more than their text stop at the bound they break, within one budget per message whether
// or not the caller set up a scope, and leave no large buffers behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/regex_limit.h"

#include "storage/context_cfg.h"
#include "syslog/enclosure.h"
#include "syslog/extractor.h"
#include "syslog/filter_expr.h"
#include "syslog/printer.h"
#include "syslog/regex_util.h"
#include "syslog/render_limit.h"
#include "tests/support/alloc_probe.h"
#include "tests/support/memory_index.h"
#include "tests/support/numbered_sender.h"
#include "tests/support/render_shapes.h"
#include "tests/support/time_bounds.h"

namespace syslog {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The memory a message's rendering may take: its modifiers' work, the values of the chain
// being worked on and the growth of a string, several times over, but not gigabytes.
constexpr std::uint64_t kMessageAllocBound = 8ull * kRenderWorkLimit;

class RenderBoundsTest : public ::testing::Test {
 protected:
  void Load(const brd_test::RenderShape& shape) {
    if (!shape.dictionary.empty())
      index_.SetBlob("FD", brd_test::kShapeDictionary, shape.dictionary);
    enc_.Refresh();
    strg::ContextCfg context;
    for (const auto& [name, tmpl] : shape.computed) context.fields.push_back({name, tmpl});
    enc_.SetContext(context);
    brd_test::LoadMessage(enc_, shape.message);
  }

  static std::vector<brd_test::RenderShape> AllShapes() {
    std::vector<brd_test::RenderShape> shapes = brd_test::RenderShapes();
    for (brd_test::RenderShape& shape : brd_test::ComputedFieldShapes())
      shapes.push_back(std::move(shape));
    return shapes;
  }

  brd_test::MemoryIndex index_;
  Enclosure enc_{&index_};
};

TEST_F(RenderBoundsTest, EveryShapeStopsAtItsBoundWithinOneBudgetPerMessage) {
  for (const brd_test::RenderShape& shape : AllShapes()) {
    SCOPED_TRACE(shape.name);
    Load(shape);
    const Printer printer(shape.tmpl, enc_);
    auto filter = FilterExpr::Compile(shape.filter, enc_);
    ASSERT_TRUE(filter) << filter.error().message();
    const auto t0 = Clock::now();  // a hang guard only: the bounds are about work, not time

    {  // The template, in the caller's scope.
      const brd_test::AllocCounts before = brd_test::AllocNow();
      RenderLimit limit;
      std::string out;
      printer.PrintTo(out, 5);
      EXPECT_TRUE(limit.Stopped());
      EXPECT_NE(limit.Problem().find(shape.bound), std::string::npos) << limit.Problem();
      EXPECT_LT(brd_test::AllocNow().allocated - before.allocated, kMessageAllocBound);
    }
    {  // The filter in the caller's scope: its terms share it.
      RenderLimit limit;
      filter->Passes();  // what it answers is cut short: the caller asks the scope
      EXPECT_NE(limit.Problem().find(shape.bound), std::string::npos) << limit.Problem();
      EXPECT_EQ(filter->Problem(), "");
    }
    {  // The filter without a scope: all its terms share one of their own.
      const brd_test::AllocCounts before = brd_test::AllocNow();
      filter->Passes();
      EXPECT_NE(filter->Problem().find(shape.bound), std::string::npos) << filter->Problem();
      const brd_test::AllocCounts after = brd_test::AllocNow();
      EXPECT_LT(after.allocated - before.allocated, kMessageAllocBound);
      // Nothing large is kept but the computed values the message itself holds, and those
      // only until the next message.
      EXPECT_LT(after.live - before.live, (1 << 20) + enc_.Msg().text.capacity());
    }
    EXPECT_LT(Clock::now() - t0, 60s);

    // The next rendering starts afresh.
    EXPECT_EQ(Printer("{MESSAGE|3}", enc_).Print(), shape.message.substr(0, 3));
    EXPECT_TRUE(FilterExpr("{MESSAGE} = \"" + shape.message + "\"", enc_).Passes());
    // The next message does not keep the buffer this one grew.
    brd_test::LoadMessage(enc_, "next");
    EXPECT_LE(enc_.Msg().text.capacity(), Message::kKeptText);
  }
}

// Every reference of a dictionary entry to its own dictionary multiplies the renderings; the
// part bound stops them whatever the depth left, and renderings within it are whole.
TEST_F(RenderBoundsTest, NestedRenderingsCountTowardsThePartBound) {
  index_.SetBlob("FD", "few", "#\n" + brd_test::RepeatText("<{SEVERITY_NUM|KBX:few}>", 10));
  enc_.Refresh();
  brd_test::LoadMessage(enc_, "m");
  {
    RenderLimit limit;
    const std::string out = Printer("{SEVERITY_NUM|KBX:few}", enc_).Print();
    EXPECT_FALSE(limit.Stopped()) << limit.Problem();
    // Four levels: 10 + 100 + 1,000 pairs of brackets.
    EXPECT_EQ(out.size(), 2u * (10 + 100 + 1000));
  }
  {
    RenderLimit limit({.parts = 500});
    Printer("{SEVERITY_NUM|KBX:few}", enc_).Print();
    EXPECT_EQ(limit.Breached(), RenderLimit::Breach::Parts);
    EXPECT_NE(limit.Problem().find("more than 500 parts"), std::string::npos) << limit.Problem();
  }
}

// A deadline in wall time is the caller's (a request that promises its answer by then), kept as
// given; where the caller gave none (a feature's message, a report's command, the details of a
// message) there is none.
TEST_F(RenderBoundsTest, OnlyACallerGivesADeadline) {
  const auto t0 = Clock::now();
  {
    RenderLimit limit;
    EXPECT_EQ(limit.Limits().deadline, Clock::time_point::max());
  }
  for (const auto deadline : {t0 + 900ms, t0 + 1h}) {
    RenderLimit limit({.deadline = deadline});
    EXPECT_EQ(limit.Limits().deadline, deadline);
  }
}

// Every scope's safety net is the processor time of its thread, which a busy machine does not
// use up: a scope whose thread waited past the net in wall time (here asleep: on a loaded
// machine, waiting for a processor) still renders, and one whose thread worked past it stops,
// named. A caller's deadline stays wall time. The net shortened to 100 ms of processor time,
// and once as it stands (kRenderTimeLimit) for the waiting.
TEST_F(RenderBoundsTest, TheSafetyNetIsTheThreadsProcessorTime) {
  brd_test::LoadMessage(enc_, "it's");
  constexpr auto kNet = 100ms;
  const auto burn = [](std::chrono::nanoseconds cpu) {
    const auto t0 = brd_test::ThreadCpuTime();
    volatile unsigned sink = 0;
    while (brd_test::ThreadCpuTime() - t0 <= cpu) sink = sink + 1;
  };
  struct Case {
    const char* name;
    std::chrono::nanoseconds net;
    Clock::duration deadline;  // the caller's, after the scope began; zero: none
    Clock::duration wait;      // the thread asleep after the scope began
    std::chrono::nanoseconds work;  // processor time the thread burns after that
    bool stops;
  };
  const Case cases[] = {
      {"waited 3 times the net", kNet, {}, 3 * kNet, {}, false},
      {"waited, then worked half the net", kNet, {}, 2 * kNet, kNet / 2, false},
      {"worked past the net", kNet, {}, {}, kNet + 20ms, true},
      {"waited past the caller's deadline", kNet, 20ms, 60ms, {}, true},
      {"waited past the default net", kRenderTimeLimit, {}, kRenderTimeLimit + 200ms, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start = Clock::now();
    RenderLimit limit({.deadline = c.deadline == Clock::duration{} ? Clock::time_point::max()
                                                                    : start + c.deadline},
                      c.net);
    std::this_thread::sleep_until(start + c.wait);
    burn(c.work);
    const std::string text = Printer("{MESSAGE|EscSQL}", enc_).Print();
    EXPECT_EQ(limit.Stopped(), c.stops) << limit.Problem();
    if (c.stops) {
      EXPECT_EQ(limit.Problem(), "rendering the templates ran out of time");
      EXPECT_EQ(text, "");
    } else {
      EXPECT_EQ(text, "it''s");
    }
  }
}

// A filter lives as long as its feature or report: its terms keep no large rendering between
// messages.
TEST_F(RenderBoundsTest, TermsKeepNoLargeRenderingAfterAMessage) {
  brd_test::LoadMessage(enc_, std::string(512 * 1024, '\''));
  const brd_test::AllocCounts before = brd_test::AllocNow();
  {
    FilterExpr filter(brd_test::OrTerms("{MESSAGE|EscSQL} = \"x\"", 40), enc_);
    const brd_test::AllocCounts compiled = brd_test::AllocNow();
    for (int message = 0; message < 3; ++message) EXPECT_FALSE(filter.Passes());
    EXPECT_EQ(filter.Problem(), "");  // 40 MiB of work: within the bounds
    EXPECT_LT(brd_test::AllocNow().live - compiled.live, 1 << 20);
  }
  EXPECT_LT(brd_test::AllocNow().live - before.live, 1 << 20);
}

// Regular expressions never match texts over 65,536 UTF-16 code units; a value that is
// surely longer is refused from its byte length, without its wide copy.
TEST_F(RenderBoundsTest, RegexTermsRefuseLongValuesBeforeConvertingThem) {
  const std::string huge(4 << 20, 'a');
  const std::string euro = "\xE2\x82\xAC";
  brd_test::LoadMessage(enc_, "m",
                        {{"HUGE", huge},
                         {"EUROS", brd_test::RepeatText(euro, 65536)},
                         {"MORE_EUROS", brd_test::RepeatText(euro, 65537)}});
  struct Case {
    const char* filter;
    bool passes;
  };
  const Case cases[] = {
      {"{HUGE} RE_CONTAINS \"a\"", false},
      {"{HUGE} RE_MATCHES_I \"a+\"", false},
      {"{HUGE|r/(a)/} = \"\"", true},
      // Three bytes a character: 196,608 bytes are 65,536 code units, still matched.
      {"{EUROS} RE_CONTAINS \"\xE2\x82\xAC$\"", true},
      {"{EUROS|r/(\xE2\x82\xAC)$/} = \"\xE2\x82\xAC\"", true},
      {"{MORE_EUROS} RE_CONTAINS \"\xE2\x82\xAC\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    FilterExpr filter(c.filter, enc_);
    brd_test::ResetLargestAlloc();
    EXPECT_EQ(filter.Passes(), c.passes);
    // The rendered value itself, not a wide copy of it (16 MiB for the 4 MiB value).
    EXPECT_LT(brd_test::AllocNow().largest, huge.size() + (1 << 20));
  }
}

// Computed fields count: each value a message keeps is charged as work, so forty of 16 MiB each
// stop at the work bound instead of holding 640 MiB; the values kept go with the message.
TEST_F(RenderBoundsTest, ComputedValuesCountAndGoWithTheirMessage) {
  const brd_test::RenderShape shape = brd_test::ComputedFieldShapes().front();
  Load(shape);
  const brd_test::AllocCounts before = brd_test::AllocNow();
  FilterExpr filter(shape.filter, enc_);
  filter.Passes();
  EXPECT_NE(filter.Problem().find("67108864 bytes"), std::string::npos) << filter.Problem();
  // At most the values within the work bound: four of 16 MiB, and the message's growth.
  EXPECT_LT(enc_.Msg().text.capacity(), std::size_t{160} << 20);
  EXPECT_LT(brd_test::AllocNow().live - before.live, 160 << 20);
  brd_test::LoadMessage(enc_, "next");
  EXPECT_LE(enc_.Msg().text.capacity(), Message::kKeptText);
  EXPECT_LT(brd_test::AllocNow().live - before.live, 1 << 20);
  // A message's values within the bounds are kept and read again without rendering.
  Load(shape);
  EXPECT_TRUE(FilterExpr("{C0|3} = \"aaa\" and {C0|3} = \"aaa\"", enc_).Passes());
}

// A regular expression's search ends at a budget that grows with the text, not the pattern:
// a long pattern of nested repeats over a line of words stops in milliseconds, as no match,
// with the bound named; the same pattern over a line it matches still matches.
TEST_F(RenderBoundsTest, ALongPatternEndsAtTheMatchingBudget) {
  brd_test::LoadMessage(enc_, brd_test::LineOfWords());
  for (const std::size_t bytes : {std::size_t{415}, std::size_t{815}, std::size_t{4000}}) {
    const std::string pattern = brd_test::LongBacktrackingPattern(bytes);
    SCOPED_TRACE(bytes);
    const auto cpu = brd_test::ThreadCpuTime();
    {
      FilterExpr filter("{MESSAGE} RE_CONTAINS \"" + pattern + "\"", enc_);
      EXPECT_FALSE(filter.Passes());
      EXPECT_NE(filter.Problem().find("exceeds its matching budget of 1300100 steps over the "
                                      "text and 1120040 states of the matcher on a text of 3001 "
                                      "characters"),
                std::string::npos)
          << filter.Problem();
    }
    {
      RenderLimit limit;
      EXPECT_EQ(Printer("<{MESSAGE|r/" + pattern + "/}>", enc_).Print(), "<");
      EXPECT_EQ(limit.Breached(), RenderLimit::Breach::Regex);
    }
    // Unbounded, 9 s at 415 bytes and 49 s at 815 (processor time: a busy machine makes the
    // search wait, not work longer).
    EXPECT_LT(brd_test::ThreadCpuTime() - cpu, 500ms * brd_test::kTimingSlowdown);
  }
  brd_test::LoadMessage(enc_, "word word word");
  EXPECT_TRUE(FilterExpr("{MESSAGE} RE_MATCHES \"" + brd_test::LongBacktrackingPattern() + "\"",
                         enc_)
                  .Passes());
  EXPECT_EQ(Printer("{MESSAGE|r/(w)(o)rd$/}", enc_).Print(), "wo");
}

// The shapes whose every step costs microseconds (empty and nested groups) end within the
// search's own time through every caller of the engine (a filter term, a template's r/…/, an
// extractor), on their own and inside a scope, and name the matching budget; a recursion and
// thousands of groups are refused before they are compiled, naming why. Unbounded, one search
// took 8.5 to 60 s.
TEST_F(RenderBoundsTest, CostlyStepsEndWithinTheSearchsTimeOrAreRefused) {
  for (const std::size_t bytes : {std::size_t{3000}, std::size_t{9990}, std::size_t{65000}}) {
    brd_test::LoadMessage(enc_, brd_test::LineOfWords(bytes));
    for (const brd_test::RegexShape& shape : brd_test::RegexShapes()) {
      SCOPED_TRACE(std::string(shape.name) + " on " + std::to_string(bytes));
      // One named group, so that the extractor has a field to take and searches.
      const Extractor extractor("(?<f>" + shape.pattern + ")");
      const auto refusal = core::RegexPatternRefusal(shape.pattern);
      if (*shape.refusal != '\0') {
        ASSERT_TRUE(refusal.has_value());
        EXPECT_NE(refusal->find(shape.refusal), std::string::npos) << *refusal;
        EXPECT_NE(extractor.Error().find(shape.refusal), std::string::npos) << extractor.Error();
      } else {
        EXPECT_FALSE(refusal.has_value()) << *refusal;
        EXPECT_EQ(extractor.Error(), "");
      }
      const auto cpu = brd_test::ThreadCpuTime();
      // A pattern the linear-time engine runs ends with its answer (no match); one on the
      // backtracking engine ends at its budget, which stops the rendering and is named.
      const bool budget = *shape.refusal == '\0' && !shape.linear;
      {
        FilterExpr filter("{MESSAGE} RE_CONTAINS \"" + shape.pattern + "\"", enc_);
        EXPECT_FALSE(filter.Passes());
        if (budget) {
          EXPECT_NE(filter.Problem().find("matching budget"), std::string::npos)
              << filter.Problem();
        } else {
          EXPECT_EQ(filter.Problem(), "");
        }
      }
      {
        RenderLimit limit;
        const std::string out = Printer("<{MESSAGE|r/" + shape.pattern + "/}>", enc_).Print();
        if (*shape.refusal == '\0') {
          EXPECT_EQ(out, budget ? "<" : "<>");
        }
        EXPECT_EQ(limit.Breached(), budget ? RenderLimit::Breach::Regex : RenderLimit::Breach::None);
      }
      {
        RenderLimit limit;
        extractor.Apply(enc_.Msg(), "");
        EXPECT_EQ(limit.Breached(), budget ? RenderLimit::Breach::Regex : RenderLimit::Breach::None);
      }
      // Three searches, each within its time (processor time: a busy machine makes them wait,
      // not work longer).
      EXPECT_LT(brd_test::ThreadCpuTime() - cpu,
                3 * 2 * core::kRegexSearchTime * brd_test::kTimingSlowdown);
    }
  }
}

// Patterns drawn from a grammar of the engine's features (groups, empty and nested groups,
// overlapping alternation, quantifiers, backreferences, recursion, lookarounds, case folding),
// padded up to the 16 KB limit, on lines of words up to the message limit, through each
// caller: every search ends within twice its time, or the pattern is refused when compiled.
// BRD_GRAMMAR_SEED and BRD_GRAMMAR_COUNT make a longer run.
TEST_F(RenderBoundsTest, GeneratedPatternsEndWithinTheSearchsTimeOrAreRefused) {
  const unsigned long seed = brd_test::NumberFromEnvironment("BRD_GRAMMAR_SEED", 20261217);
  const unsigned long count = brd_test::NumberFromEnvironment("BRD_GRAMMAR_COUNT", 40);
  brd_test::RegexGrammar grammar(seed);
  int refused = 0, searched = 0;
  std::chrono::nanoseconds longest{0};
  for (unsigned long i = 0; i < count; ++i) {
    const std::string pattern = grammar.Pattern(Extractor::kMaxPattern);
    const std::string text = grammar.Text(65000);
    SCOPED_TRACE("pattern " + std::to_string(i) + " of seed " + std::to_string(seed) + ": " +
                 pattern.substr(0, 300) + " (" + std::to_string(pattern.size()) + " bytes) on " +
                 std::to_string(text.size()) + " bytes");
    brd_test::LoadMessage(enc_, text);
    const Extractor extractor("(?<f>" + pattern + ")");
    const bool compiled = CompileWideRegex(pattern).has_value();
    if (core::RegexPatternRefusal(pattern)) {
      EXPECT_FALSE(compiled);
    }
    (compiled ? searched : refused) += 1;
    const auto timed = [&](auto&& call) {
      const auto cpu = brd_test::ThreadCpuTime();
      try {
        call();
      } catch (const std::exception&) {
        // a pattern that breaks the template's or the filter's own syntax: refused there
      }
      const auto took = brd_test::ThreadCpuTime() - cpu;
      longest = std::max(longest, took);
      EXPECT_LT(took, 2 * core::kRegexSearchTime * brd_test::kTimingSlowdown);
    };
    timed([&] { FilterExpr("{MESSAGE} RE_CONTAINS \"" + pattern + "\"", enc_).Passes(); });
    timed([&] { FilterExpr("{MESSAGE} RE_MATCHES_I \"" + pattern + "\"", enc_).Passes(); });
    timed([&] { Printer("{MESSAGE|r/" + pattern + "/}", enc_).Print(); });
    timed([&] {
      RenderLimit limit;
      extractor.Apply(enc_.Msg(), "");
    });
  }
  std::printf("seed %lu: %lu patterns, %d refused, %d compiled; longest call %.1f ms\n", seed,
              count, refused, searched, std::chrono::duration<double, std::milli>(longest).count());
  EXPECT_GT(searched, 0);
}

// A scope's deadline ends a search in the middle: the search is no match and the scope names
// the time.
TEST_F(RenderBoundsTest, ASearchEndsAtItsScopesDeadline) {
  brd_test::LoadMessage(enc_, brd_test::LineOfWords(60000));
  FilterExpr filter("{MESSAGE} RE_CONTAINS \"" + brd_test::LongBacktrackingPattern() + "\"",
                    enc_);
  // The budget of this text (7 million steps) takes about 70 ms of an idle processor.
  RenderLimit limit({.deadline = Clock::now() + 20ms});
  EXPECT_FALSE(filter.Passes());
  EXPECT_EQ(limit.Breached(), RenderLimit::Breach::Time);
}

// CONTAINS searches in time linear in the text and the needle: 30,000 quotes and an "x" in
// 16,384,000 quotes, which a search comparing the needle again at every position would take
// minutes over.
TEST_F(RenderBoundsTest, ALongNeedleIsSearchedForInLinearTime) {
  brd_test::LoadMessage(enc_, std::string(4000, '\''));
  const std::string chain = brd_test::ModifierChain("MESSAGE", "EscSQL", 12);
  const auto cpu = brd_test::ThreadCpuTime();
  for (const char* op : {"CONTAINS", "DOES_NOT_CONTAIN"}) {
    SCOPED_TRACE(op);
    FilterExpr filter(chain + " " + op + " \"" + std::string(30000, '\'') + "x\"", enc_);
    EXPECT_EQ(filter.Passes(), std::string_view(op) == "DOES_NOT_CONTAIN");
    EXPECT_EQ(filter.Problem(), "");
    FilterExpr found(chain + " " + op + " \"" + std::string(30000, '\'') + "\"", enc_);
    EXPECT_EQ(found.Passes(), std::string_view(op) == "CONTAINS");
  }
  EXPECT_LT(brd_test::ThreadCpuTime() - cpu, 4s * brd_test::kTimingSlowdown);
}

}  // namespace
}  // namespace syslog
