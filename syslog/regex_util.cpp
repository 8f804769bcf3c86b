#include "syslog/regex_util.h"

#include <exception>
#include <locale>
#include <optional>
#include <utility>

#include "core/text.h"
#include "syslog/render_limit.h"

namespace syslog {
namespace {

// The expressions' locale: the built-in UTF-8 C locale classifies and case-maps every letter,
// where the plain "C" locale knows ASCII only. Built once; glibc always provides it.
const std::locale& RegexLocale() {
  static const std::locale loc = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  return loc;
}

// One search within the matching budget and the deadline of the thread's scope; a search
// that ends at either breaks the scope, so the rendering stops with a message naming it.
bool BoundedSearch(const std::wstring& text, const WideRegex& re, bool whole,
                   core::RegexSpans* groups) {
  if (Utf16Length(text) > kMaxRegexTextUnits) return false;
  RenderLimit* limit = RenderLimit::Active();
  if (limit != nullptr && limit->Stopped()) return false;
  const auto deadline =
      limit != nullptr ? limit->Limits().deadline : RenderLimit::Clock::time_point::max();
  const core::RegexOutcome outcome =
      core::RegexSearchBounded(std::wstring_view(text), re, whole, groups, deadline);
  switch (outcome) {
    case core::RegexOutcome::Match:
      return true;
    case core::RegexOutcome::NoMatch:
      return false;
    case core::RegexOutcome::OverBudget:
      core::WarnRegexOverBudget(
          FromWideText(re.str()), FromWideText(text).size(),
          limit != nullptr ? core::kRegexRenderingStopped : core::kRegexNotMatching);
      if (limit != nullptr) limit->BreakRegex(false, text.size());
      return false;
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
  for (wchar_t w : wide)
    if (static_cast<char32_t>(w) > 0xFFFF) ++n;
  return n;
}

boost::system::result<std::shared_ptr<const WideRegex>> CompileWideRegex(std::string_view pattern,
                                                                         bool icase,
                                                                         std::string* why) {
  if (std::optional<std::string> refusal = core::RegexPatternRefusal(pattern)) {
    if (why != nullptr) *why = std::move(*refusal);
    return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
  }
  try {
    auto re = std::make_shared<WideRegex>();
    re->imbue(RegexLocale());
    boost::regex_constants::syntax_option_type flags = boost::regex_constants::normal;
    if (icase) flags |= boost::regex_constants::icase;
    re->assign(ToWideText(pattern), flags);
    return std::shared_ptr<const WideRegex>(std::move(re));
  } catch (const std::exception& e) {
    if (why != nullptr) *why = e.what();
    return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
  }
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
