#pragma once
// The bound on the work of one regular-expression match, for every use of Boost.Regex in the
// project. Boost.Regex counts the states its matcher visits and gives up, throwing
// regex_error(error_complexity), beyond about N*S*S + 100,000 states (N the text's length, S the
// expression's size) or N*N, whichever is greater; this caps the N*N part, which is what lets a
// short catastrophic expression (a nested repeat on a long text) run for seconds.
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
