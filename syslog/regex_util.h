#pragma once
// Wide-text regular expressions of templates and filter terms. Patterns and texts are UTF-8 in
// the message model; matching runs over wide text (one wchar_t per code point), so "." and
// character classes see whole characters, and case-insensitive matching and \w classify
// letters beyond ASCII (core::RegexText::Unicode).

#include "core/regex_engine.h"
#include <boost/system/result.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace syslog {

// Texts longer than this many UTF-16 code units never match; it bounds the matcher's work per
// message whatever the pattern.
inline constexpr std::size_t kMaxRegexTextUnits = 65536;
// True when a UTF-8 text is sure to be longer than kMaxRegexTextUnits, told from its bytes
// alone: every UTF-16 code unit decodes from at most 3 bytes. Matchers ask this before they
// convert a text to wide text, so a value of megabytes is refused without copying it.
inline bool RegexTextTooLong(std::string_view utf8) {
  return utf8.size() > 3 * kMaxRegexTextUnits;
}
// Template patterns longer than this many bytes are not compiled.
inline constexpr std::size_t kMaxRegexPatternBytes = 16384;

using WideRegex = core::Regex;

// UTF-8 to wide text (decoded as core::Utf8ToWide does: bad sequences become U+FFFD).
std::wstring ToWideText(std::string_view utf8);
// Wide text back to UTF-8.
std::string FromWideText(std::wstring_view wide);
// How many UTF-16 code units the text takes (characters above U+FFFF count twice).
std::size_t Utf16Length(std::wstring_view wide);

// Compiles a UTF-8 pattern with the default (Perl) syntax, case-sensitive unless `icase`.
// Fails with errc::invalid_argument, the reason in `why` when given, when the pattern does not
// compile or the engine refuses to run it (core::Regex::Compile).
boost::system::result<std::shared_ptr<const WideRegex>> CompileWideRegex(std::string_view pattern,
                                                                         bool icase = false,
                                                                         std::string* why = nullptr);

// Searches for the first match anywhere in the text, filling `groups` (in characters of the
// wide text). False when there is none, when the text is longer than kMaxRegexTextUnits, or
// when the search ends at its budget of steps, at its safety time limit (processor time) or at
// the deadline a caller gave the rendering scope (syslog::RenderLimit) of the thread; any such ending also breaks that
// scope, which then names the bound; a search over its budget is warned about
// (core::WarnRegexOverBudget), one stopped by the safety limit reported as an error.
bool RegexSearch(const std::wstring& text, core::RegexSpans& groups, const WideRegex& re);
// True when the expression matches somewhere in the text; limits as RegexSearch.
bool RegexContains(const std::wstring& text, const WideRegex& re);
// True when the expression matches the whole text; limits as RegexSearch.
bool RegexMatchesAll(const std::wstring& text, const WideRegex& re);

}  // namespace syslog
