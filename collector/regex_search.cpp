#include "collector/regex_search.h"

namespace core {
namespace {

template <class Search>
bool Bounded(std::string_view text, const boost::regex& expression, Search search) {
  if (text.size() > kMaxRegexText) return false;
  try {
    return search();
  } catch (const std::exception& e) {
    if (IsRegexOverBudget(e)) WarnRegexOverBudget(expression.str(), text.size());
    return false;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::optional<boost::regex> CompileRegex(std::string_view pattern, std::string* why) {
  if (pattern.size() > kMaxRegexPattern) {
    if (why != nullptr) *why = "pattern exceeds maximum length";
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
  return Bounded(text, expression,
                 [&] { return boost::regex_search(text.begin(), text.end(), expression); });
}

bool RegexSearchLimited(std::string_view text,
                        boost::match_results<std::string_view::const_iterator>& match,
                        const boost::regex& expression) {
  return Bounded(text, expression,
                 [&] { return boost::regex_search(text.begin(), text.end(), match, expression); });
}

}  // namespace core
