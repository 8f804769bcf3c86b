#pragma once
// Regular-expression searches of message texts by the intake (the content filter and the
// originator rules), on the engine each pattern was compiled for (core::Regex).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/regex_engine.h"

namespace core {

// Texts longer than this never match: a listener accepts texts far longer than any sensible
// filter target.
inline constexpr std::size_t kMaxRegexText = 65536;
// Longer patterns are refused before they are compiled.
inline constexpr std::size_t kMaxRegexPattern = 16384;

// Compiles `pattern` as every filter and originator rule of the collector does (Perl syntax,
// case-sensitive, over message bytes): refused when longer than kMaxRegexPattern, when the
// engine refuses to run it (core::Regex::Compile) or when it does not compile. Nothing when
// refused, with the reason in `why` when given. The console checks typed patterns with it
// too, so it accepts exactly what the collector will run.
std::optional<Regex> CompileRegex(std::string_view pattern, std::string* why = nullptr);

// A search anywhere in `text`. NoMatch when the text is longer than kMaxRegexText. A search
// that uses up its budget of steps (OverBudget, the same on any machine) is warned about with
// `consequence`; one stopped by the safety net (TimedOut) is reported as an error with
// `timed_out_consequence`.
RegexOutcome RegexSearchOutcome(std::string_view text, const Regex& expression,
                                RegexSpans* groups, std::string_view consequence,
                                std::string_view timed_out_consequence);

// True when the search above matches: no match, over budget and timed out are all false.
bool RegexSearchLimited(std::string_view text, const Regex& expression);
// The same, filling `groups` for capture groups when it matches.
bool RegexSearchLimited(std::string_view text, RegexSpans& groups, const Regex& expression);

}  // namespace core
