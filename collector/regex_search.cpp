/*
 * Guards the intake's regular expressions on both sides: patterns are length-checked and compiled
 * once, and texts are length-checked before each search. Both boolean forms go through
 * RegexSearchOutcome, so the limit and the reporting of stopped searches are decided in one place.
 */
#include "collector/regex_search.h"

#include "core/regex_budget.h"

#include <utility>

namespace core {

RegexOutcome RegexSearchOutcome(std::string_view text, const Regex& expression,
                                RegexSpans* groups, std::string_view consequence,
                                std::string_view timed_out_consequence) {
  // An overlong text leaves before the engine runs, so `groups` stays untouched and nothing is
  // reported. A text of exactly 65536 bytes is still searched.
  if (text.size() > kMaxRegexText) return RegexOutcome::NoMatch;
  const RegexOutcome outcome = expression.Search(text, false, groups);
  if (outcome == RegexOutcome::OverBudget)
    WarnRegexOverBudget(expression.Pattern(), text.size(), text.size(),
                        consequence);
  else if (outcome == RegexOutcome::TimedOut)
    ReportRegexTimedOut(expression.Pattern(), text.size(), timed_out_consequence);
  return outcome;
}

std::optional<Regex> CompileRegex(std::string_view pattern, std::string* why) {
  if (pattern.size() > kMaxRegexPattern) {
    if (why != nullptr) *why = "pattern exceeds maximum length";
    return std::nullopt;
  }
  // Filled by the engine when it refuses, and read only when no expression came back.
  RegexRefusal refusal;
  std::optional<Regex> regex = Regex::Compile(pattern, {}, &refusal);
  if (!regex && why != nullptr) *why = std::move(refusal.why);
  return regex;
}

bool RegexSearchLimited(std::string_view text, const Regex& expression) {
  return RegexSearchOutcome(text, expression, nullptr, kRegexNotMatching, kRegexNotMatching) == RegexOutcome::Match;
}

bool RegexSearchLimited(std::string_view text, RegexSpans& groups, const Regex& expression) {
  return RegexSearchOutcome(text, expression, &groups, kRegexNotMatching, kRegexNotMatching) ==
         RegexOutcome::Match;
}

}  // namespace core
