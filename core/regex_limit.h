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

// A step can cost far more than 10 ns: an empty or nested group is a state the matcher visits
// without reading a character, so a pattern of many groups makes each step cost microseconds.
// Every search therefore also ends by time: at most kRegexSearchTime after it began (and by the
// caller's deadline where one is given). The clock is read every kRegexClockSteps steps.
inline constexpr std::chrono::milliseconds kRegexSearchTime{100};
inline constexpr std::uint64_t kRegexClockSteps = 1024;

// Patterns may hold at most this many groups (capturing or not, lookarounds included): a step
// of the matcher visits each group around it, so thousands of groups cost milliseconds a step.
inline constexpr std::size_t kMaxRegexGroups = 1000;

// Why `pattern` must not be compiled for any search, whatever its budget, or nothing: a
// recursion or subroutine call ("(?R)", "(?1)", "(?-1)", "(?+1)", "(?&name)", "(?P>name)")
// repeats the whole pattern at every step, and more than kMaxRegexGroups groups make every
// step cost milliseconds. Every compiler of patterns asks this first.
std::optional<std::string> RegexPatternRefusal(std::string_view pattern);

}  // namespace core
