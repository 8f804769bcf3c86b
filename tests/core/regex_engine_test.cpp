// Patterns run on RE2 wherever it takes them, with the meaning they have always had (the
// backtracking engine's): a differential table of generated patterns both engines take, over
// ASCII and UTF-8 texts. And a search's result never depends on how busy the machine is.

#include "core/regex_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <locale>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/regex_budget.h"
#include "core/text.h"
#include "tests/support/numbered_sender.h"
#include "tests/support/render_shapes.h"
#include "tests/support/time_bounds.h"

namespace {

// The backtracking engine's own answer, unbounded, as group spans.
template <class CharT>
bool UnboundedAnswer(const boost::basic_regex<CharT>& re, std::basic_string_view<CharT> text,
                        bool whole, core::RegexSpans& groups) {
  boost::match_results<const CharT*> m;
  const CharT* begin = text.data();
  const CharT* end = begin + text.size();
  const bool found = whole ? boost::regex_match(begin, end, m, re, boost::match_default)
                           : boost::regex_search(begin, end, m, re, boost::match_default);
  groups.clear();
  if (!found) return false;
  for (std::size_t g = 0; g < m.size(); ++g) {
    core::RegexSpan span;
    span.matched = m[g].matched;
    if (span.matched) {
      span.offset = static_cast<std::size_t>(m[g].first - begin);
      span.length = static_cast<std::size_t>(m[g].length());
    }
    groups.push_back(span);
  }
  return true;
}

std::string SpanText(const core::RegexSpans& groups) {
  std::string out;
  for (const core::RegexSpan& g : groups)
    out += g.matched ? "[" + std::to_string(g.offset) + "+" + std::to_string(g.length) + "]" : "[-]";
  return out;
}

// Pieces of patterns over a small alphabet, so that they often match: case folding, word
// boundaries, \s and \w, anchors, alternations whose order decides the match, captures in
// repeats, lazy repeats, and letters beyond ASCII.
const char* const kPieces[] = {
    "a",       "b",      "ab",       "a*",        "b+?",     "(a|ab)",   "(ab|a)",  "(a*)",
    "(a|b)*",  "[ab]",   ".",        "\\w+",      "\\s",     "\\b",      "\\B",     "^",
    "$",       "(?i)A",  "(?i:B)",   "(b)?",      "a{1,2}",  "(\\w+)",   " ",       "\\d",
    "[^a ]",   "(?:a|)", "\\S",      "\\W",       "x?",      "\xc3\xa9", "(?:ab)*", "\\A",
    "\\z",     "[a-c]+", "(a)|(b)",  "(?:(a)|b)+"};
const char* const kAlphabet[] = {"a", "b", " ", "A", "B", "1", "\xc3\xa9", "\xc3\x89", "\n", "_"};

// Generated patterns the linear-time engine takes and texts over a small alphabet (ASCII, and
// UTF-8 letters beyond it): RE2's answer is the backtracking engine's, groups included, for
// every pattern that runs on RE2, over bytes and over Unicode text. A pattern whose meaning
// differs is run by the backtracking engine (Unicode classes on text beyond ASCII); the
// differences that remain are in docs/performance.md and kept out of these pieces.
TEST(RegexEngines, RE2AnswersAsTheBacktrackingEngineDoes) {
  const unsigned long seed =
      static_cast<unsigned long>(brd_test::NumberFromEnvironment("BRD_REGEX_SEED", 20261218));
  const unsigned long count =
      static_cast<unsigned long>(brd_test::NumberFromEnvironment("BRD_REGEX_COUNT", 3000));
  std::mt19937 rng(seed);
  std::size_t linear = 0;
  std::size_t compared = 0;
  for (unsigned long i = 0; i < count; ++i) {
    std::string pattern;
    for (int n = 1 + rng() % 5; n > 0; --n) pattern += kPieces[rng() % std::size(kPieces)];
    std::string text;
    for (int n = rng() % 12; n > 0; --n) text += kAlphabet[rng() % std::size(kAlphabet)];
    SCOPED_TRACE("pattern \"" + pattern + "\" text \"" + text + "\" seed " +
                 std::to_string(seed));
    for (const bool icase : {false, true}) {
      // Bytes: the intake's filter, originator rules and extractors.
      if (const auto re = core::Regex::Compile(pattern, {core::RegexText::Bytes, icase})) {
        if (re->Engine() == core::RegexEngine::Linear) {
          ++linear;
          boost::regex_constants::syntax_option_type flags = boost::regex_constants::perl;
          if (icase) flags |= boost::regex_constants::icase;
          const boost::regex oracle(pattern, flags);
          for (const bool whole : {false, true}) {
            core::RegexSpans got, want;
            const bool found = re->Search(text, whole, &got) == core::RegexOutcome::Match;
            ASSERT_EQ(found, UnboundedAnswer(oracle, std::string_view(text), whole, want))
                << "bytes, icase " << icase << ", whole " << whole;
            if (found) EXPECT_EQ(SpanText(got), SpanText(want)) << "bytes, whole " << whole;
            ++compared;
          }
        }
      }
      // Unicode: templates and filter terms, over wide text.
      if (const auto re = core::Regex::Compile(pattern, {core::RegexText::Unicode, icase})) {
        const std::wstring wide = core::Utf16ToWchar(core::Utf8ToWide(text));
        const std::wstring wide_pattern = core::Utf16ToWchar(core::Utf8ToWide(pattern));
        boost::wregex oracle;
        oracle.imbue(std::locale("C.UTF-8"));
        boost::regex_constants::syntax_option_type flags = boost::regex_constants::perl;
        if (icase) flags |= boost::regex_constants::icase;
        oracle.assign(wide_pattern, flags);
        for (const bool whole : {false, true}) {
          core::RegexSpans got, want;
          const bool found =
              re->Search(std::wstring_view(wide), whole, &got) == core::RegexOutcome::Match;
          ASSERT_EQ(found, UnboundedAnswer(oracle, std::wstring_view(wide), whole, want))
              << "unicode, icase " << icase << ", whole " << whole;
          if (found) EXPECT_EQ(SpanText(got), SpanText(want)) << "unicode, whole " << whole;
          ++compared;
        }
      }
    }
  }
  // Most generated patterns run on RE2: the table compares what it was made for.
  EXPECT_GT(linear, count / 2);
  std::printf("seed %lu: %lu patterns, %zu compiled for RE2 over bytes, %zu answers compared\n",
              seed, count, linear, compared);
}

// A table of pattern x text, each searched idle and beside 8 busy threads (started and stopped
// here): every outcome, match and group is the same. Among the patterns, costly ones that end at
// their budget on the backtracking engine: a budget in wall time gave "no match" to 2 of 900
// texts beside the load and none idle.
TEST(RegexEngines, ResultsDoNotDependOnTheMachinesLoad) {
  std::string ip_text;
  while (ip_text.size() < 65000) ip_text += "word 10.1.2.3 more words user=bob ";
  const std::string words = brd_test::LineOfWords(20000);
  struct Row {
    std::string pattern;
    const std::string* text;
  };
  const std::vector<Row> rows = {
      {R"(\d{1,3}(\.\d{1,3}){3})", &ip_text},
      {R"((\w+\s)+user=)", &ip_text},
      {R"(^(\w+\s?)*$)", &words},
      {std::string(brd_test::kBacktrackingOnly) + R"((\w+\s)+user=)", &ip_text},
      {std::string(brd_test::kBacktrackingOnly) + R"(^(\w+\s?)*$)", &words},
      {brd_test::EmptyGroupsPattern(900), &words},
      {brd_test::EmptyGroupsPattern(900, true), &words},
      {brd_test::NestedGroupsPattern(100), &words},
      {brd_test::LongBacktrackingPattern(415), &words},
  };
  struct Result {
    core::RegexOutcome outcome;
    std::string groups;
  };
  const auto run = [&] {
    std::vector<Result> results;
    for (const Row& row : rows) {
      const auto re = core::Regex::Compile(row.pattern);
      EXPECT_TRUE(re.has_value()) << row.pattern;
      if (!re) continue;
      for (const bool groups : {false, true}) {
        core::RegexSpans spans;
        const core::RegexOutcome outcome =
            re->Search(*row.text, false, groups ? &spans : nullptr);
        results.push_back({outcome, groups ? SpanText(spans) : ""});
      }
    }
    return results;
  };
  const std::vector<Result> idle = run();
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < 8; ++i)
    busy.emplace_back([&stop] {
      volatile std::uint64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) n = n + 1;
    });
  const std::vector<Result> loaded = run();
  stop = true;
  for (std::thread& t : busy) t.join();
  ASSERT_EQ(idle.size(), loaded.size());
  std::size_t over_budget = 0;
  for (std::size_t i = 0; i < idle.size(); ++i) {
    SCOPED_TRACE(rows[i / 2].pattern.substr(0, 80) + (i % 2 ? " with groups" : ""));
    EXPECT_EQ(idle[i].outcome, loaded[i].outcome);
    EXPECT_EQ(idle[i].groups, loaded[i].groups);
    EXPECT_NE(idle[i].outcome, core::RegexOutcome::TimedOut);
    if (idle[i].outcome == core::RegexOutcome::OverBudget) ++over_budget;
  }
  EXPECT_GT(over_budget, 0u);  // the budget's own end is among the results compared
}

}  // namespace
