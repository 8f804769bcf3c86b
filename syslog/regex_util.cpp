/*
 * Compiles Unicode patterns and searches wide text with them, converting from and to UTF-8 at the
 * edges. The three public searches share one bounded path and differ only in whether the whole
 * text must match and whether group spans are wanted. They return false both for a true mismatch
 * and for a search refused or cut short, so false alone does not prove that the text lacks the
 * pattern.
 */
#include "syslog/regex_util.h"

#include "core/regex_budget.h"

#include <optional>
#include <utility>

#include "core/text.h"
#include "syslog/render_limit.h"

namespace syslog {
namespace {

// One search within the matching budget and the deadline of the thread's scope; a search
// that ends at either breaks the scope, so the rendering stops with a message naming it.
bool BoundedSearch(const std::wstring& text, const WideRegex& re, bool whole,
                   core::RegexSpans* groups) {
  // Over-long text counts as no match, with no warning and without breaking the scope.
  if (Utf16Length(text) > kMaxRegexTextUnits) return false;
  RenderLimit* limit = RenderLimit::Active();
  // Once the scope has stopped, later searches return at once instead of spending more time.
  if (limit != nullptr && limit->Stopped()) return false;
  // Outside a rendering scope there is no deadline; only the matching budget bounds the search.
  const auto deadline =
      limit != nullptr ? limit->Limits().deadline : RenderLimit::Clock::time_point::max();
  const core::RegexOutcome outcome = re.Search(std::wstring_view(text), whole, groups, deadline);
  switch (outcome) {
    case core::RegexOutcome::Match:
      return true;
    case core::RegexOutcome::NoMatch:
      return false;
    case core::RegexOutcome::OverBudget:
      core::WarnRegexOverBudget(
          re.Pattern(), FromWideText(text).size(), text.size(),
          limit != nullptr ? core::kRegexRenderingStopped : core::kRegexNotMatching);
      if (limit != nullptr) limit->BreakRegex(false, text.size());
      return false;
    case core::RegexOutcome::TimedOut:
      core::ReportRegexTimedOut(
          re.Pattern(), FromWideText(text).size(),
          limit != nullptr ? core::kRegexRenderingStopped : core::kRegexNotMatching);
      if (limit != nullptr) limit->BreakRegex(true, text.size());
      return false;
    // Unlike the two cases above, nothing is reported here; only the scope is broken.
    case core::RegexOutcome::OutOfTime:
      if (limit != nullptr) limit->BreakRegex(true, text.size());
      return false;
  }
  return false;
}

}  // namespace

std::wstring ToWideText(std::string_view utf8) {
  return core::Utf16ToWchar(core::Utf8ToWide(utf8));
}

std::string FromWideText(std::wstring_view wide) { return core::WideToUtf8(wide); }

std::size_t Utf16Length(std::wstring_view wide) {
  std::size_t n = wide.size();
  // A character above 0xFFFF takes two UTF-16 units, so "a" followed by U+1F600, held as two
  // 32-bit elements, gives 3.
  for (wchar_t w : wide)
    if (static_cast<char32_t>(w) > 0xFFFF) ++n;
  return n;
}

boost::system::result<std::shared_ptr<const WideRegex>> CompileWideRegex(std::string_view pattern,
                                                                         bool icase,
                                                                         std::string* why) {
  core::RegexRefusal refusal;
  std::optional<core::Regex> re =
      core::Regex::Compile(pattern, {core::RegexText::Unicode, icase}, &refusal);
  if (!re) {
    // `why` is written only on refusal; after a success it keeps its old text.
    if (why != nullptr) *why = std::move(refusal.why);
    return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
  }
  return std::make_shared<const WideRegex>(std::move(*re));
}

bool RegexSearch(const std::wstring& text, core::RegexSpans& groups, const WideRegex& re) {
  return BoundedSearch(text, re, false, &groups);
}

bool RegexContains(const std::wstring& text, const WideRegex& re) {
  return BoundedSearch(text, re, false, nullptr);
}

bool RegexMatchesAll(const std::wstring& text, const WideRegex& re) {
  return BoundedSearch(text, re, true, nullptr);
}

}  // namespace syslog
