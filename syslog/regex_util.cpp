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

}  // namespace

std::wstring ToWideText(std::string_view utf8) {
  const std::u16string units = core::Utf8ToWide(utf8);
  std::wstring out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // Utf8ToWide writes surrogates only as whole pairs.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
      out += static_cast<wchar_t>(0x10000 + ((char32_t(u) - 0xD800) << 10) +
                                  (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else {
      out += static_cast<wchar_t>(u);
    }
  }
  return out;
}

std::string FromWideText(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t w : wide) {
    char32_t cp = static_cast<char32_t>(w);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    core::AppendUtf8(out, cp);
  }
  return out;
}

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
  } catch (const std::exception&) {
    return false;
  }
}

bool RegexContains(const std::wstring& text, const WideRegex& re) {
  if (Utf16Length(text) > kMaxRegexTextUnits) return false;
  try {
    return boost::regex_search(text, re);
  } catch (const std::exception&) {
    return false;
  }
}

bool RegexMatchesAll(const std::wstring& text, const WideRegex& re) {
  if (Utf16Length(text) > kMaxRegexTextUnits) return false;
  try {
    return boost::regex_match(text, re);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace syslog
