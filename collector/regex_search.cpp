#include "collector/regex_search.h"

namespace core {

bool RegexSearchLimited(std::string_view text, const boost::regex& expression) {
  if (text.size() > kMaxRegexText) return false;
  try {
    return boost::regex_search(text.begin(), text.end(), expression);
  } catch (...) {
    return false;
  }
}

bool RegexSearchLimited(std::string_view text,
                        boost::match_results<std::string_view::const_iterator>& match,
                        const boost::regex& expression) {
  if (text.size() > kMaxRegexText) return false;
  try {
    return boost::regex_search(text.begin(), text.end(), match, expression);
  } catch (...) {
    return false;
  }
}

}  // namespace core
