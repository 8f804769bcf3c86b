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

#include <cstddef>
#include <cstdint>

namespace core {

// The steps one search may take: kRegexBaseSteps, and kRegexStepsPerChar more for each
// character of the text searched, whatever the pattern. An ordinary search takes 2 to 10 steps
// a character; a step costs about 10 ns, so a search of the longest text (65,536 characters)
// ends within about 7.6 million steps, some 0.1 s.
inline constexpr std::uint64_t kRegexBaseSteps = 1000000;
inline constexpr std::uint64_t kRegexStepsPerChar = 100;

inline constexpr std::uint64_t RegexStepBudget(std::size_t text_chars) {
  return kRegexBaseSteps + kRegexStepsPerChar * text_chars;
}

}  // namespace core
