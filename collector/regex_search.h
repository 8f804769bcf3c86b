#pragma once
// Bounded regular-expression searches of message texts. Include only from .cpp files: it pulls
// in Boost.Regex (with the matching budget of core/regex_limit.h).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/regex_budget.h"

namespace core {

// Texts longer than this never match: the search time of a backtracking engine grows with the
// text, and a listener accepts texts far longer than any sensible filter target.
inline constexpr std::size_t kMaxRegexText = 65536;
// Longer patterns are refused before they are compiled.
inline constexpr std::size_t kMaxRegexPattern = 16384;

// Perl syntax, case-sensitive: the flags every filter and extractor pattern is compiled with.
inline constexpr boost::regex_constants::syntax_option_type kRegexSyntax = boost::regex::perl;

// Compiles `pattern` as every filter and extractor of the collector does: refused when longer
// than kMaxRegexPattern, when no budget bounds it (core::RegexPatternRefusal) or when
// kRegexSyntax does not accept it. Nothing when refused, with the
// reason in `why` when given. The console checks typed patterns with it too, so it accepts
// exactly what the collector will run.
std::optional<boost::regex> CompileRegex(std::string_view pattern, std::string* why = nullptr);

// A search anywhere in `text` within the matching budget (core::RegexSearchBounded), which does
// not grow with the pattern. False when the text is longer than kMaxRegexText or the search
// fails or ends at its budget; one that ends at its budget also warns (WarnRegexOverBudget).
bool RegexSearchLimited(std::string_view text, const boost::regex& expression);
// The same, filling `groups` for capture groups when it matches.
bool RegexSearchLimited(std::string_view text, RegexSpans& groups,
                        const boost::regex& expression);

}  // namespace core
