#include "core/regex_engine.h"

#include "core/regex_budget.h"

#include <algorithm>
#include <exception>
#include <locale>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/text.h"

namespace core {

namespace rd = boost::BOOST_REGEX_DETAIL_NS;

struct Regex::Impl {
  std::string pattern;
  RegexOptions options;
  RegexEngine engine = RegexEngine::Linear;
  bool unicode_needs_backtracking = false;
  std::size_t groups = 0;
  std::vector<std::optional<std::string>> names;  // index 0 .. groups
  std::unique_ptr<re2::RE2> linear;
  boost::regex bytes;    // Bytes patterns run by the backtracking engine
  boost::wregex unicode;  // Unicode patterns the backtracking engine may run
};

namespace {

constexpr std::string_view kCallsItself =
    "the pattern calls itself or a group of its own (a recursion or subroutine call such as "
    "\"(?R)\", \"(?1)\" or \"(?&name)\"), which no matching budget can bound";

// The built-in UTF-8 C locale classifies and case-maps every letter, where the plain "C"
// locale knows ASCII only. glibc always provides it.
const std::locale& UnicodeLocale() {
  static const std::locale loc = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  return loc;
}

// Options that make RE2 read and match as the backtracking engine does with Perl syntax:
// leftmost-first alternation, "." matching every character (a newline too).
// "^" and "$" at every line (the backtracking engine's default) come from the "(?m)" that
// CompileLinear puts before the pattern: RE2 has no option for it outside POSIX syntax.
re2::RE2::Options LinearOptions(const RegexOptions& options) {
  re2::RE2::Options o;
  o.set_encoding(options.text == RegexText::Unicode ? re2::RE2::Options::EncodingUTF8
                                                     : re2::RE2::Options::EncodingLatin1);
  o.set_case_sensitive(!options.icase);
  o.set_dot_nl(true);
  o.set_longest_match(false);
  o.set_log_errors(false);
  // RE2's own memory budget per pattern (8 MiB) stays: a pattern whose program does not fit is
  // refused by RE2 and runs on the backtracking engine; a search whose DFA fills it goes on with
  // RE2's NFA, slower and still linear.
  return o;
}

std::unique_ptr<re2::RE2> CompileLinear(const std::string& pattern, const RegexOptions& options) {
  auto re = std::make_unique<re2::RE2>("(?m)" + pattern, LinearOptions(options));
  if (!re->ok()) return nullptr;
  return re;
}

// The name of every capturing group the backtracking engine lists (nothing for a group without
// a name; an empty name is a name), from where it says each group begins in the pattern,
// confirmed by its own table of names.
template <class CharT, class Traits>
std::vector<std::optional<std::basic_string<CharT>>> BacktrackingNames(
    const boost::basic_regex<CharT, Traits>& re) {
  std::vector<std::optional<std::basic_string<CharT>>> names(re.mark_count() + 1);
  const auto& data = re.get_data();
  const CharT* expression = re.expression();
  const std::size_t length = re.size();
  for (const auto& [first, last] : data.m_subs) {
    // A named group opens "(?<name>", "(?'name'" or "(?P<name>".
    if (first + 2 >= length || expression[first] != '(' || expression[first + 1] != '?') continue;
    std::size_t begin = first + 2;
    if (expression[begin] == 'P') ++begin;
    if (begin >= length || (expression[begin] != '<' && expression[begin] != '\'')) continue;
    const CharT close = expression[begin] == '<' ? CharT('>') : CharT('\'');
    std::size_t end = begin + 1;
    while (end < length && expression[end] != close) ++end;
    if (end >= length) continue;
    const CharT* name_begin = expression + begin + 1;
    const CharT* name_end = expression + end;
    const auto range = data.equal_range(name_begin, name_end);
    for (auto it = range.first; it != range.second; ++it)
      if (it->index > 0 && static_cast<std::size_t>(it->index) < names.size())
        names[it->index].emplace(name_begin, name_end);
  }
  return names;
}

// The pattern with each named group that opens "(?<name>" or "(?'name'" spelled as RE2 reads
// it ("(?P<name>"), at the places where the backtracking engine says groups open.
template <class CharT, class Traits>
std::basic_string<CharT> NamesRespelled(
    const boost::basic_regex<CharT, Traits>& re,
    const std::vector<std::optional<std::basic_string<CharT>>>& names) {
  const CharT* expression = re.expression();
  const std::basic_string<CharT> pattern(expression, re.size());
  std::basic_string<CharT> out;
  std::size_t at = 0;
  std::vector<std::size_t> opens;
  for (const auto& sub : re.get_data().m_subs) opens.push_back(sub.first);
  std::sort(opens.begin(), opens.end());
  for (const std::size_t open : opens) {
    bool respelled = false;
    for (std::size_t n = 1; n < names.size() && !respelled && open >= at; ++n) {
      if (!names[n] || names[n]->empty()) continue;
      const std::basic_string<CharT>& name = *names[n];
      for (const std::basic_string<CharT>& spelled :
           {std::basic_string<CharT>{'(', '?', '<'} + name + CharT('>'),
            std::basic_string<CharT>{'(', '?', '\''} + name + CharT('\'')}) {
        if (respelled || pattern.compare(open, spelled.size(), spelled) != 0) continue;
        out.append(pattern, at, open - at);
        out += std::basic_string<CharT>{'(', '?', 'P', '<'} + name + CharT('>');
        at = open + spelled.size();
        respelled = true;
      }
    }
  }
  out.append(pattern, at, std::string::npos);
  return out;
}

// True when a Unicode program's meaning on text beyond ASCII depends on classes (\w, \s,
// [[:alpha:]]), word boundaries or case folding: there the backtracking engine (whose classes
// know every letter) and RE2 (whose Perl classes are ASCII) differ. Read from the compiled
// program's states.
bool UnicodeClassesUsed(const boost::wregex& re) {
  if (re.flags() & boost::regex_constants::icase) return true;
  using Mask = boost::wregex::traits_type::char_class_type;
  for (const rd::re_syntax_base* state = re.get_data().m_first_state; state != nullptr;
       state = state->next.p) {
    switch (state->type) {
      case rd::syntax_element_word_boundary:
      case rd::syntax_element_within_word:
      case rd::syntax_element_word_start:
      case rd::syntax_element_word_end:
      case rd::syntax_element_toggle_case:
        return true;
      case rd::syntax_element_long_set: {
        const auto* set = static_cast<const rd::re_set_long<Mask>*>(state);
        if (set->cclasses != 0 || set->cnclasses != 0 || set->cequivalents != 0) return true;
        break;
      }
      default:
        break;
    }
  }
  return false;
}

template <class CharT, class Traits>
bool CompileBacktracking(boost::basic_regex<CharT, Traits>& re,
                         const std::basic_string<CharT>& pattern, const RegexOptions& options,
                         RegexRefusal* refusal) {
  boost::regex_constants::syntax_option_type flags =
      boost::regex_constants::perl | boost::regex_constants::save_subexpression_location;
  if (options.icase) flags |= boost::regex_constants::icase;
  try {
    re.assign(pattern, flags);
    return true;
  } catch (const std::exception& e) {
    if (refusal != nullptr) {
      refusal->refused = false;
      refusal->why = e.what();
      if (refusal->why.empty()) refusal->why = "Invalid regular expression.";
    }
    return false;
  }
}

std::nullopt_t Refuse(RegexRefusal* refusal, std::string why) {
  if (refusal != nullptr) {
    refusal->refused = true;
    refusal->why = std::move(why);
  }
  return std::nullopt;
}

std::string TooManyGroups() {
  return fmt::format("the pattern has more than {} groups", kMaxRegexGroups);
}

// UTF-8 of wide text, with the byte offset at which each character begins (and one past the
// end) when `starts` is given. Characters that are no code point become U+FFFD.
std::string WideAsUtf8(std::wstring_view text, std::vector<std::size_t>* starts) {
  std::string out;
  out.reserve(text.size());
  if (starts != nullptr) starts->reserve(text.size() + 1);
  for (const wchar_t w : text) {
    char32_t c = static_cast<char32_t>(w);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (starts != nullptr) starts->push_back(out.size());
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  if (starts != nullptr) starts->push_back(out.size());
  return out;
}

// One RE2 search of `text`, group offsets in bytes of `text`.
RegexOutcome LinearSearch(const re2::RE2& re, std::string_view text, bool whole,
                          std::size_t group_count, RegexSpans* groups) {
  const re2::StringPiece subject(text.data(), text.size());
  const int n = groups != nullptr ? static_cast<int>(group_count) + 1 : 0;
  std::vector<re2::StringPiece> found(static_cast<std::size_t>(n));
  if (!re.Match(subject, 0, subject.size(), whole ? re2::RE2::ANCHOR_BOTH : re2::RE2::UNANCHORED,
                found.data(), n))
    return RegexOutcome::NoMatch;
  if (groups != nullptr) {
    groups->clear();
    for (const re2::StringPiece& piece : found) {
      RegexSpan span;
      span.matched = piece.data() != nullptr;
      if (span.matched) {
        span.offset = static_cast<std::size_t>(piece.data() - text.data());
        span.length = piece.size();
      }
      groups->push_back(span);
    }
  }
  return RegexOutcome::Match;
}

}  // namespace

std::optional<Regex> Regex::Compile(std::string_view pattern, const RegexOptions& options,
                                    RegexRefusal* refusal) {
  auto impl = std::make_shared<Impl>();
  impl->pattern.assign(pattern);
  impl->options = options;
  const bool unicode = options.text == RegexText::Unicode;
  std::wstring wide;
  if (unicode) {
    wide = Utf16ToWchar(Utf8ToWide(pattern));
    impl->unicode.imbue(UnicodeLocale());
  }
  const auto compile_backtracking = [&] {
    return unicode ? CompileBacktracking(impl->unicode, wide, options, refusal)
                   : CompileBacktracking(impl->bytes, impl->pattern, options, refusal);
  };
  const auto backtracking_groups = [&] {
    return unicode ? impl->unicode.mark_count() : impl->bytes.mark_count();
  };

  impl->linear = CompileLinear(impl->pattern, options);
  if (impl->linear) {
    const std::size_t groups = static_cast<std::size_t>(impl->linear->NumberOfCapturingGroups());
    if (groups > kMaxRegexGroups) return Refuse(refusal, TooManyGroups());
    // The syntax stays the backtracking engine's: what it refuses stays refused, and a
    // pattern the two engines read differently runs on the backtracking engine.
    if (!compile_backtracking()) return std::nullopt;
    if (backtracking_groups() != groups) impl->linear.reset();
  } else {
    if (!compile_backtracking()) return std::nullopt;
    const bool recursion =
        unicode ? impl->unicode.get_data().m_has_recursions : impl->bytes.get_data().m_has_recursions;
    if (recursion) return Refuse(refusal, std::string(kCallsItself));
    if (backtracking_groups() > kMaxRegexGroups) return Refuse(refusal, TooManyGroups());
    // Named groups as "(?<name>" are RE2's "(?P<name>": spelled so at the places the
    // backtracking engine found them, RE2 may take the pattern after all.
    if (unicode) {
      const auto names = BacktrackingNames(impl->unicode);
      const std::wstring respelled = NamesRespelled(impl->unicode, names);
      if (respelled != wide) impl->linear = CompileLinear(WideToUtf8(respelled), options);
    } else {
      const auto names = BacktrackingNames(impl->bytes);
      const std::string respelled = NamesRespelled(impl->bytes, names);
      if (respelled != impl->pattern) impl->linear = CompileLinear(respelled, options);
    }
    if (impl->linear &&
        static_cast<std::size_t>(impl->linear->NumberOfCapturingGroups()) != backtracking_groups())
      impl->linear.reset();
  }

  impl->groups = backtracking_groups();
  impl->names.assign(impl->groups + 1, std::nullopt);
  if (unicode) {
    const auto names = BacktrackingNames(impl->unicode);
    for (std::size_t n = 1; n < names.size() && n < impl->names.size(); ++n)
      if (names[n]) impl->names[n] = WideToUtf8(*names[n]);
  } else {
    impl->names = BacktrackingNames(impl->bytes);
  }
  if (impl->linear) {
    // Both engines must name the same groups alike, or the backtracking engine runs it.
    std::vector<std::optional<std::string>> linear_names(impl->groups + 1);
    for (const auto& [name, index] : impl->linear->NamedCapturingGroups())
      if (index > 0 && static_cast<std::size_t>(index) < linear_names.size())
        linear_names[static_cast<std::size_t>(index)] = name;
    if (linear_names != impl->names) impl->linear.reset();
  }

  if (impl->linear) {
    impl->engine = RegexEngine::Linear;
    if (unicode) impl->unicode_needs_backtracking = UnicodeClassesUsed(impl->unicode);
    if (!impl->unicode_needs_backtracking) {
      impl->unicode = boost::wregex();
    }
    impl->bytes = boost::regex();
  } else {
    impl->engine = RegexEngine::Backtracking;
  }
  return Regex(std::move(impl));
}

const std::string& Regex::Pattern() const { return impl_->pattern; }
const RegexOptions& Regex::Options() const { return impl_->options; }
RegexEngine Regex::Engine() const { return impl_->engine; }
bool Regex::UnicodeNeedsBacktracking() const { return impl_->unicode_needs_backtracking; }
std::size_t Regex::GroupCount() const { return impl_->groups; }
const std::vector<std::optional<std::string>>& Regex::GroupNames() const { return impl_->names; }

RegexOutcome Regex::Search(std::string_view text, bool whole, RegexSpans* groups,
                           Clock::time_point deadline) const {
  if (impl_->options.text != RegexText::Bytes) return RegexOutcome::NoMatch;
  if (impl_->linear) return LinearSearch(*impl_->linear, text, whole, impl_->groups, groups);
  return RegexSearchBounded(text, impl_->bytes, whole, groups, deadline);
}

RegexOutcome Regex::Search(std::wstring_view text, bool whole, RegexSpans* groups,
                           Clock::time_point deadline) const {
  if (impl_->options.text != RegexText::Unicode) return RegexOutcome::NoMatch;
  bool ascii = true;
  if (impl_->unicode_needs_backtracking)
    for (const wchar_t c : text)
      if (static_cast<char32_t>(c) >= 0x80) {
        ascii = false;
        break;
      }
  if (!impl_->linear || !ascii)
    return RegexSearchBounded(text, impl_->unicode, whole, groups, deadline);
  std::vector<std::size_t> starts;
  const std::string utf8 = WideAsUtf8(text, groups != nullptr ? &starts : nullptr);
  const RegexOutcome outcome = LinearSearch(*impl_->linear, utf8, whole, impl_->groups, groups);
  if (outcome == RegexOutcome::Match && groups != nullptr) {
    // Byte offsets back to characters: every group begins and ends at a character's start.
    const auto character = [&](std::size_t byte) {
      return static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), byte) -
                                      starts.begin());
    };
    for (RegexSpan& span : *groups) {
      if (!span.matched) continue;
      const std::size_t first = character(span.offset);
      span.length = character(span.offset + span.length) - first;
      span.offset = first;
    }
  }
  return outcome;
}

std::optional<std::string> RegexPatternRefusal(std::string_view pattern) {
  RegexRefusal refusal;
  if (Regex::Compile(pattern, {}, &refusal) || !refusal.refused) return std::nullopt;
  return std::move(refusal.why);
}

}  // namespace core
