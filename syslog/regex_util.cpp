#include "syslog/regex_util.h"

#include <exception>
#include <locale>

#include "core/text.h"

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

void NoteOverBudget(const std::exception& e, const WideRegex& re, const std::wstring& text) {
  if (core::IsRegexOverBudget(e))
    core::WarnRegexOverBudget(FromWideText(re.str()), FromWideText(text).size());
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
                                                                         bool icase) {
  try {
    auto re = std::make_shared<WideRegex>();
    re->imbue(RegexLocale());
    boost::regex_constants::syntax_option_type flags = boost::regex_constants::normal;
    if (icase) flags |= boost::regex_constants::icase;
    re->assign(ToWideText(pattern), flags);
    return std::shared_ptr<const WideRegex>(std::move(re));
  } catch (const std::exception&) {
    return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
  }
}

bool RegexSearch(const std::wstring& text, WideMatch& match, const WideRegex& re) {
  if (Utf16Length(text) > kMaxRegexTextUnits) return false;
  try {
    return boost::regex_search(text, match, re);
  } catch (const std::exception& e) {
    NoteOverBudget(e, re, text);
    return false;
  }
}

bool RegexContains(const std::wstring& text, const WideRegex& re) {
  if (Utf16Length(text) > kMaxRegexTextUnits) return false;
  try {
    return boost::regex_search(text, re);
  } catch (const std::exception& e) {
    NoteOverBudget(e, re, text);
    return false;
  }
}

bool RegexMatchesAll(const std::wstring& text, const WideRegex& re) {
  if (Utf16Length(text) > kMaxRegexTextUnits) return false;
  try {
    return boost::regex_match(text, re);
  } catch (const std::exception& e) {
    NoteOverBudget(e, re, text);
    return false;
  }
}

}  // namespace syslog
