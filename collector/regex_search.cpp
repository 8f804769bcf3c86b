#include "collector/regex_search.h"

#include <utility>

namespace core {
namespace {

bool Bounded(std::string_view text, const boost::regex& expression, RegexSpans* groups) {
  if (text.size() > kMaxRegexText) return false;
  const RegexOutcome outcome = RegexSearchBounded(text, expression, false, groups);
  if (outcome == RegexOutcome::OverBudget || outcome == RegexOutcome::OutOfTime)
    WarnRegexOverBudget(expression.str(), text.size());
  return outcome == RegexOutcome::Match;
}

}  // namespace

std::optional<boost::regex> CompileRegex(std::string_view pattern, std::string* why) {
  if (pattern.size() > kMaxRegexPattern) {
    if (why != nullptr) *why = "pattern exceeds maximum length";
    return std::nullopt;
  }
  if (std::optional<std::string> refusal = RegexPatternRefusal(pattern)) {
    if (why != nullptr) *why = std::move(*refusal);
    return std::nullopt;
  }
  try {
    return boost::regex(pattern.begin(), pattern.end(), kRegexSyntax);
  } catch (const std::exception& e) {
    if (why != nullptr) *why = e.what();
    return std::nullopt;
  }
}

bool RegexSearchLimited(std::string_view text, const boost::regex& expression) {
  return Bounded(text, expression, nullptr);
}

bool RegexSearchLimited(std::string_view text, RegexSpans& groups,
                        const boost::regex& expression) {
  return Bounded(text, expression, &groups);
}

}  // namespace core
