#pragma once
// The bound on the work of one regular-expression match, for every use of Boost.Regex in the
// project. Boost.Regex counts the states its matcher visits and gives up, throwing
// regex_error(error_complexity), beyond about N*S*S + 100,000 states (N the text's length, S the
// expression's size) or N*N, whichever is greater; this caps the N*N part, which is what lets a
// short catastrophic expression (a nested repeat on a long text) run for seconds.
// That cap alone still lets a long pattern (S in the hundreds) backtrack for minutes, so every
// search also runs within a budget of steps over the text that does not depend on the pattern
// (core::RegexSearchBounded in core/regex_budget.h).
// Include this before any Boost.Regex header (core/regex_budget.h does); the check below stops a
// file that got Boost.Regex's default first, since two caps in one program would break the
// one-definition rule of the matcher's templates.

#ifdef BOOST_REGEX_MAX_STATE_COUNT
#if BOOST_REGEX_MAX_STATE_COUNT != 1000000
#error "Boost.Regex was included before core/regex_limit.h"
#endif
#else
#define BOOST_REGEX_MAX_STATE_COUNT 1000000
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// The steps one search may take: kRegexBaseSteps, and kRegexStepsPerChar more for each
// character of the text searched, whatever the pattern. An ordinary search takes 2 to 10 steps
// a character; a step over an ordinary pattern costs some 3 ns, so a search of the longest text
// (65,536 characters) ends within about 7.6 million steps, some 25 ms.
inline constexpr std::uint64_t kRegexBaseSteps = 1000000;
inline constexpr std::uint64_t kRegexStepsPerChar = 100;

inline constexpr std::uint64_t RegexStepBudget(std::size_t text_chars) {
  return kRegexBaseSteps + kRegexStepsPerChar * text_chars;
}

// A step can cost far more than 3 ns: every state of the compiled program (an empty or nested
// group, an alternative) may be run at a step without reading a character, so a program of
// many groups makes each step cost microseconds. Two more bounds keep a search within about
// kRegexSearchTime of processor time whatever the pattern:
// - the backtracking engine counts the states it runs itself, and a search ends when that
//   count passes kRegexBaseStates, and kRegexStatesPerChar more for each character of the text
//   (a state costs some 10 to 20 ns);
// - the engine looks at that count only when a state fails, and a text the pattern walks
//   through without failing runs, for each character, through up to every state of the
//   program: a text is searched only while the compiled program's size times the text's
//   characters stays within kRegexProgramTextBound; beyond, its search ends at once, over
//   budget.
// The same pattern and text therefore always give the same result, however busy the machine.
inline constexpr std::uint64_t kRegexBaseStates = 1000000;
inline constexpr std::uint64_t kRegexStatesPerChar = 40;
inline constexpr std::uint64_t kRegexProgramTextBound = std::uint64_t{1} << 30;
inline constexpr std::chrono::milliseconds kRegexSearchTime{100};

inline constexpr std::uint64_t RegexStateBudget(std::size_t text_chars) {
  return kRegexBaseStates + kRegexStatesPerChar * text_chars;
}

// A safety net, not a bound of the work: a search that has used kRegexTimeLimit of its
// thread's processor time (core::ThreadWorkDeadline) before its budgets ran out ends as an error
// named as such (TimedOut), never as a result. Processor time, not wall time: a busy machine
// makes a search wait, not work more, so the net never depends on the load. The clock is read
// every kRegexClockSteps steps.
inline constexpr std::chrono::milliseconds kRegexTimeLimit{2000};
inline constexpr std::uint64_t kRegexClockSteps = 1024;

// What becomes of a text whose search ended at its budget (or its safety net), as the warnings
// name it.
inline constexpr std::string_view kRegexNotMatching = "the text is treated as not matching";
inline constexpr std::string_view kRegexRenderingStopped =
    "the rendering that searched it stops and names the bound";
inline constexpr std::string_view kRegexNoFields = "the extractor takes no fields from it";
inline constexpr std::string_view kRegexNoOriginator = "the rule finds no originator in it";
inline constexpr std::string_view kRegexMessageKept =
    "the message is kept, whatever the filter says";

// Patterns may hold at most this many capturing groups, as the engine that compiled the
// pattern counts them: a step of the backtracking engine saves and restores the state of the
// groups around it, and a search of the linear-time engine that reports groups carries every
// group's position along each path through the text.
inline constexpr std::size_t kMaxRegexGroups = 1000;

// Why `pattern` must not be compiled for any search, or nothing: the engine that would run it
// (core::Regex, core/regex_engine.h) found a recursion or subroutine call in its compiled
// program, or more than kMaxRegexGroups capturing groups. A pattern that does not compile at
// all is not refused here (its error is the engine's).
std::optional<std::string> RegexPatternRefusal(std::string_view pattern);

// How one search ended.
enum class RegexOutcome {
  NoMatch,
  Match,
  // The backtracking engine used up its budget of steps (or its states or backtracking
  // memory): the same pattern and text end so on any machine, however busy.
  OverBudget,
  OutOfTime,  // the caller's deadline passed during the search
  // The search used its safety net (kRegexTimeLimit of its thread's processor time) before
  // its budgets ran out: a net against work the budgets failed to bound, reported as an
  // error, never taken as a result.
  TimedOut,
};

// Where a group of a match lies in the text searched, in characters.
struct RegexSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool matched = false;
};
using RegexSpans = std::vector<RegexSpan>;

}  // namespace core
